/*
 * Runs OAuth2 token grants and keeps their results in a secrets vault. get_token and refresh_token
 * first resolve the configuration's templates and secrets, then build a form and go through
 * request_token, which posts it with a fixed client setup and hands a 2xx body to
 * parse_token_response. A TokenResponse becomes a StoredToken, written to the vault as JSON under
 * a reference and reported as a TokenState; load_stored_token reads it back, and
 * install_token_storage gives variable expansion its own reader of the same entries. Every error
 * that quotes an endpoint body passes it through quoted_body, so token values appear as "***".
 */
#include "oauth/oauth.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "codec/codec.hpp"
#include "engine/engine_error.hpp"
#include "engine/transport.hpp"
#include "oauth/flow.hpp"
#include "url/encode.hpp"
#include "vars/expand.hpp"
#include "vars/sources.hpp"

namespace orvanel::oauth {

using workspace::StoredToken;
using workspace::TokenState;

namespace {

// The token request's own bound; the endpoint answers at once or not at all.
constexpr std::uint64_t kTokenRequestTimeoutMs = 30000;
// A token answer is a small JSON object; a larger one is never read whole.
constexpr std::uint64_t kMaxTokenResponseBytes = std::uint64_t{1} << 20;

// The members whose values are tokens: masked wherever a body is quoted.
constexpr const char* kTokenMembers[] = {"access_token", "refresh_token", "id_token"};

// A body that is no JSON object (a form-encoded answer, JSON cut short or nested
// past the reader's limit) still has its tokens masked: a JSON string after a token
// member's quoted name, and a form value after "name=".
std::string masked_text(std::string body) {
  // Returns the first index at or after i that is not a space, tab, line feed or carriage return,
  // so `"access_token" : "x"` is matched as well as `"access_token":"x"`.
  auto skip_space = [&](std::size_t i) {
    while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r')) ++i;
    return i;
  };
  for (const char* name : kTokenMembers) {
    const std::string quoted = std::string("\"") + name + "\"";
    // Each occurrence of the quoted name is tried; one not followed by a colon and an opening
    // quote is skipped, since the text may be a value rather than a member name.
    for (std::size_t at = body.find(quoted); at != std::string::npos; at = body.find(quoted, at + 1)) {
      std::size_t i = skip_space(at + quoted.size());
      if (i >= body.size() || body[i] != ':') continue;
      i = skip_space(i + 1);
      if (i >= body.size() || body[i] != '"') continue;
      // The scan steps over a backslash and the character after it, so an escaped quote does not
      // end the value; a string never closed runs to the end of the body, which the std::min below
      // keeps in range.
      std::size_t end = i + 1;
      while (end < body.size() && body[end] != '"') end += body[end] == '\\' ? 2 : 1;
      if (end == i + 1) continue;  // an empty token is nothing to hide
      // Only the characters between the quotes are replaced: `{"access_token": "abc\"d"}` becomes
      // `{"access_token": "***"}`.
      body.replace(i + 1, std::min(end, body.size()) - i - 1, "***");
    }
    const std::string pair = std::string(name) + "=";
    for (std::size_t at = body.find(pair); at != std::string::npos; at = body.find(pair, at + 1)) {
      // The name must start the body or follow '&', so a longer parameter such as "xaccess_token="
      // is left alone.
      if (at != 0 && body[at - 1] != '&') continue;
      const std::size_t from = at + pair.size();
      // The value runs to the next '&' or to the end: "access_token=abc&scope=a" becomes
      // "access_token=***&scope=a"; an empty value is left as it is.
      const std::size_t end = std::min(body.find('&', from), body.size());
      if (end > from) body.replace(from, end - from, "***");
    }
  }
  return body;
}

// A body that parses as a JSON object is masked member by member; anything else goes through the
// text scan of masked_text.
std::string quoted_body(const std::string& body) {
  auto parsed = codec::json_document(body);
  if (!parsed || !parsed->is_object()) return masked_text(body);
  nlohmann::json& value = *parsed;
  bool masked = false;
  for (const char* name : kTokenMembers) {
    auto it = value.find(name);
    // Only a non-empty string is masked, as masked_text also leaves empty tokens alone.
    if (it != value.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      *it = "***";
      masked = true;
    }
  }
  // A body with nothing to mask is returned as received rather than re-serialized, so its original
  // layout is kept.
  return masked ? value.dump() : body;
}

// Seconds since the Unix epoch, passed with each saved token; a clock set before the epoch gives 0
// instead of a wrapped unsigned value.
std::uint64_t now_seconds() {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// An empty value is left out of the form, so an unset client secret or scope is not sent as an
// empty parameter.
void add_if(Form& form, const char* name, const std::string& value) {
  if (!value.empty()) form.emplace_back(name, value);
}

void add_client(Form& form, const workspace::OAuth2Config& config) {
  add_if(form, "client_id", config.client_id);
  add_if(form, "client_secret", config.client_secret);
  add_if(form, "scope", config.scope);
}

// The form holds grant_type first, then client_id, client_secret and scope as far as they are set.
std::expected<TokenResponse, OAuthError> client_credentials(const workspace::OAuth2Config& config) {
  // Checked before any request, so a missing URL is a Config error rather than a transport
  // failure.
  if (config.token_url.empty()) return std::unexpected(OAuthError::config("token URL is required"));
  Form form{{"grant_type", "client_credentials"}};
  add_client(form, config);
  return request_token(config.token_url, form);
}

// A vault entry read as a token: none for no entry or text that is not a token.
std::optional<StoredToken> token_from_entry(const std::optional<std::string>& entry) {
  if (!entry) return std::nullopt;
  auto token = codec::from_json<StoredToken>(*entry);
  if (!token) return std::nullopt;
  return std::move(*token);
}

}  // namespace

std::string OAuthError::text() const {
  switch (kind) {
    case Kind::Config: return "oauth config error: " + payload;
    case Kind::Request: return "token request failed: " + payload;
    case Kind::Endpoint: return "token endpoint error: " + payload;
    case Kind::Flow: return "authorization flow error: " + payload;
    case Kind::Io: return "io error: " + payload;
    case Kind::Storage: return "token storage error: " + payload;
  }
  // Reached only for a kind value outside the enumerators; the payload is then returned bare.
  return payload;
}

std::expected<TokenResponse, OAuthError> parse_token_response(std::string_view raw) {
  // Invalid UTF-8 is replaced before parsing, so the body quoted in either error is text.
  const std::string body = base::lossy_utf8(raw);
  auto parsed = codec::json_document(body);
  if (!parsed) return std::unexpected(OAuthError::endpoint("invalid token response: " + quoted_body(body)));
  nlohmann::json& value = *parsed;
  // An object with a string access_token is required; the optional members below are ignored, not
  // rejected, when their type is wrong.
  if (!value.is_object() || !value.contains("access_token") || !value["access_token"].is_string())
    return std::unexpected(OAuthError::endpoint("no access_token in response: " + quoted_body(body)));
  TokenResponse out;
  out.access_token = value["access_token"].get<std::string>();
  if (auto it = value.find("refresh_token"); it != value.end() && it->is_string()) out.refresh_token = it->get<std::string>();
  // expires_in counts only as an unsigned integer: a negative number, a fraction or the string
  // "3600" leaves it unset.
  if (auto it = value.find("expires_in"); it != value.end() && it->is_number_unsigned())
    out.expires_in = it->get<std::uint64_t>();
  // Without a string token_type the default "Bearer" of TokenResponse stays.
  if (auto it = value.find("token_type"); it != value.end() && it->is_string()) out.token_type = it->get<std::string>();
  return out;
}

// A fresh client is built for each call with the token endpoint's own limits rather than the
// user's request settings.
std::expected<TokenResponse, OAuthError> request_token(const std::string& token_url, const Form& form) {
  engine::WireClientConfig config;
  config.follow_redirects = false;  // a client secret is never posted to another location
  config.max_redirects = 0;
  config.timeout_ms = kTokenRequestTimeoutMs;
  // 1 << 20 is 1,048,576 bytes.
  config.max_body_bytes = kMaxTokenResponseBytes;
  config.cookie_jar = nullptr;
  config.user_agent.clear();
  auto client = engine::WireClient::build(std::move(config));
  if (!client) return std::unexpected(OAuthError::request(engine::engine_error_message(client.error())));
  engine::WireRequest request;
  request.method = "POST";
  request.url = token_url;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  request.body = url::form_urlencoded_serialize(form);
  auto response = client->send(request);
  // No answer at all is a Request error; an answer with a non-2xx status is an Endpoint error
  // below.
  if (!response) return std::unexpected(OAuthError::request(engine::engine_error_message(response.error())));
  if (response->status < 200 || response->status > 299) {
    // The error reads "{status} {phrase}: {body}", with "<unknown status code>" when the status
    // has no phrase, and the body quoted with its tokens masked.
    std::string phrase = engine::status_reason_phrase(response->status);
    if (phrase.empty()) phrase = "<unknown status code>";
    return std::unexpected(OAuthError::endpoint(std::to_string(response->status) + " " + phrase + ": " +
                                                quoted_body(base::lossy_utf8(response->body))));
  }
  // The raw bytes go on; parse_token_response does its own UTF-8 conversion.
  return parse_token_response(response->body);
}

std::expected<StoredToken, OAuthError> save_stored_token(const std::string& ref, const TokenResponse& response,
                                                         const std::optional<StoredToken>& previous,
                                                         secrets::Secrets& vault) {
  // `previous` is the token being replaced (refresh_token passes it, get_token passes none) and
  // goes into the new entry together with the current time.
  StoredToken token = workspace::stored_token_from_response(response.access_token, response.token_type,
                                                           response.expires_in, response.refresh_token, previous,
                                                           now_seconds());
  // The token is returned only after the vault has accepted it; a vault failure becomes a Storage
  // error.
  if (auto stored = vault.set_secret(ref, codec::to_json(token)); !stored)
    return std::unexpected(OAuthError::storage(stored.error().text()));
  return token;
}

std::expected<std::optional<StoredToken>, OAuthError> load_stored_token(std::string_view ref, secrets::Secrets& vault) {
  // An empty reference means no token, without asking the vault.
  if (ref.empty()) return std::nullopt;
  auto entry = vault.get_secret(ref);
  // A vault failure is an error, unlike an absent entry, which gives none.
  if (!entry) return std::unexpected(OAuthError::storage(entry.error().text()));
  return token_from_entry(*entry);
}

workspace::OAuth2Config prepare_config(workspace::OAuth2Config config, const std::map<std::string, std::string>& vars,
                                       secrets::Secrets& vault) {
  vars::Sources sources;
  // Secret references are read through the given vault; the lambda holds a reference to it, used
  // only during resolve_oauth_config.
  sources.read_secret = [&vault](std::string_view ref) { return vault.get_secret(ref); };
  return vars::resolve_oauth_config(std::move(config), vars, sources);
}

workspace::OAuth2Config prepare_config(workspace::OAuth2Config config, const std::map<std::string, std::string>& vars) {
  return prepare_config(std::move(config), vars, secrets::process_secrets());
}

std::expected<TokenState, OAuthError> get_token(workspace::OAuth2Config config, std::optional<std::string> token_ref,
                                                const std::map<std::string, std::string>& vars,
                                                const UrlOpener& opener, secrets::Secrets& vault) {
  config = prepare_config(std::move(config), vars, vault);
  // AuthorizationCode runs the browser flow with the opener and the default wait; every other
  // grant value runs client credentials.
  auto response = config.grant == workspace::OAuth2Grant::AuthorizationCode
                      ? authorization_code_flow(config, opener)
                      : client_credentials(config);
  if (!response) return std::unexpected(response.error());
  // The reference is chosen only once a token has arrived.
  std::string ref = token_ref && !token_ref->empty() ? *token_ref : base::new_uuid_v4();
  // No previous token is passed, even when token_ref already names a stored one, unlike
  // refresh_token.
  auto stored = save_stored_token(ref, *response, std::nullopt, vault);
  if (!stored) return std::unexpected(stored.error());
  return workspace::token_state(ref, *stored);
}

std::expected<TokenState, OAuthError> refresh_token(workspace::OAuth2Config config, const std::string& token_ref,
                                                    const std::map<std::string, std::string>& vars,
                                                    secrets::Secrets& vault) {
  config = prepare_config(std::move(config), vars, vault);
  // The stored token is read and checked before the token URL, so the endpoint is contacted only
  // with a refresh token and a URL in hand.
  auto previous = load_stored_token(token_ref, vault);
  if (!previous) return std::unexpected(previous.error());
  // The vault answered but holds no token under this reference.
  if (!*previous) return std::unexpected(OAuthError::config("no stored token to refresh"));
  const auto& old = **previous;
  if (!old.refresh_token || old.refresh_token->empty())
    return std::unexpected(OAuthError::config("no refresh token stored"));
  if (config.token_url.empty()) return std::unexpected(OAuthError::config("token URL is required"));
  Form form{{"grant_type", "refresh_token"}, {"refresh_token", *old.refresh_token}};
  add_client(form, config);
  auto response = request_token(config.token_url, form);
  if (!response) return std::unexpected(response.error());
  // The old token goes in as `previous` and the reference stays the same, so the entry is
  // overwritten in place.
  auto stored = save_stored_token(token_ref, *response, old, vault);
  if (!stored) return std::unexpected(stored.error());
  return workspace::token_state(token_ref, *stored);
}

std::expected<std::optional<TokenState>, OAuthError> token_state_of(std::string_view token_ref,
                                                                    secrets::Secrets& vault) {
  auto token = load_stored_token(token_ref, vault);
  if (!token) return std::unexpected(token.error());
  // An empty reference or no entry gives none rather than an error.
  if (!*token) return std::nullopt;
  return workspace::token_state(std::string(token_ref), **token);
}

std::expected<void, OAuthError> clear_token(std::string_view token_ref, secrets::Secrets& vault) {
  // An empty reference has nothing to delete and succeeds.
  if (token_ref.empty()) return {};
  if (auto gone = vault.delete_secret(token_ref); !gone) return std::unexpected(OAuthError::storage(gone.error().text()));
  return {};
}

void install_token_storage() {
  // The loader reads the process-wide secrets through secrets::get_secret rather than a passed
  // vault, and its errors stay SecretsError; an empty reference or an entry that is no token gives
  // none.
  vars::install_stored_token_loader(
      [](std::string_view ref) -> std::expected<std::optional<StoredToken>, secrets::SecretsError> {
        if (ref.empty()) return std::nullopt;
        auto entry = secrets::get_secret(ref);
        if (!entry) return std::unexpected(entry.error());
        return token_from_entry(*entry);
      });
}

}  // namespace orvanel::oauth
