#pragma once
// Variable scopes and their reduction to one name-to-value map.
//
// Precedence grows along the scopes and, inside one scope, along the rows: the
// globals, the folder variables from the outermost folder below the root inwards,
// the environment, the run-time extra lists, the request's own variables. A row
// takes part only when it is enabled and its key is non-empty.
//
// Kinds of a row: script (the value is a JavaScript expression, evaluated only when
// its text is trusted), secret (the value comes from the vault when the row has a
// reference), plain. A name is secret when its last definition so far is secret.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "script_trust/trust_store.hpp"
#include "secrets/error.hpp"
#include "vars/sources.hpp"
#include "vars/template.hpp"
#include "workspace/records.hpp"

namespace orvanel::resolve {

using Scopes = std::vector<std::vector<workspace::Variable>>;

// The built-in variable holding the workspace root, unless a scope defines it.
inline constexpr const char* kWorkspaceDirVar = "workspaceDir";

// How long one value script may run during resolution.
inline constexpr std::uint64_t kValueScriptTimeoutMs = 1000;

// Evaluates script-valued variables. The script host implements this and installs
// it at start-up (install_value_script_host). Until one is installed, a trusted
// value script is not run and its variable resolves to the empty text, without a
// message, exactly as on the headless road, where no script runs.
class ValueScriptHost {
 public:
  virtual ~ValueScriptHost() = default;
  // The expression's result as text, evaluated with read access to `vars` within
  // `timeout_ms`; or the failure text.
  virtual std::expected<std::string, std::string> eval_value(std::string_view expression, const vars::VarMap& vars,
                                                             std::uint64_t timeout_ms) = 0;
};

void install_value_script_host(std::shared_ptr<ValueScriptHost> host);
std::shared_ptr<ValueScriptHost> installed_value_script_host();

// What resolution reads beyond its arguments. Defaults: the process's sources
// (its vault), the installed value-script host, the preferences file's cache.
struct Services {
  const vars::Sources* sources = nullptr;       // null: vars::process_sources()
  ValueScriptHost* value_scripts = nullptr;     // null: installed_value_script_host()
  std::optional<workspace::AppPrefs> prefs;     // none: load_app_prefs()
};

// The scopes in precedence order: globals; the variables of every settings-chain
// entry after the first two (the preferences entry and the root's settings take no
// part), outermost first; the environment's (empty without one); each extra list;
// the request's own.
Scopes collect_scopes(const std::vector<workspace::FolderSettings>& chain, const workspace::Environment* environment,
                      const std::vector<workspace::Variable>& globals, const Scopes& extra,
                      const std::vector<workspace::Variable>& request_vars);

// The map of the scopes. A value script sees what was resolved before it, without
// the names whose latest definition is secret unless scripts may read secrets; an
// untrusted one gives the empty text silently; a failing one gives the empty text
// and the line "value script for `{key}` failed: {error}" on standard error. A
// secret row with a reference takes the vault's value (the empty text when there is
// no entry); a failure of the secrets store fails the whole call.
std::expected<vars::VarMap, secrets::SecretsError> resolve_vars(Scopes scopes, const script_trust::TrustStore& trust,
                                                                bool scripts_may_read_secrets,
                                                                const Services& services = {});

// resolve_vars, then "workspaceDir" = the root path unless a scope defined it.
std::expected<vars::VarMap, secrets::SecretsError> resolve_scope_vars(Scopes scopes,
                                                                      const script_trust::TrustStore& trust,
                                                                      bool scripts_may_read_secrets,
                                                                      const std::filesystem::path& root,
                                                                      const Services& services = {});

// The names whose final definition (among rows that take part) is secret and not a
// script, in the order in which each name first appears.
std::vector<std::string> secret_names(const Scopes& scopes);

}  // namespace orvanel::resolve
