/*
 * Serves a Window's "plugin:" commands from the page: each name is matched against fixed window,
 * app, event, clipboard, opener, dialog and process commands, and every branch answers through the
 * Reply callback with a success flag and a JSON text. Arguments are read from a JSON object, and
 * missing or wrongly typed fields fall back to empty strings, false or defaults instead of failing
 * the call. Updater commands are forwarded with their prefix removed, and file dialogs answer
 * later from the main loop. Any name left unmatched fails with a message naming the command.
 */
#include "window/shell_commands.hpp"

#include <gio/gio.h>

#include "shell/context.hpp"
#include "shell/permissions.hpp"
#include "window/updater_commands.hpp"

namespace orvanel::window {

using nlohmann::json;

std::expected<void, std::string> open_with_system(const std::string& uri) {
  GError* err = nullptr;
  // The launch goes through GIO, not a shell; without a GError the message names the URI.
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return {};
  std::string text = err ? err->message : "cannot open " + uri;
  if (err) g_error_free(err);
  return std::unexpected(text);
}

namespace {

std::string text_arg(const json& args, const char* key) {
  // A missing key or a non-string value yields "", so commands see an empty argument rather than
  // an error.
  return args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
}

// The value is sent as JSON text, so the default answer is "null"; fail wraps its text as a JSON
// string, with quotes escaped.
void ok(const Reply& reply, const json& value = nullptr) { reply(true, value.dump()); }
void fail(const Reply& reply, const std::string& text) { reply(false, json(text).dump()); }

// Native file dialogs run from the main loop, after the call's signal has returned.
void run_dialog(GtkWindow* parent, const std::string& kind, json options, Reply reply) {
  // Holds everything the deferred dialog needs; the idle callback takes ownership and frees it
  // when it returns.
  struct Job {
    GtkWindow* parent;
    std::string kind;
    json options;
    Reply reply;
  };
  g_idle_add(
      [](gpointer d) -> gboolean {
        std::unique_ptr<Job> j(static_cast<Job*>(d));
        const json& o = j->options;
        const bool save = j->kind == "save";
        const bool directory = o.value("directory", false);
        const bool multiple = o.value("multiple", false);
        const std::string title = o.contains("title") && o["title"].is_string() ? o["title"].get<std::string>() : "";
        // Save takes precedence over the directory option.
        GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                           : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                       : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), j->parent, action, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        // multiple is ignored for a save dialog.
        gtk_file_chooser_set_select_multiple(chooser, multiple && !save);
        if (save) {
          gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
          if (o.contains("defaultPath") && o["defaultPath"].is_string())
            gtk_file_chooser_set_current_name(chooser, o["defaultPath"].get<std::string>().c_str());
        }
        if (o.contains("filters") && o["filters"].is_array())
          for (const auto& f : o["filters"]) {
            GtkFileFilter* filter = gtk_file_filter_new();
            // A filter with no name is labelled "Files".
            gtk_file_filter_set_name(filter, f.value("name", std::string("Files")).c_str());
            if (f.contains("extensions") && f["extensions"].is_array())
              for (const auto& e : f["extensions"])
                if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
            gtk_file_chooser_add_filter(chooser, filter);
          }
        json answer = nullptr;
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
          // Multiple selection answers with an array of paths, otherwise a single path string; a
          // cancel leaves the answer null.
          if (multiple && !save) {
            answer = json::array();
            GSList* files = gtk_file_chooser_get_filenames(chooser);
            for (GSList* f = files; f; f = f->next) {
              answer.push_back(static_cast<char*>(f->data));
              g_free(f->data);
            }
            g_slist_free(files);
          } else if (char* file = gtk_file_chooser_get_filename(chooser)) {
            answer = file;
            g_free(file);
          }
        }
        g_object_unref(dialog);
        // Always a success reply, even on cancel; the page tells the cases apart by the null
        // answer.
        ok(j->reply, answer);
        return G_SOURCE_REMOVE;
      },
      new Job{parent, kind, std::move(options), std::move(reply)});
}

}  // namespace

