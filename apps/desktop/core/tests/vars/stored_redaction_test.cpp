// Redaction of specs, responses, history entries and examples as they are stored:
// no secret value survives in what is written.
#include "vars/redact_records.hpp"

#include <gtest/gtest.h>

#include "url/encode.hpp"

namespace orvanel::vars {
namespace {
namespace w = workspace;

// Each row pairs an Auth with what redact_auth must return. Secret fields become "***", while user
// names, key ids, references, flags, regions, URLs and scopes stay as they were. An empty secret
// stays empty rather than turning into "***", as the Bearer, Digest, SigV4 and ClientCredentials
// rows with "" show. None and Inherit come back unchanged.
TEST(StoredRedactAuth, CredentialFieldsByKind) {
  using A = w::Auth;
  struct Row {
    A in, out;
  };
  const std::vector<Row> rows = {
      {A{A::None{}}, A{A::None{}}},
      {A{A::Inherit{}}, A{A::Inherit{}}},
      {A{A::Bearer{"tok", "ref", true}}, A{A::Bearer{"***", "ref", true}}},
      {A{A::Bearer{"", "ref", true}}, A{A::Bearer{"", "ref", true}}},
      {A{A::Basic{"user", "pw", "ref", false}}, A{A::Basic{"user", "***", "ref", false}}},
      {A{A::Digest{"user", "", "", false}}, A{A::Digest{"user", "", "", false}}},
      {A{A::SigV4{"AK", "SK", "ref", true, "ST", "eu", "s3"}}, A{A::SigV4{"AK", "***", "ref", true, "***", "eu", "s3"}}},
      {A{A::SigV4{"AK", "SK", "", false, "", "eu", "s3"}}, A{A::SigV4{"AK", "***", "", false, "", "eu", "s3"}}},
      {A{A::ApiKey{"api_key", "K", "ref", true, w::ApiKeyLocation::Query}},
       A{A::ApiKey{"api_key", "***", "ref", true, w::ApiKeyLocation::Query}}},
      {A{A::OAuth2{w::OAuth2Grant::AuthorizationCode, "https://a", "https://t", "cid", "cs", "csref", true, "s", 9000,
                   true, "at", "tref"}},
       A{A::OAuth2{w::OAuth2Grant::AuthorizationCode, "https://a", "https://t", "cid", "***", "csref", true, "s", 9000,
                   true, "***", "tref"}}},
      {A{A::OAuth2{w::OAuth2Grant::ClientCredentials, "", "https://t", "cid", "", "", false, "", 0, false, "", ""}},
       A{A::OAuth2{w::OAuth2Grant::ClientCredentials, "", "https://t", "cid", "", "", false, "", 0, false, "", ""}}},
  };
  // The streamed variant index tags a failure with the kind of credential the row held, so rows of
  // the same shape can be told apart.
  for (const auto& row : rows) EXPECT_EQ(redact_auth(row.in), row.out) << row.in.value.index();
}

TEST(StoredRedactTlsConfig, KeyAndPasswordOnly) {
  // Only the fourth and sixth fields, which the test name calls the key and the password, are
  // masked. The paths, the two references and the flag are kept.
  EXPECT_EQ(redact_tls_config({"/ca", "/c", "/k", "PEM", "pref", "pw", "wref", true}),
            (w::TlsConfig{"/ca", "/c", "/k", "***", "pref", "***", "wref", true}));
  // When the key and password are already empty they stay empty; "***" is not put in their place.
  EXPECT_EQ(redact_tls_config({"/ca", "", "", "", "pref", "", "", false}),
            (w::TlsConfig{"/ca", "", "", "", "pref", "", "", false}));
}

// Sensitive names match without regard to case, so "AUTHORIZATION" is masked even in a disabled
// row. The name is not trimmed, so " authorization" with a leading space keeps "z". An empty
// Cookie value stays empty, X-Api-Key is masked, and Accept is left alone.
TEST(StoredRedactHeaderRows, SensitiveNames) {
  const std::vector<w::KeyValue> in = {
      {"Authorization", "Bearer x", true}, {"AUTHORIZATION", "y", false}, {" authorization", "z", true},
      {"Cookie", "", true},                {"X-Api-Key", "k", true},      {"Accept", "json", true}};
  const std::vector<w::KeyValue> out = {
      {"Authorization", "***", true}, {"AUTHORIZATION", "***", false}, {" authorization", "z", true},
      {"Cookie", "", true},           {"X-Api-Key", "***", true},      {"Accept", "json", true}};
  EXPECT_EQ(redact_header_rows(in), out);
}

TEST(StoredCollectSecretValues, FromTheSpec) {
  w::HttpRequestSpec spec;
  spec.vars = {{"a", "secret"}, {"b", "secret123"}, {"c", ""}, {"d", "secret"}};
  spec.secret_vars = {"a", "b", "c", "missing", "d"};
  // Only names listed in secret_vars that exist in vars with a non-empty value count, so "c" and
  // "missing" add nothing. The value "secret", held by both a and d, appears once. The longer
  // value comes before its own prefix, so replacing in this order cannot leave a tail such as
  // "123" behind.
  EXPECT_EQ(collect_secret_values(spec), (std::vector<std::string>{"secret123", "secret"}));
}

// A name is returned only when the auth is an ApiKey sent in the query and the name is not empty.
// The default spec, a Header location and an empty name all give an empty optional.
TEST(StoredApiKeyQueryName, OnlyForAQueryKeyWithAName) {
  w::HttpRequestSpec spec;
  EXPECT_FALSE(api_key_query_name(spec));
  spec.auth = w::Auth{w::Auth::ApiKey{"api_key", "K", "", false, w::ApiKeyLocation::Query}};
  EXPECT_EQ(api_key_query_name(spec), "api_key");
  spec.auth = w::Auth{w::Auth::ApiKey{"api_key", "K", "", false, w::ApiKeyLocation::Header}};
  EXPECT_FALSE(api_key_query_name(spec));
  spec.auth = w::Auth{w::Auth::ApiKey{"", "K", "", false, w::ApiKeyLocation::Query}};
  EXPECT_FALSE(api_key_query_name(spec));
}

// Secrets: two variables, one the prefix of the other, and a credential typed inline.
const std::string kLong = "hunter2-long";
const std::string kShort = "hunter2";
const std::string kSpaced = "open sesame";
const std::string kTyped = "typed-credential";
// This value is not among the spec's variables. It appears in the URL only through the ApiKey
// auth, so masking it depends on api_key_query_name.
const std::string kApiKey = "AK-not-a-variable";

// Builds a spec with secrets spread over the URL path and query, headers, query rows, body, auth
// and TLS. The tests that follow check every field after redaction.
w::HttpRequestSpec secret_spec(w::RequestBody body) {
  using F = w::MultipartField;
  w::HttpRequestSpec s;
  s.method = "POST";
  s.url = "https://api.test/u/" + kLong + "?api_key=" + kApiKey + "&q=a%20b&s=" + kShort;
  s.headers = {{"Authorization", "Bearer " + kTyped, true},
               {"X-Trace", "t-" + kShort, true},
               {"x-auth-token", "", true},
               {"Cookie", "sid=" + kTyped, false}};
  s.query = {{"k", kLong, true}, {"s", kSpaced, false}};
  // A default-constructed body (its first alternative) is replaced with a multipart body that
  // holds a secret text field and a file field. Any other body the caller passes is kept.
  s.body = body.value.index() == 0
               ? w::RequestBody{w::RequestBody::Multipart{
                     {F{F::Text{"t", "x " + kSpaced}}, F{F::File{"f", "/files/up.txt", "text/plain"}}}}}
               : std::move(body);
  s.follow_redirects = false;
  s.max_redirects = 4;
  s.timeout_ms = 500;
  s.vars = {{"long", kLong}, {"short", kShort}, {"spaced", kSpaced}, {"plain", "visible"}, {"empty", ""}};
  // "empty" and "absent" give no secret values, by the rule shown in FromTheSpec.
  s.secret_vars = {"short", "long", "spaced", "empty", "absent"};
  // The name "api_key" matches the URL's query parameter, so that parameter's value is masked by
  // its name even though kApiKey is no variable.
  s.auth = w::Auth{w::Auth::ApiKey{"api_key", kApiKey, "", false, w::ApiKeyLocation::Query}};
  s.tls = {"/ca", "/c", "/k", "PEM-" + kTyped, "", kTyped, "", false};
  // The script names the variable 'long' but does not hold its value, so it must come back
  // unchanged.
  s.pre_script = "pm.variables.get('long')";
  s.post_script = "";
  return s;
}

// Puts secrets into every text part of a response: headers, body, final URL, redirect hops, logs,
// test results, env changes, the script error and the sent request. The sent body carries the
// form-encoded spaced secret, so redaction must find encoded forms too.
w::HttpResponseData secret_response() {
  w::HttpResponseData r;
  r.status = 200;
  r.status_text = "OK";
  r.headers = {{"Set-Cookie", "sid=" + kTyped, true}, {"X-Echo", kLong + "/" + kShort, true}};
  r.body = "{\"echo\":\"" + kSpaced + "\",\"k\":\"" + kLong + "\"}";
  r.body_base64 = "aGVsbG8=";
  r.content_type = "application/json";
  r.size_bytes = 42;
  r.timing_ms = 7;
  r.final_url = "https://api.test/done?api_key=" + kApiKey + "&q=a%20b";
  r.redirects = {{"https://api.test/u/" + kShort, 302, "https://api.test/done?api_key=" + kApiKey + "&q=a%20b"}};
  r.http_version = "HTTP/1.1";
  r.logs = {"token is " + kLong, "plain line"};
  r.tests = {{"has " + kShort, false, "expected " + kSpaced}, {"ok", true, std::nullopt}};
  r.env_changes = {{"saved", kLong}, {"other", "fine"}};
  r.script_error = "Error: " + kShort;
  r.sent_request = w::SentRequest{"POST", "https://api.test/u/" + kLong + "?api_key=" + kApiKey,
                                  {{"Authorization", "Bearer " + kTyped, true}, {"X-Trace", kShort, true}},
                                  "body " + url::form_urlencode(kSpaced)};
  return r;
}

// Searches for each raw secret and for both URL encodings of the spaced one, since a value can be
// written in any of these forms.
void expect_no_secret(const std::string& text) {
  for (const auto& s : {kLong, kShort, kSpaced, kTyped, kApiKey, url::form_urlencode(kSpaced),
                        url::percent_encode(kSpaced, url::kComponentSet)})
    EXPECT_EQ(text.find(s), std::string::npos) << "'" << s << "' survived in:\n" << text;
  // Finds a leftover like "***-long", which appears when the shorter secret is replaced inside the
  // longer one first.
  EXPECT_EQ(text.find("-long"), std::string::npos) << "a rest of the longer secret survived";
}

TEST(StoredRedactSpec, ExactStoredSpec) {
  auto got = redact_spec(secret_spec({}));
  using F = w::MultipartField;
  EXPECT_EQ(got.method, "POST");
  // "q=a%20b" comes back as "q=a+b", so the query is encoded again after masking. Path and query
  // values that hold secrets become "***", and the api_key value is masked by its name.
  EXPECT_EQ(got.url, "https://api.test/u/***?api_key=***&q=a+b&s=***");
  // Authorization and Cookie have sensitive names and are masked whole, even when the row is
  // disabled. X-Trace has only its secret substring replaced, and the empty x-auth-token stays
  // empty.
  EXPECT_EQ(got.headers, (std::vector<w::KeyValue>{{"Authorization", "***", true},
                                                   {"X-Trace", "t-***", true},
                                                   {"x-auth-token", "", true},
                                                   {"Cookie", "***", false}}));
  EXPECT_EQ(got.query, (std::vector<w::KeyValue>{{"k", "***", true}, {"s", "***", false}}));
  EXPECT_EQ(got.body, (w::RequestBody{w::RequestBody::Multipart{
                          {F{F::Text{"t", "x ***"}}, F{F::File{"f", "/files/up.txt", "text/plain"}}}}}));
  // The variables and the list of secret names are dropped entirely, so no value is stored through
  // them.
  EXPECT_TRUE(got.vars.empty());
  EXPECT_TRUE(got.secret_vars.empty());
  EXPECT_EQ(got.auth, (w::Auth{w::Auth::ApiKey{"api_key", "***", "", false, w::ApiKeyLocation::Query}}));
  EXPECT_EQ(got.tls, (w::TlsConfig{"/ca", "/c", "/k", "***", "", "***", "", false}));
  EXPECT_EQ(got.pre_script, "pm.variables.get('long')");
  EXPECT_FALSE(got.follow_redirects);
  EXPECT_EQ(got.max_redirects, 4u);
  EXPECT_EQ(got.timeout_ms, 500u);
}

// Raw bodies mask their text but keep the content type, even though it contains kShort. Form
// bodies mask values but keep names, even a name equal to kShort. GraphQL bodies mask both the
// query and the variables. A file body keeps its path.
TEST(StoredRedactSpec, BodiesByKind) {
  using B = w::RequestBody;
  struct Row {
    B in, out;
  };
  const std::vector<Row> rows = {
      {B{B::Raw{"pw=" + kLong + ";" + kShort, "text/" + kShort}}, B{B::Raw{"pw=***;***", "text/" + kShort}}},
      {B{B::FormUrlencoded{{{"k", kSpaced, false}, {kShort, "v", true}}}},
       B{B::FormUrlencoded{{{"k", "***", false}, {kShort, "v", true}}}}},
      {B{B::GraphQl{"{ a(t: \"" + kShort + "\") }", "{\"p\":\"" + kLong + "\"}"}},
       B{B::GraphQl{"{ a(t: \"***\") }", "{\"p\":\"***\"}"}}},
      {B{B::File{"/f/" + kShort, "x/y"}}, B{B::File{"/f/" + kShort, "x/y"}}},
  };
  // Each body goes through secret_spec, so the secret values come from the same variables as in
  // the other tests.
  for (const auto& row : rows) EXPECT_EQ(redact_spec(secret_spec(row.in)).body, row.out) << row.in.value.index();
}

// Here the raw body "tok" equals the bearer token but is kept, because only the values of secret
// variables are searched for in text. The unresolved URL template is kept too.
TEST(StoredRedactSpec, WithoutSecretVariablesStillClearsVarsAndCredentials) {
  w::HttpRequestSpec s;
  s.url = "{{base}}/users?id=1";
  s.vars = {{"base", "https://api.test"}};
  s.auth = w::Auth{w::Auth::Bearer{"tok", "", false}};
  s.body = w::RequestBody{w::RequestBody::Raw{"tok", ""}};
  auto got = redact_spec(s);
  EXPECT_EQ(got.url, "{{base}}/users?id=1");
  EXPECT_TRUE(got.vars.empty());
  EXPECT_EQ(got.auth, (w::Auth{w::Auth::Bearer{"***", "", false}}));
  EXPECT_EQ(got.body, s.body);  // no secret values: the body is copied
}

// The response redactor receives the secrets and the query key name from the spec. Set-Cookie is
// masked whole, X-Echo by substring, and env_changes by value. body_base64 and the numeric fields
// pass through, and URLs are encoded again as "q=a+b".
TEST(StoredRedactResponse, ExactStoredResponse) {
  const auto spec = secret_spec({});
  auto got = redact_response(secret_response(), collect_secret_values(spec), api_key_query_name(spec));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.status_text, "OK");
  EXPECT_EQ(got.headers, (std::vector<w::KeyValue>{{"Set-Cookie", "***", true}, {"X-Echo", "***/***", true}}));
  EXPECT_EQ(got.body, "{\"echo\":\"***\",\"k\":\"***\"}");
  EXPECT_EQ(got.body_base64, "aGVsbG8=");
  EXPECT_EQ(got.content_type, "application/json");
  EXPECT_EQ(got.size_bytes, 42u);
  EXPECT_EQ(got.timing_ms, 7u);
  EXPECT_EQ(got.final_url, "https://api.test/done?api_key=***&q=a+b");
  EXPECT_EQ(got.redirects,
            (std::vector<w::RedirectHop>{{"https://api.test/u/***", 302, "https://api.test/done?api_key=***&q=a+b"}}));
  EXPECT_EQ(got.http_version, "HTTP/1.1");
  EXPECT_EQ(got.logs, (std::vector<std::string>{"token is ***", "plain line"}));
  EXPECT_EQ(got.tests, (std::vector<w::TestResult>{{"has ***", false, "expected ***"}, {"ok", true, std::nullopt}}));
  EXPECT_EQ(got.env_changes, (std::map<std::string, std::string>{{"saved", "***"}, {"other", "fine"}}));
  EXPECT_EQ(got.script_error, "Error: ***");
  // ASSERT stops the test here so the following dereference never touches an empty optional.
  ASSERT_TRUE(got.sent_request);
  EXPECT_EQ(*got.sent_request, (w::SentRequest{"POST", "https://api.test/u/***?api_key=***",
                                               {{"Authorization", "***", true}, {"X-Trace", "***", true}},
                                               "body ***"}));
}

TEST(StoredRedactHistoryEntry, NothingSecretIsWritten) {
  w::HistoryEntry e;
  e.ts = 1700000000;
  e.name = "Login";
  e.method = "POST";
  e.url = "https://api.test/u/" + kLong + "?api_key=" + kApiKey;
  e.status = 200;
  e.timing_ms = 7;
  e.spec = secret_spec({});
  e.response = secret_response();
  e.source_path = "/ws/login.request.yaml";
  const auto line = w::history_line(e);
  // Without this check the later expect_no_secret would pass trivially on a line that never held a
  // secret.
  ASSERT_NE(line.find(kLong), std::string::npos);  // the fixture does hold the secrets
  auto got = redact_history_entry(e);
  expect_no_secret(w::history_line(got));
  EXPECT_EQ(got.url, "https://api.test/u/***?api_key=***");
  // The entry's spec and response must equal what the separate redactors produce, with the secrets
  // taken from the unredacted spec.
  EXPECT_EQ(got.spec, redact_spec(e.spec));
  EXPECT_EQ(got.response, redact_response(*e.response, collect_secret_values(e.spec), api_key_query_name(e.spec)));
  EXPECT_EQ(got.ts, e.ts);
  EXPECT_EQ(got.name, "Login");
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.timing_ms, 7u);
  EXPECT_EQ(got.source_path, e.source_path);
  // Without a response the entry stays without one.
  e.response.reset();
  EXPECT_FALSE(redact_history_entry(e).response);
}

