/*
 * Tests how Auth, a variant of credential kinds tagged by its `type` key, is read from YAML and
 * JSON values and written back. Holder puts an Auth under `auth`, so YAML reads pass through a
 * record field and tag-level errors carry the `auth` path and a position. The tests cover each
 * variant with defaults, spellings and positional array forms, the exact error texts for bad
 * input, the fields left out on write, and round trips of every variant on its own and inside
 * Holder.
 */
#include <gtest/gtest.h>

#include "records_support.hpp"
#include "workspace/records.hpp"

namespace orvanel::workspace {
namespace {
using namespace testing;

// auth defaults to Inherit, so a document without an `auth` key yields Inherit (checked by the
// `id: x` case).
struct Holder {
  std::string id;
  Auth auth{Auth::Inherit{}};
  bool operator==(const Holder&) const = default;
};
// The codec finds this overload through the Tag type; the Record is built once and names the two
// fields `id` and `auth`.
const codec::Record& describe(codec::Tag<Holder>) {
  static const codec::Record r =
      codec::record<Holder>("Holder", codec::field<&Holder::id>("id"), codec::field<&Holder::auth>("auth"));
  return r;
}

// The variant list that an unknown `type` error must quote; it holds both `oAuth2` and `oauth2`
// because both spellings are accepted as tags.
const char* kAuthNames =
    "one of `none`, `inherit`, `bearer`, `basic`, `digest`, `sigv4`, `apiKey`, `oAuth2`, `oauth2`";

// The body is placed under `auth:`, so each of its lines must be indented two spaces.
Auth yaml_auth(std::string_view body) { return yaml_ok<Holder>("auth:\n" + std::string(body)).auth; }

TEST(Auth, CredentialVariants) {
  // Fields left out take their defaults: an empty token_ref and secret false.
  EXPECT_EQ(std::get<Auth::Bearer>(yaml_auth("  type: bearer\n  token: t\n").value), (Auth::Bearer{"t", "", false}));
  EXPECT_EQ(std::get<Auth::Bearer>(yaml_auth("  type: bearer\n  token: t\n  token_ref: r\n  secret: true\n").value),
            (Auth::Bearer{"t", "r", true}));
  EXPECT_EQ(std::get<Auth::Basic>(yaml_auth("  type: basic\n").value), (Auth::Basic{}));
  EXPECT_EQ(std::get<Auth::Digest>(yaml_auth("  type: digest\n  password_ref: r\n").value),
            (Auth::Digest{"", "", "r", false}));
  // location defaults to Header when it is not given.
  auto k = std::get<Auth::ApiKey>(yaml_auth("  type: apiKey\n  key: X-Key\n").value);
  EXPECT_EQ(k, (Auth::ApiKey{"X-Key", "", "", false, ApiKeyLocation::Header}));
  k = std::get<Auth::ApiKey>(yaml_auth("  type: apiKey\n  key: k\n  value_ref: r\n  location: query\n").value);
  EXPECT_EQ(k, (Auth::ApiKey{"k", "", "r", false, ApiKeyLocation::Query}));
  // location may also be a single-key map whose key names the variant and whose value is null; the
  // next case uses the variant index 1 as the key with an empty map, which also means Query.
  k = std::get<Auth::ApiKey>(yaml_auth("  type: apiKey\n  key: k\n  location: {query: ~}\n").value);
  EXPECT_EQ(k.location, ApiKeyLocation::Query);
  k = std::get<Auth::ApiKey>(yaml_auth("  type: apiKey\n  key: k\n  location: {1: {}}\n").value);
  EXPECT_EQ(k.location, ApiKeyLocation::Query);
  // none and inherit accept and drop stray fields such as token, and `type` need not come first.
  EXPECT_TRUE(std::holds_alternative<Auth::None>(yaml_auth("  type: none\n  token: x\n").value));
  EXPECT_TRUE(std::holds_alternative<Auth::Inherit>(yaml_auth("  token: x\n  type: inherit\n").value));
  // Numeric keys are field indexes: 0 is token and 1 is token_ref, while 3 lies past Bearer's
  // three fields and is skipped rather than rejected.
  EXPECT_EQ(std::get<Auth::Bearer>(yaml_auth("  type: bearer\n  0: t\n  1: r\n  3: skipped\n").value),
            (Auth::Bearer{"t", "r", false}));
  EXPECT_TRUE(std::holds_alternative<Auth::Inherit>(yaml_ok<Holder>("id: x\n").auth.value));
  // In the array form the first element is the tag and the rest fill fields in order; trailing
  // fields may be left off.
  EXPECT_EQ(std::get<Auth::Bearer>(value_ok<Auth>(R"(["bearer","t"])").value), (Auth::Bearer{"t", "", false}));
  EXPECT_EQ(std::get<Auth::Basic>(value_ok<Auth>(R"(["basic"])").value), (Auth::Basic{}));
}

TEST(Auth, CredentialVariantErrors) {
  // tokenRef and token_ref are one field, so giving both is a duplicate named `tokenRef` in either
  // order. Tags are case sensitive. Errors inside a variant's fields come back without the `auth`
  // path or position, while errors about the tag or the auth value itself carry both. Array forms
  // must supply the required fields and no more than all of them: `[bearer]` has 0 of Bearer's 3,
  // and `[bearer, a, b, true, x]` has 4.
  const Case cases[] = {
      {"auth:\n  type: bearer\n  tokenRef: r\n", "missing field `token`"},
      {"auth:\n  type: apiKey\n", "missing field `key`"},
      {"auth:\n  type: bearer\n  token: t\n  tokenRef: a\n  token_ref: b\n", "duplicate field `tokenRef`"},
      {"auth:\n  type: bearer\n  token_ref: b\n  tokenRef: a\n  token: t\n", "duplicate field `tokenRef`"},
      {"auth:\n  type: basic\n  password: a\n  password: a\n", "duplicate field `password`"},
      {"auth:\n  type: Bearer\n",
       std::string("auth.type: unknown variant `Bearer`, expected ") + kAuthNames + " at line 2 column 9"},
      {"auth:\n  type: OAuth2\n",
       std::string("auth.type: unknown variant `OAuth2`, expected ") + kAuthNames + " at line 2 column 9"},
      {"auth:\n  token: t\n", "auth: missing field `type` at line 2 column 3"},
      {"auth:\n  type: none\n  type: none\n", "auth: duplicate field `type` at line 2 column 3"},
      {"auth:\n", "auth: invalid type: unit value, expected internally tagged enum Auth at line 1 column 6"},
      {"auth: null\n", "auth: invalid type: unit value, expected internally tagged enum Auth at line 1 column 7"},
      {"auth:\n  type: apiKey\n  key: k\n  location: Query\n", "unknown variant `Query`, expected `header` or `query`"},
      {"auth:\n  type: apiKey\n  key: k\n  location:\n", "invalid type: unit value, expected string or map"},
      {"auth:\n  type: apiKey\n  key: k\n  location: {query: 1}\n", "invalid type: integer `1`, expected unit"},
      {"auth:\n  type: apiKey\n  key: k\n  location: {}\n", "invalid value: map, expected map with a single key"},
      {"auth:\n  type: apiKey\n  key: k\n  location: {header: ~, query: ~}\n",
       "invalid value: map, expected map with a single key"},
      {"auth:\n  type: apiKey\n  key: k\n  location: {2: ~}\n",
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"auth:\n  type: apiKey\n  key: k\n  location: {true: ~}\n",
       "invalid type: boolean `true`, expected variant identifier"},
      {"auth:\n  type: apiKey\n  key: k\n  location: [query]\n", "invalid type: sequence, expected string or map"},
      {"auth:\n  type: bearer\n  token: t\n  secret: yes\n", "invalid type: string \"yes\", expected a boolean"},
      {"auth:\n  type: bearer\n  token: 12345\n", "invalid type: integer `12345`, expected a string"},
      {"auth:\n  type: basic\n  password:\n", "invalid type: unit value, expected a string"},
      {"auth:\n  type: bearer\n  true: t\n", "invalid type: boolean `true`, expected field identifier"},
      {"auth: [bearer]\n", "invalid length 0, expected struct variant Auth::Bearer with 3 elements"},
      {"auth: [apiKey]\n", "invalid length 0, expected struct variant Auth::ApiKey with 5 elements"},
      {"auth: [bearer, a, b, true, x]\n", "invalid length 4, expected 3 elements in sequence"},
      {"auth: [basic, a, b, c, false, x]\n", "invalid length 5, expected 4 elements in sequence"},
      {"auth: [inherit, x]\n", "invalid length 1, expected 0 elements in sequence"},
      {"auth: bearer\n", "auth: invalid type: string \"bearer\", expected internally tagged enum Auth at line 1 column 7"},
  };
  // Each input is a whole Holder document; the input is streamed on failure to show which case
  // broke.
  for (const auto& c : cases) EXPECT_EQ(yaml_error<Holder>(c.input), c.expected) << c.input;
  // The same rules applied to JSON values: no positions appear, JSON null counts as a wrong type,
  // and a numeric key such as "0" is not taken as a field index, so token is still missing.
  const Case value_cases[] = {
      {R"({"type":"bearer","token":"t","secret":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"type":"apiKey","key":"k","location":null})", "invalid type: null, expected string or map"},
      {R"({"type":"oauth2","scope":null})", "invalid type: null, expected a string"},
      {R"({"type":"bearer","0":"t"})", "missing field `token`"},
      {R"({"type":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"("bearer")", "invalid type: string \"bearer\", expected internally tagged enum Auth"},
  };
  for (const auto& c : value_cases) EXPECT_EQ(value_error<Auth>(c.input), c.expected) << c.input;
}

TEST(Auth, SigV4AndOAuth2) {
  // A bare sigv4 or oauth2 tag gives the variant's defaults, and `oAuth2` reads as OAuth2.
  EXPECT_EQ(std::get<Auth::SigV4>(yaml_auth("  type: sigv4\n").value), Auth::SigV4{});
  EXPECT_EQ(std::get<Auth::OAuth2>(yaml_auth("  type: oauth2\n").value), Auth::OAuth2{});
  EXPECT_EQ(std::get<Auth::OAuth2>(yaml_auth("  type: oAuth2\n  redirectPort: 8089\n").value).redirect_port, 8089);
  // Key 0 sets access_key, and key 7 lies past SigV4's seven fields and is skipped; the later
  // access_key entry leaves AK in place.
  auto sig = std::get<Auth::SigV4>(yaml_auth("  type: sigv4\n  0: AK\n  7: skipped\n  access_key: x\n").value);
  EXPECT_EQ(sig.access_key, "AK");
  // grant accepts its name as a string, a single-key map with a null or empty value, or variant
  // index 1 as the key, and each means AuthorizationCode.
  for (const char* grant : {"authorizationCode", "{authorizationCode: ~}", "{authorizationCode: {}}", "{1: ~}"}) {
    auto o = std::get<Auth::OAuth2>(yaml_auth(std::string("  type: oauth2\n  grant: ") + grant + "\n").value);
    EXPECT_EQ(o.grant, OAuth2Grant::AuthorizationCode) << grant;
  }
  auto o = std::get<Auth::OAuth2>(yaml_auth("  type: oauth2\n  accessToken: tok\n  tokenRef: r\n").value);
  EXPECT_EQ(o.access_token, "tok");
  EXPECT_EQ(o.token_ref, "r");
  // Positional SigV4: access_key, then secret_key.
  auto v = std::get<Auth::SigV4>(value_ok<Auth>(R"(["sigv4","AK","SK"])").value);
  EXPECT_EQ(v.access_key, "AK");
  EXPECT_EQ(v.secret_key, "SK");
  // redirectPort must be an integer from 0 to 65535; a quoted number or a float is rejected even
  // when its value fits. grant names are case sensitive and a map must hold exactly one key whose
  // value is null.
  const Case cases[] = {
      {"  type: oauth2\n  redirectPort: 65536\n", "invalid value: integer `65536`, expected u16"},
      {"  type: oauth2\n  redirectPort: -1\n", "invalid value: integer `-1`, expected u16"},
      {"  type: oauth2\n  redirectPort: '8089'\n", "invalid type: string \"8089\", expected u16"},
      {"  type: oauth2\n  redirectPort: 8089.0\n", "invalid type: floating point `8089.0`, expected u16"},
      {"  type: oauth2\n  grant: AuthorizationCode\n",
       "unknown variant `AuthorizationCode`, expected `clientCredentials` or `authorizationCode`"},
      {"  type: oauth2\n  grant: {}\n", "invalid value: map, expected map with a single key"},
      {"  type: oauth2\n  grant: 1\n", "invalid type: integer `1`, expected string or map"},
      {"  type: oauth2\n  grant: ~\n", "invalid type: unit value, expected string or map"},
      {"  type: oauth2\n  grant: {clientCredentials: 5}\n", "invalid type: integer `5`, expected unit"},
      {"  type: oauth2\n  grant: {7: ~}\n", "invalid value: integer `7`, expected variant index 0 <= i < 2"},
      {"  type: oauth2\n  clientId: 12345\n", "invalid type: integer `12345`, expected a string"},
      {"  type: oauth2\n  usePkce: 'true'\n", "invalid type: string \"true\", expected a boolean"},
      {"  type: oauth2\n  scope:\n", "invalid type: unit value, expected a string"},
      {"  type: sigv4\n  region: a\n  region: b\n", "duplicate field `region`"},
      {"  type: oauth2\n  redirectPort: 1\n  redirectPort: 1\n", "duplicate field `redirectPort`"},
      {"  type: sigv4\n  1.5: x\n", "invalid type: floating point `1.5`, expected field identifier"},
  };
  for (const auto& c : cases) EXPECT_EQ(yaml_error<Holder>("auth:\n" + c.input), c.expected) << c.input;
  // SigV4 has 7 fields, so 10 elements after the tag are too many; OAuth2 has 12 fields, so 13 are
  // too many.
  EXPECT_EQ(value_error<Auth>(R"(["sigv4","1","2","3",false,"5","6","7","8","9","10"])"),
            "invalid length 10, expected 7 elements in sequence");
  EXPECT_EQ(value_error<Auth>(R"(["oauth2","clientCredentials","","","","","",false,"",0,false,"","",1])"),
            "invalid length 13, expected 12 elements in sequence");
  EXPECT_EQ(value_error<Auth>(R"({"type":"oauth2","redirectPort":65536})"),
            "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(value_error<Auth>(R"({"type":"oauth2","redirectPort":-1})"), "invalid value: integer `-1`, expected u16");
  // value_error gives "ok" when the read succeeds.
  EXPECT_EQ(value_error<Auth>(R"({"type":"sigv4","access_key":"x"})"), "ok");
}

TEST(Auth, WritesWithOmissions) {
  // Bearer and Basic leave out an empty ref and a false secret, while SigV4, ApiKey and OAuth2
  // write every field even when it is empty or zero.
  EXPECT_EQ(codec::to_json(Auth{}), R"({"type":"none"})");
  EXPECT_EQ(codec::to_json(Auth{Auth::Inherit{}}), R"({"type":"inherit"})");
  EXPECT_EQ(codec::to_json(Auth{Auth::Bearer{"t", "", false}}), R"({"type":"bearer","token":"t"})");
  EXPECT_EQ(codec::to_json(Auth{Auth::Bearer{"t", "r", true}}),
            R"({"type":"bearer","token":"t","tokenRef":"r","secret":true})");
  EXPECT_EQ(codec::to_json(Auth{Auth::SigV4{"a", "", "r", true, "", "eu", "s3"}}),
            R"({"type":"sigv4","accessKey":"a","secretKey":"","secretKeyRef":"r","secret":true,"sessionToken":"","region":"eu","service":"s3"})");
  EXPECT_EQ(codec::to_json(Auth{Auth::ApiKey{"k", "", "", false, ApiKeyLocation::Header}}),
            R"({"type":"apiKey","key":"k","value":"","location":"header"})");
  EXPECT_EQ(codec::to_json(Auth{Auth::OAuth2{}}),
            R"({"type":"oauth2","grant":"clientCredentials","authUrl":"","tokenUrl":"","clientId":"","clientSecret":"","scope":"","redirectPort":0,"usePkce":false,"accessToken":""})");
  EXPECT_EQ(codec::to_yaml(Holder{"x", Auth{Auth::Basic{"u", "p", "", false}}}),
            "id: x\nauth:\n  type: basic\n  username: u\n  password: p\n");
  // A tag read as `oAuth2` is written back as `oauth2`.
  auto read = yaml_ok<Holder>("auth:\n  type: oAuth2\n");
  EXPECT_EQ(codec::to_json(read.auth).substr(0, 16), R"({"type":"oauth2")");
  // The JSON value form prints its keys sorted, since nlohmann::json objects keep their keys in
  // order, unlike to_json's field order.
  EXPECT_EQ(codec::to_json_value(Auth{Auth::Bearer{"t", "r", true}}).dump(),
            R"({"secret":true,"token":"t","tokenRef":"r","type":"bearer"})");
  // Includes strings that look like a number or a boolean ("42", "true") to check they stay
  // strings, and port 65535, the largest u16.
  const Auth all[] = {
      Auth{}, Auth{Auth::Inherit{}}, Auth{Auth::Bearer{"t", "r", true}}, Auth{Auth::Bearer{"42", "", false}},
      Auth{Auth::Basic{"u", "p", "r", true}}, Auth{Auth::Digest{"true", "", "", false}},
      Auth{Auth::SigV4{"a", "b", "c", true, "d", "e", "f"}},
      Auth{Auth::ApiKey{"k", "v", "r", true, ApiKeyLocation::Query}},
      Auth{Auth::OAuth2{OAuth2Grant::AuthorizationCode, "https://a", "https://t", "id", "s", "r", true, "read write",
                        65535, true, "tok", "tr"}},
  };
  for (const auto& a : all) {
    expect_round_trip(a);
    expect_round_trip(Holder{"i", a});
  }
}

// An empty object or an empty array gives the defaults; the array form is positional, starting
// with grant, and may stop early.
TEST(OAuth2Config, ReadsFromJsonValues) {
  EXPECT_EQ(value_ok<OAuth2Config>("{}"), OAuth2Config{});
  EXPECT_EQ(value_ok<OAuth2Config>("[]"), OAuth2Config{});
  auto c = value_ok<OAuth2Config>(R"({"grant":"authorizationCode","tokenUrl":"t","redirectPort":9000,"usePkce":true})");
  EXPECT_EQ(c.grant, OAuth2Grant::AuthorizationCode);
  EXPECT_EQ(c.redirect_port, 9000);
  EXPECT_TRUE(c.use_pkce);
  c = value_ok<OAuth2Config>(R"(["authorizationCode","a"])");
  EXPECT_EQ(c.auth_url, "a");
  // An array is read positionally, so a leading integer fails as grant; ten elements exceed the
  // fields an OAuth2Config has; 70000 is above 65535.
  const Case cases[] = {
      {R"({"clientSecret":null})", "invalid type: null, expected a string"},
      {R"([0,1,2,3,4,5,6,7,8,9])", "invalid type: integer `0`, expected string or map"},
      {R"(["clientCredentials","","","","","","",0,false,1])", "invalid length 10, expected fewer elements in array"},
      {R"({"redirectPort":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"grant":"implicit"})", "unknown variant `implicit`, expected `clientCredentials` or `authorizationCode`"},
      {R"("x")", "invalid type: string \"x\", expected struct OAuth2Config"},
  };
  for (const auto& k : cases) EXPECT_EQ(value_error<OAuth2Config>(k.input), k.expected) << k.input;
}

}  // namespace
}  // namespace orvanel::workspace
