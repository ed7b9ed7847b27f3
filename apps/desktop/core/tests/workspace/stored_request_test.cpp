/*
 * Checks StoredRequest, the record a request file is read into and written from, through the codec
 * and through the read and write helpers. The tests cover the defaults filled in when only id,
 * name and method are given, the exact written YAML and JSON, and the errors a file can raise.
 * They also cover when optional settings are left out of the output, what a save keeps and drops,
 * and the positional array form read from parsed JSON values. The rest checks how field keys map
 * to StoredRequestField, and the RequestMeta and RequestSecrets views that read only part of a
 * file.
 */
#include <gtest/gtest.h>

#include "records_support.hpp"
#include "workspace/records.hpp"

namespace orvanel::workspace {
namespace {
using namespace testing;

// Sets only the three keys a file must have; everything else keeps its default, with protocol
// being http.
StoredRequest minimal() {
  StoredRequest r;
  r.id = "r1";
  r.name = "Get user";
  r.method = "GET";
  return r;
}

// The exact YAML written for minimal(). Every non-optional field is written in record order, even
// when empty, and the unset followRedirects, maxRedirects, timeoutMs, grpc and mcp are left out.
const char* const kMinimalYaml =
    "id: r1\nname: Get user\nprotocol: http\nmethod: GET\nurl: ''\nheaders: []\nquery: []\n"
    "body:\n  kind: none\nvariables: []\nauth:\n  type: inherit\n"
    "tls:\n  caCertPath: ''\n  clientCertPath: ''\n  clientKeyPath: ''\n  clientCertPassword: ''\n"
    "  insecureSkipVerify: false\npreScript: ''\npostScript: ''\n";

// The same record as single-line JSON from write_loaded_request_json, with the same keys in the
// same order.
const char* const kMinimalJson =
    R"({"id":"r1","name":"Get user","protocol":"http","method":"GET","url":"","headers":[],"query":[],)"
    R"("body":{"kind":"none"},"variables":[],"auth":{"type":"inherit"},)"
    R"("tls":{"caCertPath":"","clientCertPath":"","clientKeyPath":"","clientCertPassword":"",)"
    R"("insecureSkipVerify":false},"preScript":"","postScript":""})";

TEST(StoredRequest, DefaultsAndTheWrittenForm) {
  // Omitted keys take their defaults, so this equals minimal() and writes back to the full
  // constant form; reading that form gives the same record again.
  auto r = yaml_ok<StoredRequest>("id: r1\nname: Get user\nmethod: GET\n");
  EXPECT_EQ(r, minimal());
  EXPECT_EQ(write_stored_request_yaml(r), kMinimalYaml);
  EXPECT_EQ(write_loaded_request_json(r), kMinimalJson);
  EXPECT_EQ(yaml_ok<StoredRequest>(kMinimalYaml), r);
  // Required keys written with nothing after them are present (empty texts).
  r = yaml_ok<StoredRequest>("id:\nname:\nmethod:\n");
  EXPECT_EQ(r.id, "");
  EXPECT_EQ(r.method, "");
  // Texts take any scalar as written.
  r = yaml_ok<StoredRequest>("id: 1\nname: 2024\nmethod: GET\nurl: null\nprotocol: ftp\n");
  EXPECT_EQ(r.name, "2024");
  EXPECT_EQ(r.url, "null");
  EXPECT_EQ(r.protocol, "ftp");
  // An unknown protocol is kept and written back as it was read.
  EXPECT_NE(write_stored_request_yaml(r).find("protocol: ftp\n"), std::string::npos);
}

TEST(StoredRequest, FileErrors) {
  // An empty or comment-only file reads as an empty mapping, so the first required key, id, is
  // missing. Keys are case sensitive, so Id does not count. maxRedirects is a u32: 4294967295
  // passes and one more fails. A quoted '5000' and the word yes are text, not a number or a
  // boolean. Errors carry a dotted or indexed path such as headers[0] to the failing value, except
  // inside a body variant.
  const Case cases[] = {
      {"", "missing field `id`"},
      {"# nothing here\n", "missing field `id`"},
      {"~\n", "invalid type: unit value, expected struct StoredRequest"},
      {"- a\n", "invalid type: sequence, expected struct StoredRequest"},
      {"'x'\n", "invalid type: string \"x\", expected struct StoredRequest"},
      {"name: a\nmethod: GET\n", "missing field `id`"},
      {"id: a\n", "missing field `name`"},
      {"id: a\nname: b\n", "missing field `method`"},
      {"Id: a\nname: b\nmethod: GET\n", "missing field `id`"},
      {"id: a\nname: b\nmethod: GET\nid: c\n", "duplicate field `id`"},
      {"id: a\nname: b\nmethod: GET\n---\nid: a\nname: b\nmethod: GET\n",
       "deserializing from YAML containing more than one document is not supported"},
      {"id: a\nname: b\nmethod: GET\nmaxRedirects: 4294967295\n", "ok"},
      {"id: a\nname: b\nmethod: GET\nmaxRedirects: 4294967296\n",
       "maxRedirects: invalid value: integer `4294967296`, expected u32 at line 4 column 15"},
      {"id: a\nname: b\nmethod: GET\nmaxRedirects: -1\n",
       "maxRedirects: invalid type: integer `-1`, expected u32 at line 4 column 15"},
      {"id: a\nname: b\nmethod: GET\ntimeoutMs: -1\n",
       "timeoutMs: invalid type: integer `-1`, expected u64 at line 4 column 12"},
      {"id: a\nname: b\nmethod: GET\ntimeoutMs: '5000'\n",
       "timeoutMs: invalid type: string \"5000\", expected u64 at line 4 column 12"},
      {"id: a\nname: b\nmethod: GET\nfollowRedirects: yes\n",
       "followRedirects: invalid type: string \"yes\", expected a boolean at line 4 column 18"},
      {"id: a\nname: b\nmethod: GET\ntls: ~\n",
       "tls: invalid type: unit value, expected struct TlsConfig at line 4 column 6"},
      {"id: a\nname: b\nmethod: GET\nauth:\n",
       "auth: invalid type: unit value, expected internally tagged enum Auth at line 4 column 6"},
      {"id: a\nname: b\nmethod: GET\nheaders: ~\n",
       "headers: invalid type: unit value, expected a sequence at line 4 column 10"},
      {"id: a\nname: b\nmethod: GET\nheaders:\n-\n", "headers[0]: missing field `key` at line 5 column 2"},
      {"id: a\nname: b\nmethod: GET\nvariables:\n- key: k\n  enabled: true\n  enabled: false\n",
       "variables[0]: duplicate field `enabled` at line 5 column 3"},
      {"id: a\nname: b\nmethod: GET\ngrpc: 5\n",
       "grpc: invalid type: integer `5`, expected struct GrpcConfig at line 4 column 7"},
      {"id: a\nname: b\nmethod: GET\nmcp: [a]\n",
       "mcp: invalid type: sequence, expected struct McpConfig at line 4 column 6"},
      {"id: a\nname: b\nmethod: GET\ngrpc:\n  protoFiles: ~\n",
       "grpc.protoFiles: invalid type: unit value, expected a sequence at line 5 column 15"},
      {"id: a\nname: b\nmethod: GET\ngrpc:\n  target: x\n  target: y\n",
       "grpc: duplicate field `target` at line 5 column 3"},
      {"id: a\nname: b\nmethod: GET\nbody:\n  kind: multipart\n  fields:\n  - kind: text\n    key: a\n    value: 5\n",
       "invalid type: integer `5`, expected a string"},
      {"id: a\nname: b\nmethod: GET\nbody: {kind: Raw}\n",
       "body.kind: unknown variant `Raw`, expected one of `none`, `raw`, `formUrlencoded`, `multipart`, `file`, "
       "`graphQl`, `graphql` at line 4 column 14"},
  };
  for (const auto& c : cases) EXPECT_EQ(yaml_error<StoredRequest>(c.input), c.expected) << c.input;
}

TEST(StoredRequest, OverridesAndSettingsAreLeftOutOnlyWhenUnset) {
  const std::string head = "id: r1\nname: Get user\nmethod: GET\n";
  // Blank and null words read as unset and are not written back.
  for (const char* v : {"", " ~", " null", " Null", " NULL"}) {
    // Each optional key is given the same blank or null word in one file.
    std::string text = head + "followRedirects:" + v + "\nmaxRedirects:" + v + "\ntimeoutMs:" + v + "\ngrpc:" + v +
                       "\nmcp:" + v + "\n";
    auto r = yaml_ok<StoredRequest>(text);
    EXPECT_EQ(r, minimal()) << text;
    EXPECT_EQ(write_stored_request_yaml(r), kMinimalYaml);
  }
  // False and 0 are decisions and are written.
  auto r = yaml_ok<StoredRequest>(head + "followRedirects: false\nmaxRedirects: 0\ntimeoutMs: 0\n");
  EXPECT_EQ(r.follow_redirects, std::optional<bool>(false));
  EXPECT_EQ(r.max_redirects, std::optional<uint32_t>(0));
  EXPECT_EQ(r.timeout_ms, std::optional<uint64_t>(0));
  std::string yaml = write_stored_request_yaml(r);
  // Set settings sit between variables and auth in the written order.
  EXPECT_NE(yaml.find("variables: []\nfollowRedirects: false\nmaxRedirects: 0\ntimeoutMs: 0\nauth:\n"),
            std::string::npos)
      << yaml;
  // An empty mapping is present, and written back in full.
  r = yaml_ok<StoredRequest>(head + "grpc: {}\nmcp: {}\n");
  // Guards the dereferences below.
  ASSERT_TRUE(r.grpc && r.mcp);
  EXPECT_EQ(*r.grpc, GrpcConfig{});
  EXPECT_EQ(*r.mcp, McpConfig{});
  yaml = write_stored_request_yaml(r);
  EXPECT_NE(yaml.find("postScript: ''\n"
                      "grpc:\n  target: ''\n  source: ''\n  protoFiles: []\n  service: ''\n  method: ''\n"
                      "  message: ''\n  metadata: []\n  tls:\n    caCertPath: ''\n    clientCertPath: ''\n"
                      "    clientKeyPath: ''\n    clientCertPassword: ''\n    insecureSkipVerify: false\n"
                      "mcp:\n  transport: ''\n  command: ''\n  args: []\n  env: []\n  tool: ''\n  arguments: ''\n"),
            std::string::npos)
      << yaml;
  // A blank tagged with something other than the null tag is present.
  r = yaml_ok<StoredRequest>(head + "grpc: !!map\n");
  EXPECT_TRUE(r.grpc.has_value());
  // Unset settings are also left out of the JSON, and a set timeoutMs appears at the same place as
  // in the YAML.
  EXPECT_EQ(write_loaded_request_json(minimal()), kMinimalJson);
  r.timeout_ms = 1500;
  EXPECT_NE(write_loaded_request_json(r).find(R"("variables":[],"timeoutMs":1500,"auth":)"), std::string::npos);
}

TEST(StoredRequest, UnknownKeysAreDroppedAndEverythingElseSurvivesASave) {
  // extra, Name and the integer key 5 match no field and are dropped, which leaves a record equal
  // to the four leading fields id, name, protocol and method with everything else at its defaults.
  auto r = yaml_ok<StoredRequest>("id: r1\nname: n\nmethod: GET\nextra: {a: [1, 2]}\nName: x\n5: y\n");
  EXPECT_EQ(r, (StoredRequest{"r1", "n", "http", "GET"}));
  EXPECT_EQ(write_stored_request_yaml(r).find("extra"), std::string::npos);

  // Every field is set here, including the largest u32 and u64 values, so a loss in any written
  // form shows up in the round trip.
  StoredRequest full = minimal();
  full.protocol = "grpc";
  full.url = "https://{{host}}/users/{{id}}?a=1";
  full.headers = {{"Accept", "application/json", true}, {"X-Off", "", false}, {"007", "true", true}};
  full.query = {{"q", "a: b", true}};
  full.body.value = RequestBody::Raw{"{\n  \"a\": 1\n}\n", "application/json"};
  full.variables = {{"id", "42", true, false, false, ""}, {"tok", "", true, true, false, "ref-1"}};
  full.follow_redirects = true;
  full.max_redirects = 4294967295u;
  full.timeout_ms = 18446744073709551615ull;
  full.auth.value = Auth::Bearer{"", "ref-2", true};
  full.tls.ca_cert_path = "C:\\certs\\ca.pem";
  full.tls.client_key_pem_ref = "ref-3";
  full.pre_script = "ov.env.set('a', 1)\nconsole.log('x')  \n";
  full.post_script = "";
  full.grpc = GrpcConfig{"localhost:50051", "proto", {"a.proto", "b/c.proto"}, "pkg.Svc", "Call",
                         "{\n  \"id\": 1\n}", {{"k", "v", true}}, TlsConfig{}};
  full.mcp = McpConfig{"sse", "npx", {"-y", "server", "--flag"}, {{"PATH", "/bin", true}}, "echo", "not json"};
  expect_round_trip(full);
  // Strings that would read back as another type are quoted, and multi-line text is written as a
  // literal block.
  StoredRequest typed = minimal();
  typed.name = "true";
  typed.url = "42";
  typed.pre_script = "null";
  typed.post_script = "two\nlines\n";
  std::string yaml = write_stored_request_yaml(typed);
  for (const char* line : {"\nname: 'true'\n", "\nurl: '42'\n", "\npreScript: 'null'\n", "\npostScript: |\n  two\n  lines\n"})
    EXPECT_NE(yaml.find(line), std::string::npos) << line << " in\n" << yaml;
  // These texts look like YAML syntax or other scalars: booleans, numbers, leading zeros, empty
  // text, null words, a list item, a mapping, a comment, a leading space and a tab. Each one is
  // also used twice on two lines for url.
  for (const char* text : {"true", "42", "007", "", "~", "null", "- a", "a: b", "#x", " lead", "tab\there"}) {
    StoredRequest r2 = minimal();
    r2.name = text;
    r2.pre_script = text;
    r2.url = std::string(text) + "\n" + text;
    expect_round_trip(r2);
  }
}

TEST(StoredRequest, InvalidUtf8IsWrittenLossily) {
  StoredRequest r = minimal();
  // Each of the two invalid bytes is replaced by U+FFFD, encoded as EF BF BD, so the JSON stays
  // valid. The YAML carries the same replacement, and reading it back gives the replaced text.
  r.url = "http://h/\xff\xfe";
  std::string json = write_loaded_request_json(r);
  EXPECT_NE(json.find("\"url\":\"http://h/\xEF\xBF\xBD\xEF\xBF\xBD\""), std::string::npos) << json;
  EXPECT_TRUE(nlohmann::json::accept(json));
  std::string yaml = write_stored_request_yaml(r);
  auto back = parse_stored_request_yaml(yaml);
  ASSERT_TRUE(back.has_value()) << yaml;
  EXPECT_EQ(back->url, "http://h/\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(StoredRequest, CommandArguments) {
  // Parsed JSON values can be either an object with the required keys or an array that gives the
  // fields by position.
  EXPECT_EQ(value_ok<StoredRequest>(R"({"id":"r1","name":"Get user","method":"GET"})"), minimal());
  EXPECT_EQ(value_ok<StoredRequest>(R"(["r1","Get user","http","GET"])"), minimal());
  // Here null for an optional setting means unset. Unknown keys such as Url and extra are dropped
  // without their values being type-checked, so url stays empty.
  auto r = value_ok<StoredRequest>(
      R"({"id":"r1","name":"n","method":"GET","protocol":"ftp","timeoutMs":null,"grpc":null,"mcp":null,)"
      R"("Url":5,"extra":{"x":[1,{"y":null}]}})");
  EXPECT_EQ(r.protocol, "ftp");
  EXPECT_FALSE(r.timeout_ms || r.grpc || r.mcp);
  EXPECT_EQ(r.url, "");
  // The array fills the 18 fields in record order: id, name, protocol, method, url, headers,
  // query, body, variables, followRedirects, maxRedirects, timeoutMs, auth, tls, preScript,
  // postScript, grpc and mcp. Nested records take arrays too, and the header given as [h, v] gets
  // enabled true by default.
  r = value_ok<StoredRequest>(
      R"(["r1","n","grpc","POST","u",[["h","v"]],[{"key":"q"}],["raw","x"],[["v"]],null,3,null,)"
      R"(["bearer","t"],["ca"],"pre","post",["t","reflection",["a.proto"]],["stdio","cmd",["-x"]]])");
  EXPECT_EQ(r.headers, (std::vector<KeyValue>{{"h", "v", true}}));
  EXPECT_EQ(r.query, (std::vector<KeyValue>{{"q", "", true}}));
  EXPECT_EQ(std::get<RequestBody::Raw>(r.body.value).content, "x");
  EXPECT_EQ(r.variables.at(0).key, "v");
  EXPECT_FALSE(r.follow_redirects.has_value());
  EXPECT_EQ(r.max_redirects, std::optional<uint32_t>(3));
  EXPECT_EQ(std::get<Auth::Bearer>(r.auth.value).token, "t");
  EXPECT_EQ(r.tls.ca_cert_path, "ca");
  ASSERT_TRUE(r.grpc && r.mcp);
  EXPECT_EQ(r.grpc->proto_files, std::vector<std::string>{"a.proto"});
  EXPECT_EQ(r.mcp->args, std::vector<std::string>{"-x"});

  EXPECT_EQ(json_ok<StoredRequest>(R"(["r1","Get user","http","GET"])"), minimal());
  // JSON text also reports the position where the short array ends.
  EXPECT_EQ(json_error<StoredRequest>(R"(["r1","Get user"])"),
            "invalid length 3, expected struct StoredRequest with 18 elements at line 1 column 16");
  // Arrays shorter than the four required fields fail, and so does one with a 19th element.
  // Numbers must be whole and in range. Null is rejected where a plain string, a sequence or a
  // TlsConfig is expected.
  const Case cases[] = {
      {R"({"id":"a","name":"b"})", "missing field `method`"},
      {R"({"method":"GET"})", "missing field `id`"},
      {R"(["a","b"])", "invalid length 3, expected struct StoredRequest with 18 elements"},
      {R"(["a","b","http"])", "invalid length 3, expected struct StoredRequest with 18 elements"},
      {R"(["a"])", "invalid length 1, expected struct StoredRequest with 18 elements"},
      {"[]", "invalid length 0, expected struct StoredRequest with 18 elements"},
      {R"(["a","b","http","GET","","[]","[]"])", "invalid type: string \"[]\", expected a sequence"},
      {R"(["a","b","http","GET","",[],[],{"kind":"none"},[],null,null,null,{"type":"inherit"},{},"","",null,null,1])",
       "invalid length 19, expected fewer elements in array"},
      {R"({"id":"a","name":"b","method":"GET","timeoutMs":-5})", "invalid value: integer `-5`, expected u64"},
      {R"({"id":"a","name":"b","method":"GET","timeoutMs":1000.0})",
       "invalid type: floating point `1000.0`, expected u64"},
      {R"({"id":"a","name":"b","method":"GET","maxRedirects":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"a","name":"b","method":"GET","maxRedirects":4294967295})", "ok"},
      {R"({"id":"a","name":"b","method":"GET","tls":null})", "invalid type: null, expected struct TlsConfig"},
      {R"({"id":"a","name":"b","method":"GET","headers":null})", "invalid type: null, expected a sequence"},
      {R"({"id":"a","name":"b","method":"GET","headers":[]})", "ok"},
      {R"({"id":"a","name":"b","method":"GET","url":null})", "invalid type: null, expected a string"},
      {R"({"id":"a","name":"b","method":"GET","followRedirects":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"id":"a","name":"b","method":"GET","grpc":5})", "invalid type: integer `5`, expected struct GrpcConfig"},
      {R"({"id":"a","name":"b","method":"GET","mcp":{"args":[1]}})", "invalid type: integer `1`, expected a string"},
      // Members are visited in byte order of their keys: "auth" before "url".
      {R"({"id":"a","name":"b","method":"GET","url":1,"auth":5})",
       "invalid type: integer `5`, expected internally tagged enum Auth"},
      {R"({"name":"b","url":1})", "invalid type: integer `1`, expected a string"},
      {R"("r1")", "invalid type: string \"r1\", expected struct StoredRequest"},
      {"null", "invalid type: null, expected struct StoredRequest"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<StoredRequest>(c.input), c.expected) << c.input;
}

TEST(StoredRequest, FieldIds) {
  // The record's field list must line up with StoredRequestField, so the key at index i maps to
  // enum value i.
  const auto& desc = describe(codec::Tag<StoredRequest>{});
  ASSERT_EQ(desc.fields.size(), 18u);
  for (size_t i = 0; i < desc.fields.size(); ++i)
    EXPECT_EQ(stored_request_field_id(desc.fields[i].key), static_cast<StoredRequestField>(i));
  EXPECT_EQ(stored_request_field_id("timeoutMs"), StoredRequestField::TimeoutMs);
  EXPECT_EQ(stored_request_field_id("mcp"), StoredRequestField::Mcp);
  // Matching is exact: a different case, the snake_case spelling, an empty key, another record's
  // key or a longer word each give Ignored.
  for (const char* k : {"Id", "follow_redirects", "", "type", "ids"})
    EXPECT_EQ(stored_request_field_id(k), StoredRequestField::Ignored) << k;
}

TEST(RequestViews, MetaAndSecrets) {
  // RequestMeta reads only id, name, protocol and method. Other keys are skipped without checks,
  // so a bad body, auth, tls or headers still reads ok, but a repeated name is a duplicate. A bare
  // document marker gives a position in the error, while empty text gives none.
  const Case meta[] = {
      {"", "missing field `id`"},
      {"---\n", "missing field `id` at line 2 column 1"},
      {"id: a\n", "missing field `name`"},
      {"id: a\nname: b\n", "missing field `method`"},
      {"id: a\nname: b\nmethod: GET\nbody: {kind: nonsense}\nauth: 5\ntls: ~\nheaders: word\n", "ok"},
      {"id: a\nname: b\nmethod: GET\nname: c\n", "duplicate field `name`"},
      {"~\n", "invalid type: unit value, expected struct RequestMeta"},
      {"[a]\n", "invalid type: sequence, expected struct RequestMeta"},
  };
  for (const auto& c : meta) EXPECT_EQ(yaml_error<RequestMeta>(c.input), c.expected) << c.input;
  auto m = read_request_meta_yaml("id: a\nname: b\nmethod: GET\nbody: {kind: nonsense}\n");
  ASSERT_TRUE(m.has_value());
  // Protocol defaults to http in this view as well.
  EXPECT_EQ(*m, (RequestMeta{"a", "b", "http", "GET"}));

  // RequestSecrets has no required keys, so an empty, comment-only or marker-only file gives the
  // default record with Auth::None.
  for (const char* blank : {"", "# c\n", "---\n"}) {
    auto s = read_request_secrets_yaml(blank);
    ASSERT_TRUE(s.has_value()) << blank;
    EXPECT_EQ(*s, RequestSecrets{});
    EXPECT_TRUE(std::holds_alternative<Auth::None>(s->auth.value));
  }
  // Reads the variable reference, the auth password reference and the TLS key reference, while id
  // and the malformed body are skipped.
  auto s = read_request_secrets_yaml(
      "id: a\nbody: {kind: nonsense}\nvariables:\n- key: t\n  secret: true\n  reference: r1\n"
      "auth:\n  type: basic\n  passwordRef: r2\n  secret: true\ntls:\n  clientKeyPemRef: r3\n");
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_EQ(s->variables.at(0).reference, "r1");
  EXPECT_EQ(std::get<Auth::Basic>(s->auth.value).password_ref, "r2");
  EXPECT_EQ(s->tls.client_key_pem_ref, "r3");
  // The parts the secrets view does read are still type-checked, and repeated keys still fail.
  const Case secrets[] = {
      {"auth: 5\n", "auth: invalid type: integer `5`, expected internally tagged enum Auth at line 1 column 7"},
      {"variables: x\n", "variables: invalid type: string \"x\", expected a sequence at line 1 column 12"},
      {"~\n", "invalid type: unit value, expected struct RequestSecrets"},
      {"tls:\ntls:\n", "duplicate field `tls`"},
  };
  for (const auto& c : secrets) EXPECT_EQ(yaml_error<RequestSecrets>(c.input), c.expected) << c.input;
  // A malformed body passes the scan's views but fails the whole read.
  EXPECT_EQ(yaml_error<StoredRequest>("id: a\nname: b\nmethod: GET\nbody: {kind: nonsense}\n"),
            "body.kind: unknown variant `nonsense`, expected one of `none`, `raw`, `formUrlencoded`, `multipart`, "
            "`file`, `graphQl`, `graphql` at line 4 column 14");
}

}  // namespace
}  // namespace orvanel::workspace
