// The reading rules every record shares, on a request-like record.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "codec/codec.hpp"
#include "codec/scalar.hpp"
#include "workspace/records.hpp"

namespace orvanel::codec {
namespace {

using workspace::KeyValue;
using workspace::RequestBody;

// A small nested record that lets the tests cover an optional struct field and error paths such as
// grpc.protoFiles[1].
struct Grpc {
  std::string target;
  std::vector<std::string> proto_files;
  bool operator==(const Grpc&) const = default;
};
// The function-local static is built once, on the first call, and its initialization is
// thread-safe. That matters for the parallel reads further down.
const Record& describe(Tag<Grpc>) {
  static const Record r = record<Grpc>("GrpcConfig", field<&Grpc::target>("target"),
                                       field<&Grpc::proto_files>("protoFiles"));
  return r;
}

// Gathers one field of each kind the codec handles: a string with a default, lists, a map,
// optional bool, u32 and u64, an optional nested record, a tagged body and fixed-width integers.
// Defaulted equality lets whole records be compared after a round trip.
struct Req {
  std::string id, name, protocol = "http", method;
  std::vector<KeyValue> headers;
  std::optional<bool> follow;
  std::optional<uint32_t> max;
  std::optional<uint64_t> timeout;
  std::map<std::string, std::string> vars;
  std::vector<std::string> tags;
  std::optional<Grpc> grpc;
  RequestBody body;
  uint16_t status = 0;
  int64_t secs = 0;
  std::optional<std::string> note;
  bool operator==(const Req&) const = default;
};
// Declaration order fixes the YAML and JSON key order and the 15-slot positional array order. A
// missing required field is reported by name, the first one in declaration order. Fields marked
// omit_empty are left out of written YAML when unset, while note, which is not marked, is written
// as null.
const Record& describe(Tag<Req>) {
  static const Record r = record<Req>(
      "StoredRequest", field<&Req::id>("id").required(), field<&Req::name>("name").required(),
      field<&Req::protocol>("protocol"), field<&Req::method>("method").required(),
      field<&Req::headers>("headers"), field<&Req::follow>("followRedirects").omit_empty().positional_defaulted(),
      field<&Req::max>("maxRedirects").omit_empty().positional_defaulted(),
      field<&Req::timeout>("timeoutMs").omit_empty().positional_defaulted(), field<&Req::vars>("vars"),
      field<&Req::tags>("tags"), field<&Req::grpc>("grpc").omit_empty().positional_defaulted(),
      field<&Req::body>("body"), field<&Req::status>("status"), field<&Req::secs>("secs"),
      field<&Req::note>("note"));
  return r;
}

const char* kHead = "id: a\nname: n\nmethod: GET\n";

// Returns "ok" or the error text, so each case can be compared as one string.
std::string yaml_error(std::string_view text) {
  auto r = from_yaml<Req>(text);
  return r ? "ok" : r.error().text();
}
std::string yaml_tail_error(std::string_view tail) { return yaml_error(kHead + std::string(tail)); }
// Flags a failed read as a test failure but still returns a default Req, so the caller's later
// checks keep running.
Req yaml_tail(std::string_view tail) {
  auto r = from_yaml<Req>(kHead + std::string(tail));
  EXPECT_TRUE(r) << tail << " -> " << (r ? "" : r.error().text());
  return r ? *r : Req{};
}
std::string json_error(std::string_view text) {
  auto r = from_json<Req>(text);
  return r ? "ok" : r.error().text();
}
// The text is parsed by nlohmann first and the record is read from the finished value, so these
// errors carry no line or column.
std::string value_error(std::string_view text) {
  auto r = from_json_value<Req>(nlohmann::json::parse(text));
  return r ? "ok" : r.error().text();
}

struct Case {
  std::string input, expected;
};

TEST(YamlDocuments, BlankAndWholeDocumentRules) {
  // Empty and comment-only text read as an empty map, so the first required field is reported. A
  // bare "---" also gives a position. A top-level ~ or null is a unit value. Keys are
  // case-sensitive, so "Id" does not fill id. Empty values still satisfy the required string
  // fields.
  const Case cases[] = {
      {"", "missing field `id`"},
      {"# only a comment\n\n", "missing field `id`"},
      {"---\n", "missing field `id` at line 2 column 1"},
      {"--- ~\n", "invalid type: unit value, expected struct StoredRequest at line 1 column 5"},
      {"~\n", "invalid type: unit value, expected struct StoredRequest"},
      {"null\n", "invalid type: unit value, expected struct StoredRequest"},
      {"'x'\n", "invalid type: string \"x\", expected struct StoredRequest"},
      {"- a\n", "invalid type: sequence, expected struct StoredRequest"},
      {"name: n\nmethod: GET\n", "missing field `id`"},
      {"id: a\n", "missing field `name`"},
      {"Id: a\nname: n\nmethod: M\n", "missing field `id`"},
      {"id: a\nname: n\nmethod: GET\n---\nid: b\nname: n\nmethod: GET\n",
       "deserializing from YAML containing more than one document is not supported"},
      {"id: a\nname: n\nmethod: GET\n...\n", "ok"},
      {"---\nid: a\nname: n\nmethod: GET\n", "ok"},
      {"id: a\nname: n\nmethod: GET\nid: b\n", "duplicate field `id`"},
      {"id:\nname:\nmethod:\n", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(yaml_error(c.input), c.expected) << c.input;
}

TEST(YamlValues, TextIntegersBooleansOptionals) {
  // Unquoted 123 is kept as the text "123" in a string field, and a quoted '~' stays text rather
  // than null.
  Req r = yaml_tail("protocol: 123\nnote: '~'\n");
  EXPECT_EQ(r.protocol, "123");
  EXPECT_EQ(r.note, "~");
  EXPECT_EQ(from_yaml<Req>("id: a\nname: true\nmethod: ~\n")->name, "true");
  // 0x10 reads as 16, +7 as 7 and FALSE as false. The cases below show 010 and yes are refused
  // instead.
  r = yaml_tail("maxRedirects: 0x10\ntimeoutMs: +7\nfollowRedirects: FALSE\nstatus: 65535\nsecs: -5\n");
  EXPECT_EQ(r.max, 16u);
  EXPECT_EQ(r.timeout, 7u);
  EXPECT_EQ(r.follow, false);
  EXPECT_EQ(r.status, 65535);
  EXPECT_EQ(r.secs, -5);
  // Every spelling of null leaves all three optionals unset.
  for (const char* unset : {"timeoutMs:\n", "timeoutMs: ~\n", "timeoutMs: null\n", "timeoutMs: NULL\n",
                            "timeoutMs: !!null ~\n", "grpc:\n", "grpc: ~\n", "note:\n"}) {
    Req u = yaml_tail(unset);
    EXPECT_FALSE(u.timeout.has_value()) << unset;
    EXPECT_FALSE(u.grpc.has_value()) << unset;
    EXPECT_FALSE(u.note.has_value()) << unset;
  }
  // An empty map, or a tag with no value, gives a default Grpc instead of no value.
  EXPECT_EQ(yaml_tail("grpc: {}\n").grpc, Grpc{});
  EXPECT_EQ(yaml_tail("grpc: !custom\n").grpc, Grpc{});
  EXPECT_EQ(yaml_tail("note: 'null'\n").note, "null");
  // A quoted or block-scalar number stays a string and is refused for an integer field, unless an
  // explicit !!int tag is given. A position points at the value's first column: "timeoutMs: " is
  // 11 characters, so column 12. "name: [a]" reports a duplicate because kHead already set name.
  // Unknown keys such as Name or 5 are skipped whatever they hold.
  const Case cases[] = {
      {"timeoutMs: '5000'\n", "timeoutMs: invalid type: string \"5000\", expected u64 at line 4 column 12"},
      {"maxRedirects: 010\n", "maxRedirects: invalid type: string \"010\", expected u32 at line 4 column 15"},
      {"maxRedirects: -1\n", "maxRedirects: invalid type: integer `-1`, expected u32 at line 4 column 15"},
      {"timeoutMs: -1\n", "timeoutMs: invalid type: integer `-1`, expected u64 at line 4 column 12"},
      {"maxRedirects: 4294967296\n",
       "maxRedirects: invalid value: integer `4294967296`, expected u32 at line 4 column 15"},
      {"maxRedirects: 4294967295\n", "ok"},
      {"status: 65536\n", "status: invalid value: integer `65536`, expected u16 at line 4 column 9"},
      {"status:\n", "status: invalid type: unit value, expected u16 at line 4 column 8"},
      {"status: 1.5\n", "status: invalid type: floating point `1.5`, expected u16 at line 4 column 9"},
      {"followRedirects: yes\n", "followRedirects: invalid type: string \"yes\", expected a boolean at line 4 column 18"},
      {"followRedirects: 'true'\n",
       "followRedirects: invalid type: string \"true\", expected a boolean at line 4 column 18"},
      {"timeoutMs: !!null 5\n", "timeoutMs: invalid value: string \"5\", expected null at line 4 column 12"},
      {"timeoutMs: !!null\n", "timeoutMs: invalid value: string \"\", expected null at line 4 column 12"},
      {"timeoutMs: !!int 12\nstatus: !!int |-\n  7\nfollowRedirects: !!bool |-\n  true\n", "ok"},
      {"status: |-\n  7\n", "status: invalid type: string \"7\", expected u16 at line 4 column 9"},
      {"status: \"7\"\n", "status: invalid type: string \"7\", expected u16 at line 4 column 9"},
      {"grpc: ''\n", "grpc: invalid type: string \"\", expected struct GrpcConfig at line 4 column 7"},
      {"grpc: 'null'\n", "grpc: invalid type: string \"null\", expected struct GrpcConfig at line 4 column 7"},
      {"secs: 9223372036854775808\n",
       "secs: invalid value: integer `9223372036854775808`, expected i64 at line 4 column 7"},
      {"name: [a]\n", "duplicate field `name`"},
      {"tags: word\n", "tags: invalid type: string \"word\", expected a sequence at line 4 column 7"},
      {"tags: {a: b}\n", "tags: invalid type: map, expected a sequence at line 4 column 7"},
      {"tags: [a, [b]]\n", "tags[1]: invalid type: sequence, expected a string at line 4 column 11"},
      {"vars: ~\n", "vars: invalid type: unit value, expected a map at line 4 column 7"},
      {"vars: [a]\n", "vars: invalid type: sequence, expected a map at line 4 column 7"},
      {"vars:\n  a: [1]\n", "vars.a: invalid type: sequence, expected a string at line 5 column 6"},
      {"headers:\n  - key: a\n  - key: b\n    enabled: yes\n",
       "headers[1].enabled: invalid type: string \"yes\", expected a boolean at line 7 column 14"},
      {"Name: x\nfollow_redirects: [1, {a: b}]\n5: {x: [y]}\n", "ok"},
      {"grpc:\n  protoFiles: [a, {b: c}]\n",
       "grpc.protoFiles[1]: invalid type: map, expected a string at line 5 column 19"},
  };
  for (const auto& c : cases) EXPECT_EQ(yaml_tail_error(c.input), c.expected) << c.input;
  // Duplicate keys inside a map field are allowed and the later one wins, so a is "2". The null
  // key and null value keep their source text "~" and "null". An empty list item becomes "".
  r = yaml_tail("vars:\n  a: 1\n  a: 2\n  ~: null\ntags:\n- 2024\n-\n- true\n");
  EXPECT_EQ(r.vars, (std::map<std::string, std::string>{{"a", "2"}, {"~", "null"}}));
  EXPECT_EQ(r.tags, (std::vector<std::string>{"2024", "", "true"}));
}

TEST(YamlValues, AliasesAndLimits) {
  // An anchor set on an unknown key can still be aliased into headers; a scalar anchor on note is
  // reused by protocol.
  Req r = yaml_tail("x: &rows\n  - key: a\nheaders: *rows\nnote: &n hello\nprotocol: *n\n");
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].key, "a");
  EXPECT_EQ(r.protocol, "hello");
  EXPECT_EQ(yaml_tail_error("headers: *nope\n"), "unknown anchor at line 4 column 10");
  // An alias bomb inside a tagged body is stopped by the alias budget.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 9; ++i) {
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) bomb += (k ? ", *a" : "*a") + std::to_string(i - 1);
    bomb += "]\n";
  }
  // Following *a8 inside body trips the repetition limit long before 10^9 values are built.
  EXPECT_EQ(yaml_tail_error(bomb + "body:\n  kind: none\n  x: *a8\n"), "repetition limit exceeded");
  EXPECT_EQ(yaml_tail_error(bomb + "unknown: *a8\n"), "ok");  // skipped values follow no alias
  // Nesting: 128 levels are read, the 129th is refused.
  auto nested = [](int levels) {
    std::string s = "body: {kind: none, x: ";
    for (int i = 0; i < levels; ++i) s += "[";
    for (int i = 0; i < levels; ++i) s += "]";
    return s + "}\n";
  };
  EXPECT_EQ(yaml_tail_error(nested(126)), "ok");
  // Column 149 is the 127th bracket. Counting the document map and the body map, that bracket is
  // level 129.
  EXPECT_EQ(yaml_tail_error(nested(200)), "recursion limit exceeded at line 4 column 149");
  // Beyond the limit anywhere in the document, skipped values included, and
  // without reading the rest of a deeply nested text.
  EXPECT_EQ(yaml_tail_error("unknown: " + std::string(1'000'000, '[') + "\n"),
            "recursion limit exceeded at line 4 column 137");
}

