// The variable audit of the open workspace and the removal of what it reports.
#include "base/expected.hpp"
#include "audit/audit.hpp"
#include "commands/support.hpp"

namespace orvanel::commands {
namespace {

using workspace::WorkspaceGuard;

// The checked root and the optional scope selector, read in declared order.
struct AuditArgs {
  std::string root;
  std::optional<std::string> env_id;
};

std::expected<AuditArgs, std::string> audit_args(Call& c) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto root = TRY(c.arg<std::string>("workspaceRoot"));
  auto env_id = TRY(c.optional_arg<std::string>("envId"));
  TRY(guarded(*guard, root));
  return AuditArgs{std::move(root), std::move(env_id)};
}

Answer audit_variables(Call& c) {
  auto a = TRY(audit_args(c));
  return answer_json(TRY(as_text(audit::audit_workspace_variables(a.root, a.env_id))));
}

Answer remove_unused_variables(Call& c) {
  auto a = TRY(audit_args(c));
  TRY(as_text(audit::remove_unused_variables(a.root, a.env_id)));
  return answer_json(unit);
}

Answer remove_unset_variables(Call& c) {
  auto a = TRY(audit_args(c));
  TRY(as_text(audit::remove_unset_variables(a.root, a.env_id)));
  return answer_json(unit);
}

const Command kCommands[] = {
    {"audit_variables", Mode::Async, returning<audit_variables>},
    {"remove_unused_variables", Mode::Async, returning<remove_unused_variables>},
    {"remove_unset_variables", Mode::Async, returning<remove_unset_variables>},
};

}  // namespace

std::span<const Command> audit_commands() { return kCommands; }

}  // namespace orvanel::commands
