/*
 * Tests the rules that pick an import kind from a parsed document and its file name, and the fixed
 * refusal text when no rule matches. It also checks the limits of JSON/YAML parsing against deep
 * nesting and alias expansion, and the progress throttle driven with explicit times. Small helpers
 * for sibling names, loopback redirect URIs and upper-casing are covered last.
 */
#include <gtest/gtest.h>

#include "import/import.hpp"

namespace orvanel::import {
namespace {

using nlohmann::json;

// An OpenAPI document needs a string openapi value plus a paths key, which may be null, and
// Swagger also needs paths. An item array alone counts as OpenCollection for a .yml name in any
// case. Adding values under a .json name makes it a Collection. name+variables is an environment
// unless info (refused) or http (collection) is present. Non-objects are refused.
TEST(DetectImportKind, FirstMatchingRuleDecides) {
  struct Case {
    const char* doc;
    const char* file;
    std::optional<ImportKind> kind;
  } cases[] = {
      {R"({"openapi":"3.0.0","paths":{}})", "a.json", ImportKind::OpenApi},
      {R"({"openapi":"3.0.0","paths":null})", "a.json", ImportKind::OpenApi},
      {R"({"openapi":3,"paths":{}})", "a.json", std::nullopt},
      {R"({"swagger":"2.0"})", "a.json", std::nullopt},
      {R"({"swagger":"2.0","paths":{}})", "a.json", ImportKind::OpenApi},
      {R"({"item":[]})", "FOLDER.YML", ImportKind::OpenCollection},
      {R"({"item":[],"values":[]})", "c.json", ImportKind::Collection},
      {R"({"values":[]})", "e.json", ImportKind::Environment},
      {R"({"name":"Dev","variables":[]})", "e.yml", ImportKind::OpenCollectionEnvironment},
      {R"({"name":"Dev","variables":[],"info":{}})", "e.yml", std::nullopt},
      {R"({"name":"Dev","variables":[],"http":{}})", "e.yml", ImportKind::OpenCollection},
      {R"({"info":{"type":"folder"},"http":{}})", "x.yml", ImportKind::OpenCollection},
      {R"([1,2])", "x.json", std::nullopt},
      {R"(42)", "x.json", std::nullopt},
      {R"("text")", "x.json", std::nullopt},
  };
  for (const auto& c : cases) {
    auto kind = detect_import_kind(json::parse(c.doc), c.file);
    if (c.kind) {
      ASSERT_TRUE(kind.has_value()) << c.doc;
      EXPECT_EQ(*kind, *c.kind) << c.doc;
    } else {
      ASSERT_FALSE(kind.has_value()) << c.doc;
      EXPECT_EQ(kind.error().text(),
                "not a Postman export: expected an OpenAPI/Swagger spec, a Postman collection ('item' array), a "
                "Postman environment ('values' array), or an OpenCollection collection/request/environment");
    }
  }
  // A folder-typed info with http detects as OpenCollection above, yet is not a request.
  EXPECT_FALSE(is_opencollection_request(json::parse(R"({"info":{"type":"folder"},"http":{}})")));
}

TEST(ParseJsonOrYaml, YamlKeysAreSortedAndLimitsHold) {
  // YAML mapping keys come out sorted, and the numeric key 200 becomes the string "200".
  auto doc = parse_json_or_yaml("b: 1\na: [x, 2]\n200: ok\n");
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(doc->dump(), R"({"200":"ok","a":["x",2],"b":1})");

  // 200 nested brackets exceed the depth limit and fail with the shared "not valid JSON or YAML"
  // prefix.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto too_deep = parse_json_or_yaml(deep);
  ASSERT_FALSE(too_deep);
  EXPECT_TRUE(too_deep.error().text().starts_with("not a Postman collection: not valid JSON or YAML: "))
      << too_deep.error().text();

  // Nine levels of ten aliases each would expand to a billion nodes.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 9; ++i) {
    std::string ref = "*a" + std::to_string(i - 1);
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) bomb += (k ? ", " : "") + ref;
    bomb += "]\n";
  }
  auto exploded = parse_json_or_yaml(bomb);
  ASSERT_FALSE(exploded);
  EXPECT_TRUE(exploded.error().text().starts_with("not a Postman collection: not valid JSON or YAML: "));

  // One anchor with many nodes referenced many times is bounded too.
  std::string wide = "big: &b [";
  for (int k = 0; k < 5000; ++k) wide += (k ? ",x" : "x");
  wide += "]\nrefs: [";
  for (int k = 0; k < 5000; ++k) wide += (k ? ",*b" : "*b");
  wide += "]\n";
  EXPECT_FALSE(parse_json_or_yaml(wide));

  // An unclosed flow sequence is invalid both as JSON and as YAML.
  auto neither = parse_json_or_yaml("a: [\n");
  ASSERT_FALSE(neither);
  EXPECT_TRUE(neither.error().text().starts_with("not a Postman collection: not valid JSON or YAML: "));
}

// At t0 the report is emitted. At +10 ms it is dropped, being under 50 ms since the last one. At
// +60 ms it is emitted, and at +61 ms it is emitted only because done equals total.
TEST(ProgressThrottle, OnePerFiftyMillisecondsAndTheLastAlways) {
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  ProgressThrottle p("/x.json", [&](const ImportProgress& e) {
    EXPECT_EQ(e.path, "/x.json");
    seen.emplace_back(e.done, e.total);
  });
  auto t0 = ProgressThrottle::Clock::now();
  using std::chrono::milliseconds;
  p.report(1, 9, t0);
  p.report(2, 9, t0 + milliseconds(10));
  p.report(3, 9, t0 + milliseconds(60));
  p.report(9, 9, t0 + milliseconds(61));
  EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 9}, {3, 9}, {9, 9}}));
}

// unique_sibling_name records each result in used, and repeats get " (n)" counting from 2.
// parse_loopback_redirect gives port and path, with 443 as the https default. Non-loopback hosts
// and non-URLs are refused, and upper_case maps ß to SS.
TEST(ImportHelpers, SiblingNamesAndLoopbackRedirects) {
  std::set<std::string> used;
  EXPECT_EQ(unique_sibling_name(used, "Users"), "Users");
  EXPECT_EQ(unique_sibling_name(used, "Users"), "Users (2)");
  EXPECT_EQ(unique_sibling_name(used, "Users"), "Users (3)");
  auto r = parse_loopback_redirect("http://127.0.0.1:3000/cb");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, 3000);
  EXPECT_EQ(r->second, "/cb");
  EXPECT_EQ(parse_loopback_redirect("https://localhost/callback")->first, 443);
  EXPECT_FALSE(parse_loopback_redirect("https://example.com/callback"));
  EXPECT_FALSE(parse_loopback_redirect("not a url"));
  EXPECT_EQ(upper_case("get"), "GET");
  EXPECT_EQ(upper_case("straße"), "STRASSE");
}

}  // namespace
}  // namespace orvanel::import
