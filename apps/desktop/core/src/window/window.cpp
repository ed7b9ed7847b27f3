#include "window/window.hpp"

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "launch/active_workspace.hpp"
#include "shell/assets.hpp"
#include "shell/context.hpp"
#include "shell/permissions.hpp"
#include "window/shell_commands.hpp"
#include "window/single_instance.hpp"

namespace orvanel::window {

using nlohmann::json;

void LaunchPath::set(std::string path) {
  std::lock_guard lock(mutex_);
  path_ = std::move(path);
}

std::optional<std::string> LaunchPath::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(path_, std::nullopt);
}

std::optional<std::string> find_launch_folder(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!a.empty() && a.front() == '-') continue;
    std::error_code ec;
    if (!a.empty() && std::filesystem::is_directory(a, ec)) return a;
  }
  return std::nullopt;
}

namespace {

// The application context, built once on its own 8 MiB thread.
struct AppContext {
  const shell::AssetTable* assets = nullptr;
  shell::WindowConfig window;
};

void* build_context(void* out) {
  auto* ctx = static_cast<AppContext*>(out);
  ctx->assets = &shell::embedded_assets();
  ctx->window = shell::kMainWindow;
  return nullptr;
}

AppContext create_context() {
  AppContext ctx;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  if (pthread_create(&thread, &attr, build_context, &ctx) != 0) {
    std::fputs("fatal: unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  if (!ctx.assets) {
    std::fputs("error: the generated application context panicked during creation\n", stderr);
    std::exit(101);
  }
  return ctx;
}

bool tracing() {
  static const bool on = [] {
    const char* v = std::getenv("ORVANEL_WINDOW_TRACE");
    return v && *v && std::string_view(v) != "0";
  }();
  return on;
}

}  // namespace

void trace(const std::string& line) {
  if (!tracing()) return;
  std::fprintf(stderr, "window: %s\n", line.c_str());
  std::fflush(stderr);
}

struct Window::Impl {
  WindowOptions options;
  AppContext context;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::set<std::string> page_listens;  // events the page listens to (the close request)
  int exit_code = 0;
  bool restart = false;
  bool destroyed = false;
  gboolean system_prefers_dark = FALSE;
};

namespace {

Window* g_window = nullptr;

bool from_app_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && std::string_view(uri).starts_with(std::string(shell::kAppOrigin) + "/");
}

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = shell::serve_asset(*impl->context.assets, path ? path : "/");
  if (!served) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().message.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  const gsize size = served->bytes.size();
  GBytes* bytes = g_bytes_new(served->bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  if (served->policy) soup_message_headers_append(headers, "Content-Security-Policy", served->policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// Sends one answer to the page, on the main thread.
Reply make_reply(WebKitScriptMessageReply* reply, JSCContext* context, std::string name) {
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))};
  auto shared = std::make_shared<PendingReply*>(pending);
  return [shared, name](bool ok, std::string value) {
    struct Job {
      PendingReply* pending;
      std::string text;
      std::string name;
      bool ok;
    };
    PendingReply* p = std::exchange(*shared, nullptr);
    if (!p) return;  // answered already
    auto* job = new Job{p, std::string(ok ? "{\"ok\":" : "{\"err\":") + value + "}", name, ok};
    g_main_context_invoke(
        nullptr,
        [](gpointer d) -> gboolean {
          auto* j = static_cast<Job*>(d);
          trace("invoke " + j->name + (j->ok ? " ok" : " err"));
          JSCValue* v = jsc_value_new_string(j->pending->context, j->text.c_str());
          webkit_script_message_reply_return_value(j->pending->reply, v);
          g_object_unref(v);
          webkit_script_message_reply_unref(j->pending->reply);
          g_object_unref(j->pending->context);
          delete j->pending;
          delete j;
          return G_SOURCE_REMOVE;
        },
        job);
  };
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  JSCContext* context = jsc_value_get_context(message);
  char* raw = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
  json call = raw ? json::parse(raw, nullptr, false) : json();
  g_free(raw);
  std::string name = call.is_object() && call.contains("cmd") && call["cmd"].is_string() ? call["cmd"].get<std::string>() : "";
  Reply answer = make_reply(reply, context, name);
  if (!from_app_page(impl->view)) {
    answer(false, json("Command " + name + " not allowed by ACL").dump());
    return TRUE;
  }
  if (name.empty()) {
    answer(false, json("invalid call: expected {\"cmd\": name, \"args\": {...}}").dump());
    return TRUE;
  }
  const json args = call.contains("args") && !call["args"].is_null() ? call["args"] : json::object();
  if (shell::is_shell_command(name)) {
    if (auto allowed = shell::check_shell_command(name); !allowed) {
      answer(false, json(allowed.error()).dump());
      return TRUE;
    }
    g_window->shell_command(name, args, std::move(answer));
    return TRUE;
  }
  if (!impl->options.invoke) {
    answer(false, json("Command " + name + " not found").dump());
    return TRUE;
  }
  impl->options.invoke(name, args.dump(), std::move(answer));
  return TRUE;
}

