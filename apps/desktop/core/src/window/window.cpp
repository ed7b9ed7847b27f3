#include "window/window.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <functional>
#include <mutex>
#include <vector>
#include <nlohmann/json.hpp>

#include "commands/events.hpp"
#include "lib/setup.hpp"
#include "lib/shell_commands.hpp"
#include "shell/assets.hpp"
#include "shell/context.hpp"
#include "window/gtk_window.hpp"
#include "window/single_instance.hpp"
#include "window/updater_commands.hpp"
#include "window/window_icon.hpp"

namespace orvanel::window {

using nlohmann::json;

namespace {

WindowState* g_state = nullptr;

// The core's events on their way into the page, and the replies to the page's
// calls given after them, in one queue: whatever thread emits or answers, the
// page sees events in the order they were emitted, and an event before the reply
// of a call answered after it (as the loopback bridge's event stream, written
// before a call's answer leaves, has them).
//
// The events that have come are evaluated in one script, and the next script
// waits until the page has run that one: however fast events come, there is one
// evaluation per turn of the main loop and the page is never handed more than it
// has taken. While it is behind, events that only tell how far something has got
// (commands::progress_like_event) are let go once kDropProgressPast events wait;
// every other event waits its turn.
class PageEvents {
 public:
  // From any thread.
  void emit(std::string_view name, std::string_view payload_json) {
    if (waiting_.load() >= kDropProgressPast && commands::progress_like_event(name, payload_json)) return;
    std::string item;
    append_quoted(item, json(name).dump());
    item.push_back(',');
    append_quoted(item, payload_json);
    std::lock_guard lock(mutex_);
    if (batches_.empty() || !batches_.back().replies.empty() || batches_.back().script.size() >= kScriptBytes)
      batches_.emplace_back();
    Batch& batch = batches_.back();
    if (batch.events++ == 0) batch.script = kScriptHead;
    else batch.script.push_back(',');
    batch.script.append(item);
    ++waiting_;
    schedule();
  }

  // Runs `reply` on the main thread once the events emitted before it are in the
  // page's hands; at once when called there with nothing waiting.
  void answer(std::function<void()> reply) {
    {
      std::lock_guard lock(mutex_);
      if (!batches_.empty() || !g_main_context_is_owner(g_main_context_default())) {
        if (batches_.empty()) batches_.emplace_back();
        batches_.back().replies.push_back(std::move(reply));
        // Behind nothing but a script the page is still running, the reply leaves
        // at the next turn: that script's events are in the page's hands.
        if (!scheduled_) {
          scheduled_ = true;
          g_idle_add_full(G_PRIORITY_DEFAULT, flush_now, this, nullptr);
        }
        return;
      }
    }
    reply();
  }

 private:
  // Past this many events waiting for the page, progress is let go.
  static constexpr std::size_t kDropProgressPast = 256;
  // A script carries events up to this many bytes (and at least one).
  static constexpr std::size_t kScriptBytes = 1u << 20;
  // The events go as the text of one JSON array, read by the page's JSON reader:
  // a script holding them as a literal takes far longer to compile.
  static constexpr std::string_view kScriptHead =
      "(function(f,e){if(f)for(var i=0;i<e.length;i+=2)try{f(e[i],e[i+1])}catch(x){}})"
      "(window.__orvanel_event,JSON.parse('[";
  static constexpr std::string_view kScriptTail = "]'))";

  // Events in the order they came, then the replies given after them.
  struct Batch {
    std::string script;  // kScriptHead and the events; none for replies alone
    std::size_t events = 0;
    std::vector<std::function<void()>> replies;
  };