void Window::shell_command(const std::string& name, const json& args, Reply reply) {
  // Drops the seven-character prefix, so "plugin:window|show" becomes "window|show".
  const std::string cmd = name.substr(7);  // after "plugin:"
  if (cmd == "window|show") {
    show();
    return ok(reply);
  }
  if (cmd == "window|set_title") {
    set_title(text_arg(args, "value"));
    return ok(reply);
  }
  if (cmd == "window|set_theme") {
    std::optional<std::string> theme;
    if (args.contains("theme") && args["theme"].is_string()) theme = args["theme"].get<std::string>();
    set_theme(theme);
    return ok(reply);
  }
  if (cmd == "window|close") {
    // The reply is sent before the window is closed, and the same order is kept for destroy, exit
    // and restart.
    ok(reply);
    return close();
  }
  if (cmd == "window|destroy") {
    ok(reply);
    return destroy();
  }
  // With no window the answer is an empty string.
  if (cmd == "window|title") return ok(reply, gtk_window() ? gtk_window_get_title(gtk_window()) : "");
  if (cmd == "window|is_visible") return ok(reply, gtk_window() && gtk_widget_get_visible(GTK_WIDGET(gtk_window())));
  if (cmd == "app|version") return ok(reply, std::string(shell::kAppVersion));
  if (cmd == "app|name") return ok(reply, std::string(shell::kProductName));
  if (cmd == "app|identifier") return ok(reply, std::string(shell::kIdentifier));
  if (cmd == "app|shell_version") return ok(reply, std::string(shell::kShellVersion));
  if (cmd == "event|listen" || cmd == "event|unlisten") {
    // The same helper both adds and removes; the flag is true only for listen.
    listen(text_arg(args, "event"), cmd == "event|listen");
    return ok(reply);
  }
  if (cmd == "event|emit" || cmd == "event|emit_to") {
    // emit_to is handled like emit and its target is not read; an absent payload is sent as
    // "null".
    emit(text_arg(args, "event"), args.contains("payload") ? args["payload"].dump() : "null");
    return ok(reply);
  }
  if (cmd == "clipboard-manager|write_text") {
    // A length of -1 tells GTK to measure the NUL-terminated text itself.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text_arg(args, "text").c_str(), -1);
    return ok(reply);
  }
  if (cmd == "opener|open_url") {
    const std::string url = text_arg(args, "url");
    // The permission check runs first, and its error text becomes the failure reply unchanged.
    if (auto allowed = shell::check_open_url(url); !allowed) return fail(reply, allowed.error());
    if (auto opened = open_with_system(url); !opened) return fail(reply, opened.error());
    return ok(reply);
  }
  if (cmd == "opener|reveal_item_in_dir") {
    const std::string path = text_arg(args, "path");
    GFile* file = g_file_new_for_path(path.c_str());
    // The folder holding the item is opened, so "/home/a/b.txt" opens "/home/a"; a path with no
    // parent opens itself.
    GFile* parent = g_file_get_parent(file);
    char* uri = g_file_get_uri(parent ? parent : file);
    auto opened = open_with_system(uri);
    g_free(uri);
    if (parent) g_object_unref(parent);
    g_object_unref(file);
    return opened ? ok(reply) : fail(reply, opened.error());
  }
  if (cmd == "dialog|open" || cmd == "dialog|save") {
    // Options that are absent or not an object become an empty object, so every dialog setting
    // falls back to its default.
    json options = args.contains("options") && args["options"].is_object() ? args["options"] : json::object();
    return run_dialog(gtk_window(), cmd == "dialog|save" ? "save" : "open", std::move(options), std::move(reply));
  }
  if (cmd == "process|exit") {
    ok(reply);
    // A missing or non-integer code exits with 0.
    return quit(args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0);
  }
  if (cmd == "process|restart") {
    ok(reply);
    return request_restart();
  }
  // "updater|check" reaches updater_command as "check".
  if (cmd.starts_with("updater|")) return updater_command(cmd.substr(8), args, std::move(reply));
  // The message quotes the full name, prefix included.
  fail(reply, "Command " + name + " is not available in this window");
}

}  // namespace orvanel::window
