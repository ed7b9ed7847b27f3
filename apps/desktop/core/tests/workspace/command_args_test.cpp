/*
 * Tests read_arg and read_optional_arg, which take one key out of a command's JSON argument object
 * and decode it into a record type. Every error is prefixed with the key and the command name.
 * Covered are required keys, lists of records, optional keys that may be absent or null, and
 * records with numeric ranges.
 */
#include <gtest/gtest.h>

#include "records_support.hpp"
#include "workspace/records.hpp"

namespace orvanel::workspace {
namespace {

// nlohmann::json::parse throws on malformed text, so every text here must be valid JSON.
nlohmann::json args(const char* text) { return nlohmann::json::parse(text); }

// Gives "ok" on success and the error text otherwise, so one EXPECT_EQ checks either outcome.
template <class T>
std::string arg_error(const char* text, const char* command, const char* key) {
  auto r = read_arg<T>(args(text), command, key);
  return r ? std::string("ok") : r.error();
}

TEST(CommandArgs, RequiredArgumentsAndTheirTexts) {
  auto r = read_arg<StoredRequest>(args(R"({"request":{"id":"a","name":"b","method":"GET"}})"), "save_request",
                                   "request");
  ASSERT_TRUE(r.has_value());
  // Fields not given take defaults: protocol "http" and auth Inherit.
  EXPECT_EQ(r->protocol, "http");
  EXPECT_TRUE(std::holds_alternative<Auth::Inherit>(r->auth.value));
  struct Row {
    std::string text, expected;
  };
  // A missing key fails with a message that names the command and key twice, once in the prefix
  // and once in the body; a null value is a wrong type, not an absent record.
  const Row rows[] = {
      {R"({"request":{"name":"b","method":"GET"}})",
       "invalid args `request` for command `save_request`: missing field `id`"},
      {R"({"request":{"id":"a","name":"b"}})",
       "invalid args `request` for command `save_request`: missing field `method`"},
      {R"({"other":1})", "invalid args `request` for command `save_request`: command save_request missing required key request"},
      {R"({"request":null})",
       "invalid args `request` for command `save_request`: invalid type: null, expected struct StoredRequest"},
      {R"({"request":["a","b"]})",
       "invalid args `request` for command `save_request`: invalid length 3, expected struct StoredRequest with 18 elements"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(arg_error<StoredRequest>(row.text.c_str(), "save_request", "request"), row.expected) << row.text;
  // An array form with only one element falls short; the message counts all four Environment
  // fields.
  EXPECT_EQ(arg_error<Environment>(R"({"environment":["e"]})", "save_environment", "environment"),
            "invalid args `environment` for command `save_environment`: invalid length 1, expected struct "
            "Environment with 4 elements");
  // A null list is rejected rather than read as an empty list.
  EXPECT_EQ(arg_error<FolderSettings>(R"({"settings":{"headers":null}})", "save_folder_settings", "settings"),
            "invalid args `settings` for command `save_folder_settings`: invalid type: null, expected a sequence");
}

TEST(CommandArgs, ListsOfVariables) {
  // One list may mix object and array forms of Variable.
  auto globals = read_arg<std::vector<Variable>>(args(R"({"globals":[{"key":"a"},["b","2",false]]})"), "save_globals",
                                                 "globals");
  ASSERT_TRUE(globals.has_value()) << globals.error();
  // The third field defaults to true when the object form leaves it out, and the array form sets
  // it to false by position.
  EXPECT_EQ(*globals, (std::vector<Variable>{{"a", "", true, false, false, ""}, {"b", "2", false, false, false, ""}}));
  // Nested lists decode level by level, and an empty inner list is allowed.
  auto scopes = read_arg<std::vector<std::vector<Variable>>>(args(R"({"scopes":[[],[["k"]]]})"), "resolve_vars",
                                                             "scopes");
  ASSERT_TRUE(scopes.has_value()) << scopes.error();
  ASSERT_EQ(scopes->size(), 2u);
  EXPECT_EQ(scopes->at(1).at(0).key, "k");
  EXPECT_EQ(arg_error<std::vector<Variable>>(R"({"globals":[{"key":"a","enabled":null}]})", "save_globals", "globals"),
            "invalid args `globals` for command `save_globals`: invalid type: null, expected a boolean");
  EXPECT_EQ(arg_error<std::vector<Variable>>(R"({"globals":[5]})", "save_globals", "globals"),
            "invalid args `globals` for command `save_globals`: invalid type: integer `5`, expected struct Variable");
  // An object where the list belongs is reported as a map.
  EXPECT_EQ(arg_error<std::vector<Variable>>(R"({"globals":{}})", "save_globals", "globals"),
            "invalid args `globals` for command `save_globals`: invalid type: map, expected a sequence");
}

TEST(CommandArgs, OptionalEnvironment) {
  // A missing key and a null value both succeed and hold no Environment.
  for (const char* text : {"{}", R"({"env":null})"}) {
    auto env = read_optional_arg<Environment>(args(text), "build_spec", "env");
    ASSERT_TRUE(env.has_value()) << text;
    EXPECT_FALSE(env->has_value()) << text;
  }
  auto env = read_optional_arg<Environment>(args(R"({"env":{"id":"e","name":"Dev"}})"), "build_spec", "env");
  ASSERT_TRUE(env.has_value() && env->has_value());
  // Fields after id and name take their defaults.
  EXPECT_EQ(**env, (Environment{"e", "Dev", "", {}}));
  // An object that is present but lacks id is an error, not an absent value.
  env = read_optional_arg<Environment>(args(R"({"env":{}})"), "build_spec", "env");
  ASSERT_FALSE(env.has_value());
  EXPECT_EQ(env.error(), "invalid args `env` for command `build_spec`: missing field `id`");
}

TEST(CommandArgs, ExchangeRecordsAsArguments) {
  const char* spec = R"("spec":{"method":"GET","url":"http://127.0.0.1/"})";
  // The response may be left out or given as null; both read as no response.
  for (std::string text : {std::string(R"({"example":{"id":"e","name":"n","ts":1,"status":200,)") + spec + "}}",
                           std::string(R"({"example":{"id":"e","name":"n","ts":1,"status":200,"response":null,)") +
                               spec + "}}"}) {
    auto e = read_arg<Example>(args(text.c_str()), "save_example", "example");
    ASSERT_TRUE(e.has_value()) << e.error();
    EXPECT_FALSE(e->response.has_value());
  }
  // status is a u16, so 65536 is one past the top.
  EXPECT_EQ(arg_error<Example>((std::string(R"({"example":{"id":"e","name":"n","ts":1,"status":65536,)") + spec + "}}")
                                   .c_str(),
                               "save_example", "example"),
            "invalid args `example` for command `save_example`: invalid value: integer `65536`, expected u16");
  EXPECT_EQ(arg_error<Example>(R"({"example":{"id":"e","name":"n","status":200}})", "save_example", "example"),
            "invalid args `example` for command `save_example`: missing field `ts`");
  // Four elements fall short of the five required fields; the message counts all six, including
  // the optional response.
  EXPECT_EQ(arg_error<Example>(R"({"example":["e","n",1,200]})", "save_example", "example"),
            "invalid args `example` for command `save_example`: invalid length 4, expected struct Example with 6 elements");
  // An empty object gives the default prefs.
  auto prefs = read_arg<AppPrefs>(args(R"({"prefs":{}})"), "set_app_prefs", "prefs");
  ASSERT_TRUE(prefs.has_value());
  EXPECT_EQ(*prefs, AppPrefs{});
  // timeoutMs is a u64, so a negative value is rejected.
  EXPECT_EQ(arg_error<AppPrefs>(R"({"prefs":{"timeoutMs":-1}})", "set_app_prefs", "prefs"),
            "invalid args `prefs` for command `set_app_prefs`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(arg_error<AppPrefs>(R"({"prefs":5})", "set_app_prefs", "prefs"),
            "invalid args `prefs` for command `set_app_prefs`: invalid type: integer `5`, expected struct AppPrefs");
}

}  // namespace
}  // namespace orvanel::workspace
