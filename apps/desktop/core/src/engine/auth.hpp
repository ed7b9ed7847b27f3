#pragma once
// Authentication computations on texts: Basic and bearer values, the answer to a
// Digest challenge (RFC 7616, RFC 2617/2069), and AWS Signature Version 4, with
// the hashing helpers they rest on. Pure functions apart from the random Digest
// client nonce; nothing here logs or keeps a credential.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/base64.hpp"

namespace orvanel::engine {

using HeaderPair = std::pair<std::string, std::string>;

using base::base64_standard;
std::string hex_lower(std::string_view bytes);
std::string sha256_raw(std::string_view bytes);  // 32 bytes
// HMAC-SHA-256 (RFC 2104); 32 bytes.
std::string hmac_sha256(std::string_view key, std::string_view message);
// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sigv4_payload_hash(std::string_view bytes);

// "Basic " + base64(username ":" password).
std::string basic_authorization(std::string_view username, std::string_view password);
// "Bearer " + token, also for an empty token.
std::string bearer_authorization(std::string_view token);

// The Digest answer for one challenge (the value of a WWW-Authenticate header),
// or nothing when it is not a Digest challenge this client can answer. `uri` is the
// path and query of the URL that answered 401 (see digest_request_uri). `cnonce`
// is for tests; empty means 16 fresh random bytes.
std::optional<std::string> answer_digest_challenge(std::string_view username, std::string_view password,
                                                   std::string_view challenge, std::string_view method,
                                                   std::string_view uri, std::string_view cnonce = {});

// The request URI that a Digest answer signs: path, and "?" query when there is
// one, of the URL that answered 401 — after redirects, the final URL, not the one
// first requested. Empty when the URL does not parse.
std::string digest_request_uri(std::string_view answered_url);

struct SigV4Credentials {
  std::string access_key, secret_key, session_token, region, service;
};

// The header pairs to add: "x-amz-date", "Authorization", and
// "x-amz-security-token" when a session token is given.
std::vector<HeaderPair> sign_sigv4(const SigV4Credentials& creds, std::string_view method, std::string_view path,
                                   std::string_view query, std::string_view host,
                                   const std::optional<std::string>& content_type, std::string_view payload_hash,
                                   std::int64_t unix_seconds);

// The canonical query of Signature Version 4 for a URL's query text.
std::string sigv4_canonical_query(std::string_view query);

// "YYYYMMDDTHHMMSSZ" in UTC.
std::string sigv4_request_date(std::int64_t unix_seconds);

}  // namespace orvanel::engine
