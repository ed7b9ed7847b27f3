/*
 * Tests how MCP tool-call arguments are read into argument records and how those records' JSON
 * Schemas are published. `parse_tool_params<Record>` takes optional JSON arguments and returns
 * either the filled record or an invalid-params error whose message names the first problem found.
 * `tool_params_schema<Record>` builds a titled schema, and `published_input_schema` turns it into
 * the exact document sent to clients. The helpers `unexpected_value_text` and `empty_input_schema`
 * are checked alongside.
 */
#include <gtest/gtest.h>

#include "mcp_server/args.hpp"

namespace orvanel::mcp_server {
namespace {

template <class Record>
std::string reason(const char* arguments) {
  // A null C string stands for arguments absent altogether, as opposed to an empty object.
  auto r = parse_tool_params<Record>(arguments ? std::optional<Json>(Json::parse(arguments)) : std::nullopt);
  if (r) return "<read>";
  // -32602 is the JSON-RPC invalid-params code. Refusals carry no `data`, only the message
  // returned here.
  EXPECT_EQ(r.error().code, -32602);
  EXPECT_FALSE(r.error().data);
  return r.error().message;
}

TEST(ToolArgs, RefusalsNameTheFirstProblem) {
  const std::string p = "failed to deserialize parameters: ";
  struct Case {
    std::string got, want;
  };
  // Absent arguments fail like `{}`, and field names are case-sensitive, so `Path` does not count.
  // Null is an invalid type for a required string. A negative integer is an invalid value for
  // usize, but any float, even 10.0, is an invalid type. With `{"environment":7}` or both fields
  // mistyped, the environment type error is reported rather than the missing or mistyped path.
  // Strings with escapes and control characters parse successfully.
  const Case cases[] = {
      {reason<PathArgs>(nullptr), p + "missing field `path`"},
      {reason<PathArgs>("{}"), p + "missing field `path`"},
      {reason<PathArgs>(R"({"path":null})"), p + "invalid type: null, expected a string"},
      {reason<PathArgs>(R"({"Path":"Auth/login.request.yaml"})"), p + "missing field `path`"},
      {reason<PathArgs>(R"({"path":5})"), p + "invalid type: integer `5`, expected a string"},
      {reason<PathArgs>(R"({"path":true})"), p + "invalid type: boolean `true`, expected a string"},
      {reason<PathArgs>(R"({"path":[1]})"), p + "invalid type: sequence, expected a string"},
      {reason<PathArgs>(R"({"path":{}})"), p + "invalid type: map, expected a string"},
      {reason<RunRequestArgs>(R"({"path":"x","max_body_bytes":-1})"),
       p + "invalid value: integer `-1`, expected usize"},
      {reason<RunRequestArgs>(R"({"path":"x","max_body_bytes":1.5})"),
       p + "invalid type: floating point `1.5`, expected usize"},
      {reason<RunRequestArgs>(R"({"path":"x","max_body_bytes":10.0})"),
       p + "invalid type: floating point `10.0`, expected usize"},
      {reason<RunRequestArgs>(R"({"path":"x","max_body_bytes":"100"})"),
       p + "invalid type: string \"100\", expected usize"},
      {reason<RunRequestArgs>(R"({"path":"x","variables":{"a":1}})"),
       p + "invalid type: integer `1`, expected a string"},
      {reason<RunRequestArgs>(R"({"path":"x","variables":[]})"), p + "invalid type: sequence, expected a map"},
      {reason<RunRequestArgs>(R"({"environment":7})"), p + "invalid type: integer `7`, expected a string"},
      {reason<RunRequestArgs>(R"({"path":1,"environment":2})"), p + "invalid type: integer `2`, expected a string"},
      {reason<RunRequestArgs>(R"({"path":"a\"b\\c\nd"})"), "<read>"},
      {reason<PathArgs>(R"({"path":"a\"b\\c\nd\u0001"})"), "<read>"},
      {reason<CreateRequestArgs>(R"({"folder":null,"name":"Login"})"), p + "invalid type: null, expected a string"},
      {reason<CreateRequestArgs>(R"({"name":"x","url":"say \"hi\"\\\n","method":3})"),
       p + "invalid type: integer `3`, expected a string"},
      {reason<SetEnvValueArgs>("{}"), p + "missing field `environment`"},
      {reason<SetEnvValueArgs>(R"({"environment":"dev"})"), p + "missing field `key`"},
      {reason<SetEnvValueArgs>(R"({"environment":"dev","key":"k"})"), p + "missing field `value`"},
      {reason<CreateFolderArgs>(R"({"parent":"x"})"), p + "missing field `name`"},
      {reason<CreateEnvironmentArgs>(R"({"name":"dev"})"), "<read>"},
      {reason<HistoryArgs>(R"({"limit":-3})"), p + "invalid value: integer `-3`, expected usize"},
      {reason<HistoryArgs>(R"({"path":"q\"\\\t"})"), "<read>"},
      {reason<HistoryArgs>(R"({"path":["q"]})"), p + "invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_EQ(unexpected_value_text(Json("say \"hi\"\\\n\x01")), R"(string "say \"hi\"\\\n\u{1}")");
  EXPECT_EQ(unexpected_value_text(Json(-2.5e-3)), "floating point `-0.0025`");
}

