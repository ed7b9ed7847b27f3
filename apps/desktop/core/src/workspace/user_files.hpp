#pragma once
// Records of the small per-user files: host certificate rules
// ("certificates.json"), the OAuth2 token kept in the vault under a token
// reference, the request preferences ("preferences.json"), the terms
// acceptance ("terms-acceptance.json") and the active-workspace pointer
// ("active-workspace.json"). Keys of the last two are snake_case.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "base/numbers.hpp"
#include "codec/codec.hpp"
#include "workspace/tls_config.hpp"

namespace orvanel::workspace {

// One host rule: TLS settings for connections to `host`.
struct HostCert {
  std::string id;
  std::string host;
  bool enabled = true;
  TlsConfig tls;
  bool operator==(const HostCert&) const = default;
};

inline const codec::Record& describe(codec::Tag<HostCert>) {
  using T = HostCert;
  static const codec::Record r = codec::record<T>(
      "HostCert",
      codec::field<&T::id>("id"),
      codec::field<&T::host>("host"),
      codec::field<&T::enabled>("enabled"),
      codec::field<&T::tls>("tls"));
  return r;
}

// The whole certificates file.
struct HostCerts {
  std::vector<HostCert> entries;
  bool operator==(const HostCerts&) const = default;
};

inline const codec::Record& describe(codec::Tag<HostCerts>) {
  static const codec::Record r =
      codec::record<HostCerts>("HostCerts", codec::field<&HostCerts::entries>("entries"));
  return r;
}

// The token of one token reference, stored as compact JSON in the vault.
// Every key is optional, also positionally ("[]" is the empty token).
struct StoredToken {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<uint64_t> expires_at;  // seconds since the Unix epoch
  std::string token_type;
  bool operator==(const StoredToken&) const = default;
};

inline const codec::Record& describe(codec::Tag<StoredToken>) {
  using T = StoredToken;
  static const codec::Record r = codec::record<T>(
      "StoredToken",
      codec::field<&T::access_token>("accessToken"),
      codec::field<&T::refresh_token>("refreshToken").positional_defaulted(),
      codec::field<&T::expires_at>("expiresAt").positional_defaulted(),
      codec::field<&T::token_type>("tokenType"));
  return r;
}

// Request preferences; unset values fall back to 30000 ms, following
// redirects, and at most 10 redirects when a request is resolved.
struct AppPrefs {
  std::optional<uint64_t> timeout_ms;
  std::optional<bool> follow_redirects;
  std::optional<uint32_t> max_redirects;
  bool operator==(const AppPrefs&) const = default;
};

inline const codec::Record& describe(codec::Tag<AppPrefs>) {
  using T = AppPrefs;
  static const codec::Record r = codec::record<T>(
      "AppPrefs",
      codec::field<&T::timeout_ms>("timeoutMs").omit_empty().positional_defaulted(),
      codec::field<&T::follow_redirects>("followRedirects").omit_empty().positional_defaulted(),
      codec::field<&T::max_redirects>("maxRedirects").omit_empty().positional_defaulted());
  return r;
}

// The terms version the user accepted, and when.
struct Acceptance {
  std::string version;
  uint64_t accepted_at = 0;  // seconds since the Unix epoch
  bool operator==(const Acceptance&) const = default;
};

inline const codec::Record& describe(codec::Tag<Acceptance>) {
  using T = Acceptance;
  static const codec::Record r = codec::record<T>(
      "Acceptance",
      codec::field<&T::version>("version").required(),
      codec::field<&T::accepted_at>("accepted_at").required());
  return r;
}

// The workspace the desktop window has open, for the command line and the
// MCP server.
struct ActivePointer {
  std::string root;
  std::optional<std::string> environment;
  uint32_t gui_pid = 0;
  uint64_t written_at = 0;  // seconds since the Unix epoch
  bool operator==(const ActivePointer&) const = default;
};

inline const codec::Record& describe(codec::Tag<ActivePointer>) {
  using T = ActivePointer;
  static const codec::Record r = codec::record<T>(
      "ActivePointer",
      codec::field<&T::root>("root").required(),
      codec::field<&T::environment>("environment").positional_defaulted(),
      codec::field<&T::gui_pid>("gui_pid").required(),
      codec::field<&T::written_at>("written_at").required());
  return r;
}

}  // namespace orvanel::workspace

namespace orvanel::workspace {

// The terms version that accepting writes; the terms count as accepted only
// while the stored version equals it byte for byte.
inline constexpr std::string_view kTermsVersion = "2026-10-03";

inline Acceptance acceptance_at(uint64_t now) { return Acceptance{std::string(kTermsVersion), now}; }
inline bool terms_accepted(const Acceptance& a) { return a.version == kTermsVersion; }

// The token stored after a token response. `lifetime` is the response's
// expires_in in seconds; the expiry stops at the largest time instead of
// wrapping. Without a refresh token in the response, the one stored before
// under the same reference is kept.
inline StoredToken stored_token_from_response(std::string access_token, std::string token_type,
                                              std::optional<uint64_t> lifetime,
                                              std::optional<std::string> refresh_token,
                                              const std::optional<StoredToken>& previous, uint64_t now) {
  StoredToken t;
  t.access_token = std::move(access_token);
  t.token_type = std::move(token_type);
  if (lifetime) t.expires_at = base::saturating_add(now, *lifetime);
  if (refresh_token) t.refresh_token = std::move(refresh_token);
  else if (previous) t.refresh_token = previous->refresh_token;
  return t;
}

// A pointer is used only while it is at most a week old (a time in the future
// counts as age 0); the caller also checks that `root` is an existing folder.
inline constexpr uint64_t kPointerMaxAgeSecs = 604800;
inline bool pointer_recent(const ActivePointer& p, uint64_t now) {
  uint64_t age = now > p.written_at ? now - p.written_at : 0;
  return age <= kPointerMaxAgeSecs;
}

}  // namespace orvanel::workspace
