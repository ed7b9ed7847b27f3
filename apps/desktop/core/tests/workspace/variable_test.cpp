/*
 * Checks how Variable and Environment records are read from YAML and JSON and written back.
 * Variable has a required key and five optional fields, which default to an empty value, enabled
 * true, secret and script false, and an empty reference. Every write emits all six keys.
 * Environment needs id and name, may carry a color and a list read with the same Variable rules,
 * and is written with all four keys. The error cases pin exact messages, including the path prefix
 * for nested fields and the position where the reader reports one.
 */
#include <gtest/gtest.h>

#include "records_support.hpp"
#include "workspace/variable.hpp"

namespace orvanel::workspace {
namespace {
using namespace testing;

TEST(Variable, ReadsWithDefaultsAndWritesAllSixKeys) {
  auto v = yaml_ok<Variable>("key: host\n");
  EXPECT_EQ(v, (Variable{"host", "", true, false, false, ""}));
  EXPECT_EQ(write_variable_yaml(v), "key: host\nvalue: ''\nenabled: true\nsecret: false\nscript: false\nreference: ''\n");
  // read_variable_yaml gives the same Variable as the generic YAML reader.
  EXPECT_EQ(read_variable_yaml("key: host\n").value(), v);
  EXPECT_EQ(write_variable_json(v),
            R"({"key":"host","value":"","enabled":true,"secret":false,"script":false,"reference":""})");
  // Unknown keys with nested values are skipped without error.
  v = yaml_ok<Variable>("key: token\nsecret: true\nreference: 0b5e\nother: [1, {a: b}]\n");
  EXPECT_EQ(v, (Variable{"token", "", true, true, false, "0b5e"}));
  // String fields keep a scalar's text, so 5 becomes "5" and ~ becomes "~", while a bare reference
  // key gives an empty string. True and FALSE are read as booleans.
  v = yaml_ok<Variable>("key: 5\nvalue: ~\nreference:\nscript: True\nenabled: FALSE\n");
  EXPECT_EQ(v, (Variable{"5", "~", false, false, true, ""}));
  // Strings that look like booleans, numbers or null, and multi-line text, must read back as the
  // same strings.
  for (const auto& x : {Variable{"a", "b", false, true, true, "r"}, Variable{"007", "true", true, false, false, ""},
                        Variable{"k", "line one\nline two\n", true, false, true, "null"}}) {
    expect_round_trip(x);
  }
}

TEST(Variable, Errors) {
  // Keys are case-sensitive, so Key leaves key missing, and yes is a string, not a boolean.
  // Missing and duplicate field messages carry no position here.
  const Case yaml[] = {
      {"", "missing field `key`"},
      {"value: x\n", "missing field `key`"},
      {"Key: a\n", "missing field `key`"},
      {"key: a\nenabled: true\nenabled: false\n", "duplicate field `enabled`"},
      {"key: a\nsecret: yes\n", "secret: invalid type: string \"yes\", expected a boolean at line 2 column 9"},
      {"- a\n", "invalid type: sequence, expected struct Variable"},
      {"~\n", "invalid type: unit value, expected struct Variable"},
  };
  for (const auto& c : yaml) EXPECT_EQ(yaml_error<Variable>(c.input), c.expected) << c.input;
  // The array form needs at least the key and fills the remaining fields from the front.
  EXPECT_EQ(value_ok<Variable>(R"(["k"])"), (Variable{"k", "", true, false, false, ""}));
  EXPECT_EQ(value_ok<Variable>(R"(["k","v",false,true,true,"r"])"), (Variable{"k", "v", false, true, true, "r"}));
  // An empty array fails on length, null is not accepted for a boolean, and more than six elements
  // are rejected.
  const Case value[] = {
      {"[]", "invalid length 0, expected struct Variable with 6 elements"},
      {R"(["k","v",null])", "invalid type: null, expected a boolean"},
      {R"(["k","v",true,false,false,"r",1])", "invalid length 7, expected fewer elements in array"},
      {R"({"value":"x"})", "missing field `key`"},
      {R"("k")", "invalid type: string \"k\", expected struct Variable"},
  };
  for (const auto& c : value) EXPECT_EQ(value_error<Variable>(c.input), c.expected) << c.input;
  // Through json_error the same length error gains a line and column.
  EXPECT_EQ(json_error<Variable>("[]"), "invalid length 0, expected struct Variable with 6 elements at line 1 column 1");
}

TEST(Environment, ReadsRequiredKeysInOrderAndWritesAllFour) {
  // An empty document, a comment alone and a bare --- all lack id, and only --- gets a position.
  // When both id and name are missing, id is reported first. Nested errors carry a variables[0]
  // prefix, and a second document is refused.
  const Case yaml[] = {
      {"", "missing field `id`"},
      {"# only a comment\n", "missing field `id`"},
      {"---\n", "missing field `id` at line 2 column 1"},
      {"color: red\n", "missing field `id`"},
      {"id: e1\n", "missing field `name`"},
      {"id: e1\nname: Dev\nid: e2\n", "duplicate field `id`"},
      {"id: e1\nname: Dev\nvariables:\n- value: x\n", "variables[0]: missing field `key` at line 4 column 3"},
      {"id: e1\nname: Dev\nvariables: ~\n",
       "variables: invalid type: unit value, expected a sequence at line 3 column 12"},
      {"[e1, Dev]\n", "invalid type: sequence, expected struct Environment"},
      {"id: e1\nname: Dev\n---\nid: e2\nname: B\n",
       "deserializing from YAML containing more than one document is not supported"},
  };
  for (const auto& c : yaml) EXPECT_EQ(yaml_error<Environment>(c.input), c.expected) << c.input;
  // A variables key with no value gives an empty list, unlike an explicit ~.
  auto env = yaml_ok<Environment>("id: e1\nname: Dev\nvariables:\n");
  EXPECT_EQ(env, (Environment{"e1", "Dev", "", {}}));
  EXPECT_EQ(write_environment_yaml(env), "id: e1\nname: Dev\ncolor: ''\nvariables: []\n");
  EXPECT_EQ(write_environment_json(env), R"({"id":"e1","name":"Dev","color":"","variables":[]})");
  EXPECT_EQ(read_environment_yaml("").error().text(), "missing field `id`");
  // Keys may come in any order. Writing puts id, name, color and variables in that order, each
  // variable with its six keys.
  env = yaml_ok<Environment>("name: Prod\nid: e2\ncolor: '#f00'\nvariables:\n- key: a\n- key: b\n  secret: true\n");
  Environment want{"e2", "Prod", "#f00", {{"a", "", true, false, false, ""}, {"b", "", true, true, false, ""}}};
  EXPECT_EQ(env, want);
  EXPECT_EQ(codec::to_yaml(env),
            "id: e2\nname: Prod\ncolor: '#f00'\nvariables:\n"
            "- key: a\n  value: ''\n  enabled: true\n  secret: false\n  script: false\n  reference: ''\n"
            "- key: b\n  value: ''\n  enabled: true\n  secret: true\n  script: false\n  reference: ''\n");
  expect_round_trip(env);
  // An all-empty environment round trips.
  expect_round_trip(Environment{"", "", "", {}});
}

TEST(Environment, JsonForms) {
  // The array form needs id and name and takes up to four elements. Its variables list may mix
  // array and object Variables.
  EXPECT_EQ(value_ok<Environment>(R"(["e1","Dev"])"), (Environment{"e1", "Dev", "", {}}));
  EXPECT_EQ(value_ok<Environment>(R"(["e1","Dev","",[["k"],{"key":"j","enabled":false}]])"),
            (Environment{"e1", "Dev", "", {{"k", "", true, false, false, ""}, {"j", "", false, false, false, ""}}}));
  // color and variables reject null rather than falling back to defaults. An empty nested array
  // fails with Variable's own length message.
  const Case value[] = {
      {R"(["e1"])", "invalid length 1, expected struct Environment with 4 elements"},
      {"[]", "invalid length 0, expected struct Environment with 4 elements"},
      {R"(["e1","Dev","",[],1])", "invalid length 5, expected fewer elements in array"},
      {R"({"id":"e1"})", "missing field `name`"},
      {R"({"name":"n"})", "missing field `id`"},
      {R"({"id":"e1","name":"n","color":null})", "invalid type: null, expected a string"},
      {R"({"id":"e1","name":"n","variables":null})", "invalid type: null, expected a sequence"},
      {R"({"id":"e1","name":"n","variables":[[]]})", "invalid length 0, expected struct Variable with 6 elements"},
  };
  for (const auto& c : value) EXPECT_EQ(value_error<Environment>(c.input), c.expected) << c.input;
  EXPECT_EQ(json_error<Environment>(R"(["e1"])"),
            "invalid length 1, expected struct Environment with 4 elements at line 1 column 5");
}

}  // namespace
}  // namespace orvanel::workspace
