/*
 * Dispatches the interface's "plugin:" commands. A name outside the shell set is handed back;
 * otherwise the permission check, the optional hook and then the application handle decide the
 * answer. Simple commands resolve at once with JSON text; dialogs move the responder into a
 * callback that answers when the choice arrives. text_arg and dialog_request turn loose JSON
 * arguments into fixed values, filling in defaults for anything missing or of the wrong type.
 */
#include "lib/shell_commands.hpp"

#include "shell/context.hpp"
#include "shell/permissions.hpp"

namespace orvanel::lib {

using nlohmann::json;

namespace {

// Non-object args, a missing key or a non-string value all give "", so set_title with no value
// sends "set_title ".
std::string text_arg(const json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : "";
}

// The default null value resolves with the text "null".
void resolve(commands::Responder& r, const json& value = nullptr) { r.resolve(value.dump()); }

void answer(commands::Responder& r, const std::expected<void, std::string>& done) {
  if (done) resolve(r);
  else r.reject(done.error());
}

commands::DialogRequest dialog_request(const std::string& command, const json& args) {
  const json options = args.is_object() && args.contains("options") && args["options"].is_object() ? args["options"]
                                                                                                    : json::object();
  commands::DialogRequest req;
  // Save wins over the options; otherwise directory is tested before multiple, so {directory:
  // true, multiple: true} opens a folder picker.
  if (command == "dialog|save") req.kind = commands::DialogRequest::Kind::Save;
  else if (options.value("directory", false)) req.kind = commands::DialogRequest::Kind::Folder;
  else if (options.value("multiple", false)) req.kind = commands::DialogRequest::Kind::Files;
  else req.kind = commands::DialogRequest::Kind::File;
  if (options.contains("title") && options["title"].is_string()) req.title = options["title"].get<std::string>();
  if (options.contains("defaultPath") && options["defaultPath"].is_string())
    req.default_name = options["defaultPath"].get<std::string>();
  if (options.contains("filters") && options["filters"].is_array())
    for (const auto& f : options["filters"]) {
      if (!f.is_object()) continue;
      // A filter without a name is labelled "Files"; non-string extensions are dropped.
      commands::DialogFilter filter{f.value("name", std::string("Files")), {}};
      if (f.contains("extensions") && f["extensions"].is_array())
        for (const auto& e : f["extensions"])
          if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
      req.filters.push_back(std::move(filter));
    }
  return req;
}

}  // namespace

bool invoke_shell_command(commands::Shell& shell, commands::Invocation& invocation, const ShellHook& hook) {
  if (!shell::is_shell_command(invocation.name)) return false;
  commands::Responder& r = invocation.responder;
  // The permission check comes before the hook, so the hook only ever sees granted commands.
  if (auto granted = shell::check_shell_command(invocation.name); !granted) {
    r.reject(granted.error());
    return true;
  }
  const std::string command = invocation.name.substr(7);  // after "plugin:"
  const json& args = invocation.args.json;
  // The hook runs before the handle check, so hooked commands still work when there is no
  // application handle.
  if (hook && hook(command, args, r)) return true;
  commands::AppHandle* app = shell.app.get();
  if (!app) {
    r.reject("Command " + invocation.name + " is not available");
    return true;
  }
  if (command == "window|show" || command == "window|close" || command == "window|destroy") {
    // Dropping the seven characters of "window|" leaves the action name: show, close or destroy.
    app->window_action(command.substr(7));
    return resolve(r), true;
  }
  if (command == "window|set_title") {
    app->window_action("set_title " + text_arg(args, "value"));
    return resolve(r), true;
  }
  if (command == "window|set_theme") {
    const std::string theme = text_arg(args, "theme");
    app->window_action("set_theme " + (theme.empty() ? std::string("auto") : theme));
    return resolve(r), true;
  }
  if (command == "process|restart") {
    app->window_action("restart");
    return resolve(r), true;
  }
  if (command == "process|exit") {
    // A missing or non-integer code exits with 0.
    const int code = args.is_object() && args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
    app->window_action("exit " + std::to_string(code));
    return resolve(r), true;
  }
  if (command == "app|version") return resolve(r, std::string(shell::kAppVersion)), true;
  if (command == "app|name") return resolve(r, std::string(shell::kProductName)), true;
  if (command == "app|identifier") return resolve(r, std::string(shell::kIdentifier)), true;
  if (command == "app|shell_version") return resolve(r, std::string(shell::kShellVersion)), true;
  // Subscriptions are acknowledged only; a hook may have taken them first.
  if (command == "event|listen" || command == "event|unlisten") return resolve(r), true;
  if (command == "clipboard-manager|write_text") return answer(r, app->write_clipboard(text_arg(args, "text"))), true;
  if (command == "opener|open_url") {
    // Only the web, mail and telephone schemes reach the system's handler.
    const std::string url = text_arg(args, "url");
    auto allowed = shell::check_open_url(url);
    // A refused URL passes the refusal itself to answer, which rejects with its error text.
    return answer(r, allowed ? app->open_url(url) : allowed), true;
  }
  if (command == "opener|reveal_item_in_dir") {
    const std::filesystem::path item = text_arg(args, "path");
    // "/a/b.txt" shows "/a"; a bare name with no parent part is passed as it stands.
    return answer(r, app->show_folder(item.has_parent_path() ? item.parent_path() : item)), true;
  }
  if (command == "dialog|open" || command == "dialog|save") {
    auto req = dialog_request(command, args);
    // Read before req is moved into show_dialog.
    const bool many = req.kind == commands::DialogRequest::Kind::Files;
    // The responder moves into the callback, so r must not be used after this call.
    app->show_dialog(std::move(req), [responder = std::move(r), many](
                                         std::expected<commands::DialogChoice, std::string> choice) mutable {
      if (!choice) return responder.reject(choice.error());
      // Cancelling, or an empty choice, resolves null; a single-choice dialog then answers with
      // its first path as a string, and a multiple one with the whole list.
      if (!*choice || (*choice)->empty()) return resolve(responder);
      if (many) return resolve(responder, json(**choice));
      resolve(responder, json((**choice).front()));
    });
    return true;
  }
  // Any other shell command that passed the permission check is still rejected here.
  r.reject("Command " + invocation.name + " is not available");
  return true;
}

}  // namespace orvanel::lib
