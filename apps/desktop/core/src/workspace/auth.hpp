/*
 * Describes how a request or folder authenticates, and how each kind is read from and written to
 * JSON and YAML through the codec descriptions. Auth holds one of eight kinds in a std::variant,
 * chosen by the "type" key. The kinds that carry a credential pair the plain value with a "_ref"
 * string and a `secret` flag. Each describe overload builds its description once, in a
 * function-local static, and returns a reference to it. OAuth2Config is a separate record with the
 * OAuth2 kind's flow settings but without its token fields or flag.
 */
#pragma once
// The authentication of a request or folder, tagged by "type"; the settings of
// an OAuth2 flow as the interface passes them.
#include <cstdint>
#include <string>
#include <variant>

#include "codec/codec.hpp"

namespace orvanel::workspace {

enum class ApiKeyLocation : uint8_t { Header, Query };
enum class OAuth2Grant : uint8_t { ClientCredentials, AuthorizationCode };

// A default-constructed Auth holds None, the variant's first alternative; FolderSettings starts
// from Inherit instead.
struct Auth {
  struct None {
    bool operator==(const None&) const = default;
  };
  struct Inherit {
    bool operator==(const Inherit&) const = default;
  };
  struct Bearer {
    std::string token;
    std::string token_ref;
    bool secret = false;
    bool operator==(const Bearer&) const = default;
  };
  struct Basic {
    std::string username;
    std::string password;
    std::string password_ref;
    bool secret = false;
    bool operator==(const Basic&) const = default;
  };
  struct Digest {
    std::string username;
    std::string password;
    std::string password_ref;
    bool secret = false;
    bool operator==(const Digest&) const = default;
  };
  struct SigV4 {
    std::string access_key;
    std::string secret_key;
    std::string secret_key_ref;
    bool secret = false;
    std::string session_token;
    std::string region;
    std::string service;
    bool operator==(const SigV4&) const = default;
  };
  struct ApiKey {
    std::string key;
    std::string value;
    std::string value_ref;
    bool secret = false;
    ApiKeyLocation location = ApiKeyLocation::Header;
    bool operator==(const ApiKey&) const = default;
  };
  struct OAuth2 {
    OAuth2Grant grant = OAuth2Grant::ClientCredentials;
    std::string auth_url;
    std::string token_url;
    std::string client_id;
    std::string client_secret;
    std::string client_secret_ref;
    bool secret = false;
    std::string scope;
    uint16_t redirect_port = 0;  // 0: the flow listens on 8089
    bool use_pkce = false;
    std::string access_token;
    std::string token_ref;
    bool operator==(const OAuth2&) const = default;
  };
  // Keep these alternatives in the same order as the eight names in describe(codec::Tag<Auth>),
  // which pair with them one to one.
  std::variant<None, Inherit, Bearer, Basic, Digest, SigV4, ApiKey, OAuth2> value;
  // Two values are equal only when both hold the same alternative with equal fields, as
  // std::variant compares.
  bool operator==(const Auth&) const = default;
};

// The `config` argument of the OAuth2 commands; read only.
struct OAuth2Config {
  OAuth2Grant grant = OAuth2Grant::ClientCredentials;
  std::string auth_url;
  std::string token_url;
  std::string client_id;
  std::string client_secret;
  std::string client_secret_ref;
  std::string scope;
  uint16_t redirect_port = 0;
  bool use_pkce = false;
  bool operator==(const OAuth2Config&) const = default;
};

inline const codec::NameList& describe(codec::Tag<ApiKeyLocation>) {
  // Names follow enumerator order: Header is "header" and Query is "query".
  static const codec::NameList n = codec::name_list<ApiKeyLocation>("ApiKeyLocation", {"header", "query"});
  return n;
}

// Names follow enumerator order: ClientCredentials is "clientCredentials" and AuthorizationCode is
// "authorizationCode".
inline const codec::NameList& describe(codec::Tag<OAuth2Grant>) {
  static const codec::NameList n =
      codec::name_list<OAuth2Grant>("OAuth2Grant", {"clientCredentials", "authorizationCode"});
  return n;
}

inline const codec::Record& describe(codec::Tag<Auth::Bearer>) {
  using T = Auth::Bearer;
  // Only "token" is marked required; the ref and the flag are marked omit_empty, like the other
  // ref and secret fields in this file.
  static const codec::Record r = codec::variant_record<T>(
      "Auth::Bearer",
      codec::field<&T::token>("token").required(),
      codec::field<&T::token_ref>("tokenRef").alias("token_ref").omit_empty(),
      codec::field<&T::secret>("secret").omit_empty());
  return r;
}

// The local static is per instantiation, so Basic and Digest each keep their own record, and
// `name` counts only on the first call for each type.
template <class T>
const codec::Record& password_auth_record(std::string_view name) {
  static const codec::Record r = codec::variant_record<T>(
      name,
      codec::field<&T::username>("username"),
      codec::field<&T::password>("password"),
      codec::field<&T::password_ref>("passwordRef").alias("password_ref").omit_empty(),
      codec::field<&T::secret>("secret").omit_empty());
  return r;
}

inline const codec::Record& describe(codec::Tag<Auth::Basic>) {
  return password_auth_record<Auth::Basic>("Auth::Basic");
}

inline const codec::Record& describe(codec::Tag<Auth::Digest>) {
  return password_auth_record<Auth::Digest>("Auth::Digest");
}

inline const codec::Record& describe(codec::Tag<Auth::SigV4>) {
  using T = Auth::SigV4;
  // Unlike Bearer, Basic, Digest and ApiKey, this ref key has no snake_case alias; the session
  // token, region and service are plain strings with no marks.
  static const codec::Record r = codec::variant_record<T>(
      "Auth::SigV4",
      codec::field<&T::access_key>("accessKey"),
      codec::field<&T::secret_key>("secretKey"),
      codec::field<&T::secret_key_ref>("secretKeyRef").omit_empty(),
      codec::field<&T::secret>("secret").omit_empty(),
      codec::field<&T::session_token>("sessionToken"),
      codec::field<&T::region>("region"),
      codec::field<&T::service>("service"));
  return r;
}

inline const codec::Record& describe(codec::Tag<Auth::ApiKey>) {
  using T = Auth::ApiKey;
  // Only "key" is marked required; "location" is read and written through the ApiKeyLocation
  // names.
  static const codec::Record r = codec::variant_record<T>(
      "Auth::ApiKey",
      codec::field<&T::key>("key").required(),
      codec::field<&T::value>("value"),
      codec::field<&T::value_ref>("valueRef").alias("value_ref").omit_empty(),
      codec::field<&T::secret>("secret").omit_empty(),
      codec::field<&T::location>("location"));
  return r;
}

inline const codec::Record& describe(codec::Tag<Auth::OAuth2>) {
  using T = Auth::OAuth2;
  // Holds both the flow settings shared with OAuth2Config and the token fields; only the two ref
  // fields and the flag are marked omit_empty.
  static const codec::Record r = codec::variant_record<T>(
      "Auth::OAuth2",
      codec::field<&T::grant>("grant"),
      codec::field<&T::auth_url>("authUrl"),
      codec::field<&T::token_url>("tokenUrl"),
      codec::field<&T::client_id>("clientId"),
      codec::field<&T::client_secret>("clientSecret"),
      codec::field<&T::client_secret_ref>("clientSecretRef").omit_empty(),
      codec::field<&T::secret>("secret").omit_empty(),
      codec::field<&T::scope>("scope"),
      codec::field<&T::redirect_port>("redirectPort"),
      codec::field<&T::use_pkce>("usePkce"),
      codec::field<&T::access_token>("accessToken"),
      codec::field<&T::token_ref>("tokenRef").omit_empty());
  return r;
}

inline const codec::Tagged& describe(codec::Tag<Auth>) {
  // Picks the alternative by the "type" key; "oAuth2" is listed as an extra name of the "oauth2"
  // kind.
  static const codec::Tagged t = codec::tagged<Auth, &Auth::value>(
      "Auth", "type",
      {{"none"}, {"inherit"}, {"bearer"}, {"basic"}, {"digest"}, {"sigv4"}, {"apiKey"}, {"oauth2", {"oAuth2"}}});
  return t;
}

inline const codec::Record& describe(codec::Tag<OAuth2Config>) {
  using T = OAuth2Config;
  // Uses codec::record rather than variant_record, and "clientSecretRef" carries no omit_empty
  // mark here.
  static const codec::Record r = codec::record<T>(
      "OAuth2Config",
      codec::field<&T::grant>("grant"),
      codec::field<&T::auth_url>("authUrl"),
      codec::field<&T::token_url>("tokenUrl"),
      codec::field<&T::client_id>("clientId"),
      codec::field<&T::client_secret>("clientSecret"),
      codec::field<&T::client_secret_ref>("clientSecretRef"),
      codec::field<&T::scope>("scope"),
      codec::field<&T::redirect_port>("redirectPort"),
      codec::field<&T::use_pkce>("usePkce"));
  return r;
}

}  // namespace orvanel::workspace
