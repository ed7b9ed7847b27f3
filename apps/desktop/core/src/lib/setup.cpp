#include "lib/setup.hpp"

#include <filesystem>
#include <thread>

#include "base/paths.hpp"
#include "base/process.hpp"
#include "certs/certs.hpp"
#include "oauth/oauth.hpp"
#include "commands/events.hpp"
#include "launch/active_workspace.hpp"
#include "launch/launch_path.hpp"
#include "resolve/scopes.hpp"
#include "scripting/scripting.hpp"
#include "script_secrets/script_secrets.hpp"
#include "script_trust/trust_store.hpp"
#include "secrets/secrets.hpp"
#include "store/git.hpp"
#include "terms/terms.hpp"
#include "workspace/guard.hpp"

namespace orvanel::lib {
namespace fs = std::filesystem;

std::optional<std::string> find_launch_folder(std::span<const std::string> args) {
  for (const auto& arg : args) {
    if (!arg.empty() && arg.front() == '-') continue;
    std::error_code ec;
    if (!arg.empty() && fs::is_directory(fs::path(arg), ec)) return arg;
  }
  return std::nullopt;
}

void register_shell_states(commands::StateRegistry& states, std::optional<std::string> launch_folder) {
  states.manage(std::make_shared<workspace::WorkspaceGuard>());
  states.manage(std::make_shared<launch::LaunchPath>(std::move(launch_folder)));
}

void app_setup(commands::StateRegistry& states) {
  // No per-user file falls back to a name in the working folder: without the
  // per-user folder each of these lives in memory only.
  states.manage(std::make_shared<script_trust::ScriptTrust>(base::user_file(script_trust::kScriptTrustFile)));
  states.manage(std::make_shared<script_trust::McpTrust>(base::user_file(script_trust::kMcpTrustFile)));
  states.manage(
      std::make_shared<script_secrets::ScriptSecretsFlag>(base::user_file(script_secrets::kScriptSecretsFile)));
  if (auto vault = secrets::user_vault_path()) secrets::record_vault_path(*vault);
  std::thread([] { secrets::warm_up_vault(); }).detach();
  states.manage(terms::load_terms_acceptance(base::user_file(terms::kTermsFile)));
  certs::install_host_rules();
  oauth::install_token_storage();
  // Trusted value scripts resolve in the interface's resolution only: the command
  // line and the MCP server never install a host.
  resolve::install_value_script_host(scripting::value_script_host());
}

void on_second_instance(commands::Shell& shell, std::span<const std::string> args) {
  if (auto folder = find_launch_folder(args)) {
    if (auto launch = shell.states->find<launch::LaunchPath>()) launch->set(*folder);
    if (shell.app) (void)commands::emit(*shell.app, "open-path", "null");
  }
  if (shell.app) shell.app->window_action("set_focus");
}

void exit_handling() {
  if (launch::read_clear_on_exit()) launch::remove_active_workspace();
  base::end_children();
  // A clone cut short removes its half-made folder before the process goes.
  store::end_clones(std::chrono::seconds(10));
}

}  // namespace orvanel::lib
