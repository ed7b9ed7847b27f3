#include "vars/graphql.hpp"

#include <gtest/gtest.h>

namespace orvanel::vars {
namespace {

std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(GraphqlBodyJson, Table) {
  struct Row {
    std::string query, variables, expected;
  };
  const std::vector<Row> rows = {
      {"{ me }", "", R"({"query":"{ me }"})"},
      {"{ me }", " \t\n\u00a0\u3000 ", R"({"query":"{ me }"})"},
      {"", "", R"({"query":""})"},
      {"q", "{\n  \"id\" : 7,\n  \"tags\": [ 1, 2 ]\n}\n", R"({"query":"q","variables":{"id":7,"tags":[1,2]}})"},
      {"q", "id=7", R"({"query":"q","variables":{}})"},
      {"q", "{\"a\":1} x", R"({"query":"q","variables":{}})"},
      {"q", "{\"a\":1}{}", R"({"query":"q","variables":{}})"},
      {"q", "[1,\"x\"]", R"({"query":"q","variables":[1,"x"]})"},
      {"q", "\"text\"", R"({"query":"q","variables":"text"})"},
      {"q", "null", R"({"query":"q","variables":null})"},
      {"q", "true", R"({"query":"q","variables":true})"},
      {"q", R"({"b":1,"a":2,"b":3})", R"({"query":"q","variables":{"a":2,"b":3}})"},
      {"line\n\"quoted\"", "", R"({"query":"line\n\"quoted\""})"},
      {"\b\f\r\t\x01/\\é", "", "{\"query\":\"\\b\\f\\r\\t\\u0001/\\\\é\"}"},
      // Numbers: integers as written, the rest as the shortest float.
      {"q", "[1e3, 2.50, -0, -0.0, 0, -7, 18446744073709551615, -9223372036854775808, 0.1]",
       R"({"query":"q","variables":[1000.0,2.5,-0.0,-0.0,0,-7,18446744073709551615,-9223372036854775808,0.1]})"},
      {"q", "{\"s\":\"-0\",\"n\":[-0]}", R"({"query":"q","variables":{"n":[-0.0],"s":"-0"}})"},
      {"q", "\xEF\xBB\xBF{}", R"({"query":"q","variables":{}})"},
      {"q", "[1e400]", R"({"query":"q","variables":{}})"},
      {"q", "{\"a\":-1e999}", R"({"query":"q","variables":{}})"},
      {"q", "[1e308]", R"({"query":"q","variables":[1e+308]})"},
      {"q", nested(127), "{\"query\":\"q\",\"variables\":" + nested(127) + "}"},
      {"q", nested(128), R"({"query":"q","variables":{}})"},
      {"q", "{\"a\":" + nested(127) + "}", R"({"query":"q","variables":{}})"},
  };
  for (const auto& row : rows) EXPECT_EQ(graphql_body_json(row.query, row.variables), row.expected) << row.variables;
}

TEST(GraphqlBodyJson, SameInputsSameBytes) {
  const std::string vars = "{\"z\": {\"y\": 1.5, \"x\": [true, null]}, \"a\": \"é\"}";
  EXPECT_EQ(graphql_body_json("query { a }", vars), graphql_body_json("query { a }", vars));
  EXPECT_EQ(graphql_body_json("query { a }", vars),
            R"({"query":"query { a }","variables":{"a":"é","z":{"x":[true,null],"y":1.5}}})");
}

}  // namespace
}  // namespace orvanel::vars