// With an ApiKey auth in a Header location, headers with the key's name are masked in any letter
// case, in both the spec and the sent request. This holds even though the auth's own value is
// empty and only a reference is set, so the match is by name, not by value.
TEST(StoredRedactHistoryEntry, AnApiKeyHeaderIsHiddenWhateverItsName) {
  w::HistoryEntry e;
  e.method = "GET";
  e.url = "https://api.test/";
  e.spec.method = "GET";
  e.spec.url = "https://api.test/";
  e.spec.headers = {{"x-my-key", "typed " + kApiKey, true}, {"Other", "o", true}};
  e.spec.auth = w::Auth{w::Auth::ApiKey{"X-My-Key", "", "ref-key", true, w::ApiKeyLocation::Header}};
  w::HttpResponseData r;
  r.status = 200;
  r.sent_request = w::SentRequest{"GET", "https://api.test/", {{"X-My-Key", kApiKey, true}, {"Other", "o", true}}, ""};
  e.response = r;
  auto got = redact_history_entry(e);
  expect_no_secret(w::history_line(got));
  EXPECT_EQ(got.spec.headers, (std::vector<w::KeyValue>{{"x-my-key", "***", true}, {"Other", "o", true}}));
  EXPECT_EQ(got.response->sent_request->headers,
            (std::vector<w::KeyValue>{{"X-My-Key", "***", true}, {"Other", "o", true}}));
  // An API key sent in the query leaves a header of that name alone.
  e.spec.auth = w::Auth{w::Auth::ApiKey{"X-My-Key", "", "ref-key", true, w::ApiKeyLocation::Query}};
  // When the key goes in the query, a header named X-My-Key is not sensitive and keeps the raw
  // key.
  EXPECT_EQ(redact_history_entry(e).response->sent_request->headers[0], (w::KeyValue{"X-My-Key", kApiKey, true}));
}

TEST(StoredRedactExample, NothingSecretIsWritten) {
  using B = w::RequestBody;
  // The default body becomes the multipart fixture, and the others cover raw, form and GraphQL
  // secrets.
  for (const auto& body :
       {B{}, B{B::Raw{kLong, "text/plain"}}, B{B::FormUrlencoded{{{"pw", kSpaced, true}}}},
        B{B::GraphQl{"query { me(pw: \"" + kShort + "\") }", "{\"pw\":\"" + kSpaced + "\"}"}}}) {
    w::Example ex{"id-1", "Saved", 1700000000, 201, secret_spec(body), secret_response()};
    auto got = redact_example(ex);
    w::ExamplesFile file{{got}};
    // Both the YAML and the JSON form of the examples file are checked, since either may be what
    // gets written.
    expect_no_secret(codec::to_yaml(file));
    expect_no_secret(codec::to_json(file));
    EXPECT_EQ(got.id, "id-1");
    EXPECT_EQ(got.name, "Saved");
    EXPECT_EQ(got.ts, 1700000000u);
    EXPECT_EQ(got.status, 201);
    EXPECT_EQ(got.spec, redact_spec(ex.spec));
  }
}

}  // namespace
}  // namespace orvanel::vars
