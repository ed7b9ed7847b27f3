/*
 * Tests KeyValue rows: key is required, value defaults to "" and enabled to true, and unknown keys
 * are ignored. Rows are read on their own, inside a header list and inside a form body, from YAML,
 * JSON text and parsed JSON values. Errors inside lists carry index paths and positions. Writers
 * always emit all three keys, and awkward strings round-trip.
 */
#include <gtest/gtest.h>

#include "records_support.hpp"
#include "workspace/records.hpp"

namespace orvanel::workspace {
namespace {
using namespace testing;

// A request-like holder so that rows are read as a YAML file holds them.
struct Rows {
  // Read directly as a list, so its errors get `headers[i]` paths.
  std::vector<KeyValue> headers;
  // Nested one level deeper, so form fields are read through the body's own reader.
  RequestBody body;
  bool operator==(const Rows&) const = default;
};
// The static record is built once, and the returned reference stays valid for every lookup.
const codec::Record& describe(codec::Tag<Rows>) {
  static const codec::Record r = codec::record<Rows>(
      "Rows", codec::field<&Rows::headers>("headers"), codec::field<&Rows::body>("body"));
  return r;
}

TEST(KeyValue, ReadsMappingsWithDefaults) {
  auto kv = yaml_ok<KeyValue>("key: Accept\n");
  EXPECT_EQ(kv, (KeyValue{"Accept", "", true}));
  // Unknown keys are skipped even when they hold nested sequences and mappings.
  kv = yaml_ok<KeyValue>("key: A\nenabled: false\nvalue: x\nnote: [1, {a: b}]\n");
  EXPECT_EQ(kv, (KeyValue{"A", "x", false}));
  // An integer scalar is kept as its text.
  kv = yaml_ok<KeyValue>("key: port\nvalue: 8080\n");
  EXPECT_EQ(kv.value, "8080");
  // In the key position, `~` stays the literal string "~", and an empty value gives "".
  kv = yaml_ok<KeyValue>("key: ~\nvalue:\n");
  EXPECT_EQ(kv, (KeyValue{"~", "", true}));
}

TEST(KeyValue, YamlErrors) {
  // Only real booleans are accepted for `enabled`: yes, a quoted 'true', 1 and an empty value are
  // all refused. Key names are case-sensitive.
  const Case cases[] = {
      {"value: x\n", "missing field `key`"},
      {"key: a\nkey: b\n", "duplicate field `key`"},
      {"key: a\nvalue: b\nvalue: c\n", "duplicate field `value`"},
      {"key: a\nenabled: yes\n", "enabled: invalid type: string \"yes\", expected a boolean at line 2 column 10"},
      {"key: a\nenabled: 'true'\n", "enabled: invalid type: string \"true\", expected a boolean at line 2 column 10"},
      {"key: a\nenabled: 1\n", "enabled: invalid type: integer `1`, expected a boolean at line 2 column 10"},
      {"key: a\nenabled:\n", "enabled: invalid type: unit value, expected a boolean at line 2 column 9"},
      {"Key: a\n", "missing field `key`"},
      {"- a\n", "invalid type: sequence, expected struct KeyValue"},
      {"'x'\n", "invalid type: string \"x\", expected struct KeyValue"},
      {"", "missing field `key`"},
      {"key: [a]\n", "key: invalid type: sequence, expected a string at line 1 column 6"},
  };
  for (const auto& c : cases) EXPECT_EQ(yaml_error<KeyValue>(c.input), c.expected) << c.input;
}

TEST(KeyValue, RowsInAFile) {
  const Case cases[] = {
      {"headers:\n", "ok"},
      {"headers: []\n", "ok"},
      {"headers: ~\n", "headers: invalid type: unit value, expected a sequence at line 1 column 10"},
      {"headers: word\n", "headers: invalid type: string \"word\", expected a sequence at line 1 column 10"},
      {"headers:\n- key: a\n-\n", "headers[1]: missing field `key` at line 3 column 2"},
      {"headers:\n- key: a\n- - x\n", "headers[1]: invalid type: sequence, expected struct KeyValue at line 3 column 3"},
      {"x: 1\nheaders:\n  - key: a\n  - key: b\n    enabled: yes\n",
       "headers[1].enabled: invalid type: string \"yes\", expected a boolean at line 5 column 14"},
      {"headers:\n- key: a\n  value: 5\n", "ok"},
      {"body:\n  kind: formUrlencoded\n  fields:\n  - key: a\n    value: 8080\n",
       "invalid type: integer `8080`, expected a string"},
      {"x: 1\nbody:\n  kind: formUrlencoded\n  fields:\n  - {0: a, 1: '8080'}\n", "ok"},
      {"x: 1\nbody:\n  kind: formUrlencoded\n  fields:\n  - [a, b, true, 1]\n",
       "invalid length 4, expected 3 elements in sequence"},
      {"x: 1\nbody:\n  kind: formUrlencoded\n  fields:\n  - []\n",
       "invalid length 0, expected struct KeyValue with 3 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(yaml_error<Rows>(c.input), c.expected) << c.input;
  // A capitalised False is accepted as a boolean.
  auto rows = yaml_ok<Rows>("headers:\n- key: a\n  value: 5\n- key: a\n  value: '5'\n  enabled: False\n");
  ASSERT_EQ(rows.headers.size(), 2u);
  EXPECT_EQ(rows.headers[0], (KeyValue{"a", "5", true}));
  EXPECT_EQ(rows.headers[1], (KeyValue{"a", "5", false}));
  rows = yaml_ok<Rows>("body:\n  kind: formUrlencoded\n  fields:\n  - {0: a, 1: '8080'}\n  - [b]\n");
  auto& form = std::get<RequestBody::FormUrlencoded>(rows.body.value);
  ASSERT_EQ(form.fields.size(), 2u);
  EXPECT_EQ(form.fields[0], (KeyValue{"a", "8080", true}));
  EXPECT_EQ(form.fields[1], (KeyValue{"b", "", true}));
}

TEST(KeyValue, JsonTextAndValues) {
  // The array form fills missing trailing members with defaults.
  EXPECT_EQ(json_ok<KeyValue>(R"(["a"])"), (KeyValue{"a", "", true}));
  EXPECT_EQ(json_ok<KeyValue>(R"(["a","b",false])"), (KeyValue{"a", "b", false}));
  EXPECT_EQ(value_ok<KeyValue>(R"(["a","b"])"), (KeyValue{"a", "b", true}));
  // JSON text errors carry line and column, while value errors do not. Four elements give
  // "trailing characters" here but "invalid length 4" as a value.
  const Case text_cases[] = {
      {"[]", "invalid length 0, expected struct KeyValue with 3 elements at line 1 column 1"},
      {R"({"key":"a","key":"b"})", "duplicate field `key` at line 1 column 16"},
      {R"({"value":"x"})", "missing field `key` at line 1 column 12"},
      {R"({"key":"a","value":null})", "invalid type: null, expected a string at line 1 column 23"},
      {R"({"key":"a","enabled":null})", "invalid type: null, expected a boolean at line 1 column 25"},
      {R"(["a","b",true,1])", "trailing characters at line 1 column 15"},
      {R"(["a","b","c"])", "invalid type: string \"c\", expected a boolean at line 1 column 12"},
      {"5", "invalid type: integer `5`, expected struct KeyValue at line 1 column 1"},
      {R"({"key":"a","Key":"b","x":{"y":[1,2]}})", "ok"},
  };
  for (const auto& c : text_cases) EXPECT_EQ(json_error<KeyValue>(c.input), c.expected) << c.input;
  const Case value_cases[] = {
      {"[]", "invalid length 0, expected struct KeyValue with 3 elements"},
      {R"(["a","b",true,1])", "invalid length 4, expected fewer elements in array"},
      {R"({"value":"x"})", "missing field `key`"},
      {R"({"key":"a","value":null})", "invalid type: null, expected a string"},
      {"true", "invalid type: boolean `true`, expected struct KeyValue"},
  };
  for (const auto& c : value_cases) EXPECT_EQ(value_error<KeyValue>(c.input), c.expected) << c.input;
}

TEST(KeyValue, WritesAllThreeKeysInEveryForm) {
  KeyValue kv{"Accept", "", true};
  EXPECT_EQ(codec::to_json(kv), R"({"key":"Accept","value":"","enabled":true})");
  EXPECT_EQ(codec::to_json_pretty(kv), "{\n  \"key\": \"Accept\",\n  \"value\": \"\",\n  \"enabled\": true\n}");
  EXPECT_EQ(codec::to_yaml(kv), "key: Accept\nvalue: ''\nenabled: true\n");
  // A parsed JSON value dumps its keys sorted, unlike the field order of the text writers.
  EXPECT_EQ(codec::to_json_value(kv).dump(), R"({"enabled":true,"key":"Accept","value":""})");
  // These strings would otherwise read back as numbers, booleans, null, mappings, sequences or
  // trimmed text.
  for (const auto& v : {KeyValue{"a", "b", false}, KeyValue{"007", "true", true}, KeyValue{"", "~", true},
                        KeyValue{"x: y", "line\nbreak", false}, KeyValue{"- a", " lead", true}}) {
    expect_round_trip(v);
  }
}

}  // namespace
}  // namespace orvanel::workspace
