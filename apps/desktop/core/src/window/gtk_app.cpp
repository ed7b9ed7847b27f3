/*
 * Implements the native side of the application handle for a GTK window: launching URIs with the
 * system's default handler, passing events to the page, running native file dialogs, writing the
 * clipboard and turning textual window actions into GTK calls. The window-facing methods reach the
 * shared WindowState through current_window(), and its visible actions do nothing while it holds
 * no window. File dialogs are deferred to an idle callback on the main loop and answer through
 * their done callback rather than a return value. open_url checks the URL against the shell's
 * permissions before handing it on.
 */
#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include "shell/permissions.hpp"
#include "window/gtk_window.hpp"

namespace orvanel::window {

std::expected<void, std::string> open_with_system(const std::string& uri) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return {};
  // The message belongs to the GError, so it is copied into the string before the error is freed;
  // without an error the text falls back to naming the URI.
  std::string text = err ? err->message : "cannot open " + uri;
  if (err) g_error_free(err);
  return std::unexpected(text);
}

std::expected<void, std::string> GtkApp::deliver_event(std::string_view name, std::string_view payload_json) {
  // Always reports success here; ordering and threading are left to WindowState::emit.
  current_window().emit(std::string(name), std::string(payload_json));
  return {};
}

// Native file dialogs run from the main loop, after the call that asked for them has returned.
void GtkApp::show_dialog(commands::DialogRequest request, commands::DialogDone done) {
  // Carries the request and its callback through g_idle_add's untyped pointer; the idle callback
  // takes ownership with unique_ptr, so the job is freed once the dialog ends.
  struct Job {
    commands::DialogRequest request;
    commands::DialogDone done;
  };
  g_idle_add(
      [](gpointer d) -> gboolean {
        std::unique_ptr<Job> j(static_cast<Job*>(d));
        using Kind = commands::DialogRequest::Kind;
        const auto& req = j->request;
        trace("dialog " + std::string(commands::dialog_kind_name(req.kind)));
        // Files and Open share the open action; Files differs only by allowing multiple selection
        // below.
        const GtkFileChooserAction action = req.kind == Kind::Save     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                            : req.kind == Kind::Folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                       : GTK_FILE_CHOOSER_ACTION_OPEN;
        // Without a window the dialog is shown with no parent.
        GtkWindow* parent = current_window().window ? GTK_WINDOW(current_window().window) : nullptr;
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(req.title.value_or("").c_str(), parent, action, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, req.kind == Kind::Files);
        if (req.kind == Kind::Save) {
          gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
          if (req.default_name) gtk_file_chooser_set_current_name(chooser, req.default_name->c_str());
        }
        for (const auto& f : req.filters) {
          GtkFileFilter* filter = gtk_file_filter_new();
          gtk_file_filter_set_name(filter, f.name.c_str());
          // Each extension becomes a glob, so "json" adds the pattern "*.json".
          for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + e).c_str());
          gtk_file_chooser_add_filter(chooser, filter);
        }
        commands::DialogChoice choice;
        // A cancelled dialog leaves choice default-constructed, which is what done receives.
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
          std::vector<std::string> paths;
          GSList* files = gtk_file_chooser_get_filenames(chooser);
          for (GSList* f = files; f; f = f->next) {
            // Each filename is copied into the vector before GTK's string is freed; the list
            // itself is freed after the loop.
            paths.emplace_back(static_cast<char*>(f->data));
            g_free(f->data);
          }
          g_slist_free(files);
          // An accepted dialog that yields no paths reports the same empty choice as a cancel.
          if (!paths.empty()) choice = std::move(paths);
        }
        g_object_unref(dialog);
        // done runs exactly once per job, after the dialog has been released.
        j->done(std::move(choice));
        return G_SOURCE_REMOVE;
      },
      new Job{std::move(request), std::move(done)});
}

std::expected<void, std::string> GtkApp::show_folder(const std::filesystem::path& folder) {
  // The path goes through GFile to become a file URI, so the system's handler for folders opens
  // it; the launch error text is passed back unchanged.
  GFile* file = g_file_new_for_path(folder.c_str());
  char* uri = g_file_get_uri(file);
  auto opened = open_with_system(uri);
  g_free(uri);
  g_object_unref(file);
  return opened;
}

std::expected<void, std::string> GtkApp::open_url(std::string_view url) {
  // Only the web, mail and telephone schemes reach the system's handler.
  if (auto allowed = shell::check_open_url(url); !allowed) return allowed;
  return open_with_system(std::string(url));
}

std::expected<void, std::string> GtkApp::write_clipboard(std::string_view text) {
  // A string_view need not end in a NUL, so the text is copied first and its length passed
  // explicitly.
  const std::string copy(text);
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), copy.c_str(), static_cast<gint>(copy.size()));
  // Asks the clipboard manager to keep the text once this process has quit.
  gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  return {};
}

void GtkApp::window_action(std::string_view action) { current_window().action(action); }

void WindowState::action(std::string_view action) {
  trace(std::string(action));
  GtkWindow* w = window ? GTK_WINDOW(window) : nullptr;
  // An action is a name, optionally followed by a space and an argument; unknown names are
  // ignored.
  if (action == "show") {
    if (w) {
      gtk_widget_show_all(window);
      gtk_window_present(w);
    }
  } else if (action.starts_with("set_title ")) {
    // Skips the ten characters of "set_title ", so "set_title Hello" sets the title "Hello".
    if (w) gtk_window_set_title(w, std::string(action.substr(10)).c_str());
  } else if (action.starts_with("set_theme ")) {
    const std::string_view theme = action.substr(10);
    // "auto" follows system_prefers_dark; any argument other than "auto" or "dark" picks the light
    // theme.
    const gboolean dark = theme == "auto" ? system_prefers_dark : theme == "dark";
    if (GtkSettings* s = gtk_settings_get_default()) g_object_set(s, "gtk-application-prefer-dark-theme", dark, nullptr);
  } else if (action == "set_focus") {
    if (window)
      if (GdkWindow* g = gtk_widget_get_window(window)) gdk_window_focus(g, GDK_CURRENT_TIME);
  } else if (action == "close") {
    if (w) gtk_window_close(w);
  } else if (action == "destroy") {
    if (window) gtk_widget_destroy(window);
  } else if (action == "restart") {
    // The flag is set before quit runs, so it is already in the state when the loop ends.
    restart = true;
    quit(0);
  } else if (action.starts_with("exit ")) {
    // atoi turns "exit 3" into 3 and any non-numeric argument into 0.
    quit(std::atoi(std::string(action.substr(5)).c_str()));
  }
}

}  // namespace orvanel::window
