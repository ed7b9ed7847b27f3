// Environments and the globals of the workspace manifest.
#include "base/expected.hpp"
#include "commands/support.hpp"
#include "store/create.hpp"
#include "store/environments.hpp"
#include "workspace/tree.hpp"
#include "workspace/variable.hpp"

namespace orvanel::commands {
namespace {

using workspace::WorkspaceGuard;

Answer create_environment(Call& c) {
  // The order is the same in every command here: the guard state, then the arguments, then the
  // guard's check of the path. A missing state or a bad argument is therefore reported before a
  // confinement error.
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto root = TRY(c.arg<std::string>("root"));
  auto name = TRY(c.arg<std::string>("name"));
  TRY(guarded(*guard, root));
  // TRY on the store result makes its failure the answered error text; on success its value is
  // answered as JSON.
  return answer_json(TRY(as_text(store::create_environment_file(root, name))));
}

Answer save_environment(Call& c) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto path = TRY(c.arg<std::string>("path"));
  // The environment record is parsed before the path is checked, so a malformed record fails even
  // when the path lies outside the workspace.
  auto environment = TRY(c.arg<workspace::Environment>("environment"));
  TRY(guarded(*guard, path));
  return answer_json(TRY(as_text(store::save_environment_file(path, environment))));
}

Answer clone_environment(Call& c) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto path = TRY(c.arg<std::string>("path"));
  TRY(guarded(*guard, path));
  return answer_json(TRY(as_text(store::clone_environment_file(path))));
}

Answer rename_environment(Call& c) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto path = TRY(c.arg<std::string>("path"));
  auto new_name = TRY(c.arg<std::string>("newName"));
  TRY(guarded(*guard, path));
  return answer_json(TRY(as_text(store::rename_environment_file(path, new_name))));
}

Answer save_globals(Call& c) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto root = TRY(c.arg<std::string>("root"));
  // Only root goes through the guard; the list of variables is passed to the store as read.
  auto globals = TRY(c.arg<std::vector<workspace::Variable>>("globals"));
  TRY(guarded(*guard, root));
  return answer_json(TRY(as_text(store::save_globals_file(root, globals))));
}

// Every entry is asynchronous, so each store call runs on a runtime worker rather than on the main
// thread.
const Command kCommands[] = {
    {"create_environment", Mode::Async, returning<create_environment>},
    {"save_environment", Mode::Async, returning<save_environment>},
    {"clone_environment", Mode::Async, returning<clone_environment>},
    {"rename_environment", Mode::Async, returning<rename_environment>},
    {"save_globals", Mode::Async, returning<save_globals>},
};

}  // namespace

std::span<const Command> environment_commands() { return kCommands; }

}  // namespace orvanel::commands
