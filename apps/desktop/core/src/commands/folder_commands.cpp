// Folders and request files of the open workspace.
#include "base/expected.hpp"
#include "commands/support.hpp"
#include "store/files.hpp"
#include "store/folders.hpp"
#include "store/requests.hpp"
#include "workspace/folder_settings.hpp"
#include "workspace/stored_request.hpp"

namespace orvanel::commands {
namespace {

using workspace::WorkspaceGuard;

// The guard, then one guarded path argument.
struct Guarded {
  std::shared_ptr<WorkspaceGuard> guard;
  std::string path;
};
// This only reads. Each caller still runs guarded() itself after reading its remaining arguments,
// so argument errors come before confinement errors.
std::expected<Guarded, std::string> guarded_arg(Call& c, std::string_view key) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto path = TRY(c.arg<std::string>(key));
  return Guarded{std::move(guard), std::move(path)};
}

Answer create_folder(Call& c) {
  // The binding names the guard and the path that was read under "parent".
  auto [guard, parent] = TRY(guarded_arg(c, "parent"));
  auto name = TRY(c.arg<std::string>("name"));
  TRY(guarded(*guard, parent));
  // Only parent is checked; the new folder's name goes to the store as read.
  return answer_json(TRY(as_text(store::create_folder_dir(parent, name))));
}

Answer clone_folder(Call& c) {
  auto [guard, path] = TRY(guarded_arg(c, "path"));
  TRY(guarded(*guard, path));
  return answer_json(TRY(as_text(store::clone_folder(path))));
}

Answer rename_dir(Call& c) {
  auto [guard, path] = TRY(guarded_arg(c, "path"));
  auto new_name = TRY(c.arg<std::string>("newName"));
  TRY(guarded(*guard, path));
  return answer_json(TRY(as_text(store::rename_folder_dir(path, new_name))));
}

Answer save_folder_settings(Call& c) {
  auto [guard, path] = TRY(guarded_arg(c, "path"));
  // The settings record is parsed before the path check, so a malformed record fails first.
  auto settings = TRY(c.arg<workspace::FolderSettings>("settings"));
  TRY(guarded(*guard, path));
  return answer_json(TRY(as_text(store::save_folder_settings_file(path, settings))));
}

Answer create_request(Call& c) {
  auto [guard, dir] = TRY(guarded_arg(c, "dir"));
  auto name = TRY(c.arg<std::string>("name"));
  // A missing protocol and a JSON null both default to "http".
  auto protocol = TRY(c.optional_arg<std::string>("protocol")).value_or("http");
  TRY(guarded(*guard, dir));
  return answer_json(TRY(as_text(store::create_stored_request(dir, name, protocol))));
}

Answer load_request(Call& c) {
  auto [guard, path] = TRY(guarded_arg(c, "path"));
  TRY(guarded(*guard, path));
  return answer_json(TRY(as_text(store::load_request(path))));
}

Answer save_request(Call& c) {
  auto [guard, path] = TRY(guarded_arg(c, "path"));
  // The full request record is parsed before the path is checked.
  auto request = TRY(c.arg<workspace::StoredRequest>("request"));
  TRY(guarded(*guard, path));
  return answer_json(TRY(as_text(store::save_stored_request(path, request))));
}

Answer clone_request(Call& c) {
  auto [guard, path] = TRY(guarded_arg(c, "path"));
  TRY(guarded(*guard, path));
  return answer_json(TRY(as_text(store::clone_request(path))));
}

Answer rename_request(Call& c) {
  auto [guard, path] = TRY(guarded_arg(c, "path"));
  auto new_name = TRY(c.arg<std::string>("newName"));
  TRY(guarded(*guard, path));
  return answer_json(TRY(as_text(store::rename_stored_request(path, new_name))));
}

Answer move_item(Call& c) {
  // srcPath is read through the helper, and targetPath and into follow it in declared order.
  auto [guard, src] = TRY(guarded_arg(c, "srcPath"));
  auto target = TRY(c.arg<std::string>("targetPath"));
  auto into = TRY(c.arg<bool>("into"));
  // Both paths must pass the guard, source first. A failure on either one moves nothing.
  TRY(guarded(*guard, src));
  TRY(guarded(*guard, target));
  // into is passed to the store unchanged.
  return answer_json(TRY(as_text(store::move_entry(src, target, into))));
}

Answer delete_item(Call& c) {
  auto [guard, path] = TRY(guarded_arg(c, "path"));
  TRY(guarded(*guard, path));
  // The store's value is dropped after its error check, so a successful delete answers null.
  TRY(as_text(store::delete_item(path)));
  return answer_json(unit);
}

// Each entry is asynchronous and adapted by returning, so its body runs on a runtime worker and
// the Answer it returns is the one reply.
const Command kCommands[] = {
    {"create_folder", Mode::Async, returning<create_folder>},
    {"clone_folder", Mode::Async, returning<clone_folder>},
    {"rename_dir", Mode::Async, returning<rename_dir>},
    {"save_folder_settings", Mode::Async, returning<save_folder_settings>},
    {"create_request", Mode::Async, returning<create_request>},
    {"load_request", Mode::Async, returning<load_request>},
    {"save_request", Mode::Async, returning<save_request>},
    {"clone_request", Mode::Async, returning<clone_request>},
    {"rename_request", Mode::Async, returning<rename_request>},
    {"move_item", Mode::Async, returning<move_item>},
    {"delete_item", Mode::Async, returning<delete_item>},
};

}  // namespace

std::span<const Command> folder_commands() { return kCommands; }

}  // namespace orvanel::commands
