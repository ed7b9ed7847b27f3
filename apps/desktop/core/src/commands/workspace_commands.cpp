// Opening, creating and renaming the workspace, whether a folder is there, the
// active-workspace pointer, the launch folder, missing secrets and the file manager.
#include <filesystem>

#include "base/expected.hpp"
#include "commands/support.hpp"
#include "launch/active_workspace.hpp"
#include "launch/launch_path.hpp"
#include "store/create.hpp"
#include "store/scan.hpp"
#include "store/secret_scan.hpp"
#include "workspace/tree.hpp"

namespace orvanel::commands {
namespace {

namespace fs = std::filesystem;
using workspace::WorkspaceGuard;

// The root is not checked with guarded: loading it is what sets the guard's root.
Answer open_workspace(Call& c) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto root = TRY(c.arg<std::string>("root"));
  // as_text turns the store's error into its text, which TRY then returns as the answer.
  auto loaded = TRY(as_text(store::load_workspace(root)));
  // The missing-secrets pass: a vault that cannot be read leaves the list null.
  auto found = loaded.found_secrets;
  store::filter_missing_secrets(loaded, found);
  // The guard's root changes only after a successful load, so a failed open keeps the previous
  // root.
  workspace::set_workspace_root(*guard, root);
  return answer_json(loaded);
}

Answer create_workspace(Call& c) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto root = TRY(c.arg<std::string>("root"));
  auto name = TRY(c.arg<std::string>("name"));
  // Without seedSample, a sample workspace is seeded.
  auto seed = TRY(c.optional_arg<bool>("seedSample")).value_or(true);
  workspace::LoadedWorkspace loaded;
  if (seed) {
    // A seeded workspace is answered from the seed result; otherwise the files are written first
    // and then loaded back from disk.
    loaded = TRY(as_text(store::seed_workspace(root, name)));
  } else {
    TRY(as_text(store::init_workspace_files(root, name)));
    loaded = TRY(as_text(store::load_workspace(root)));
  }
  // A new workspace is answered with no missing-secrets list.
  loaded.missing_secrets.reset();
  workspace::set_workspace_root(*guard, root);
  return answer_json(loaded);
}

// Whether a folder is there (links followed): a folder without a workspace and one
// that was deleted fail to open alike.
Answer folder_exists(Call& c) {
  auto path = TRY(c.arg<std::string>("path"));
  std::error_code ec;
  // The error_code overload makes an inaccessible or absent path answer false instead of throwing.
  return answer_json(fs::is_directory(fs::path(path), ec));
}

Answer rename_workspace(Call& c) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto root = TRY(c.arg<std::string>("root"));
  auto new_name = TRY(c.arg<std::string>("newName"));
  // The root must lie in the open workspace; the checked path itself is not used.
  TRY(guarded(*guard, root));
  TRY(as_text(store::rename_workspace_file(root, new_name)));
  return answer_json(unit);
}

Answer set_active_workspace(Call& c) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto root = TRY(c.optional_arg<std::string>("root"));
  auto environment = TRY(c.optional_arg<std::string>("environment"));
  // Without a root, the active-workspace pointer is removed, and any environment is ignored.
  if (!root) {
    launch::remove_active_workspace();
    return answer_json(unit);
  }
  TRY(guarded(*guard, *root));
  // The environment may be absent and is passed on as an optional.
  launch::write_active_workspace(*root, environment);
  return answer_json(unit);
}

Answer take_launch_path(Call& c) {
  auto launch = TRY(c.state<launch::LaunchPath>("launch"));
  // Answers whatever LaunchPath::take returns.
  return answer_json(launch->take());
}

Answer scan_missing_secrets(Call& c) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto root = TRY(c.arg<std::string>("root"));
  TRY(guarded(*guard, root));
  // TRY inside the argument answers the scan's error text instead of a result.
  return answer_json(TRY(as_text(store::scan_missing_secrets(root))));
}

Answer open_in_file_manager(Call& c) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto path = TRY(c.arg<std::string>("path"));
  TRY(guarded(*guard, path));
  std::error_code ec;
  // Checked after the guard, so only paths inside the workspace reach this test. A file or a
  // missing path gets "not a folder: " followed by the path.
  if (!fs::is_directory(fs::path(path), ec)) return std::unexpected("not a folder: " + path);
  // A failure to show the folder is answered with the error TRY propagates.
  TRY(c.app()->show_folder(path));
  return answer_json(unit);
}

// set_active_workspace and take_launch_path are Sync; the others, which touch the file system, are
// Async.
const Command kCommands[] = {
    {"open_workspace", Mode::Async, returning<open_workspace>},
    {"create_workspace", Mode::Async, returning<create_workspace>},
    {"folder_exists", Mode::Async, returning<folder_exists>},
    {"rename_workspace", Mode::Async, returning<rename_workspace>},
    {"set_active_workspace", Mode::Sync, returning<set_active_workspace>},
    {"take_launch_path", Mode::Sync, returning<take_launch_path>},
    {"scan_missing_secrets", Mode::Async, returning<scan_missing_secrets>},
    {"open_in_file_manager", Mode::Async, returning<open_in_file_manager>},
};

}  // namespace

// A span over the static array, valid for the whole run.
std::span<const Command> workspace_commands() { return kCommands; }

}  // namespace orvanel::commands
