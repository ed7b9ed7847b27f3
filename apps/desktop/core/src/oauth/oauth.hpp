#pragma once
// OAuth2 tokens: the token-endpoint request every grant ends in, the
// client-credentials and refresh grants, the authorization-code grant with an
// optional PKCE proof (flow.hpp), and the storage of a token in the vault under a
// token reference. A token leaves the core only towards the request it
// authenticates: the interface sees a TokenState, errors quote no token.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "secrets/secrets.hpp"
#include "workspace/auth.hpp"
#include "workspace/results.hpp"
#include "workspace/user_files.hpp"

namespace orvanel::oauth {

struct OAuthError {
  enum class Kind { Config, Request, Endpoint, Flow, Io, Storage };
  Kind kind;
  std::string payload;

  static OAuthError config(std::string p) { return {Kind::Config, std::move(p)}; }
  static OAuthError request(std::string p) { return {Kind::Request, std::move(p)}; }
  static OAuthError endpoint(std::string p) { return {Kind::Endpoint, std::move(p)}; }
  static OAuthError flow(std::string p) { return {Kind::Flow, std::move(p)}; }
  static OAuthError io(std::string p) { return {Kind::Io, std::move(p)}; }
  static OAuthError storage(std::string p) { return {Kind::Storage, std::move(p)}; }

  // "oauth config error: ...", "token request failed: ...", "token endpoint error: ...",
  // "authorization flow error: ...", "io error: ...", "token storage error: ...".
  std::string text() const;
};

inline std::string oauth_error_message(const OAuthError& e) { return e.text(); }

// The token endpoint's answer, between the request and the storage.
struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;
  std::string token_type = "Bearer";
};

using Form = std::vector<std::pair<std::string, std::string>>;

// Reads an answer with a 2xx status; the Endpoint errors quote the body with any
// token member masked.
std::expected<TokenResponse, OAuthError> parse_token_response(std::string_view body);

// POSTs the form to the token URL (no redirect is followed, no cookie jar, no
// user agent) and reads the answer.
std::expected<TokenResponse, OAuthError> request_token(const std::string& token_url, const Form& form);

std::expected<workspace::StoredToken, OAuthError> save_stored_token(
    const std::string& ref, const TokenResponse& response, const std::optional<workspace::StoredToken>& previous,
    secrets::Secrets& vault = secrets::process_secrets());

// None for an empty reference, no entry, or an entry that does not read as a token.
std::expected<std::optional<workspace::StoredToken>, OAuthError> load_stored_token(
    std::string_view ref, secrets::Secrets& vault = secrets::process_secrets());

// The configuration with its client secret read from the vault and its
// templates replaced from `vars`.
workspace::OAuth2Config prepare_config(workspace::OAuth2Config config, const std::map<std::string, std::string>& vars);

// Opens a URL in the user's browser; the error is the opener's text.
using UrlOpener = std::function<std::expected<void, std::string>(const std::string& url)>;

// oauth_get_token: runs the configured grant, then stores the token under
// `token_ref` (a new UUID when absent or empty) and reports its state.
std::expected<workspace::TokenState, OAuthError> get_token(workspace::OAuth2Config config,
                                                           std::optional<std::string> token_ref,
                                                           const std::map<std::string, std::string>& vars,
                                                           const UrlOpener& opener,
                                                           secrets::Secrets& vault = secrets::process_secrets());

// oauth_refresh: exchanges the stored refresh token for a new token.
std::expected<workspace::TokenState, OAuthError> refresh_token(workspace::OAuth2Config config,
                                                               const std::string& token_ref,
                                                               const std::map<std::string, std::string>& vars,
                                                               secrets::Secrets& vault = secrets::process_secrets());

std::expected<std::optional<workspace::TokenState>, OAuthError> token_state_of(
    std::string_view token_ref, secrets::Secrets& vault = secrets::process_secrets());

std::expected<void, OAuthError> clear_token(std::string_view token_ref,
                                            secrets::Secrets& vault = secrets::process_secrets());

// Lets requests with an OAuth2 token reference send the stored access token.
void install_token_storage();

}  // namespace orvanel::oauth