// Clicks on web, mail and telephone links that ask for a new window (or carry Ctrl
// or Shift) go to the system's handler; navigation away from the embedded set is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(req);
  if (uri.starts_with(std::string(shell::kAppOrigin) + "/") || uri == shell::kAppOrigin) return FALSE;
  const guint mods = webkit_navigation_action_get_modifiers(action);
  const bool link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                          webkit_navigation_action_get_mouse_button(action) == 1 &&
                          !(mods & (GDK_META_MASK | GDK_MOD1_MASK));
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  if (link_click && new_window && shell::check_open_url(uri)) (void)open_with_system(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  if (impl->page_listens.contains("window:close-requested")) {
    g_window->emit("window:close-requested", "null");
    return TRUE;  // the page decides, and destroys the window when it does not keep it
  }
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  impl->destroyed = true;
  impl->window = nullptr;
  gtk_main_quit();
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED) static_cast<Window::Impl*>(data)->page_listens.clear();
  if (event == WEBKIT_LOAD_FINISHED) trace("page loaded");
}

gboolean on_terminate(gpointer) {
  trace("terminate requested");
  g_window->quit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Window::~Window() = default;

void Window::emit(const std::string& name, const std::string& payload_json) {
  struct Job {
    std::string script;
  };
  auto* job = new Job{"window.__orvanel_event&&window.__orvanel_event(" + json(name).dump() + "," + payload_json + ")"};
  // Idle sources of one priority run in the order they were added: events keep their order.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        auto* j = static_cast<Job*>(d);
        if (g_window && g_window->impl_->view)
          webkit_web_view_evaluate_javascript(g_window->impl_->view, j->script.c_str(), -1, nullptr, nullptr,
                                              nullptr, nullptr, nullptr);
        delete j;
        return G_SOURCE_REMOVE;
      },
      job, nullptr);
}

void Window::quit(int code) {
  impl_->exit_code = code;
  if (impl_->window) gtk_widget_destroy(impl_->window);
  else gtk_main_quit();
}

void Window::request_restart() {
  impl_->restart = true;
  quit(0);
}

void Window::show() {
  if (!impl_->window) return;
  trace("show");
  gtk_widget_show_all(impl_->window);
  gtk_window_present(GTK_WINDOW(impl_->window));
}

void Window::set_title(const std::string& title) {
  if (impl_->window) gtk_window_set_title(GTK_WINDOW(impl_->window), title.c_str());
  trace("set_title " + title);
}

void Window::set_theme(const std::optional<std::string>& theme) {
  GtkSettings* settings = gtk_settings_get_default();
  const gboolean dark = theme ? *theme == "dark" : impl_->system_prefers_dark;
  if (settings) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
  trace("set_theme " + (theme ? *theme : std::string("auto")));
}

void Window::close() {
  if (!impl_->window) return;
  trace("close");
  gtk_window_close(GTK_WINDOW(impl_->window));
}

