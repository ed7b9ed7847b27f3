/*
 * Tests variable templates with tables of input and expected output. substitute_template makes a
 * single pass: a name runs from a "{{" to the next "}}", is trimmed of ASCII and Unicode white
 * space, and is looked up in the map case-sensitively. Unknown names, and the text around them,
 * are left exactly as written. Names starting with "$" are never taken from the map; the
 * recognised ones are generated fresh each time they occur. has_templates and trim_white_space are
 * checked against their own tables, which show that has_templates is stricter than substitution
 * about what counts as a name.
 */
#include "vars/template.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <set>

using namespace orvanel::vars;

namespace {
// Requires lowercase hex, the version digit 4 and a variant digit of 8, 9, a or b.
bool is_uuid_v4(const std::string& s) {
  static const std::regex re("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(s, re);
}
}  // namespace

TEST(SubstituteTemplate, ExactValues) {
  // Values can hold templates themselves ("a" maps to "{{b}}"), and names may contain spaces,
  // braces, newlines and UTF-8 text.
  const VarMap vars = {
      {"host", "api.test"}, {"a", "{{b}}"}, {"b", "B"}, {"x y", "spaced"}, {"$GUID", "no"},
      {"$other", "no"},     {"tab", "T"},   {"caf\xC3\xA9", "accent"},     {"{x", "brace"},
      {"multi\nline", "ML"},
  };
  struct Row {
    const char* text;
    const char* expected;
  };
  // In "{{a {{b}} }}" the name "a {{b" is unknown, so the whole text stays and scanning resumes
  // after its "}}", leaving the inner {{b}} untouched. "{{a}}" yields "{{b}}", which shows there
  // is no second pass. "{{{x}}}" resolves the name "{x" and keeps the last brace. "{{$GUID}}" and
  // "{{$other}}" stay even though the map has those keys.
  const std::vector<Row> rows = {
      {"", ""},
      {"no templates at all", "no templates at all"},
      {"{{host}}/path", "api.test/path"},
      {"{{ host }}", "api.test"},
      {"https://{{host}}:{{host}}", "https://api.test:api.test"},
      {"{{Host}}", "{{Host}}"},
      {"{{nope}}", "{{nope}}"},
      {"{{ nope }}", "{{ nope }}"},
      {"a {{b", "a {{b"},
      {"a }} b", "a }} b"},
      {"{{a {{b}} }}", "{{a {{b}} }}"},
      {"{{a}}", "{{b}}"},
      {"{{b}}{{b}}", "BB"},
      {"{{{b}}}", "{{{b}}}"},
      {"{{{x}}}", "brace}"},
      {"{{}}", "{{}}"},
      {"{{  }}", "{{  }}"},
      {"{{x y}}", "spaced"},
      {"{{\ttab\n}}", "T"},
      // Unicode white space around the name: NBSP, ideographic space, line separator,
      // next line (U+0085), narrow NBSP.
      {"{{\xC2\xA0host\xE3\x80\x80}}", "api.test"},
      {"{{\xE2\x80\xA8host\xC2\x85}}", "api.test"},
      {"{{\xE2\x80\xAFhost\xE2\x81\x9F}}", "api.test"},
      // Not white space: zero-width space U+200B.
      {"{{\xE2\x80\x8Bhost}}", "{{\xE2\x80\x8Bhost}}"},
      {"{{caf\xC3\xA9}}", "accent"},
      {"{{multi\nline}}", "ML"},
      {"{{$GUID}}", "{{$GUID}}"},
      {"{{$other}}", "{{$other}}"},
      {"{{ $other }}", "{{ $other }}"},
      {"{{b}} }} {{", "B }} {{"},
      {"{{b}}{{", "B{{"},
  };
  for (const auto& r : rows) EXPECT_EQ(substitute_template(r.text, vars), r.expected) << r.text;
}

TEST(SubstituteTemplate, EmptyMapAndOtherMapTypes) {
  EXPECT_EQ(substitute_template("{{host}}", VarMap{}), "{{host}}");
  const std::map<std::string, std::string> ordered = {{"host", "h"}, {"", "empty-name"}};
  EXPECT_EQ(substitute_template("{{host}}", ordered), "h");
  // The empty key is found both for "{{}}" and for "{{  }}", whose name trims to empty.
  EXPECT_EQ(substitute_template("{{}}|{{  }}", ordered), "empty-name|empty-name");
}

TEST(SubstituteTemplate, DynamicNames) {
  const VarMap vars = {{"$guid", "shadowed?"}, {"$randomInt", "7777"}};
  std::string two = substitute_template("{{$guid}}-{{$guid}}", vars);
  // 73 is two 36-character UUIDs plus the '-' between them. The map's "$guid" entry is ignored,
  // and the two occurrences get different values.
  ASSERT_EQ(two.size(), 73u);
  EXPECT_TRUE(is_uuid_v4(two.substr(0, 36))) << two;
  EXPECT_TRUE(is_uuid_v4(two.substr(37))) << two;
  EXPECT_NE(two.substr(0, 36), two.substr(37));
  EXPECT_TRUE(is_uuid_v4(substitute_template("{{ $randomUUID }}", vars)));

  std::set<int> seen;
  // Each of 3000 draws must be an integer from 0 to 1000 with no leading zeros. More than 800
  // distinct values show that the draws spread over the range and do not repeat the map's "7777".
  for (int i = 0; i < 3000; ++i) {
    std::string n = substitute_template("{{$randomInt}}", vars);
    ASSERT_TRUE(std::regex_match(n, std::regex("^(0|[1-9][0-9]{0,3})$"))) << n;
    int v = std::stoi(n);
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 1000);
    seen.insert(v);
  }
  EXPECT_GT(seen.size(), 800u);  // spread over the range, not the map's "7777"

