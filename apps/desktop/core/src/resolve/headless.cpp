/*
 * Resolves requests and TLS settings without the interface. resolve_stored_request loads the
 * workspace and the request file, appends the overrides, finds the named environment and hands all
 * of it to build_request_spec with an empty trust store. resolve_effective_tls resolves the
 * request's variable scopes and uses the result twice: to expand the target when looking up a host
 * rule, and to expand the chosen TLS settings.
 */
#include "resolve/headless.hpp"

#include "store/files.hpp"
#include "store/scan.hpp"
#include "vars/expand.hpp"

namespace orvanel::resolve {

namespace fs = std::filesystem;
namespace w = workspace;

std::expected<BuiltSpec, store::StoreError> resolve_stored_request(const fs::path& root, const fs::path& request_path,
                                                                   const std::optional<std::string>& environment,
                                                                   const std::map<std::string, std::string>& overrides,
                                                                   bool blank_secrets, const Services& services) {
  auto loaded = store::load_workspace(root);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto request = store::read_yaml_file<w::StoredRequest>(request_path);  // the request file reader
  if (!request) return std::unexpected(std::move(request.error()));
  // Overrides are appended after the request's own variables, one per key in the map's sorted
  // order.
  for (const auto& [key, value] : overrides) request->variables.push_back(w::Variable{key, value, true, false, false, ""});
  const w::Environment* env = nullptr;
  if (environment) {
    // The first environment whose name is exactly equal is taken.
    for (const auto& e : loaded->environments) {
      if (e.name == *environment) {
        env = &e;
        break;
      }
    }
    // A name given but not found is an error; with no name env stays null and no environment takes
    // part.
    if (!env) return std::unexpected(store::StoreError::message("environment not found: " + *environment));
  }
  // An empty trust store: only blank value-script texts count as trusted.
  const script_trust::TrustStore no_trust(std::nullopt);
  return build_request_spec(root, request_path, *request, env, loaded->globals, {}, blank_secrets, no_trust, false,
                            services);
}

std::expected<w::TlsConfig, store::StoreError> resolve_effective_tls(
    const fs::path& root, const fs::path& request_path, const std::string& target, const w::TlsConfig& tls,
    const w::Environment* environment, const std::vector<w::Variable>& globals, const std::vector<w::Variable>& local,
    const script_trust::TrustStore& trust, bool scripts_may_read_secrets, const Services& services) {
  // Services may bring their own sources; otherwise the process-wide ones supply host rules and
  // secrets.
  const vars::Sources& sources = services.sources ? *services.sources : vars::process_sources();
  const auto chain = settings_chain(root, request_path, services);
  auto map = resolve_scope_vars(collect_scopes(chain, environment, globals, {}, local), trust,
                                scripts_may_read_secrets, root, services);
  // A variable that cannot be resolved becomes a secrets StoreError, the only failure here.
  if (!map) return std::unexpected(store::StoreError::secrets(map.error().text()));
  w::TlsConfig base;
  // The connection's own settings win when they name anything; otherwise the host rule is looked
  // up with the target expanded first, so a templated host still matches its rule, and with no
  // rule the settings stay empty.
  if (!vars::tls_unset(tls)) {
    base = tls;
  } else if (sources.host_tls) {
    if (auto rule = sources.host_tls(vars::substitute_template(target, *map))) base = std::move(*rule);
  }
  return vars::resolve_tls_config(std::move(base), *map, sources);
}

}  // namespace orvanel::resolve
