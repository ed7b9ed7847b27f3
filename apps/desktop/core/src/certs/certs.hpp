#pragma once
// Host rules: TLS settings (above all a client certificate) bound to a host
// pattern, kept in "certificates.json" in the per-user folder. A connection whose
// own TLS settings hold nothing takes the settings of the best enabled rule for
// its host and port.
//
// The rules are read from the file once per process into a cache shared by every
// lookup; set_host_certs replaces the file and the cache.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "secrets/secrets.hpp"
#include "workspace/tls_config.hpp"
#include "workspace/user_files.hpp"

namespace orvanel::certs {

inline constexpr const char* kHostCertsFile = "certificates.json";

// Why the rules could not be replaced; text() is what the interface shows.
struct CertsError {
  std::string message;
  const std::string& text() const { return message; }
};

// How a rule matched, weakest first.
enum class MatchKind : int { WildcardAnyPort = 1, WildcardPort = 2, ExactAnyPort = 3, ExactPort = 4 };

// The path of "certificates.json", or none without a per-user folder.
std::optional<std::filesystem::path> host_certs_path();

// The rules in the file; empty when the path, the file or its JSON is missing or unreadable.
std::vector<workspace::HostCert> load_host_certs(const std::optional<std::filesystem::path>& path);

// How `rule` matches the target host (lower case, no brackets) and port, or none.
// A disabled rule is not tested here; best_host_rule skips it.
std::optional<MatchKind> host_match(const workspace::HostCert& rule, std::string_view host,
                                    std::optional<std::uint16_t> port);

// The `tls` of the winning enabled rule: the strongest kind, then the longer stored
// host text, then the earlier rule. Secret references are not resolved.
std::optional<workspace::TlsConfig> best_host_rule(std::string_view host, std::optional<std::uint16_t> port,
                                                   const std::vector<workspace::HostCert>& rules);

// A URL or a bare "host[:port]" reduced to host and port; none when it has no host.
struct Target {
  std::string host;
  std::optional<std::uint16_t> port;
};
std::optional<Target> reduce_target(std::string_view text);

// The rule for a target text, from the process's rules.
std::optional<workspace::TlsConfig> find_host_rule_tls(std::string_view target);

// The TLS settings a connection uses: its own when they hold anything, else the
// rule's with its secret references read from the vault, else its own.
workspace::TlsConfig host_tls_for_url(const workspace::TlsConfig& own, std::string_view target);

// The process's rules, in stored order.
workspace::HostCerts get_host_certs();

// Replaces every rule: ids and hosts are normalised, secret values move into the
// vault, the file is written (temporary sibling, then rename), and only then are
// the vault entries the old rules no longer use deleted.
std::expected<void, CertsError> set_host_certs(workspace::HostCerts certs,
                                               secrets::Secrets& vault = secrets::process_secrets());

// Makes the process's host rules the ones requests and connections consult.
void install_host_rules();

}  // namespace orvanel::certs