  // `text` inside a single-quoted script string.
  static void append_quoted(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 8);
    for (char c : text) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out.push_back(c);
      }
    }
  }

  // With the lock held: a turn of the main loop is asked for unless one is, or
  // the page is still running the last script (its end asks for the next turn).
  void schedule() {
    if (scheduled_ || evaluating_) return;
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, flush_now, this, nullptr);
  }

  static gboolean flush_now(gpointer self) {
    static_cast<PageEvents*>(self)->flush();
    return G_SOURCE_REMOVE;
  }

  // One turn on the main thread: the replies due, then one script of events and
  // the replies given after them.
  void flush() {
    std::vector<std::function<void()>> due;
    std::optional<Batch> next;
    {
      std::lock_guard lock(mutex_);
      scheduled_ = false;
      while (!batches_.empty() && batches_.front().events == 0) {
        for (auto& reply : batches_.front().replies) due.push_back(std::move(reply));
        batches_.pop_front();
      }
      if (!evaluating_ && !batches_.empty()) {
        next = std::move(batches_.front());
        batches_.pop_front();
        waiting_ -= next->events;
        evaluating_ = g_state && g_state->view;
      }
    }
    for (auto& reply : due) reply();
    if (!next) return;
    if (g_state && g_state->view) {
      next->script.append(kScriptTail);
      webkit_web_view_evaluate_javascript(g_state->view, next->script.data(), static_cast<gssize>(next->script.size()),
                                          nullptr, nullptr, nullptr, evaluated, this);
    }
    for (auto& reply : next->replies) reply();
  }

  static void evaluated(GObject* view, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
      g_object_unref(value);
    if (error) g_error_free(error);
    auto* events = static_cast<PageEvents*>(self);
    std::lock_guard lock(events->mutex_);
    events->evaluating_ = false;
    if (!events->batches_.empty()) events->schedule();
  }

  std::mutex mutex_;
  std::deque<Batch> batches_;
  std::atomic<std::size_t> waiting_ = 0;  // events in batches_
  bool scheduled_ = false;                // a turn of the main loop is asked for
  bool evaluating_ = false;               // the page has a script of events still to run
};

PageEvents g_events;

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

AppContext g_context;

bool from_app_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && std::string_view(uri).starts_with(std::string(shell::kAppOrigin) + "/");
}

void serve_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = shell::serve_asset(*g_context.assets, path ? path : "/");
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

// The reply of one call, sent to the page on the main thread whichever thread
// answers, after the events emitted before it.
commands::Responder make_responder(WebKitScriptMessageReply* reply, std::string name) {
  struct Pending {
    WebKitScriptMessageReply* reply;
    std::string name;
  };
  auto* pending = new Pending{webkit_script_message_reply_ref(reply), std::move(name)};
  return commands::Responder([pending](bool ok, std::string value) {
    std::string text = std::string(ok ? "{\"ok\":" : "{\"err\":") + value + "}";
    g_events.answer([pending, text = std::move(text), ok] {
      std::unique_ptr<Pending> p(pending);
      trace("invoke " + p->name + (ok ? " ok" : " err"));
      // Replies are serialised into the page; one script context builds them all.
      static JSCContext* context = jsc_context_new();
      JSCValue* v = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(p->reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(p->reply);
    });
  });
}

// The window's own part of the shell commands: the page's event subscriptions
// (the close request is offered to the page only while it listens) and the updater.
bool window_hook(const std::string& command, const json& args, commands::Responder& responder) {
  if (command == "event|listen" || command == "event|unlisten") {
    const std::string event = args.is_object() ? args.value("event", std::string()) : std::string();
    if (command == "event|listen") g_state->page_listens.insert(event);
    else g_state->page_listens.erase(event);
    responder.resolve("null");
    return true;
  }
  return updater_command(command, args, responder);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  char* raw = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
  json call = raw ? json::parse(raw, nullptr, false) : json();
  g_free(raw);
  std::string name = call.is_object() && call.contains("cmd") && call["cmd"].is_string() ? call["cmd"].get<std::string>() : "";
  commands::Invocation invocation{name, {}, make_responder(reply, name)};
  if (!from_app_page(g_state->view)) {
    // A page that is not the embedded interface gets no command at all.
    invocation.responder.reject("Command " + name + " not allowed by ACL");
    return TRUE;
  }
  invocation.args.json = call.is_object() && call.contains("args") ? call["args"] : json::object();
  if (!lib::invoke_shell_command(g_state->shell, invocation, window_hook) &&
      !commands::invoke_handler(g_state->shell, invocation))
    invocation.responder.reject(commands::not_found_text(invocation.name));
  return TRUE;
}

// Clicks on web, mail and telephone links that ask for a new window (or carry Ctrl
// or Shift) go to the system's handler; navigation away from the embedded set is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri.starts_with(std::string(shell::kAppOrigin) + "/") && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    return FALSE;
  const guint mods = webkit_navigation_action_get_modifiers(action);
  const bool link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                          webkit_navigation_action_get_mouse_button(action) == 1 &&
                          !(mods & (GDK_META_MASK | GDK_MOD1_MASK));
  const bool new_window =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  if (link_click && new_window) (void)GtkApp().open_url(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  if (g_state->page_listens.contains("window:close-requested")) {
    g_state->emit("window:close-requested", "null");
    return TRUE;  // the page decides, and destroys the window when it does not keep it
  }
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer) {
  g_state->window = nullptr;
  gtk_main_quit();
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED) g_state->page_listens.clear();
  if (event == WEBKIT_LOAD_FINISHED) trace("page loaded");
}