TEST(YamlValues, SyntaxErrorsAndInvalidUtf8) {
  // The error names both where the text ended and where the quoted scalar began.
  EXPECT_EQ(yaml_error("id: 'unterminated\n"),
            "found unexpected end of stream at line 2 column 1, while scanning a quoted scalar at line 1 column 5");
  // Only checks that the error mentions "invalid", whatever the exact wording.
  EXPECT_NE(yaml_error("id: a\nname: \xff\xfe\n").find("invalid"), std::string::npos);
  EXPECT_NE(yaml_error("a: b: c\n"), "ok");
  // 4 << 20 is 4,194,304 characters; a plain scalar that long reads back whole.
  std::string huge = kHead + std::string("note: ") + std::string(4 << 20, 'x') + "\n";
  auto r = from_yaml<Req>(huge);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->note->size(), size_t(4 << 20));
}

TEST(JsonText, PositionsAndForms) {
  // JSON errors carry 1-based positions. For example, -1 after "maxRedirects": occupies columns
  // 52–53, and 53 is reported. The array form is accepted with all 15 values in declaration order;
  // a 16th value is reported as trailing characters.
  const Case cases[] = {
      {R"({"id":"a","name":"n","method":"GET"})", "ok"},
      {R"({"id":"a","name":"n"})", "missing field `method` at line 1 column 20"},
      {"{\"id\":\"a\",\n \"id\":\"b\"}", "duplicate field `id` at line 2 column 5"},
      {R"({"id":"a","name":"n","method":"GET","maxRedirects":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 53"},
      {R"({"id":"a","name":"n","method":"GET","maxRedirects":1.5})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 54"},
      {R"({"id":"a","name":"n","method":"GET","maxRedirects":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 61"},
      {R"({"id":"a","name":"n","method":"GET","timeoutMs":null,"grpc":null,"note":null})", "ok"},
      {R"({"id":"a","name":"n","method":"GET","protocol":null})", "invalid type: null, expected a string at line 1 column 51"},
      {R"({"id":"a","name":"n","method":"GET","tags":{}})", "invalid type: map, expected a sequence at line 1 column 43"},
      {R"({"id":"a","name":"n","method":"GET"} x)", "trailing characters at line 1 column 38"},
      {R"(["a","n"])", "invalid length 3, expected struct StoredRequest with 15 elements at line 1 column 8"},
      {R"(["a","n","http","GET"])", "invalid length 14, expected struct StoredRequest with 15 elements at line 1 column 21"},
      {R"(["a","n","http","GET",[],null,null,null,{},[],null,{"kind":"none"},0,0,null])", "ok"},
      {R"(["a","n","http","GET",[],null,null,null,{},[],null,{"kind":"none"},0,0,null,1])",
       "trailing characters at line 1 column 77"},
      {"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 0"},
      {"{\"id\":\"a\xff\"}", "ok-if-error"},
  };
  for (const auto& c : cases) {
    // The exact text is not fixed for bad UTF-8 inside a string; the error must exist and must
    // itself be valid UTF-8.
    if (c.expected == "ok-if-error") {
      std::string text = json_error(c.input);
      EXPECT_NE(text, "ok");
      EXPECT_TRUE(is_valid_utf8(text)) << text;
      continue;
    }
    EXPECT_EQ(json_error(c.input), c.expected) << c.input;
  }
  std::string deep = std::string(200, '[') + std::string(200, ']');
  // The outer array counts as level 1, so the 129th bracket, at column 129, goes past the
  // 128-level limit.
  EXPECT_EQ(json_error(deep), "recursion limit exceeded at line 1 column 129");
  // Five million brackets stop at the same column, so the rest of the text is never read.
  EXPECT_EQ(json_error(std::string(5'000'000, '[')), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonValue, PositionalAndBareErrors) {
  // Without text positions, a 16th element is reported as "fewer elements" instead of trailing
  // characters.
  const Case cases[] = {
      {R"(["a","n"])", "invalid length 3, expected struct StoredRequest with 15 elements"},
      {R"(["a","n","http","GET",[],null,null,null,{},[],null,{"kind":"none"},0,0,null,1])",
       "invalid length 16, expected fewer elements in array"},
      {R"({"id":"a","name":"n","method":"GET","followRedirects":"no"})", "invalid type: string \"no\", expected a boolean"},
      {R"(null)", "invalid type: null, expected struct StoredRequest"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error(c.input), c.expected) << c.input;
  nlohmann::json deep = nlohmann::json::array();
  // Builds 301 levels of nested arrays inside a value; reading from a value is refused as well,
  // with no position.
  for (int i = 0; i < 300; ++i) deep = nlohmann::json::array({deep});
  EXPECT_EQ(from_json_value<Req>(deep).error().text(), "recursion limit exceeded");
}

TEST(Readers, LongListsAndParallelReads) {
  nlohmann::json rows = nlohmann::json::array();
  // Each row is a one-element positional array holding only the key. The list is 100000 rows long
  // but only two levels deep, so the nesting limit never applies.
  for (int i = 0; i < 100000; ++i) rows.push_back(nlohmann::json::array({"k" + std::to_string(i)}));
  auto list = from_json_value<std::vector<KeyValue>>(rows);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 100000u);
  EXPECT_EQ(list->back().key, "k99999");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // 8 threads each make 200 YAML reads that must succeed and 200 JSON reads that must fail, all
  // sharing the static Record descriptions. Any unexpected result is counted in the atomic.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto r = from_yaml<Req>("id: a\nname: n\nmethod: GET\nbody: {kind: raw, content: x}\n");
        auto e = from_json<Req>(R"({"id":"a"})");
        if (!r || e) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// Fills every field, with texts and numbers that need quoting or block layout in YAML.
Req sample() {
  Req r;
  r.id = "0f3c";
  r.name = "List users";
  r.method = "GET";
  r.headers = {{"Accept", "application/json", true}, {"X-Off", "", false}};
  r.max = 0;
  r.follow = false;
  r.vars = {{"a", "1"}, {"b: c", "true"}};
  r.tags = {"2024", "", "~"};
  r.grpc = Grpc{"localhost:50051", {}};
  r.body = RequestBody{RequestBody::Raw{"line one\nline two\n", "text/plain"}};
  r.status = 200;
  r.secs = -1;
  return r;
}

TEST(Writers, YamlLayout) {
  // Keys follow declaration order. Strings that would read as other types ('1', 'true', '2024',
  // '~', '') are single-quoted. Multi-line content uses a literal "|" block. Unset note is written
  // as null.
  EXPECT_EQ(to_yaml(sample()),
            "id: 0f3c\n"
            "name: List users\n"
            "protocol: http\n"
            "method: GET\n"
            "headers:\n"
            "- key: Accept\n"
            "  value: application/json\n"
            "  enabled: true\n"
            "- key: X-Off\n"
            "  value: ''\n"
            "  enabled: false\n"
            "followRedirects: false\n"
            "maxRedirects: 0\n"
            "vars:\n"
            "  a: '1'\n"
            "  'b: c': 'true'\n"
            "tags:\n"
            "- '2024'\n"
            "- ''\n"
            "- '~'\n"
            "grpc:\n"
            "  target: localhost:50051\n"
            "  protoFiles: []\n"
            "body:\n"
            "  kind: raw\n"
            "  content: |\n"
            "    line one\n"
            "    line two\n"
            "  contentType: text/plain\n"
            "status: 200\n"
            "secs: -1\n"
            "note: null\n");
  Req empty;
  empty.id = "i";
  empty.name = "n";
  empty.method = "M";
  // Unset omit_empty fields (followRedirects, maxRedirects, timeoutMs, grpc) are left out. Empty
  // collections are written as [] and {}, and the default body is kind none.
  EXPECT_EQ(to_yaml(empty),
            "id: i\nname: n\nprotocol: http\nmethod: M\nheaders: []\nvars: {}\ntags: []\nbody:\n  kind: none\n"
            "status: 0\nsecs: 0\nnote: null\n");
}

TEST(Writers, JsonLayouts) {
  Req r = sample();
  // Compact JSON with keys in key, value, enabled order and no spaces.
  EXPECT_EQ(to_json(r.headers[0]), R"({"key":"Accept","value":"application/json","enabled":true})");
  Grpc g{"t", {}};
  // Pretty JSON indents by two spaces and has no trailing newline.
  EXPECT_EQ(to_json_pretty(g), "{\n  \"target\": \"t\",\n  \"protoFiles\": []\n}");
  EXPECT_EQ(to_json(std::string("a\"\\\n\x01/\xff")), "\"a\\\"\\\\\\n\\u0001/\xEF\xBF\xBD\"");
}

TEST(Writers, WhatIsWrittenReadsBack) {
  // Each text imitates YAML syntax, a null, a boolean, a number or an indicator, or carries odd
  // whitespace, line breaks or special Unicode. Each must read back unchanged.
  const std::string texts[] = {
      "",          " ",        "~",          "null",        "Null",          "NULL",       "true",
      "False",     "yes",      "0",          "007",         "-0",            "+1",         "0x1F",
      "1e3",       ".5",       ".inf",       "-.inf",       ".nan",          "1_000",      "12:30",
      "a: b",      "a:b",      "a #b",       "a#b",         "#a",            "- a",        "-a",
      "-",         "?",        "? a",        ":",           ": a",           "[a]",        "{a}",
      "a, b",      "'q'",      "\"q\"",      "&a",          "*a",            "!t",         "|",
      ">",         "%x",       "@x",         "`x`",         "---",           "...",        "--- a",
      " lead",     "trail ",   "tab\tin",    "\ttab",       "a\nb",          "a\nb\n",     "a\nb\n\n",
      "\na",       "\n",       "\n\n",       "a \nb",       " a\nb",         "a\n b",      "a\r\nb",
      "\x01\x7f",  "é",        "日本",        "\xc2\x85",    "\xe2\x80\xa8",  "\xef\xbb\xbf", "emoji 😀",
      "a\\b",      "a'b",      "it's",       "x: |\n  y",   "  \n  ",        "a\n\n\nb",   "\xef\xbf\xbe",
  };
  // Each text is put in every string position, including map keys and header keys, then read back
  // through both YAML and JSON and compared as a whole record.
  for (const auto& t : texts) {
    Req r;
    r.id = t;
    r.name = t;
    r.method = "M";
    r.note = t;
    r.tags = {t, t};
    r.vars = {{t, t}};
    r.headers = {{t, t, true}};
    r.body = RequestBody{RequestBody::Raw{t, t}};
    std::string yaml = to_yaml(r);
    auto back = from_yaml<Req>(yaml);
    // The failing text is printed JSON-escaped, so control characters and line breaks stay
    // visible.
    ASSERT_TRUE(back) << "text " << nlohmann::json(t).dump() << "\n" << yaml << "\n -> " << back.error().text();
    EXPECT_EQ(*back, r) << yaml;
    auto json_back = from_json<Req>(to_json(r));
    ASSERT_TRUE(json_back) << json_back.error().text();
    EXPECT_EQ(*json_back, r);
  }
  // Map keys too long for one line, long texts and long lists.
  Req big;
  big.id = "i";
  big.name = std::string(100000, 'n');
  big.method = "M";
  big.vars = {{std::string(3000, 'k'), "v"}, {"short", std::string(2000, 'w')}};
  big.tags.assign(100000, "t");
  auto big_back = from_yaml<Req>(to_yaml(big));
  ASSERT_TRUE(big_back) << big_back.error().text();
  EXPECT_EQ(*big_back, big);
  // Text that is not valid UTF-8 is written with replacement characters.
  Req bad;
  bad.id = "a\xff" "b";
  bad.name = "n";
  bad.method = "M";
  auto back = from_yaml<Req>(to_yaml(bad));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, "a\xEF\xBF\xBD" "b");
  auto jback = from_json<Req>(to_json(bad));
  ASSERT_TRUE(jback);
  EXPECT_EQ(jback->id, "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace orvanel::codec
