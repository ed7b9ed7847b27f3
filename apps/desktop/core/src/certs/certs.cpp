/*
 * Loads, matches and replaces the host rules. The rules live in one process-wide cache behind a
 * shared mutex: a lookup reads under the shared lock and, when nothing is cached yet, reads the
 * file with no lock held and then publishes under the exclusive lock, keeping any value another
 * thread published first. A target text is reduced to a lower-case host and a port, every enabled
 * rule is matched against it, and the strongest match supplies the TLS settings. set_host_certs
 * moves secrets into the vault, writes the file by rename, deletes secrets no longer referenced,
 * and only then overwrites the cache.
 */
#include "certs/certs.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <system_error>

#include "base/ascii.hpp"
#include "base/files.hpp"
#include "base/numbers.hpp"
#include "base/paths.hpp"
#include "base/uuid.hpp"
#include "codec/codec.hpp"
#include "store/secret_fields.hpp"
#include "store/secret_refs.hpp"
#include "url/url.hpp"
#include "vars/expand.hpp"
#include "vars/sources.hpp"

namespace orvanel::certs {
namespace fs = std::filesystem;
using workspace::HostCert;
using workspace::HostCerts;
using workspace::TlsConfig;

namespace {

std::string_view trim(std::string_view s) {
  // The six ASCII whitespace characters, tested directly so the result does not depend on the
  // current locale.
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Strips any run of '[' or ']' from both ends, so "[::1]" becomes "::1" and "]]a[" becomes "a".
std::string_view strip_brackets(std::string_view s) {
  while (!s.empty() && (s.front() == '[' || s.front() == ']')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '[' || s.back() == ']')) s.remove_suffix(1);
  return s;
}

// A decimal 16-bit port, optionally after "+".
std::optional<std::uint16_t> parse_port(std::string_view text) {
  // Only one leading '+' is dropped, so "+8443" parses like "8443" while "++8443" is handed on
  // with its second '+'.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return base::parse_decimal<std::uint16_t>(text);
}

// The process's rules: absent until the first read, then replaced by each set.
struct RuleCache {
  std::shared_mutex mutex;
  // Absent means not yet loaded; an empty vector means loaded with no rules, so an empty file is
  // not read again.
  std::optional<std::vector<HostCert>> rules;
};

RuleCache& cache() {
  static RuleCache c;
  return c;
}

// Returns a copy so the caller holds no lock; two threads may both load on a cold cache, and the
// second check keeps whichever value was published first.
std::vector<HostCert> cached_rules() {
  {
    std::shared_lock lock(cache().mutex);
    if (cache().rules) return *cache().rules;
  }
  auto loaded = load_host_certs(host_certs_path());
  std::unique_lock lock(cache().mutex);
  if (!cache().rules) cache().rules = std::move(loaded);
  return *cache().rules;
}

std::string system_error_text(int err) { return std::generic_category().message(err); }

// Writes `text` to the temporary sibling and renames it over `path`.
std::expected<void, CertsError> write_rules_file(const fs::path& path, const std::string& text) {
  const fs::path dir = path.parent_path();
  if (dir.empty() || path.filename().empty()) return std::unexpected(CertsError{"invalid certificates path"});
  if (auto made = base::ensure_private_folder(dir); !made) return std::unexpected(CertsError{made.error()});
  fs::path temp = path;
  // "certificates.json" becomes "certificates.tmp.<pid>" in the same folder, so the rename stays
  // within one filesystem and two processes do not share a temporary file.
  temp.replace_extension("tmp." + std::to_string(::getpid()));
  if (auto written = base::write_file(temp, text, 0600); !written) {
    std::error_code gone;
    // The error_code overload keeps a failed removal from throwing; the write error is the one
    // reported.
    fs::remove(temp, gone);
    return std::unexpected(CertsError{"write " + temp.string() + ": " + written.error()});
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0)
    return std::unexpected(CertsError{"rename into " + path.string() + ": " + system_error_text(errno)});
  return {};
}

}  // namespace

std::optional<fs::path> host_certs_path() { return base::user_file(kHostCertsFile); }

std::vector<HostCert> load_host_certs(const std::optional<fs::path>& path) {
  // A missing path, unreadable file and bad JSON all give an empty list, so a corrupt file reads
  // as having no rules.
  if (!path) return {};
  auto text = base::read_private_file(*path);
  if (!text) return {};
  auto parsed = codec::from_json<HostCerts>(*text);
  if (!parsed) return {};
  return std::move(parsed->entries);
}

std::optional<MatchKind> host_match(const HostCert& rule, std::string_view host, std::optional<std::uint16_t> port) {
  const std::string pattern = base::ascii_lower(trim(rule.host));
  if (pattern.empty()) return std::nullopt;
  std::string_view view = pattern;
  // The port colon is looked for only after the last ']', so IPv6 colons are not taken for it:
  // "[::1]:8443" has ']' at 4 and ':' at 5, giving port 8443 and host "::1".
  const auto bracket = view.rfind(']');
  const std::size_t from = bracket == std::string_view::npos ? 0 : bracket + 1;
  const auto colon = view.rfind(':');
  std::optional<std::uint16_t> rule_port;
  std::string_view host_part = view;
  if (colon != std::string_view::npos && colon >= from) {
    rule_port = parse_port(view.substr(colon + 1));
    // A port that does not parse disqualifies the whole rule rather than being ignored.
    if (!rule_port) return std::nullopt;
    host_part = view.substr(0, colon);
  }
  host_part = strip_brackets(host_part);
  if (host_part.empty()) return std::nullopt;

  bool wildcard = false;
  // Only a leading "*." is a wildcard: "*.example.com" needs a host strictly longer than
  // ".example.com" ending with it, so "a.b.example.com" matches and "example.com" does not.
  if (host_part.starts_with("*.")) {
    if (host_part.size() == 2) return std::nullopt;
    const std::string_view suffix = host_part.substr(1);  // ".rest"
    if (suffix.find('*') != std::string_view::npos) return std::nullopt;
    if (!(host.size() > suffix.size() && host.ends_with(suffix))) return std::nullopt;
    wildcard = true;
  } else if (host_part.find('*') != std::string_view::npos) {
    return std::nullopt;
  } else if (host != host_part) {
    return std::nullopt;
  }
  // A rule with a port needs the same target port, so a target with no port never matches it; a
  // rule without a port matches any port.
  if (rule_port && (!port || *port != *rule_port)) return std::nullopt;
  if (wildcard) return rule_port ? MatchKind::WildcardPort : MatchKind::WildcardAnyPort;
  return rule_port ? MatchKind::ExactPort : MatchKind::ExactAnyPort;
}

std::optional<TlsConfig> best_host_rule(std::string_view host, std::optional<std::uint16_t> port,
                                        const std::vector<HostCert>& rules) {
  const HostCert* best = nullptr;
  // best_kind's zero value is no enumerator and is only read after best is set.
  MatchKind best_kind{};
  for (const auto& rule : rules) {
    if (!rule.enabled) continue;
    auto kind = host_match(rule, host, port);
    if (!kind) continue;
    // Ties go to the longer stored host text, and the strict comparison keeps the earlier rule on
    // a full tie; for "api.example.com" on 443, "api.example.com" (ExactAnyPort, 3) beats
    // "*.example.com" (WildcardAnyPort, 1).
    if (!best || *kind > best_kind || (*kind == best_kind && rule.host.size() > best->host.size())) {
      best = &rule;
      best_kind = *kind;
    }
  }
  if (!best) return std::nullopt;
  return best->tls;
}

std::optional<Target> reduce_target(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  auto parsed = url::parse(text);
  if (!parsed || !parsed->host || parsed->host->text.empty()) {
    // Text that has "://" yet no host is rejected; any other hostless text is tried again as an
    // https URL.
    if (text.find("://") != std::string_view::npos) return std::nullopt;
    parsed = url::parse("https://" + std::string(text));
    if (!parsed || !parsed->host) return std::nullopt;
  }
  Target target;
  target.host = base::ascii_lower(strip_brackets(parsed->host->text));
  if (target.host.empty()) return std::nullopt;
  // Without an explicit port the scheme's default from url::default_port is used, which may itself
  // be none.
  target.port = parsed->port ? parsed->port : url::default_port(parsed->scheme);
  return target;
}

std::optional<TlsConfig> find_host_rule_tls(std::string_view text) {
  auto target = reduce_target(text);
  if (!target) return std::nullopt;
  {
    std::shared_lock lock(cache().mutex);
    // Same lazy load as cached_rules, but the rules are matched under the lock instead of being
    // copied out.
    if (cache().rules) return best_host_rule(target->host, target->port, *cache().rules);
  }
  auto loaded = load_host_certs(host_certs_path());
  std::unique_lock lock(cache().mutex);
  if (!cache().rules) cache().rules = std::move(loaded);
  return best_host_rule(target->host, target->port, *cache().rules);
}

TlsConfig host_tls_for_url(const TlsConfig& own, std::string_view target) {
  vars::Sources sources = vars::process_sources();
  // The process's variable sources with only the host-rule lookup replaced by the rules of this
  // file.
  sources.host_tls = [](std::string_view t) { return find_host_rule_tls(t); };
  return vars::host_tls_for_url(own, target, sources);
}

HostCerts get_host_certs() { return HostCerts{cached_rules()}; }

std::expected<void, CertsError> set_host_certs(HostCerts certs, secrets::Secrets& vault) {
  // Taken before any change, to know which secret references the replaced rules used.
  const auto old_rules = cached_rules();
  for (auto& entry : certs.entries) {
    if (entry.id.empty()) entry.id = base::new_uuid_v4();
    entry.host = base::ascii_lower(trim(entry.host));
    // An error here returns before the file or cache is touched.
    auto password = store::stash_or_inline_secret(entry.tls.client_cert_password, entry.tls.client_cert_password_ref, vault);
    if (!password) return std::unexpected(CertsError{password.error().text()});
    auto key = store::stash_or_inline_secret(entry.tls.client_key_pem, entry.tls.client_key_pem_ref, vault);
    if (!key) return std::unexpected(CertsError{key.error().text()});
  }
  auto path = host_certs_path();
  if (!path) return std::unexpected(CertsError{"no OS data directory"});
  // Serialised after the loop, so the file carries the new ids, normalised hosts and whatever the
  // stash calls left in the secret fields.
  std::string text = codec::to_json_pretty(certs);
  if (auto written = write_rules_file(*path, text); !written) return written;

  // Only once the new rules are on disk do the secrets of dropped rules go.
  const auto kept_list = store::host_cert_secret_refs(certs.entries);
  const std::set<std::string> kept(kept_list.begin(), kept_list.end());
  for (const auto& ref : store::host_cert_secret_refs(old_rules))
    if (!kept.contains(ref)) (void)vault.delete_secret(ref);

  // The cache takes the moved entries last, so lookups see the new rules only after the file is
  // written.
  std::unique_lock lock(cache().mutex);
  cache().rules = std::move(certs.entries);
  return {};
}

void install_host_rules() {
  // Registers the lookup with vars, through which requests and connections find host rules.
  vars::install_host_tls_lookup([](std::string_view target) { return find_host_rule_tls(target); });
}

}  // namespace orvanel::certs
