// Value-script preview: one expression evaluated against the variables given.
#include "base/expected.hpp"
#include "commands/support.hpp"
#include "scripting/scripting.hpp"

namespace orvanel::commands {
namespace {

// No trust check, no secrets flag, no workspace: the expression is the user's
// own text in the editor, evaluated as it stands. The evaluation waits on a
// thread of its own, so no runtime worker is held for up to its deadline.
void eval_value(Call c) {
  auto read = [&]() -> std::expected<std::pair<std::string, vars::VarMap>, std::string> {
    auto expr = TRY(c.arg<std::string>("expr"));
    auto vars = TRY(c.arg<std::map<std::string, std::string>>("vars"));
    return std::pair{std::move(expr), vars::VarMap(vars.begin(), vars.end())};
  }();
  if (!read) return c.answer(std::unexpected(read.error()));
  c.runtime().run_blocking([c = std::move(c), params = std::move(*read)]() mutable {
    auto value = scripting::eval_value(params.first, params.second, resolve::kValueScriptTimeoutMs);
    if (!value) return c.answer(std::unexpected(std::move(value.error())));
    c.answer(answer_json(*value));
  });
}

const Command kCommands[] = {
    {"eval_value", Mode::Async, eval_value},
};

}  // namespace

std::span<const Command> script_commands() { return kCommands; }

}  // namespace orvanel::commands
