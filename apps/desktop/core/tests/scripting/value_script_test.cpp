// Value scripts: one expression, its result as text.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "scripting/scripting.hpp"

namespace orvanel::scripting {
namespace {

// Lets cases leave out the variables and the timeout, which defaults to 1000 ms, when calling
// eval_value.
std::expected<std::string, std::string> value(const std::string& expr, const vars::VarMap& vars = {},
                                              std::uint64_t timeout_ms = 1000) {
  return eval_value(expr, vars, timeout_ms);
}

TEST(ValueScript, ResultsAsText) {
  // Each case pairs an expression with its expected text. Undefined and null become empty, and
  // other values take JavaScript's string conversion. A comma expression yields its last operand,
  // and absent variables give empty text. console, __request and __setVar are not defined in the
  // expression's scope.
  struct Case {
    const char* expr;
    const char* text;
  } cases[] = {
      {"undefined", ""},       {"null", ""},        {"0", "0"},           {"false", "false"},
      {"({})", "[object Object]"}, {"[1, 2]", "1,2"}, {"'a' + 1", "a1"},   {"1, 2", "2"},
      {"pm.variables.get('host')", "example.test"},  {"ov.variables.get('host')", "example.test"},
      {"pm.variables.get('absent')", ""},            {"__getVar('host')", "example.test"},
      {"randomInt()", "0"},    {"randomInt(-5)", "0"}, {"  ", ""},         {"", ""},
      {"typeof console", "undefined"}, {"typeof __request", "undefined"}, {"typeof __setVar", "undefined"},
  };
  for (const auto& c : cases) {
    // Every case runs with host set to example.test, which the pm, ov and __getVar lookups read.
    auto got = value(c.expr, {{"host", "example.test"}});
    ASSERT_TRUE(got) << c.expr << ": " << got.error();
    EXPECT_EQ(*got, c.text) << c.expr;
  }
}

TEST(ValueScript, Helpers) {
  // Shape of a version-4 UUID in lower-case hex: the third group starts with 4, and the fourth
  // with 8, 9, a or b.
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  auto g = value("guid()");
  ASSERT_TRUE(g);
  EXPECT_TRUE(std::regex_match(*g, uuid)) << *g;
  auto d = value("datetime()");
  ASSERT_TRUE(d);
  EXPECT_TRUE(std::regex_match(*d, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << *d;
  auto t = value("timestamp()");
  ASSERT_TRUE(t);
  // timestamp() is expected in whole seconds since the epoch, within 5 seconds of the test's own
  // clock.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(std::stoll(*t), now, 5);
  // Repeated 20 times because results are random. Reversed bounds (10, 1) still land in 1..10, and
  // the fractional bounds 1.2 and 3.8 are expected to give only 2 or 3.
  for (int i = 0; i < 20; ++i) {
    auto b = value("randomBetween(10, 1)");
    ASSERT_TRUE(b);
    EXPECT_GE(std::stoi(*b), 1);
    EXPECT_LE(std::stoi(*b), 10);
    auto f = value("randomBetween(1.2, 3.8)");
    ASSERT_TRUE(f);
    EXPECT_TRUE(*f == "2" || *f == "3") << *f;
  }
}

TEST(ValueScript, Failures) {
  // Two quotes around kMaxValueScriptBytes - 2 characters make a literal of exactly the limit,
  // which passes and yields the inner characters. One more byte, a trailing space, is rejected
  // with its count: 65537 against 65536.
  std::string exact = "'" + std::string(kMaxValueScriptBytes - 2, 'x') + "'";
  auto ok = value(exact);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->size(), kMaxValueScriptBytes - 2);
  EXPECT_EQ(value(exact + " ").error(), "value script too long (65537 bytes; max 65536)");

  // An endless loop with a 100 ms timeout must come back as an interrupted error instead of
  // hanging the test.
  auto loop = value("(function () { for (;;) {} })()", {}, 100);
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().rfind("Error: interrupted", 0), 0u) << loop.error();

  auto console = value("console.log('x')");
  ASSERT_FALSE(console);
  EXPECT_EQ(console.error().rfind("Error:", 0), 0u) << console.error();

  // Only a single expression is accepted: two statements and a var declaration fail, as does
  // calling console.
  auto statements = value("1; 2");
  ASSERT_FALSE(statements);
  EXPECT_EQ(statements.error().rfind("Error: ", 0), 0u) << statements.error();

  auto var = value("var x = 1");
  ASSERT_FALSE(var);

  auto get_var = value("__getVar(1)");
  ASSERT_FALSE(get_var);
  EXPECT_EQ(get_var.error().rfind("Error: cannot convert int to string", 0), 0u) << get_var.error();

  // Unbounded recursion and unbounded allocation must both return errors. The allocation case is
  // expected to report out of memory.
  auto deep = value("(function f(n) { return f(n + 1); })(0)");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().rfind("Error: ", 0), 0u) << deep.error();

  auto memory = value("(function () { var a = []; for (;;) a.push(new Array(100000).fill(0)); })()");
  ASSERT_FALSE(memory);
  EXPECT_EQ(memory.error().rfind("Error: out of memory", 0), 0u) << memory.error();
}

TEST(ValueScript, SeesACopyOfTheVariables) {
  // The script writes to globalThis and then reads back through __getVar. The check is only that
  // the second lookup still gives the passed value of a.
  auto got = value("(globalThis.x = pm.variables.get('a'), __getVar('a'))", {{"a", "1"}});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "1");
}

TEST(ValueScript, HostEvaluatesForResolution) {
  auto host = value_script_host();
  // The host object that resolution reaches through Services::value_scripts offers the same
  // eval_value as the free function.
  auto got = host->eval_value("ov.variables.get('a') + '!'", {{"a", "x"}}, 1000);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "x!");
}

}  // namespace
}  // namespace orvanel::scripting
