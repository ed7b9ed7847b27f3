/*
 * Tests that folder settings and workspace meta files read from YAML and JSON values and write
 * back out. Blank folder-settings input yields the defaults, and the writer always emits five base
 * keys. The three optional overrides are written only when set, and they are appended after the
 * base keys. Read errors name the field path and the value's position. A positional array is
 * accepted wherever an object is. Key lookup matches exact camelCase names only.
 */
#include <gtest/gtest.h>

#include "records_support.hpp"
#include "workspace/records.hpp"

namespace orvanel::workspace {
namespace {
using namespace testing;

// The five base keys always appear, in this order, even when every value is a default.
const char* const kDefaultYaml = "variables: []\nauth:\n  type: inherit\nheaders: []\npreScript: ''\npostScript: ''\n";
const char* const kDefaultJson =
    R"({"variables":[],"auth":{"type":"inherit"},"headers":[],"preScript":"","postScript":""})";

TEST(FolderSettings, BlankFilesGiveTheDefaults) {
  // An empty file, a comment-only file, a lone document marker and an empty mapping must all give
  // the defaults.
  for (const char* blank : {"", "# settings\n", "---\n", "{}\n"}) {
    auto s = parse_folder_settings_yaml(blank);
    ASSERT_TRUE(s.has_value()) << blank;
    EXPECT_EQ(*s, FolderSettings{});
    EXPECT_TRUE(std::holds_alternative<Auth::Inherit>(s->auth.value));
  }
  EXPECT_EQ(write_folder_settings_yaml(FolderSettings{}), kDefaultYaml);
  EXPECT_EQ(write_folder_settings_json(FolderSettings{}), kDefaultJson);
  // An explicit `type: none` stays None and does not fall back to the Inherit default.
  auto s = yaml_ok<FolderSettings>("auth:\n  type: none\n");
  EXPECT_TRUE(std::holds_alternative<Auth::None>(s.auth.value));
}

TEST(FolderSettings, OverridesAreWrittenOnlyWhenPresent) {
  // An empty value, `~`, `null` and `NULL` all leave the override unset, so the writer omits the
  // key.
  for (const char* v : {"", " ~", " null", " NULL"}) {
    std::string text = std::string("timeoutMs:") + v + "\nfollowRedirects:" + v + "\nmaxRedirects:" + v + "\n";
    auto s = yaml_ok<FolderSettings>(text);
    EXPECT_EQ(s, FolderSettings{}) << text;
    EXPECT_EQ(write_folder_settings_yaml(s), kDefaultYaml);
  }
  // Zero and false count as set values. The writer reorders them to timeoutMs, followRedirects,
  // maxRedirects whatever the input order was.
  auto s = yaml_ok<FolderSettings>("maxRedirects: 0\nfollowRedirects: false\ntimeoutMs: 250\n");
  EXPECT_EQ(s.max_redirects, std::optional<uint32_t>(0));
  EXPECT_EQ(s.follow_redirects, std::optional<bool>(false));
  EXPECT_EQ(s.timeout_ms, std::optional<uint64_t>(250));
  EXPECT_EQ(write_folder_settings_yaml(s),
            std::string(kDefaultYaml) + "timeoutMs: 250\nfollowRedirects: false\nmaxRedirects: 0\n");
  EXPECT_EQ(write_folder_settings_json(s),
            R"({"variables":[],"auth":{"type":"inherit"},"headers":[],"preScript":"","postScript":"",)"
            R"("timeoutMs":250,"followRedirects":false,"maxRedirects":0})");
  FolderSettings full;
  // Variable rows take six positional members; the second row covers an empty value and the
  // alternate flags.
  full.variables = {{"base", "https://x", true, false, false, ""}, {"k", "", false, true, true, "r"}};
  full.auth.value = Auth::ApiKey{"X-Key", "", "r2", true, ApiKeyLocation::Query};
  full.headers = {{"A", "1", true}};
  full.pre_script = "a\nb";
  full.post_script = "true";
  // Both counters are at their type maximum, and followRedirects is left unset, so extreme and
  // absent overrides are covered in one record.
  full.timeout_ms = 18446744073709551615ull;
  full.max_redirects = 4294967295u;
  expect_round_trip(full);
  expect_round_trip(FolderSettings{});
}

TEST(FolderSettings, Errors) {
  // The column points at the offending value: "maxRedirects: " is 14 characters, so the value
  // starts at column 15. Duplicate-key and whole-document errors carry no position.
  const Case cases[] = {
      {"maxRedirects: 4294967296\n", "maxRedirects: invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
      {"maxRedirects: -1\n", "maxRedirects: invalid type: integer `-1`, expected u32 at line 1 column 15"},
      {"timeoutMs: 1.5\n", "timeoutMs: invalid type: floating point `1.5`, expected u64 at line 1 column 12"},
      {"timeoutMs: soon\n", "timeoutMs: invalid type: string \"soon\", expected u64 at line 1 column 12"},
      {"followRedirects: 'false'\n",
       "followRedirects: invalid type: string \"false\", expected a boolean at line 1 column 18"},
      {"auth:\n  type: none\nauth:\n  type: none\n", "duplicate field `auth`"},
      {"auth: ~\n", "auth: invalid type: unit value, expected internally tagged enum Auth at line 1 column 7"},
      {"variables:\n- value: x\n", "variables[0]: missing field `key` at line 2 column 3"},
      {"- a\n", "invalid type: sequence, expected struct FolderSettings"},
      {"~\n", "invalid type: unit value, expected struct FolderSettings"},
      {"a: 1\n---\nb: 2\n", "deserializing from YAML containing more than one document is not supported"},
  };
  for (const auto& c : cases) EXPECT_EQ(yaml_error<FolderSettings>(c.input), c.expected) << c.input;
}

TEST(FolderSettings, CommandArguments) {
  EXPECT_EQ(value_ok<FolderSettings>("{}"), FolderSettings{});
  auto s = value_ok<FolderSettings>("[]");
  EXPECT_EQ(s, FolderSettings{});
  EXPECT_EQ(write_folder_settings_json(s), kDefaultJson);
  // Positional order is variables, auth, headers, preScript, postScript, timeoutMs,
  // followRedirects, maxRedirects. Short rows such as ["v","1"] and ["h"] get defaults for the
  // rest, and null leaves timeoutMs unset.
  s = value_ok<FolderSettings>(R"([[["v","1"]],["bearer","t"],[["h"]],"pre","post",null,true,7])");
  EXPECT_EQ(s.variables.at(0), (Variable{"v", "1", true, false, false, ""}));
  EXPECT_EQ(std::get<Auth::Bearer>(s.auth.value).token, "t");
  EXPECT_FALSE(s.timeout_ms.has_value());
  EXPECT_EQ(s.follow_redirects, std::optional<bool>(true));
  EXPECT_EQ(s.max_redirects, std::optional<uint32_t>(7));
  // Nine elements exceed the eight fields. Errors read from values carry no line or column.
  const Case cases[] = {
      {R"([[],{"type":"inherit"},[],"","",null,null,null,1])", "invalid length 9, expected fewer elements in array"},
      {R"({"timeoutMs":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"maxRedirects":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"preScript":null})", "invalid type: null, expected a string"},
      {R"({"auth":{"type":"inherited"}})",
       "unknown variant `inherited`, expected one of `none`, `inherit`, `bearer`, `basic`, `digest`, `sigv4`, "
       "`apiKey`, `oAuth2`, `oauth2`"},
      {R"("x")", "invalid type: string \"x\", expected struct FolderSettings"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<FolderSettings>(c.input), c.expected) << c.input;
}

TEST(FolderSettings, FieldIds) {
  const char* keys[] = {"variables", "auth", "headers", "preScript", "postScript",
                        "timeoutMs", "followRedirects", "maxRedirects"};
  // Each key maps to the enum value at its index; matching is case-sensitive and takes no
  // snake_case.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(folder_settings_field_id(keys[i]), static_cast<FolderSettingsField>(i));
  for (const char* k : {"Auth", "timeout_ms", "nodes", ""})
    EXPECT_EQ(folder_settings_field_id(k), FolderSettingsField::Ignored) << k;
}

TEST(WorkspaceMeta, ReadsAndWrites) {
  // Unlike folder settings, meta requires `name`, so empty and comment-only files fail. Unknown
  // keys such as version and extra are accepted.
  const Case cases[] = {
      {"", "missing field `name`"},
      {"# empty\n", "missing field `name`"},
      {"globals: []\n", "missing field `name`"},
      {"name: a\nname: b\n", "duplicate field `name`"},
      {"name: a\nglobals: ~\n", "globals: invalid type: unit value, expected a sequence at line 2 column 10"},
      {"name: a\nglobals:\n-\n", "globals[0]: missing field `key` at line 3 column 2"},
      {"[a]\n", "invalid type: sequence, expected struct WorkspaceMeta"},
      {"name: a\nversion: 3\nextra: {x: y}\n", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(yaml_error<WorkspaceMeta>(c.input), c.expected) << c.input;
  auto m = read_workspace_meta_yaml("name: My APIs\n");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, (WorkspaceMeta{"My APIs", {}}));
  EXPECT_EQ(write_workspace_meta_yaml(*m), "name: My APIs\nglobals: []\n");
  // The name "true" is written quoted so it reads back as a string, and each global row is written
  // with all six keys.
  WorkspaceMeta g{"true", {{"host", "localhost", true, false, false, ""}}};
  EXPECT_EQ(write_workspace_meta_yaml(g),
            "name: 'true'\nglobals:\n- key: host\n  value: localhost\n  enabled: true\n  secret: false\n"
            "  script: false\n  reference: ''\n");
  expect_round_trip(g);
}

}  // namespace
}  // namespace orvanel::workspace