TEST(ToolArgs, ReadsValuesAndDefaults) {
  // Unknown keys, including the camelCase `maxBodyBytes`, are ignored. `max_body_bytes` accepts
  // the full unsigned 64-bit maximum, and an empty path is accepted.
  auto run = parse_tool_params<RunRequestArgs>(Json::parse(
      R"({"path":"","variables":{"b":"2","a":"1"},"max_body_bytes":18446744073709551615,"maxBodyBytes":5,"extra":[1,2]})"));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->path, "");
  EXPECT_FALSE(run->environment);
  // Variables land in a `std::map`, so they compare sorted regardless of input order.
  EXPECT_EQ(run->variables, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(run->max_body_bytes, 18446744073709551615ull);

  // Null and `{}` differ for `variables`: null leaves it absent, while `{}` gives a present but
  // empty map. A zero body limit is kept as 0, not treated as absent.
  run = parse_tool_params<RunRequestArgs>(Json::parse(R"({"path":"x","variables":null,"max_body_bytes":0})"));
  ASSERT_TRUE(run);
  EXPECT_FALSE(run->variables);
  EXPECT_EQ(run->max_body_bytes, 0u);
  run = parse_tool_params<RunRequestArgs>(Json::parse(R"({"path":"x","variables":{}})"));
  ASSERT_TRUE(run && run->variables);
  EXPECT_TRUE(run->variables->empty());

  // A record whose fields are all optional accepts absent arguments.
  auto history = parse_tool_params<HistoryArgs>(std::nullopt);
  ASSERT_TRUE(history);
  EXPECT_FALSE(history->path);
  EXPECT_FALSE(history->limit);

  // `folder` is not optional; it falls back to the empty string, while `method` and `url` stay
  // absent.
  auto create = parse_tool_params<CreateRequestArgs>(Json::parse(R"({"name":"Login"})"));
  ASSERT_TRUE(create);
  EXPECT_EQ(create->folder, "");
  EXPECT_FALSE(create->method);
  EXPECT_FALSE(create->url);
}

// Returns the compact dump of the published schema, or records the error and returns an empty
// string so the comparison fails visibly.
std::string published(const Json& doc) {
  auto s = published_input_schema(doc);
  EXPECT_TRUE(s) << s.error();
  return s ? s->dump() : "";
}

