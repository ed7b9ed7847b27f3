/*
 * Checks how the exchange records are read from YAML, from JSON text and from already-parsed JSON
 * values, and how they are written back. The records are the request spec, the sent request, the
 * redirect hop, the test result and the response. Each test compares parsed records with records
 * built in code. It also lists bad inputs with the exact error text expected, including field
 * paths and line and column where the input form gives them. Objects and arrays are both accepted
 * as JSON, and in an array fields are taken by position. The builders at the top make a minimal
 * valid response in YAML and in JSON, and a response with every field set to an edge value.
 */
#include <gtest/gtest.h>

#include "records_support.hpp"
#include "workspace/exchange.hpp"

namespace orvanel::workspace {
namespace {
using namespace testing;

// The eleven required keys of a response, as YAML lines at `indent`.
std::string response_yaml(std::string_view extra = "", std::string_view indent = "") {
  std::string out;
  for (std::string_view line : {"status: 200", "statusText: OK", "headers: []", "body: hi", "sizeBytes: 2",
                                "timingMs: 5", "finalUrl: http://127.0.0.1/", "httpVersion: HTTP/1.1",
                                "logs: []", "tests: []", "envChanges: {}"}) {
    out += std::string(indent) + std::string(line) + "\n";
  }
  return out + std::string(extra);
}

// Replaces one "key: value" line of `response_yaml()` (or drops it when
// `line` is empty).
std::string response_with(std::string_view key, std::string_view line) {
  std::string y = response_yaml();
  // The search text includes ": ", so "status" matches only the "status: 200" line and never
  // "statusText: OK".
  size_t at = y.find(std::string(key) + ": ");
  size_t end = y.find('\n', at);
  return y.substr(0, at) + std::string(line) + (line.empty() ? "" : "\n") + y.substr(end + 1);
}

// Holds the same eleven required keys and values as response_yaml(), as a JSON object, so the two
// parse to equal records.
const char* kResponseJson =
    R"({"status":200,"statusText":"OK","headers":[],"body":"hi","sizeBytes":2,"timingMs":5,)"
    R"("finalUrl":"http://127.0.0.1/","httpVersion":"HTTP/1.1","logs":[],"tests":[],"envChanges":{}})";

// Sets every field, the optional ones included, to an edge value: the largest u64 size and zero
// timing. It also has an empty header value, and log and env entries that are empty or look like
// null, plus an empty env name. Test errors are both absent and empty, so writing and reading back
// must keep each of these apart.
HttpResponseData full_response() {
  HttpResponseData r;
  r.status = 302;
  r.status_text = "Found";
  r.headers = {{"content-type", "text/plain", true}, {"x-empty", "", true}};
  r.body = "line one\nline two\n";
  r.body_base64 = "AAE=";
  r.content_type = "text/plain";
  r.size_bytes = 18446744073709551615ull;
  r.timing_ms = 0;
  r.final_url = "http://127.0.0.1:8080/b?q=1";
  r.redirects = {{"http://127.0.0.1:8080/a", 302, "http://127.0.0.1:8080/b?q=1"}};
  r.http_version = "HTTP/2.0";
  r.logs = {"warn: 1", "", "null"};
  r.tests = {{"ok", true, std::nullopt}, {"bad", false, "expected 1"}, {"empty", false, ""}};
  r.env_changes = {{"token", "abc"}, {"n", "1"}, {"", "~"}};
  r.script_error = "ReferenceError: x";
  r.sent_request = SentRequest{"POST", "http://127.0.0.1:8080/a", {{"host", "127.0.0.1:8080", true}}, "{}"};
  return r;
}

// Only method and url are required, and everything else takes its default.
TEST(HttpRequestSpec, TwoKeysGiveEveryDefault) {
  HttpRequestSpec want;
  want.method = "GET";
  want.url = "http://127.0.0.1/";
  EXPECT_EQ(yaml_ok<HttpRequestSpec>("method: GET\nurl: http://127.0.0.1/\n"), want);
  // Object keys may come in any order.
  EXPECT_EQ(json_ok<HttpRequestSpec>(R"({"url":"http://127.0.0.1/","method":"GET"})"), want);
  // The array form takes fields by position, and here only the two required leading positions are
  // given.
  EXPECT_EQ(json_ok<HttpRequestSpec>(R"(["GET","http://127.0.0.1/"])"), want);
  EXPECT_EQ(value_ok<HttpRequestSpec>(R"(["GET","http://127.0.0.1/"])"), want);
  EXPECT_TRUE(want.follow_redirects);
  EXPECT_EQ(want.max_redirects, 10u);
  EXPECT_EQ(want.timeout_ms, 0u);
  EXPECT_TRUE(std::holds_alternative<Auth::None>(want.auth.value));
  EXPECT_TRUE(std::holds_alternative<RequestBody::None>(want.body.value));
  // Body and auth are written as objects tagged by kind and type, and tls is written in full even
  // at its defaults. Keys come in the same order as the array positions used below.
  EXPECT_EQ(codec::to_json(want),
            R"({"method":"GET","url":"http://127.0.0.1/","headers":[],"query":[],"body":{"kind":"none"},)"
            R"("followRedirects":true,"maxRedirects":10,"timeoutMs":0,"vars":{},"secretVars":[],)"
            R"("auth":{"type":"none"},"tls":{"caCertPath":"","clientCertPath":"","clientKeyPath":"",)"
            R"("clientCertPassword":"","insecureSkipVerify":false},"preScript":"","postScript":""})");
  // Empty strings are written as '' so they read back as strings, and empty lists and maps are
  // written in flow form.
  EXPECT_EQ(codec::to_yaml(want),
            "method: GET\nurl: http://127.0.0.1/\nheaders: []\nquery: []\nbody:\n  kind: none\n"
            "followRedirects: true\nmaxRedirects: 10\ntimeoutMs: 0\nvars: {}\nsecretVars: []\nauth:\n  type: none\n"
            "tls:\n  caCertPath: ''\n  clientCertPath: ''\n  clientKeyPath: ''\n  clientCertPassword: ''\n"
            "  insecureSkipVerify: false\npreScript: ''\npostScript: ''\n");
}

TEST(HttpRequestSpec, YamlValues) {
  // Scalars of any type read into string fields as their text, so 7, ~ and true become "7", "~"
  // and "true". A repeated key inside vars keeps its last value, unlike a repeated top-level
  // field. An empty headers or tls value gives the default. Unknown keys such as grpc, mcp and the
  // wrongly cased FollowRedirects are ignored whatever their value.
  auto s = yaml_ok<HttpRequestSpec>(
      "method: 7\nurl: ~\nvars:\n  a: 1\n  b: true\n  a: last\nsecretVars: [a, 2]\nheaders:\nquery:\n"
      "tls:\ngrpc: {target: x}\nmcp: [1]\nFollowRedirects: nope\nmaxRedirects: 4294967295\n"
      "timeoutMs: 18446744073709551615\nfollowRedirects: false\n");
  EXPECT_EQ(s.method, "7");
  EXPECT_EQ(s.url, "~");
  EXPECT_EQ(s.vars, (std::map<std::string, std::string>{{"a", "last"}, {"b", "true"}}));
  EXPECT_EQ(s.secret_vars, (std::vector<std::string>{"a", "2"}));
  EXPECT_TRUE(s.headers.empty());
  EXPECT_EQ(s.tls, TlsConfig{});
  EXPECT_FALSE(s.follow_redirects);
  // 4294967295 is the largest u32 and 18446744073709551615 the largest u64. The error cases below
  // show that one more than the u32 limit is rejected.
  EXPECT_EQ(s.max_redirects, 4294967295u);
  EXPECT_EQ(s.timeout_ms, 18446744073709551615ull);
  EXPECT_EQ(yaml_ok<HttpRequestSpec>("method: GET\nurl: u\nmaxRedirects: 0\n").max_redirects, 0u);

  // Each case pairs an input with its full error text. Errors inside a field carry the field's
  // path, such as vars.a or headers[0], and a position. A missing top-level field, or a missing
  // field inside a tagged body or auth, carries neither. An empty value is a unit value and fails
  // for scalar fields. For headers an empty value is accepted, but ~ and null are unit values and
  // are rejected.
  const Case cases[] = {
      {"", "missing field `method`"},
      {"url: u\n", "missing field `method`"},
      {"method: GET\n", "missing field `url`"},
      {"other: 1\n", "missing field `method`"},
      {"~\n", "invalid type: unit value, expected struct HttpRequestSpec"},
      {"''\n", "invalid type: string \"\", expected struct HttpRequestSpec"},
      {"- GET\n", "invalid type: sequence, expected struct HttpRequestSpec"},
      {"method: GET\nmethod: GET\nurl: u\n", "duplicate field `method`"},
      {"method: GET\nurl: u\nvars: {}\nvars: {}\n", "duplicate field `vars`"},
      {"method: GET\nurl: u\nmaxRedirects: 4294967296\n",
       "maxRedirects: invalid value: integer `4294967296`, expected u32 at line 3 column 15"},
      {"method: GET\nurl: u\nmaxRedirects: -1\n",
       "maxRedirects: invalid type: integer `-1`, expected u32 at line 3 column 15"},
      {"method: GET\nurl: u\nmaxRedirects: '3'\n",
       "maxRedirects: invalid type: string \"3\", expected u32 at line 3 column 15"},
      {"method: GET\nurl: u\nmaxRedirects: 1.5\n",
       "maxRedirects: invalid type: floating point `1.5`, expected u32 at line 3 column 15"},
      {"method: GET\nurl: u\nmaxRedirects:\n",
       "maxRedirects: invalid type: unit value, expected u32 at line 3 column 14"},
      {"method: GET\nurl: u\ntimeoutMs:\n", "timeoutMs: invalid type: unit value, expected u64 at line 3 column 11"},
      {"method: GET\nurl: u\ntimeoutMs: -5\n",
       "timeoutMs: invalid type: integer `-5`, expected u64 at line 3 column 12"},
      {"method: GET\nurl: u\nfollowRedirects:\n",
       "followRedirects: invalid type: unit value, expected a boolean at line 3 column 17"},
      {"method: GET\nurl: u\nheaders: ~\n",
       "headers: invalid type: unit value, expected a sequence at line 3 column 10"},
      {"method: GET\nurl: u\nheaders: null\n",
       "headers: invalid type: unit value, expected a sequence at line 3 column 10"},
      {"method: GET\nurl: u\nvars: [a]\n", "vars: invalid type: sequence, expected a map at line 3 column 7"},
      {"method: GET\nurl: u\nvars:\n  a: [1]\n", "vars.a: invalid type: sequence, expected a string at line 4 column 6"},
      {"method: GET\nurl: u\nheaders:\n- value: x\n", "headers[0]: missing field `key` at line 4 column 3"},
      {"method: GET\nurl: u\nbody:\n  kind: raw\n", "missing field `content`"},
      {"method: GET\nurl: u\nauth:\n  type: bearer\n", "missing field `token`"},
      {"method: [GET]\nurl: u\n", "method: invalid type: sequence, expected a string at line 1 column 9"},
  };
  // The input is streamed into the failure message so that a failing case shows which one it was.
  for (const auto& c : cases) EXPECT_EQ(yaml_error<HttpRequestSpec>(c.input), c.expected) << c.input;
}

TEST(HttpRequestSpec, JsonForms) {
  // JSON text errors always carry a position. The array form needs at least the two required
  // elements and at most fourteen. In the fifteen-element case the extra 1 sits at column 75,
  // where the error is reported as trailing characters. Unknown keys, including snake_case and
  // wrongly cased names, are skipped even with values of the wrong type, and "ok" marks input that
  // must parse.
  const Case text_cases[] = {
      {"{}", "missing field `method` at line 1 column 1"},
      {R"({"url":"u"})", "missing field `method` at line 1 column 10"},
      {R"(["GET"])", "invalid length 1, expected struct HttpRequestSpec with 14 elements at line 1 column 6"},
      {"[]", "invalid length 0, expected struct HttpRequestSpec with 14 elements at line 1 column 1"},
      {R"(["GET","u",[],[],{"kind":"none"},true,10,0,{},[],{"type":"none"},{},"","",1])",
       "trailing characters at line 1 column 75"},
      {R"({"method":"GET","url":"u","vars":{},"vars":{}})", "duplicate field `vars` at line 1 column 42"},
      {R"({"method":"GET","url":"u","maxRedirects":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 51"},
      {R"({"method":"GET","url":"u","maxRedirects":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 43"},
      {R"({"method":"GET","url":"u","timeoutMs":null})", "invalid type: null, expected u64 at line 1 column 42"},
      {R"({"method":"GET","url":"u","followRedirects":null})",
       "invalid type: null, expected a boolean at line 1 column 48"},
      {R"({"method":"GET","url":"u","vars":{"a":1}})", "invalid type: integer `1`, expected a string at line 1 column 39"},
      {R"({"method":1,"url":"u"})", "invalid type: integer `1`, expected a string at line 1 column 11"},
      {R"({"method":"GET","url":"u","secret_vars":5,"Vars":7})", "ok"},
  };
  for (const auto& c : text_cases) EXPECT_EQ(json_error<HttpRequestSpec>(c.input), c.expected) << c.input;
  // Reading an already-parsed value gives the same messages without positions. An over-long array,
  // however, is reported as too many elements rather than as trailing text.
  const Case value_cases[] = {
      {"{}", "missing field `method`"},
      {R"(["GET"])", "invalid length 1, expected struct HttpRequestSpec with 14 elements"},
      {R"(["GET","u",[],[],{"kind":"none"},true,10,0,{},[],{"type":"none"},{},"","",1])",
       "invalid length 15, expected fewer elements in array"},
      {R"({"method":"GET","url":"u","maxRedirects":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"method":"GET","url":"u","maxRedirects":null})", "invalid type: null, expected u32"},
      {"true", "invalid type: boolean `true`, expected struct HttpRequestSpec"},
      {"null", "invalid type: null, expected struct HttpRequestSpec"},
  };
  for (const auto& c : value_cases) EXPECT_EQ(value_error<HttpRequestSpec>(c.input), c.expected) << c.input;
  // This is a full fourteen-element array. Headers take [key, value] pairs with enabled defaulting
  // to true, body and auth take [tag, field] arrays, and tls takes an empty object.
  auto s = value_ok<HttpRequestSpec>(
      R"(["POST","u",[["a","b"]],[],["raw","x"],false,3,250,{"k":"v"},["k"],["bearer","t"],{},"pre","post"])");
  EXPECT_EQ(s.headers, (std::vector<KeyValue>{{"a", "b", true}}));
  EXPECT_EQ(std::get<RequestBody::Raw>(s.body.value).content, "x");
  EXPECT_EQ(std::get<Auth::Bearer>(s.auth.value).token, "t");
  EXPECT_EQ(s.timeout_ms, 250u);
  EXPECT_EQ(s.post_script, "post");
}

// Fills fields with values that could read back differently if written bare: a {{path}} template,
// a space in a query value and a multi-line JSON body. The zero-padded "007" and "***" are
// strings, one secret name has no matching var, and a script ends in a newline. A default record
// with empty method and url must round-trip too.
TEST(HttpRequestSpec, RoundTrips) {
  HttpRequestSpec s;
  s.method = "PATCH";
  s.url = "http://127.0.0.1:9/{{path}}?x=1";
  s.headers = {{"Accept", "*/*", true}, {"X-Off", "1", false}};
  s.query = {{"q", "a b", true}};
  s.body = RequestBody{RequestBody::Raw{"{\n  \"a\": 1\n}", "application/json"}};
  s.follow_redirects = false;
  s.max_redirects = 0;
  s.timeout_ms = 0;
  s.vars = {{"path", "p"}, {"secret", "***"}, {"n", "007"}};
  s.secret_vars = {"secret", "missing"};
  s.auth = Auth{Auth::Basic{"u", "p", "", true}};
  s.tls.ca_cert_path = "/tmp/ca.pem";
  s.tls.insecure_skip_verify = true;
  s.pre_script = "ov.log(1)\n";
  s.post_script = "ov.test('a', () => {})";
  expect_round_trip(s);
  expect_round_trip(HttpRequestSpec{});
}

TEST(SentRequest, Forms) {
  // All four fields are required in every form, headers and body included, and nothing is
  // defaulted.
  EXPECT_EQ(codec::to_json(SentRequest{"GET", "u", {}, ""}), R"({"method":"GET","url":"u","headers":[],"body":""})");
  const Case yaml_cases[] = {
      {"", "missing field `method`"},
      {"method: GET\nurl: u\nbody: ''\n", "missing field `headers`"},
      {"method: GET\nurl: u\nheaders:\n", "missing field `body`"},
      {"url: u\nbody: x\nheaders: []\nmethod: A\nmethod: B\n", "duplicate field `method`"},
      {"[a]\n", "invalid type: sequence, expected struct SentRequest"},
  };
  for (const auto& c : yaml_cases) EXPECT_EQ(yaml_error<SentRequest>(c.input), c.expected) << c.input;
  EXPECT_EQ(json_error<SentRequest>(R"(["GET","u",[]])"),
            "invalid length 3, expected struct SentRequest with 4 elements at line 1 column 13");
  EXPECT_EQ(value_error<SentRequest>(R"(["GET","u",[]])"), "invalid length 3, expected struct SentRequest with 4 elements");
  // In the value form an error inside a field has no path or position, so a map given for headers
  // reads only as "expected a sequence".
  EXPECT_EQ(value_error<SentRequest>(R"({"method":"GET","url":"u","headers":{},"body":""})"),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(value_ok<SentRequest>(R"(["GET","u",[],"b"])"), (SentRequest{"GET", "u", {}, "b"}));
  // A body holding a non-ASCII dash must read back unchanged.
  expect_round_trip(SentRequest{"PUT", "http://127.0.0.1/x", {{"host", "127.0.0.1", true}}, "[binary body — 3 bytes]"});
}

TEST(RedirectHopAndTestResult, Forms) {
  // RedirectHop needs all three fields. Status is a u16, so 65535 passes and 65536 fails. A
  // location of ~ is accepted for the string field rather than failing as a unit value.
  const Case hop_cases[] = {
      {"url: a\nstatus: 301\n", "missing field `location`"},
      {"status: 301\n", "missing field `url`"},
      {"url: a\nlocation: b\n", "missing field `status`"},
      {"", "missing field `url`"},
      {"url: a\nstatus: 65536\nlocation: b\n", "status: invalid value: integer `65536`, expected u16 at line 2 column 9"},
      {"url: a\nstatus: 65535\nlocation: b\n", "ok"},
      {"url: a\nstatus: 301\nlocation: ~\n", "ok"},
      {"url: a\nurl: a\nstatus: 301\nlocation: b\n", "duplicate field `url`"},
  };
  for (const auto& c : hop_cases) EXPECT_EQ(yaml_error<RedirectHop>(c.input), c.expected) << c.input;
  // The array form needs exactly three elements, with nothing defaulted.
  EXPECT_EQ(value_error<RedirectHop>(R"(["a",301])"), "invalid length 2, expected struct RedirectHop with 3 elements");
  EXPECT_EQ(value_error<RedirectHop>(R"(["a",301,"b",1])"), "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(value_ok<RedirectHop>(R"(["a",301,"b"])"), (RedirectHop{"a", 301, "b"}));

  // TestResult needs name and passed. passed must be a real boolean, so 1 fails, and error is an
  // optional string.
  const Case test_cases[] = {
      {"passed: true\n", "missing field `name`"},
      {"", "missing field `name`"},
      {"name: a\n", "missing field `passed`"},
      {"name: a\npassed: 1\n", "passed: invalid type: integer `1`, expected a boolean at line 2 column 9"},
      {"name: a\npassed: true\nerror: [x]\n", "error: invalid type: sequence, expected a string at line 3 column 8"},
  };
  for (const auto& c : test_cases) EXPECT_EQ(yaml_error<TestResult>(c.input), c.expected) << c.input;
  // An absent or null error means no error, while '' is an empty message and is kept apart from
  // none.
  EXPECT_EQ(yaml_ok<TestResult>("name: a\npassed: true\n"), (TestResult{"a", true, std::nullopt}));
  EXPECT_EQ(yaml_ok<TestResult>("name: a\npassed: true\nerror: null\n"), (TestResult{"a", true, std::nullopt}));
  EXPECT_EQ(yaml_ok<TestResult>("name: a\npassed: false\nerror: ''\n"), (TestResult{"a", false, ""}));
  EXPECT_EQ(json_ok<TestResult>(R"({"name":"a","passed":false,"error":null})"), (TestResult{"a", false, std::nullopt}));
  EXPECT_EQ(json_ok<TestResult>(R"(["a",false,null])"), (TestResult{"a", false, std::nullopt}));
  EXPECT_EQ(value_error<TestResult>(R"(["a",false])"), "invalid length 2, expected struct TestResult with 3 elements");
  EXPECT_EQ(json_error<TestResult>(R"({"name":"a","passed":true,"error":1})"),
            "invalid type: integer `1`, expected a string at line 1 column 35");
  // `error` is written always, null when there is none.
  EXPECT_EQ(codec::to_json(TestResult{"a", true, std::nullopt}), R"({"name":"a","passed":true,"error":null})");
  // Unlike the optional response fields below, an unset error is still written, as null.
  EXPECT_EQ(codec::to_yaml(TestResult{"a", true, std::nullopt}), "name: a\npassed: true\nerror: null\n");
  EXPECT_EQ(codec::to_json(RedirectHop{"a", 301, "b"}), R"({"url":"a","status":301,"location":"b"})");
  // These names and messages would read as null, as ~ or across lines if written bare, so each
  // must come back unchanged.
  for (const auto& t : {TestResult{"a", true, std::nullopt}, TestResult{"null", false, "null"},
                        TestResult{"~", false, ""}, TestResult{"x\ny", false, "Error: 1\n  at f"}}) {
    expect_round_trip(t);
  }
  expect_round_trip(RedirectHop{"http://127.0.0.1/a", 307, "http://127.0.0.1/b#f"});
}

TEST(HttpResponseData, RequiredKeysOnly) {
  // The eleven keys alone are enough: redirects becomes empty and the four optional fields stay
  // unset.
  auto r = yaml_ok<HttpResponseData>(response_yaml());
  EXPECT_TRUE(r.redirects.empty());
  EXPECT_FALSE(r.body_base64 || r.content_type || r.script_error || r.sent_request);
  EXPECT_EQ(r, json_ok<HttpResponseData>(kResponseJson));
  // bodyBase64, contentType and scriptError are written as null when unset. redirects is left out
  // when empty and sentRequest when unset.
  EXPECT_EQ(codec::to_json(r),
            R"({"status":200,"statusText":"OK","headers":[],"body":"hi","bodyBase64":null,"contentType":null,)"
            R"("sizeBytes":2,"timingMs":5,"finalUrl":"http://127.0.0.1/","httpVersion":"HTTP/1.1","logs":[],)"
            R"("tests":[],"envChanges":{},"scriptError":null})");
  EXPECT_EQ(codec::to_yaml(r),
            "status: 200\nstatusText: OK\nheaders: []\nbody: hi\nbodyBase64: null\ncontentType: null\nsizeBytes: 2\n"
            "timingMs: 5\nfinalUrl: http://127.0.0.1/\nhttpVersion: HTTP/1.1\nlogs: []\ntests: []\nenvChanges: {}\n"
            "scriptError: null\n");
}

TEST(HttpResponseData, YamlValues) {
  // No value at all, or any of these spellings of null, leaves an optional field unset. The quoted
  // '' and 'null' below are texts.
  for (std::string_view v : {"", " ~", " null", " Null", " NULL"}) {
    auto r = yaml_ok<HttpResponseData>(response_yaml("bodyBase64:" + std::string(v) + "\n"));
    EXPECT_FALSE(r.body_base64.has_value()) << v;
  }
  EXPECT_EQ(yaml_ok<HttpResponseData>(response_yaml("bodyBase64: ''\n")).body_base64, std::optional<std::string>(""));
  EXPECT_EQ(yaml_ok<HttpResponseData>(response_yaml("scriptError: 'null'\n")).script_error,
            std::optional<std::string>("null"));
  // Keys written as numbers are texts: they never select a field by position.
  EXPECT_EQ(yaml_ok<HttpResponseData>(response_yaml("0: 1\n15: x\ntrue: y\n")), yaml_ok<HttpResponseData>(response_yaml()));
  // For the required string body, an empty value gives "" and ~ gives the text "~", unlike the
  // optional fields above.
  EXPECT_EQ(yaml_ok<HttpResponseData>(response_with("body", "body:")).body, "");
  EXPECT_EQ(yaml_ok<HttpResponseData>(response_with("body", "body: ~")).body, "~");
  // Status is read as any u16, not checked against a range of HTTP codes, so 999 and 65535 are
  // kept as given.
  EXPECT_EQ(yaml_ok<HttpResponseData>(response_with("status", "status: 999")).status, 999);
  EXPECT_EQ(yaml_ok<HttpResponseData>(response_with("status", "status: 65535")).status, 65535);
  EXPECT_EQ(yaml_ok<HttpResponseData>(response_with("sizeBytes", "sizeBytes: 18446744073709551615")).size_bytes,
            18446744073709551615ull);
  // An empty value gives an empty list or map for redirects, envChanges and headers, and leaves
  // sentRequest unset. Inside envChanges a repeated name keeps its later value.
  EXPECT_TRUE(yaml_ok<HttpResponseData>(response_yaml("redirects:\n")).redirects.empty());
  EXPECT_TRUE(yaml_ok<HttpResponseData>(response_with("envChanges", "envChanges:")).env_changes.empty());
  EXPECT_TRUE(yaml_ok<HttpResponseData>(response_with("headers", "headers:")).headers.empty());
  EXPECT_EQ(yaml_ok<HttpResponseData>(response_with("envChanges", "envChanges: {a: 1, a: 2}")).env_changes,
            (std::map<std::string, std::string>{{"a", "2"}}));
  EXPECT_FALSE(yaml_ok<HttpResponseData>(response_yaml("sentRequest:\n")).sent_request.has_value());
  EXPECT_FALSE(yaml_ok<HttpResponseData>(response_yaml("sentRequest: null\n")).sent_request.has_value());
  // Unknown keys with nested values, a wrongly cased StatusText and a snake_case status_text are
  // all ignored, so body stays "hi" while the optional keys are read.
  auto r = yaml_ok<HttpResponseData>(
      response_yaml("cookies: {a: [1, {b: c}]}\nStatusText: x\nstatus_text: y\nbodyBase64: AAE=\n"
                    "redirects:\n- {url: a, status: 301, location: b}\n"
                    "sentRequest: {method: GET, url: u, headers: [], body: ''}\n"));
  EXPECT_EQ(r.body_base64, std::optional<std::string>("AAE="));
  EXPECT_EQ(r.body, "hi");
  EXPECT_EQ(r.redirects, (std::vector<RedirectHop>{{"a", 301, "b"}}));
  EXPECT_EQ(r.sent_request, (SentRequest{"GET", "u", {}, ""}));

  const Case cases[] = {
      {"", "missing field `status`"},
      {"{}\n", "missing field `status`"},
      {"[1]\n", "invalid type: sequence, expected struct HttpResponseData"},
      {response_with("status", "status: 65536"), "status: invalid value: integer `65536`, expected u16 at line 1 column 9"},
      {response_with("status", "status: -1"), "status: invalid type: integer `-1`, expected u16 at line 1 column 9"},
      {response_with("status", "status: 1.5"), "status: invalid type: floating point `1.5`, expected u16 at line 1 column 9"},
      {response_with("status", "status: '200'"), "status: invalid type: string \"200\", expected u16 at line 1 column 9"},
      {response_with("sizeBytes", "sizeBytes: -1"),
       "sizeBytes: invalid type: integer `-1`, expected u64 at line 5 column 12"},
      {response_yaml("redirects: ~\n"), "redirects: invalid type: unit value, expected a sequence at line 12 column 12"},
      {response_with("envChanges", "envChanges: ~"),
       "envChanges: invalid type: unit value, expected a map at line 11 column 13"},
      {response_with("headers", ""), "missing field `headers`"},
      {response_with("statusText", "").substr(0, response_with("statusText", "").find("body:")) +
           "sizeBytes: 1\ntimingMs: 1\nfinalUrl: u\nhttpVersion: v\nlogs: []\ntests: []\nenvChanges: {}\n",
       "missing field `statusText`"},
      {response_yaml("statusText: again\n"), "duplicate field `statusText`"},
      {response_yaml("bodyBase64: ~\nbodyBase64: x\n"), "duplicate field `bodyBase64`"},
      {response_with("statusText", "status_text: OK"), "missing field `statusText`"},
      {response_yaml("sentRequest: {}\n"), "sentRequest: missing field `method` at line 12 column 14"},
      {response_yaml("sentRequest: x\n"),
       "sentRequest: invalid type: string \"x\", expected struct SentRequest at line 12 column 14"},
      {response_yaml("sentRequest: ''\n"),
       "sentRequest: invalid type: string \"\", expected struct SentRequest at line 12 column 14"},
      {response_yaml("redirects:\n- url: a\n  status: 301\n"),
       "redirects[0]: missing field `location` at line 13 column 3"},
      {response_yaml("redirects:\n-\n"), "redirects[0]: missing field `url` at line 13 column 2"},
      {response_with("tests", "tests:\n- passed: true"), "tests[0]: missing field `name` at line 11 column 3"},
      {response_with("logs", "logs: [a, [b]]"), "logs[1]: invalid type: sequence, expected a string at line 9 column 11"},
      {response_yaml("? [a]\n: b\n"), "invalid type: sequence, expected field identifier at line 12 column 3"},
      {response_yaml("bodyBase64: {a: b}\n"), "bodyBase64: invalid type: map, expected a string at line 12 column 13"},
  };
  for (const auto& c : cases) EXPECT_EQ(yaml_error<HttpResponseData>(c.input), c.expected) << c.input;
}

TEST(HttpResponseData, JsonForms) {
  // In the array form positions follow the written order, with redirects tenth. All of the first
  // fifteen are required, and sentRequest is an optional sixteenth that may also be null.
  auto base = json_ok<HttpResponseData>(kResponseJson);
  const std::string fifteen =
      R"([200,"OK",[],"hi",null,null,2,5,"http://127.0.0.1/",[],"HTTP/1.1",[],[],{},null)";
  EXPECT_EQ(json_ok<HttpResponseData>(fifteen + "]"), base);
  EXPECT_EQ(value_ok<HttpResponseData>(fifteen + "]"), base);
  auto sixteen = value_ok<HttpResponseData>(fifteen + R"(,["GET","u",[],""]])");
  EXPECT_EQ(sixteen.sent_request, (SentRequest{"GET", "u", {}, ""}));
  EXPECT_EQ(value_ok<HttpResponseData>(fifteen + ",null]"), base);
  // Text errors give a position on the offending token. A bad status value fails there even though
  // every other required key is missing.
  const Case text_cases[] = {
      {"{}", "missing field `status` at line 1 column 1"},
      {R"({"status":1,"headers":[],"body":""})", "missing field `statusText` at line 1 column 34"},
      {R"([200,"OK",[],"hi",null,null,2,5,"u"])",
       "invalid length 10, expected struct HttpResponseData with 16 elements at line 1 column 35"},
      {R"([200,"OK",[],"hi",null,null,2,5,"u",[],"HTTP/1.1",[],[],{}])",
       "invalid length 14, expected struct HttpResponseData with 16 elements at line 1 column 58"},
      {R"({"status":200,"status":200})", "duplicate field `status` at line 1 column 22"},
      {R"({"status":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 15"},
      {R"({"status":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 12"},
      {R"({"status":1,"redirects":null})", "invalid type: null, expected a sequence at line 1 column 28"},
      {R"({"status":1,"envChanges":null})", "invalid type: null, expected a map at line 1 column 29"},
      {R"({"status":1,"envChanges":{"a":1}})", "invalid type: integer `1`, expected a string at line 1 column 31"},
      {R"({"status":1,"logs":[1]})", "invalid type: integer `1`, expected a string at line 1 column 21"},
      {R"({"status":1,"redirects":[{"url":"a","status":301}]})", "missing field `location` at line 1 column 48"},
      {R"({"status":1,"sentRequest":["GET","u",[]]})",
       "invalid length 3, expected struct SentRequest with 4 elements at line 1 column 39"},
      {R"("x")", "invalid type: string \"x\", expected struct HttpResponseData at line 1 column 3"},
  };
  for (const auto& c : text_cases) EXPECT_EQ(json_error<HttpResponseData>(c.input), c.expected) << c.input;
  // Seventeen elements, one past the optional sentRequest, fail as too many. A wrong value inside
  // sentRequest gives that record's own message without a path.
  const Case value_cases[] = {
      {"{}", "missing field `status`"},
      {R"([200,"OK",[],"hi",null,null,2,5,"u"])", "invalid length 10, expected struct HttpResponseData with 16 elements"},
      {fifteen + R"(,null,1])", "invalid length 17, expected fewer elements in array"},
      {R"({"status":1,"sentRequest":"x"})", "invalid type: string \"x\", expected struct SentRequest"},
      {"5", "invalid type: integer `5`, expected struct HttpResponseData"},
  };
  for (const auto& c : value_cases) EXPECT_EQ(value_error<HttpResponseData>(c.input), c.expected) << c.input;
  // A name given twice in envChanges keeps the later value.
  EXPECT_EQ(json_ok<HttpResponseData>(std::string(kResponseJson).replace(std::string(kResponseJson).find(R"("envChanges":{})"),
                                                                         15, R"("envChanges":{"a":"1","a":"2"})"))
                .env_changes,
            (std::map<std::string, std::string>{{"a", "2"}}));
  // A non-empty body and a base64 body may stand together.
  auto both = json_ok<HttpResponseData>(std::string(kResponseJson).insert(1, R"("bodyBase64":"AA==",)"));
  // Inserting at index 1 puts bodyBase64 right after the opening brace and leaves the rest of the
  // object intact. The replace above works the same way, swapping the 15 characters of
  // "envChanges":{} for the object with a repeated name.
  EXPECT_EQ(both.body, "hi");
  EXPECT_EQ(both.body_base64, std::optional<std::string>("AA=="));
}

TEST(HttpResponseData, OptionalInHistoryLinesAndArguments) {
  // A history line's response and a response's sent request: null is absent.
  auto none = codec::from_json<std::optional<HttpResponseData>>(" null");
  // An optional record reads null as a successful parse holding no record, and leading whitespace
  // before null is accepted.
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  auto some = codec::from_json<std::optional<HttpResponseData>>(kResponseJson);
  ASSERT_TRUE(some.has_value());
  EXPECT_EQ(some->value().status, 200);
  // Text that is not valid JSON, such as "nul", fails the parse itself instead of giving an empty
  // optional.
  EXPECT_FALSE(codec::from_json<std::optional<SentRequest>>("nul").has_value());
  auto sent = codec::from_json_value<std::optional<SentRequest>>(nlohmann::json(nullptr));
  ASSERT_TRUE(sent.has_value());
  EXPECT_FALSE(sent->has_value());
  // A non-null value of the wrong type fails with the record's own message rather than giving an
  // empty optional.
  auto bad = codec::from_json_value<std::optional<SentRequest>>(nlohmann::json(5));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "invalid type: integer `5`, expected struct SentRequest");
}

TEST(HttpResponseData, WritesAndReadsBack) {
  auto r = full_response();
  // With every field set, every key appears: redirects between finalUrl and httpVersion, and
  // sentRequest last. envChanges is sorted by name, with the empty name first.
  EXPECT_EQ(codec::to_json(r),
            R"({"status":302,"statusText":"Found","headers":[{"key":"content-type","value":"text/plain","enabled":true},)"
            R"({"key":"x-empty","value":"","enabled":true}],"body":"line one\nline two\n","bodyBase64":"AAE=",)"
            R"("contentType":"text/plain","sizeBytes":18446744073709551615,"timingMs":0,)"
            R"("finalUrl":"http://127.0.0.1:8080/b?q=1","redirects":[{"url":"http://127.0.0.1:8080/a","status":302,)"
            R"("location":"http://127.0.0.1:8080/b?q=1"}],"httpVersion":"HTTP/2.0","logs":["warn: 1","","null"],)"
            R"("tests":[{"name":"ok","passed":true,"error":null},{"name":"bad","passed":false,"error":"expected 1"},)"
            R"({"name":"empty","passed":false,"error":""}],"envChanges":{"":"~","n":"1","token":"abc"},)"
            R"("scriptError":"ReferenceError: x","sentRequest":{"method":"POST","url":"http://127.0.0.1:8080/a",)"
            R"("headers":[{"key":"host","value":"127.0.0.1:8080","enabled":true}],"body":"{}"}})");
  expect_round_trip(r);
  // The bare record, with no optional field set, must round-trip as well.
  HttpResponseData bare = json_ok<HttpResponseData>(kResponseJson);
  expect_round_trip(bare);
  // A body that is not valid UTF-8 is written with U+FFFD, never as broken text.
  bare.body = "a\xff" "b";
  // The literals are split after each \x escape because a hex escape would otherwise take the
  // following b as one more hex digit.
  EXPECT_NE(codec::to_json(bare).find("\"body\":\"a\xEF\xBF\xBD" "b\""), std::string::npos);
  EXPECT_NE(codec::to_yaml(bare).find("body: a\xEF\xBF\xBD" "b\n"), std::string::npos);
}

}  // namespace
}  // namespace orvanel::workspace
