#pragma once
// The authorization-code grant as a desktop application runs it: the
// authorization URL (with state and, when asked, a PKCE S256 challenge), a
// listener on 127.0.0.1 and ::1 at the redirect port (the redirect URI names
// localhost), the browser opened on that URL, the callback's state checked before
// anything else it carries, then the code exchanged at the token endpoint.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "oauth/oauth.hpp"

namespace orvanel::oauth {

inline constexpr std::uint16_t kDefaultRedirectPort = 8089;
inline constexpr std::chrono::seconds kCallbackLimit{180};

struct CallbackQuery {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
};

// "GET" and the path "/callback", both exactly.
bool is_callback_request(std::string_view request_line);
// The code, state and error of a request target's query, percent-decoded when
// the decoded bytes are UTF-8.
CallbackQuery oauth_callback_query(std::string_view target);

// A 43-character base64url text of 32 random bytes (a state or a code verifier).
std::string random_token();
// The S256 challenge of a code verifier.
std::string pkce_challenge(std::string_view verifier);

// The grant on a resolved configuration; `limit` bounds the wait for the browser.
std::expected<TokenResponse, OAuthError> authorization_code_flow(const workspace::OAuth2Config& config,
                                                                 const UrlOpener& opener,
                                                                 std::chrono::milliseconds limit = kCallbackLimit);

}  // namespace orvanel::oauth