TEST(ToolArgs, PublishedSchemasAreExact) {
  // Every published schema starts with the draft 2020-12 `$schema` and lists properties in sorted
  // order. The record title is gone, and `required` appears only when some field is mandatory.
  const std::string head = R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{)";
  const std::string path =
      R"("path":{"description":"Workspace-relative path to the request file, e.g. `Auth/login.request.yaml`.","type":"string"})";
  EXPECT_EQ(published(tool_params_schema<PathArgs>()), head + path + R"(},"required":["path"],"type":"object"})");
  // Optional fields are typed as the type-or-null pair with a null default. Unsigned sizes also
  // carry `format: uint` and `minimum: 0`.
  EXPECT_EQ(published(tool_params_schema<RunRequestArgs>()),
            head +
                R"("environment":{"default":null,"description":"Environment to resolve variables against. Defaults to the active environment.","type":["string","null"]},)"
                R"("max_body_bytes":{"default":null,"description":"Maximum response-body bytes to return (default 65536, hard ceiling 1 MiB).","format":"uint","minimum":0,"type":["integer","null"]},)" +
                path +
                R"(,"variables":{"additionalProperties":{"type":"string"},"default":null,"description":"Ephemeral variable overrides for this run only (not persisted); highest precedence.","type":["object","null"]}},"required":["path"],"type":"object"})");
  EXPECT_EQ(published(tool_params_schema<HistoryArgs>()),
            head +
                R"("limit":{"default":null,"description":"Maximum number of entries to return (default 20).","format":"uint","minimum":0,"type":["integer","null"]},)"
                "\"path\":{\"default\":null,\"description\":\"Optional workspace-relative request path \xE2\x80\x94 "
                "filters history to that request's runs.\",\"type\":[\"string\",\"null\"]}},\"type\":\"object\"}");
  // `folder` and `parent` publish a default of "" and a plain string type, matching the
  // empty-string fallback seen when reading.
  EXPECT_EQ(published(tool_params_schema<CreateRequestArgs>()),
            head +
                R"("folder":{"default":"","description":"Workspace-relative folder to create the request in (`\"\"` for the workspace root).","type":"string"},)"
                R"("method":{"default":null,"description":"HTTP method (default `GET`).","type":["string","null"]},)"
                R"("name":{"description":"Display name for the request (the file is named from its slug).","type":"string"},)"
                R"("url":{"default":null,"description":"Request URL (may contain `{{variables}}`).","type":["string","null"]}},"required":["name"],"type":"object"})");
  EXPECT_EQ(published(tool_params_schema<CreateFolderArgs>()),
            head +
                R"("name":{"description":"Name of the new folder.","type":"string"},)"
                R"("parent":{"default":"","description":"Workspace-relative parent folder (`\"\"` for the workspace root).","type":"string"}},"required":["name"],"type":"object"})");
  EXPECT_EQ(published(tool_params_schema<CreateEnvironmentArgs>()),
            head + R"("name":{"description":"Name of the new environment.","type":"string"}},"required":["name"],"type":"object"})");
  EXPECT_EQ(published(tool_params_schema<SetEnvValueArgs>()),
            head +
                R"("environment":{"description":"Environment name to modify.","type":"string"},)"
                R"("key":{"description":"Variable key to set.","type":"string"},)"
                R"("value":{"description":"Plain value to set (secret variables can't be set over MCP).","type":"string"}},"required":["environment","key","value"],"type":"object"})");

  // The documents carry their record's name until they are published.
  EXPECT_EQ(tool_params_schema<SetEnvValueArgs>().at("title"), "SetEnvValueArgs");
  // The empty schema has no `$schema` key, unlike the published record schemas.
  EXPECT_EQ(empty_input_schema().dump(), R"({"properties":{},"type":"object"})");
  // A non-object type or a missing type makes publishing fail. When publishing succeeds, `title`
  // and `description` are dropped from the top level.
  EXPECT_FALSE(published_input_schema(Json{{"title", "X"}, {"type", "array"}}));
  EXPECT_FALSE(published_input_schema(Json{{"title", "X"}}));
  EXPECT_EQ(published(Json{{"title", "X"}, {"description", "d"}, {"type", "object"}}), R"({"type":"object"})");
}

}  // namespace
}  // namespace orvanel::mcp_server
