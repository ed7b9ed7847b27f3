#pragma once
// What expanding a request reads outside the request itself: secret values by
// reference, the per-host client-certificate rules, and stored OAuth2 tokens.
//
// The process has one set (process_sources()): secrets come from the process's
// vault; host rules and stored tokens come from whatever the units that own them
// install at start-up, and until something is installed there are none ("no rule
// matches", "no token stored"). Tests build their own Sources.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "secrets/error.hpp"
#include "workspace/tls_config.hpp"
#include "workspace/user_files.hpp"

namespace orvanel::vars {

// The vault entry under a reference: its value, none when there is no entry, or the
// secrets store's failure.
using SecretReader =
    std::function<std::expected<std::optional<std::string>, secrets::SecretsError>(std::string_view reference)>;

// The TLS settings of the enabled host rule matching a URL, or none.
using HostTlsLookup = std::function<std::optional<workspace::TlsConfig>(std::string_view url)>;

// The token stored under an OAuth2 token reference: the token, none when nothing
// (readable) is stored, or the secrets store's failure.
using StoredTokenLoader =
    std::function<std::expected<std::optional<workspace::StoredToken>, secrets::SecretsError>(std::string_view ref)>;

struct Sources {
  SecretReader read_secret;        // empty: no vault, every reference has no entry
  HostTlsLookup host_tls;          // empty: no host rules
  StoredTokenLoader stored_token;  // empty: no stored tokens
};

// The process's sources. read_secret is the process's vault (secrets::get_secret);
// host_tls and stored_token call what was installed below, and answer none until then.
const Sources& process_sources();

// Installed once at start-up by the owners of "certificates.json" and of the token
// storage; a later call replaces the earlier one.
void install_host_tls_lookup(HostTlsLookup lookup);
void install_stored_token_loader(StoredTokenLoader loader);

}  // namespace orvanel::vars
