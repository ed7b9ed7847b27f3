/*
 * Reduces variable scopes to one map, row by row in precedence order, so a later row overwrites an
 * earlier one and a value script sees only what was resolved before it. A process-wide
 * value-script host is kept behind a mutex and looked up lazily, only when a trusted script needs
 * it and Services supplies none. While resolving, the set of names whose latest definition is
 * secret is tracked, so scripts can be denied those names and their errors masked. secret_names
 * applies the same last-definition rule without resolving anything.
 */
#include "resolve/scopes.hpp"

#include "vars/redact.hpp"

#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace orvanel::resolve {

namespace w = workspace;

namespace {

// A function-local static, so it is built on first use and safe to initialise from several
// threads.
struct InstalledHost {
  std::mutex mutex;
  std::shared_ptr<ValueScriptHost> host;
};

InstalledHost& installed() {
  static InstalledHost i;
  return i;
}

bool takes_part(const w::Variable& v) { return v.enabled && !v.key.empty(); }

}  // namespace

void install_value_script_host(std::shared_ptr<ValueScriptHost> host) {
  std::lock_guard lock(installed().mutex);
  installed().host = std::move(host);
}

// Hands out shared ownership, so a host stays alive through an evaluation even if another one is
// installed meanwhile.
std::shared_ptr<ValueScriptHost> installed_value_script_host() {
  std::lock_guard lock(installed().mutex);
  return installed().host;
}

Scopes collect_scopes(const std::vector<w::FolderSettings>& chain, const w::Environment* environment,
                      const std::vector<w::Variable>& globals, const Scopes& extra,
                      const std::vector<w::Variable>& request_vars) {
  Scopes scopes;
  scopes.reserve(chain.size() + extra.size() + 2);
  scopes.push_back(globals);
  // Starting at 2 skips the preferences entry and the root's settings.
  for (std::size_t i = 2; i < chain.size(); ++i) scopes.push_back(chain[i].variables);
  // An empty list stands in when there is no environment, keeping the extra lists and request
  // variables after it.
  scopes.push_back(environment ? environment->variables : std::vector<w::Variable>{});
  for (const auto& list : extra) scopes.push_back(list);
  scopes.push_back(request_vars);
  return scopes;
}

std::expected<vars::VarMap, secrets::SecretsError> resolve_vars(Scopes scopes, const script_trust::TrustStore& trust,
                                                                bool scripts_may_read_secrets,
                                                                const Services& services) {
  const vars::Sources& sources = services.sources ? *services.sources : vars::process_sources();
  // Holds ownership for the rest of the call once a host is found. While none is installed, each
  // trusted script looks again.
  std::shared_ptr<ValueScriptHost> installed_host;
  ValueScriptHost* host = services.value_scripts;
  vars::VarMap map;
  std::unordered_set<std::string> secret;
  for (auto& scope : scopes) {
    for (auto& row : scope) {
      if (!takes_part(row)) continue;
      std::string value;
      if (row.script) {
        if (trust.is_trusted(row.value)) {
          if (!host) {
            if (!installed_host) installed_host = installed_value_script_host();
            host = installed_host.get();
          }
          if (host) {
            std::expected<std::string, std::string> result;
            // Without secret names, or when scripts may read secrets, the map is passed directly
            // and not copied.
            if (scripts_may_read_secrets || secret.empty()) {
              result = host->eval_value(row.value, map, kValueScriptTimeoutMs);
            } else {
              vars::VarMap visible = map;
              for (const auto& name : secret) visible.erase(name);
              result = host->eval_value(row.value, visible, kValueScriptTimeoutMs);
            }
            if (result) {
              value = std::move(*result);
            } else {
              // The error may quote what the script read: secret values stay hidden.
              std::vector<std::string> names(secret.begin(), secret.end());
              // Only the names secret at this point are masked, using their current values.
              std::string error = vars::mask_secrets(result.error(), vars::collect_secret_values(names, map));
              std::string line = "value script for `" + row.key + "` failed: " + error + "\n";
              std::fputs(line.c_str(), stderr);
            }
          }
        }
      } else if (row.secret) {
        // A missing vault reader, or an empty optional from the reader, leaves the value empty;
        // only an error from the reader fails the whole call.
        if (!row.reference.empty()) {
          if (!sources.read_secret) {
            // No vault: the entry is missing.
          } else {
            auto got = sources.read_secret(row.reference);
            if (!got) return std::unexpected(std::move(got.error()));
            if (*got) value = std::move(**got);
          }
        } else {
          value = std::move(row.value);
        }
      } else {
        value = std::move(row.value);
      }
      // A script row clears secret status even when its secret flag is set. The key is used here
      // before it is moved on the next line.
      if (row.secret && !row.script) secret.insert(row.key);
      else secret.erase(row.key);
      map.insert_or_assign(std::move(row.key), std::move(value));
    }
  }
  return map;
}

std::expected<vars::VarMap, secrets::SecretsError> resolve_scope_vars(Scopes scopes,
                                                                      const script_trust::TrustStore& trust,
                                                                      bool scripts_may_read_secrets,
                                                                      const std::filesystem::path& root,
                                                                      const Services& services) {
  auto map = resolve_vars(std::move(scopes), trust, scripts_may_read_secrets, services);
  if (!map) return map;
  // try_emplace leaves a scope-defined "workspaceDir" in place.
  map->try_emplace(kWorkspaceDirVar, root.string());
  return map;
}

std::vector<std::string> secret_names(const Scopes& scopes) {
  std::vector<std::string> order;
  std::unordered_map<std::string, bool> mark;
  for (const auto& scope : scopes) {
    for (const auto& row : scope) {
      if (!takes_part(row)) continue;
      // The mark follows the last definition, while `order` keeps the first appearance. For
      // example, A secret in the globals but plain in the request is left out, and B plain and
      // then secret is listed where B first appeared.
      auto [it, added] = mark.insert_or_assign(row.key, row.secret && !row.script);
      if (added) order.push_back(row.key);
    }
  }
  std::vector<std::string> names;
  for (auto& name : order)
    if (mark[name]) names.push_back(std::move(name));
  return names;
}

}  // namespace orvanel::resolve
