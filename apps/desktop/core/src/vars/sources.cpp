/*
 * Provides the process-wide Sources, whose host-rule and token callbacks can be installed late.
 * The install functions store the callbacks in a function-local static under its mutex. Each
 * lambda in process_sources copies the current callback under the lock and calls it only after the
 * lock is released. So a call already under way is unaffected by a later install, and a callback
 * that itself calls install does not deadlock.
 */
#include "vars/sources.hpp"

#include <mutex>

#include "secrets/secrets.hpp"

namespace orvanel::vars {

namespace {

struct Installed {
  std::mutex mutex;
  HostTlsLookup host_tls;
  StoredTokenLoader stored_token;
};

Installed& installed() {
  static Installed i;
  return i;
}

}  // namespace

const Sources& process_sources() {
  static const Sources s{
      [](std::string_view reference) { return secrets::get_secret(reference); },
      [](std::string_view url) -> std::optional<workspace::TlsConfig> {
        // Copying under the lock and calling outside it keeps the mutex free while the callback
        // runs.
        HostTlsLookup f;
        {
          std::lock_guard lock(installed().mutex);
          f = installed().host_tls;
        }
        if (!f) return std::nullopt;
        return f(url);
      },
      [](std::string_view ref) -> std::expected<std::optional<workspace::StoredToken>, secrets::SecretsError> {
        StoredTokenLoader f;
        {
          std::lock_guard lock(installed().mutex);
          f = installed().stored_token;
        }
        if (!f) return std::nullopt;
        return f(ref);
      },
  };
  return s;
}

void install_host_tls_lookup(HostTlsLookup lookup) {
  std::lock_guard lock(installed().mutex);
  installed().host_tls = std::move(lookup);
}

void install_stored_token_loader(StoredTokenLoader loader) {
  std::lock_guard lock(installed().mutex);
  installed().stored_token = std::move(loader);
}

}  // namespace orvanel::vars
