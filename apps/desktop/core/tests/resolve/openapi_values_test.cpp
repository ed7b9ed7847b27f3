/*
 * Checks two OpenAPI import helpers that turn document data into workspace values.
 * openapi_server_variables makes one plain variable per requested server variable name, and
 * openapi_form_row makes a single form row from a parameter object. The helper pairs flattens the
 * variables to key/value pairs and checks along the way that every variable is plain. The form-row
 * test passes in its own example callback, so it can see which parameters reach that callback.
 */
#include "resolve/openapi_values.hpp"

#include <gtest/gtest.h>

namespace orvanel::resolve {
namespace {
using nlohmann::json;
namespace w = workspace;

// Also asserts that each variable is enabled, not secret, not a script and has no reference, so
// every comparison below checks that plainness as well.
std::vector<std::pair<std::string, std::string>> pairs(const std::vector<w::Variable>& vars) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& v : vars) {
    EXPECT_TRUE(v.enabled && !v.secret && !v.script && v.reference.empty());
    out.emplace_back(v.key, v.value);
  }
  return out;
}

TEST(OpenapiServerVariables, DefaultsByName) {
  const json vars = json::parse(R"({"region":{"default":"eu"},"version":{},"port":{"default":8080},
                                    "Case":{"default":"no"},"odd":"text","arr":{"default":["x"]}})");
  using P = std::vector<std::pair<std::string, std::string>>;
  // A variable with no "default" gets an empty value, as "version" does here.
  EXPECT_EQ(pairs(openapi_server_variables({"region", "version"}, &vars)), (P{{"region", "eu"}, {"version", ""}}));
  // Names are matched exactly, so "case" does not find "Case". Only a string default is taken: the
  // number 8080, the bare string "text" and the array all give "". Output follows the requested
  // order and keeps duplicates.
  EXPECT_EQ(pairs(openapi_server_variables({"port", "case", "odd", "arr", "missing", "region", "region"}, &vars)),
            (P{{"port", ""}, {"case", ""}, {"odd", ""}, {"arr", ""}, {"missing", ""}, {"region", "eu"},
               {"region", "eu"}}));
  // With a null variables pointer, every name still yields a variable, with an empty value.
  EXPECT_EQ(pairs(openapi_server_variables({"region"}, nullptr)), (P{{"region", ""}}));
}

TEST(OpenapiFormRow, NamedParametersOnly) {
  const json doc = json::object();
  std::vector<std::string> warnings;
  // The callback logs one warning per call and returns the dumped "example" value, which is 7
  // here.
  MediaExample example = [](const json& p, const json&, std::vector<std::string>& warn) {
    warn.push_back("seen " + p.value("name", std::string("?")));
    return p.contains("example") ? p["example"].dump() : std::string();
  };
  auto row = openapi_form_row(json::parse(R"({"name":"count","in":"formData","example":7})"), doc, warnings, example);
  EXPECT_EQ(row, (w::KeyValue{"count", "7", true}));
  // No name, a non-string name or a parameter that is not an object gives no row and never calls
  // the callback, as the single warning checked below shows.
  EXPECT_FALSE(openapi_form_row(json::parse(R"({"in":"formData"})"), doc, warnings, example));
  EXPECT_FALSE(openapi_form_row(json::parse(R"({"name":5})"), doc, warnings, example));
  EXPECT_FALSE(openapi_form_row(json::parse(R"("name")"), doc, warnings, example));
  EXPECT_EQ(warnings, std::vector<std::string>{"seen count"});
}

}  // namespace
}  // namespace orvanel::resolve
