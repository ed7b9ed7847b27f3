/*
 * Tests the records of an examples file. ExamplesFile reads each Example in full, spec and
 * response included, while ExamplesFileMeta lists only each example's id, name and status without
 * building or checking the rest. Example's JSON object and array forms, its writers and round
 * trips are covered, as are HistoryEntry's JSON text and value forms. The helpers build specs and
 * responses whose texts match kResponseJson and kResponseYaml when the status is 201, so read
 * results can be compared with built ones.
 */
#include <gtest/gtest.h>

#include "records_support.hpp"
#include "workspace/examples.hpp"
#include "workspace/history.hpp"

namespace orvanel::workspace {
namespace {
using namespace testing;

const char* kSpecJson = R"({"method":"GET","url":"u"})";
// Matches response_of(201) field for field.
const char* kResponseJson =
    R"({"status":201,"statusText":"Created","headers":[],"body":"","sizeBytes":0,"timingMs":1,)"
    R"("finalUrl":"u","httpVersion":"HTTP/1.1","logs":[],"tests":[],"envChanges":{}})";

// The other spec fields keep their defaults, so this equals any spec read with only method and
// url.
HttpRequestSpec spec_of(std::string method, std::string url) {
  HttpRequestSpec s;
  s.method = std::move(method);
  s.url = std::move(url);
  return s;
}

// Fixed texts and timing matching kResponseJson and kResponseYaml.
HttpResponseData response_of(uint16_t status) {
  HttpResponseData r;
  r.status = status;
  r.status_text = "Created";
  r.final_url = "u";
  r.http_version = "HTTP/1.1";
  r.timing_ms = 1;
  return r;
}

// One example in an examples file, with its response lines given as they are.
std::string file_with(std::string_view example_lines) {
  // The "- " opens the first list item, so each later line in `example_lines` needs two leading
  // spaces to stay in that item.
  return "examples:\n- " + std::string(example_lines);
}

// Indented two spaces so that, appended after file_with's lines, it sits inside the first example.
const char* kResponseYaml =
    "  response:\n    status: 201\n    statusText: Created\n    headers: []\n    body: ''\n    sizeBytes: 0\n"
    "    timingMs: 1\n    finalUrl: u\n    httpVersion: HTTP/1.1\n    logs: []\n    tests: []\n    envChanges: {}\n";

TEST(ExamplesFile, BlankAndEmptyFilesHoldNoExamples) {
  for (std::string_view text : {"", "# nothing\n", "---\n", "examples:\n", "examples: []\n", "other: 1\n", "~\n"}) {
    // A null document is left to the checks below, because the full read rejects it.
    if (text == "~\n") continue;
    EXPECT_TRUE(yaml_ok<ExamplesFile>(text).examples.empty()) << text;
    EXPECT_TRUE(yaml_ok<ExamplesFileMeta>(text).examples.empty()) << text;
  }
  // Errors at the document root carry neither a path nor a position.
  EXPECT_EQ(yaml_error<ExamplesFile>("~\n"), "invalid type: unit value, expected struct ExamplesFile");
  EXPECT_EQ(yaml_error<ExamplesFileMeta>("- a\n"), "invalid type: sequence, expected struct ExamplesFileMeta");
  EXPECT_EQ(yaml_error<ExamplesFile>("examples: ~\n"),
            "examples: invalid type: unit value, expected a sequence at line 1 column 11");
}

TEST(ExamplesFile, FullAndLightReads) {
  // The grpc entry under spec still leaves the spec equal to a plain GET spec.
  std::string one = file_with("id: e1\n  name: Created\n  ts: 1700000000\n  status: 201\n"
                              "  spec:\n    method: GET\n    url: u\n    grpc: {a: 1}\n") +
                    kResponseYaml;
  auto full = yaml_ok<ExamplesFile>(one);
  ASSERT_EQ(full.examples.size(), 1u);
  EXPECT_EQ(full.examples[0].spec, spec_of("GET", "u"));
  EXPECT_EQ(full.examples[0].response, response_of(201));
  EXPECT_EQ(full.examples[0].ts, 1700000000u);
  EXPECT_EQ(yaml_ok<ExamplesFileMeta>(one).examples, (std::vector<ExampleMeta>{{"e1", "Created", 201}}));

  // The light read neither builds nor checks "ts", "spec" and "response".
  const std::string light_only[] = {
      file_with("id: e1\n  name: n\n  status: 200\n  spec:\n    url: u\n"),
      file_with("id: e1\n  name: n\n  status: 200\n  ts: -1\n  spec: [1, 2]\n  response: {status: x}\n"),
      file_with("id: e1\n  name: n\n  status: 200\n  spec:\n    method: GET\n    url: u\n    maxRedirects: -4\n"),
  };
  // Indexed with light_only: each full read fails on the field that the light read never looks at.
  const char* full_errors[] = {
      "examples[0].spec: missing field `method` at line 6 column 5",
      "examples[0].ts: invalid type: integer `-1`, expected u64 at line 5 column 7",
      "examples[0].spec.maxRedirects: invalid type: integer `-4`, expected u32 at line 8 column 19",
  };
  for (size_t i = 0; i < std::size(light_only); ++i) {
    EXPECT_EQ(yaml_ok<ExamplesFileMeta>(light_only[i]).examples, (std::vector<ExampleMeta>{{"e1", "n", 200}}));
    EXPECT_EQ(yaml_error<ExamplesFile>(light_only[i]), full_errors[i]) << light_only[i];
  }
  // A first example without "ts" lists fine but fails the full read naming `ts`.
  std::string no_ts = file_with("id: e1\n  name: n\n  status: 200\n  spec: {method: GET, url: u}\n");
  EXPECT_EQ(yaml_ok<ExamplesFileMeta>(no_ts).examples.size(), 1u);
  EXPECT_EQ(yaml_error<ExamplesFile>(no_ts), "examples[0]: missing field `ts` at line 2 column 3");
}

TEST(Example, YamlErrors) {
  // Missing fields are reported without a position, and the empty document reads as missing id. An
  // empty `spec:` or `response:` value, or a tagged `!r` one, is read as a map lacking its first
  // required field, with path and position.
  const Case cases[] = {
      {"name: n\nts: 1\nstatus: 200\n", "missing field `id`"},
      {"name: n\nts: 1\nstatus: 200\nspec: {method: GET, url: u}\n", "missing field `id`"},
      {"id: a\nts: 1\nstatus: 200\nspec: {method: GET, url: u}\n", "missing field `name`"},
      {"id: a\nname: n\nstatus: 200\nspec: {method: GET, url: u}\n", "missing field `ts`"},
      {"id: a\nname: n\nts: 1\nspec: {method: GET, url: u}\n", "missing field `status`"},
      {"id: a\nname: n\nts: 1\nstatus: 200\n", "missing field `spec`"},
      {"", "missing field `id`"},
      {"id: a\nname: n\nts: 1\nstatus: 200\nspec:\n", "spec: missing field `method` at line 5 column 6"},
      {"id: a\nname: n\nts: 1\nstatus: 70000\nspec: {method: GET, url: u}\n",
       "status: invalid value: integer `70000`, expected u16 at line 4 column 9"},
      {"id: a\nname: n\nts: 1\nstatus: OK\nspec: {method: GET, url: u}\n",
       "status: invalid type: string \"OK\", expected u16 at line 4 column 9"},
      {"id: a\nname: n\nts: 1.5\nstatus: 200\nspec: {method: GET, url: u}\n",
       "ts: invalid type: floating point `1.5`, expected u64 at line 3 column 5"},
      {"id: a\nname: n\nts: 1\nstatus: 200\nspec: {method: GET, url: u}\nspec: {}\n", "duplicate field `spec`"},
      {"id: a\nname: n\nts: 1\nstatus: 200\nspec: {method: GET, url: u}\nresponse: {}\n",
       "response: missing field `status` at line 6 column 11"},
      {"id: a\nname: n\nts: 1\nstatus: 200\nspec: {method: GET, url: u}\nresponse: [1]\n",
       "response: invalid type: sequence, expected struct HttpResponseData at line 6 column 11"},
      {"id: a\nname: n\nts: 1\nstatus: 200\nspec: GET\n",
       "spec: invalid type: string \"GET\", expected struct HttpRequestSpec at line 5 column 7"},
      {"[a]\n", "invalid type: sequence, expected struct Example"},
      {"id: a\nname: n\nts: 1\nstatus: 200\nspec: {method: GET, url: u}\nresponse: !r\n",
       "response: missing field `status` at line 6 column 11"},
  };
  for (const auto& c : cases) EXPECT_EQ(yaml_error<Example>(c.input), c.expected) << c.input;
  // A missing, empty, `null` or `~` response all give no response.
  for (std::string_view r : {"", "response:\n", "response: null\n", "response: ~\n"}) {
    auto e = yaml_ok<Example>("id: a\nname: n\nts: 1\nstatus: 200\nspec: {method: GET, url: u}\n" + std::string(r));
    EXPECT_FALSE(e.response.has_value()) << r;
  }
  // A bad status in the first example's response reports its whole path.
  std::string bad = file_with("id: e1\n  name: n\n  ts: 1\n  status: 200\n  spec: {method: GET, url: u}\n") +
                    std::string(kResponseYaml).replace(std::string(kResponseYaml).find("201"), 3, "x");
  EXPECT_EQ(yaml_error<ExamplesFile>(bad),
            "examples[0].response.status: invalid type: string \"x\", expected u16 at line 8 column 13");
  EXPECT_EQ(yaml_error<ExamplesFile>("examples:\n-\n"), "examples[0]: missing field `id` at line 2 column 2");
  EXPECT_EQ(yaml_error<ExamplesFileMeta>("examples:\n-\n"), "examples[0]: missing field `id` at line 2 column 2");
  // The light read still rejects duplicate keys and a missing name, even though it skips ts, spec
  // and response.
  EXPECT_EQ(yaml_error<ExamplesFileMeta>("examples:\n- {id: a, name: n, status: 200, status: 1}\n"),
            "examples[0]: duplicate field `status` at line 2 column 3");
  EXPECT_EQ(yaml_error<ExamplesFileMeta>("examples:\n- {id: a, status: 200}\n"),
            "examples[0]: missing field `name` at line 2 column 3");
}

TEST(Example, JsonForms) {
  std::string obj = std::string(R"({"id":"a","name":"n","ts":1,"status":201,"spec":)") + kSpecJson;
  Example want{"a", "n", 1, 201, spec_of("GET", "u"), std::nullopt};
  // The response may be left out, or given as null, in both the object and the array form; the
  // spec can itself be positional, method then url.
  EXPECT_EQ(value_ok<Example>(obj + "}"), want);
  EXPECT_EQ(value_ok<Example>(obj + R"(,"response":null})"), want);
  EXPECT_EQ(value_ok<Example>(R"(["a","n",1,201,["GET","u"]])"), want);
  EXPECT_EQ(value_ok<Example>(R"(["a","n",1,201,["GET","u"],null])"), want);
  want.response = response_of(201);
  EXPECT_EQ(value_ok<Example>(obj + R"(,"response":)" + kResponseJson + "}"), want);
  // Seven elements exceed Example's six; ts is a u64 and status a u16; a string cannot stand for
  // the response.
  const Case value_cases[] = {
      {R"(["a","n",1,201])", "invalid length 4, expected struct Example with 6 elements"},
      {R"(["a","n",1,201,["GET","u"],null,1])", "invalid length 7, expected fewer elements in array"},
      {R"(["a","n",-1,201,["GET","u"]])", "invalid value: integer `-1`, expected u64"},
      {R"(["a","n",1.5,201,["GET","u"]])", "invalid type: floating point `1.5`, expected u64"},
      {R"(["a","n",1,65536,["GET","u"]])", "invalid value: integer `65536`, expected u16"},
      {R"(["a","n",1,201,["GET","u"],"x"])", "invalid type: string \"x\", expected struct HttpResponseData"},
      {R"({"id":"a","spec":{}})", "missing field `method`"},
      {R"({"name":"n","ts":1,"status":1,"spec":{"method":"GET","url":"u"}})", "missing field `id`"},
      {R"({"id":"a","name":"n","ts":1,"status":1})", "missing field `spec`"},
      {"7", "invalid type: integer `7`, expected struct Example"},
      // A malformed member is reported before a missing required key.
      {R"({"status":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"id":"a","name":"n","ts":1,"status":1,"spec":{"method":"GET","url":"u"},"response":{"status":1}})",
       "missing field `statusText`"},
  };
  for (const auto& c : value_cases) EXPECT_EQ(value_error<Example>(c.input), c.expected) << c.input;
}

TEST(Example, Writers) {
  // The name looks like a status line and is kept as text.
  Example e{"a", "201 Created", 1700000000, 201, spec_of("GET", "u"), std::nullopt};
  std::string json = codec::to_json(e);
  // Fields are written in the order id, name, ts, status, spec, and an absent response is left out
  // of both JSON and YAML.
  EXPECT_EQ(json.substr(0, json.find(",\"spec\"")), R"({"id":"a","name":"201 Created","ts":1700000000,"status":201)");
  EXPECT_EQ(json.find("response"), std::string::npos);
  EXPECT_EQ(codec::to_json(ExampleMeta{"a", "n", 404}), R"({"id":"a","name":"n","status":404})");
  ExamplesFile f{{e}};
  std::string yaml = codec::to_yaml(f);
  EXPECT_TRUE(yaml.starts_with(
            "examples:\n- id: a\n  name: 201 Created\n  ts: 1700000000\n  status: 201\n  spec:\n"))
      << yaml;
  EXPECT_EQ(yaml.find("response"), std::string::npos);
  expect_round_trip(e);
  e.response = response_of(201);
  // A sent request and a test result exercise nested records and lists inside the response.
  e.response->sent_request = SentRequest{"GET", "u", {{"host", "h", true}}, ""};
  e.response->tests = {{"t", false, std::nullopt}};
  yaml = codec::to_yaml(ExamplesFile{{e, e}});
  EXPECT_NE(yaml.find("  response:\n    status: 201\n    statusText: Created\n"), std::string::npos) << yaml;
  expect_round_trip(e);
  // The same id twice stays twice, in order; the light read lists both.
  auto two = yaml_ok<ExamplesFile>(yaml);
  EXPECT_EQ(two.examples.size(), 2u);
  EXPECT_EQ(yaml_ok<ExamplesFileMeta>(yaml).examples,
            (std::vector<ExampleMeta>{{"a", "201 Created", 201}, {"a", "201 Created", 201}}));
  // A second, mostly zero or empty example with a name that looks numeric must also survive the
  // round trip.
  expect_round_trip(ExamplesFile{{e, Example{"b", "007", 0, 0, spec_of("", ""), std::nullopt}}});
}

TEST(ExamplesFile, AwkwardTextsReadBackUnchanged) {
  // Each text carries something YAML would read differently if written bare: leading or trailing
  // spaces, indicator characters, comment marks, CR LF, a control byte, non-ASCII UTF-8, number,
  // boolean and null spellings, empty and newline-only strings.
  const std::string texts[] = {"line \nend ", "\tTab", "  lead", "- dash", "# hash", "a: b", "x #y", "\r\n",
                               "crlf\r\nbody\r\n", "\x01ctl", "caf\xC3\xA9 \xE2\x80\x94", "'q'", "\"dq\"", "{}",
                               "[1]", "yes", "0x1F", "1e3", ".5", "null", "", "\n\n", "trailing\n\n\n", "@at",
                               "%pct", "`tick", "!bang", "&amp", "*star", "|", ">", "?", "key:", " "};
  Example e{"id", "name", 1, 200, spec_of("GET", "u"), response_of(200)};
  // Every text is used as a body, a log line, a map key and value, a var key and a header, so each
  // writer path is tried.
  for (const auto& t : texts) {
    e.response->body = t;
    e.response->logs.push_back(t);
    e.response->env_changes[t] = t;
    e.spec.vars[t + "v"] = t;
    e.spec.headers.push_back({t, t, true});
  }
  // A multi-line script error with indented lines is kept too.
  e.response->script_error = "Error: x\n    at <eval>:1";
  expect_round_trip(ExamplesFile{{e}});
}

TEST(HistoryEntry, Forms) {
  std::string head = R"({"ts":1700000000,"name":"n","method":"GET","url":"u","status":200,"timingMs":3,"spec":)";
  HistoryEntry want{1700000000, "n", "GET", "u", 200, 3, spec_of("GET", "u"), std::nullopt, std::nullopt};
  // json_ok parses text, so trailing whitespace is accepted.
  EXPECT_EQ(json_ok<HistoryEntry>(head + kSpecJson + "}"), want);
  EXPECT_EQ(json_ok<HistoryEntry>(head + kSpecJson + R"(,"response":null,"sourcePath":null})"), want);
  EXPECT_EQ(json_ok<HistoryEntry>(head + kSpecJson + "} \t\r\n"), want);
  // The array form needs only seven elements; response and sourcePath may be left off.
  EXPECT_EQ(json_ok<HistoryEntry>(R"([1700000000,"n","GET","u",200,3,["GET","u"]])"), want);
  EXPECT_EQ(value_ok<HistoryEntry>(R"([1700000000,"n","GET","u",200,3,["GET","u"]])"), want);
  // Seven keys written, no null for the absent response and source path.
  EXPECT_EQ(codec::to_json(want), head + codec::to_json(want.spec) + "}");
  // history_line is the same JSON text ended by a newline, one entry per line.
  EXPECT_EQ(history_line(want), head + codec::to_json(want.spec) + "}\n");
  want.source_path = "/w/a.request.yaml";
  want.response = response_of(200);
  EXPECT_EQ(value_ok<HistoryEntry>(std::string(R"([1700000000,"n","GET","u",200,3,["GET","u"],)") + kResponseJson +
                                   R"(,"/w/a.request.yaml"])")
                .source_path,
            want.source_path);
  // When the response is present it is written in full, including a null scriptError, and
  // sourcePath comes last.
  std::string full = codec::to_json(want);
  EXPECT_NE(full.find(R"(,"response":{"status":200,)"), std::string::npos);
  EXPECT_TRUE(full.ends_with(R"("scriptError":null},"sourcePath":"/w/a.request.yaml"})")) << full;
  expect_round_trip(want);

  // Text errors carry positions. For trailing characters, the head is 86 characters, kSpecJson 26
  // and the closing brace 1, so the stray "{" sits at column 114.
  const Case text_cases[] = {
      {R"([1,"n","GET","u",200,3])", "invalid length 6, expected struct HistoryEntry with 9 elements at line 1 column 22"},
      {head + kSpecJson + "}{}", "trailing characters at line 1 column 114"},
      {R"({"ts":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 9"},
      {R"({"ts":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 8"},
      {R"({"ts":1,"status":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 22"},
      {R"({"ts":1,"ts":1})", "duplicate field `ts` at line 1 column 12"},
      {R"({"name":"n"})", "missing field `ts` at line 1 column 11"},
      {R"({"ts":1,"name":"n","method":"GET","url":"u","status":1,"timingMs":1})",
       "missing field `spec` at line 1 column 67"},
      {R"({"ts":1,"response":"x"})", "invalid type: string \"x\", expected struct HttpResponseData at line 1 column 22"},
      {R"({"ts":1,"response":{"status":1,"redirects":[{"url":"a","status":301}]}})",
       "missing field `location` at line 1 column 67"},
  };
  for (const auto& c : text_cases) EXPECT_EQ(json_error<HistoryEntry>(c.input), c.expected) << c.input;
  // The value form reports the same errors without positions; nine fields is the most allowed, so
  // ten fail, and zero is too few.
  const Case value_cases[] = {
      {R"([1,"n","GET","u",200,3])", "invalid length 6, expected struct HistoryEntry with 9 elements"},
      {R"([1,"n","GET","u",200,3,["GET","u"],null,null,1])", "invalid length 10, expected fewer elements in array"},
      {R"({"ts":1,"sourcePath":1})", "invalid type: integer `1`, expected a string"},
      {"[]", "invalid length 0, expected struct HistoryEntry with 9 elements"},
  };
  for (const auto& c : value_cases) EXPECT_EQ(value_error<HistoryEntry>(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace orvanel::workspace