  auto now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // The timestamp is in whole seconds since the epoch, so it must lie between the clock readings
  // taken before and after the call.
  auto before = now();
  std::string ts = substitute_template("{{$timestamp}}", vars);
  auto after = now();
  ASSERT_TRUE(std::regex_match(ts, std::regex("^[1-9][0-9]*$"))) << ts;
  EXPECT_GE(std::stoll(ts), before);
  EXPECT_LE(std::stoll(ts), after);
}

TEST(HasTemplates, Table) {
  struct Row {
    const char* text;
    bool expected;
  };
  // A name with a newline or a brace does not count, and neither does an empty one, but a name of
  // spaces or "\r" does. A single valid template anywhere makes the result true, as in "{{a\n}}
  // {{b}}".
  const std::vector<Row> rows = {
      {"{{x}}", true},        {"{{ }}", true},        {"{{}}", false},          {"{{a\nb}}", false},
      {"{{a}b}}", false},     {"{{a", false},         {"x {{}} {{y}}", true},   {"", false},
      {"plain", false},       {"}}{{", false},        {"{{{x}}", false},        {"{{a{b}} {{c}}", true},
      {"{{\r}}", true},       {"{{a\n}} {{b}}", true},
  };
  for (const auto& r : rows) EXPECT_EQ(has_templates(r.text), r.expected) << r.text;
}

TEST(TrimWhiteSpace, Table) {
  struct Row {
    const char* text;
    const char* expected;
  };
  // Unicode white space is recognised only as a complete UTF-8 sequence. A lone 0x85 byte or a
  // sequence cut off at the end is kept as it is.
  const std::vector<Row> rows = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\t\n\v\f\r a \r\n", "a"},
      {"\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A x \xE2\x80\xA9\xE2\x81\x9F\xE3\x80\x80", "x"},
      {"\xE2\x80\x8B x", "\xE2\x80\x8B x"},   // U+200B is not white space
      {"\x85x\x85", "\x85x\x85"},              // a lone byte 0x85 is not U+0085
      {"\xC2\x85x\xC2\x85", "x"},
      {"x \xE3\x80", "x \xE3\x80"},            // truncated sequence at the end stays
      {"   ", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(trim_white_space(r.text), r.expected) << r.text;
}