gboolean on_terminate(gpointer) {
  trace("terminate requested");
  g_state->quit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool tracing() {
  static const bool on = [] {
    const char* v = std::getenv("ORVANEL_WINDOW_TRACE");
    return v && *v && std::string_view(v) != "0";
  }();
  return on;
}

void trace(const std::string& line) {
  if (!tracing()) return;
  std::fprintf(stderr, "window: %s\n", line.c_str());
  std::fflush(stderr);
}

WindowState& current_window() { return *g_state; }

void WindowState::emit(const std::string& name, const std::string& payload_json) {
  g_events.emit(name, payload_json);
}

void WindowState::quit(int code) {
  exit_code = code;
  if (window) gtk_widget_destroy(window);
  else gtk_main_quit();
}

int run_window(std::vector<std::string> args) {
  char* cwd = g_get_current_dir();
  SecondStart self{args, cwd};
  g_free(cwd);
  auto role = SingleInstance::claim(self);
  if (!role && role.error().instance_running) {
    std::fprintf(stderr, "error: %s\n", role.error().message.c_str());
    return 1;
  }
  if (!role) std::fprintf(stderr, "note: running without the single-instance check: %s\n", role.error().message.c_str());
  else if (*role == SingleInstance::Role::handed_over) return 0;

  const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  WindowState state;
  g_state = &state;
  lib::register_shell_states(*state.shell.states, lib::find_launch_folder(rest));

  int argc = 0;
  if (!gtk_init_check(&argc, nullptr)) {
    SingleInstance::release();
    std::fputs("error: cannot open the window: no display is available (use a command word, see `orvanel --help`)\n",
               stderr);
    return 2;
  }
  g_context = create_context();
  state.shell.app = std::make_shared<GtkApp>();
  if (GtkSettings* s = gtk_settings_get_default())
    g_object_get(s, "gtk-application-prefer-dark-theme", &state.system_prefers_dark, nullptr);

  SingleInstance::serve([](SecondStart start) {
    const std::vector<std::string> later(start.args.begin() + (start.args.empty() ? 0 : 1), start.args.end());
    if (auto folder = lib::find_launch_folder(later)) trace("second start: " + *folder);
    else trace("second start without a folder");
    lib::on_second_instance(g_state->shell, later);
  });
  g_unix_signal_add(SIGTERM, on_terminate, nullptr);
  g_unix_signal_add(SIGINT, on_terminate, nullptr);

  WebKitWebContext* web = webkit_web_context_get_default();
  // One local page that keeps no browsing caches.
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(shell::kAppScheme);
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), serve_scheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::orvanel", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "orvanel", nullptr);

  state.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "web-context", web, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(state.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The interface draws plain boxes and text: composited GPU layers bring no gain
  // and, without a GPU, cost the web process a software GL stack (about 100 MB).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (tracing()) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(state.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(state.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);

  const shell::WindowConfig& cfg = g_context.window;
  state.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(state.window);
  gtk_window_set_title(w, std::string(cfg.title).c_str());
  gtk_window_set_default_size(w, static_cast<int>(cfg.width), static_cast<int>(cfg.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(cfg.min_width);
  hints.min_height = static_cast<int>(cfg.min_height);
  gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(w, cfg.resizable);
  gtk_window_set_decorated(w, cfg.decorations);
  // The pixels live as long as the process; the image only refers to them.
  if (GdkPixbuf* icon = gdk_pixbuf_new_from_data(kWindowIconPixels.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 kWindowIconSize, kWindowIconSize, kWindowIconSize * 4, nullptr,
                                                 nullptr)) {
    gtk_window_set_icon(w, icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(state.window), GTK_WIDGET(state.view));
  gtk_widget_show(GTK_WIDGET(state.view));  // the window itself stays hidden until the page shows it
  g_signal_connect(state.window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(state.window, "destroy", G_CALLBACK(on_destroy), nullptr);
  trace("created hidden");

  // The window exists: the set-up hook, then the page. Calls reach the dispatcher
  // through this thread's loop, so none runs before the hook has returned.
  lib::app_setup(*state.shell.states);
  // The start document ("index.html") is what the origin's root serves; the
  // page's router knows the one route "/".
  const std::string start = std::string(shell::kAppOrigin) + "/";
  webkit_web_view_load_uri(state.view, start.c_str());

  gtk_main();

  lib::exit_handling();
  SingleInstance::release();
  trace("exit");
  g_state = nullptr;
  if (state.restart) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    std::perror("restart");
    return 1;
  }
  return state.exit_code;
}

}  // namespace orvanel::window