void Window::destroy() {
  trace("destroy");
  if (impl_->window) gtk_widget_destroy(impl_->window);
}

void Window::focus() {
  if (!impl_->window) return;
  if (GdkWindow* w = gtk_widget_get_window(impl_->window)) gdk_window_focus(w, GDK_CURRENT_TIME);
}

void Window::listen(const std::string& event, bool on) {
  if (on) impl_->page_listens.insert(event);
  else impl_->page_listens.erase(event);
}

GtkWindow* Window::gtk_window() const { return impl_->window ? GTK_WINDOW(impl_->window) : nullptr; }

Window& Window::current() { return *g_window; }

int run_window(WindowOptions options) {
  char* cwd = g_get_current_dir();
  SecondStart self{options.args, cwd};
  g_free(cwd);
  auto role = SingleInstance::claim(self);
  if (!role) std::fprintf(stderr, "note: running without the single-instance check: %s\n", role.error().c_str());
  else if (*role == SingleInstance::Role::handed_over) return 0;

  if (options.launch)
    if (auto folder = find_launch_folder(options.args)) options.launch->set(*folder);

  int argc = 0;
  if (!gtk_init_check(&argc, nullptr)) {
    SingleInstance::release();
    std::fputs("error: cannot open the window: no display is available (use a command word, see `orvanel --help`)\n",
               stderr);
    return 2;
  }

  auto impl = std::make_unique<Window::Impl>();
  impl->options = std::move(options);
  impl->context = create_context();
  Window window(std::move(impl));
  g_window = &window;
  Window::Impl& w = *window.impl_;
  if (GtkSettings* s = gtk_settings_get_default())
    g_object_get(s, "gtk-application-prefer-dark-theme", &w.system_prefers_dark, nullptr);

  SingleInstance::serve([&w](SecondStart start) {
    if (auto folder = find_launch_folder(start.args)) {
      trace("second start: " + *folder);
      if (w.options.launch) w.options.launch->set(*folder);
      g_window->emit("open-path", "null");
    } else {
      trace("second start without a folder");
    }
    g_window->focus();
  });
  g_unix_signal_add(SIGTERM, on_terminate, nullptr);
  g_unix_signal_add(SIGINT, on_terminate, nullptr);

  WebKitWebContext* web = webkit_web_context_get_default();
  // One local page that keeps no browsing caches.
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(shell::kAppScheme);
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), serve_scheme, &w, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::orvanel", G_CALLBACK(on_message), &w);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "orvanel", nullptr);

  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "web-context", web, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The interface draws plain boxes and text: composited GPU layers bring no gain
  // and, without a GPU, cost the web process a software GL stack (about 100 MB).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (tracing()) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);

  const shell::WindowConfig& cfg = w.context.window;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.window), std::string(cfg.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(w.window), static_cast<int>(cfg.width), static_cast<int>(cfg.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(cfg.min_width);
  hints.min_height = static_cast<int>(cfg.min_height);
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(w.window), cfg.resizable);
  gtk_window_set_decorated(GTK_WINDOW(w.window), cfg.decorations);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  gtk_widget_show(GTK_WIDGET(w.view));  // the window itself stays hidden until the page shows it
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(on_destroy), &w);
  trace("created hidden");

  if (w.options.on_ready) w.options.on_ready([](const std::string& n, const std::string& p) { g_window->emit(n, p); });
  // The start document ("index.html") is what the origin's root serves; the page's
  // router knows the one route "/".
  const std::string start = std::string(shell::kAppOrigin) + "/";
  webkit_web_view_load_uri(w.view, start.c_str());

  gtk_main();

  // Final exit: the pointer goes unless the user asked to keep it.
  if (launch::read_clear_on_exit()) launch::remove_active_workspace();
  SingleInstance::release();
  trace("exit");
  const int code = w.exit_code;
  const bool restart = w.restart;
  g_window = nullptr;
  if (restart) {
    std::vector<char*> argv;
    for (auto& a : window.impl_->options.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    std::perror("restart");
    return 1;
  }
  return code;
}

}  // namespace orvanel::window
