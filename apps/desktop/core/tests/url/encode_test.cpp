/*
 * Tests the percent-encode sets, the form-urlencoded serialiser and parser, and percent decoding
 * and UTF-8 checks. Each encode set is run over every printable ASCII byte, so one expected string
 * pins down exactly which bytes that set escapes. The form parser is fed empty, malformed and
 * invalid-UTF-8 input, and is also checked to read back whatever the serialiser writes.
 */
#include "url/encode.hpp"

#include <gtest/gtest.h>

using namespace orvanel::url;

TEST(Encode, Sets) {
  struct Row {
    std::string input;
    const EncodeSet* set;
    const char* expected;
  };
  // Bytes 0x20 to 0x7E inclusive, 95 in all.
  const std::string all_ascii = [] {
    std::string s;
    for (int c = 0x20; c < 0x7F; ++c) s += static_cast<char>(c);
    return s;
  }();
  // Every printable ASCII byte through each set, so that one byte too many or too few
  // in a set shows.
  EXPECT_EQ(percent_encode(all_ascii, kC0ControlSet), all_ascii);
  EXPECT_EQ(percent_encode(all_ascii, kFragmentSet),
            "%20!%22#$%&'()*+,-./0123456789:;%3C=%3E?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_%60abcdefghijklmnopqrstuvwxyz{|}~");
  EXPECT_EQ(percent_encode(all_ascii, kQuerySet),
            "%20!%22%23$%&'()*+,-./0123456789:;%3C=%3E?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~");
  EXPECT_EQ(percent_encode(all_ascii, kSpecialQuerySet),
            "%20!%22%23$%&%27()*+,-./0123456789:;%3C=%3E?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~");
  EXPECT_EQ(percent_encode(all_ascii, kPathSet),
            "%20!%22%23$%&'()*+,-./0123456789:;%3C=%3E%3F@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_%60abcdefghijklmnopqrstuvwxyz%7B|%7D~");
  EXPECT_EQ(percent_encode(all_ascii, kUserinfoSet),
            "%20!%22%23$%&'()*+,-.%2F0123456789%3A%3B%3C%3D%3E%3F%40ABCDEFGHIJKLMNOPQRSTUVWXYZ%5B%5C%5D%5E_%60abcdefghijklmnopqrstuvwxyz%7B%7C%7D~");
  EXPECT_EQ(percent_encode(all_ascii, kComponentSet),
            "%20!%22%23%24%25%26'()*%2B%2C-.%2F0123456789%3A%3B%3C%3D%3E%3F%40ABCDEFGHIJKLMNOPQRSTUVWXYZ%5B%5C%5D%5E_%60abcdefghijklmnopqrstuvwxyz%7B%7C%7D~");
  EXPECT_EQ(percent_encode(all_ascii, kUnreservedComplementSet),
            "%20%21%22%23%24%25%26%27%28%29%2A%2B%2C-.%2F0123456789%3A%3B%3C%3D%3E%3F%40ABCDEFGHIJKLMNOPQRSTUVWXYZ%5B%5C%5D%5E_%60abcdefghijklmnopqrstuvwxyz%7B%7C%7D~");
  // Bytes below 0x20, 0x7F and non-ASCII bytes are escaped even by the C0 control set, which
  // leaves every printable byte alone.
  const std::vector<Row> rows = {
      {std::string("\x00\x1F\x7F", 3), &kC0ControlSet, "%00%1F%7F"},
      {"\xC3\xB6", &kC0ControlSet, "%C3%B6"},
      {"a b", &kUnreservedComplementSet, "a%20b"},
  };
  for (const auto& r : rows) EXPECT_EQ(percent_encode(r.input, *r.set), r.expected);
}

TEST(Encode, FormSerialiser) {
  std::string all_ascii;
  for (int c = 0x20; c < 0x7F; ++c) all_ascii += static_cast<char>(c);
  // Space becomes '+'. Only letters, digits and "*-._" stay as they are, and '~' is escaped here,
  // unlike in kUnreservedComplementSet.
  EXPECT_EQ(form_urlencode(all_ascii),
            "+%21%22%23%24%25%26%27%28%29*%2B%2C-.%2F0123456789%3A%3B%3C%3D%3E%3F%40ABCDEFGHIJKLMNOPQRSTUVWXYZ%5B%5C%5D%5E_%60abcdefghijklmnopqrstuvwxyz%7B%7C%7D%7E");
  EXPECT_EQ(form_urlencode("\xC3\xA4\n"), "%C3%A4%0A");
  // Empty names and values are kept, each pair is joined with '=', and pairs are joined with '&'.
  // No pairs give an empty string.
  EXPECT_EQ(form_urlencoded_serialize({{"a b", "x&y"}, {"k", ""}, {"", "v"}}), "a+b=x%26y&k=&=v");
  EXPECT_EQ(form_urlencoded_serialize({}), "");
}

TEST(Encode, FormParser) {
  struct Row {
    const char* input;
    Pairs expected;
  };
  // Empty segments are skipped, the first '=' splits name from value, '+' becomes a space while
  // "%2B" stays '+', incomplete escapes stay literal, and bytes that decode to invalid UTF-8
  // become the replacement sequence.
  const std::vector<Row> rows = {
      {"", {}},
      {"&&&", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a", {{"a", ""}}},
      {"=v", {{"", "v"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"a+b=c+d%2B", {{"a b", "c d+"}}},
      {"x=%4", {{"x", "%4"}}},
      {"x=%C3%A9%", {{"x", "\xC3\xA9%"}}},
      {"x=%E2%82", {{"x", "\xEF\xBF\xBD"}}},
      {"x=%C3%28", {{"x", "\xEF\xBF\xBD("}}},
  };
  for (const auto& r : rows) EXPECT_EQ(form_urlencoded_parse(r.input), r.expected) << r.input;
  // What the serialiser writes, the parser reads back.
  Pairs pairs = {{"a b&c", "=\xC3\xB6+%"}, {"", ""}, {"k", "v"}};
  EXPECT_EQ(form_urlencoded_parse(form_urlencoded_serialize(pairs)), pairs);
}

TEST(Encode, DecodeAndUtf8) {
  // Escapes with either hex case decode. "%zz", "%4" and a lone '%' stay literal. Unlike the form
  // parser, '+' is left as it is.
  EXPECT_EQ(percent_decode("%41%4a%4A%zz%4%"), "AJJ%zz%4%");
  EXPECT_EQ(percent_decode("a+b"), "a+b");
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xB6 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A truncated multibyte sequence gives one replacement in total, not one per byte.
  EXPECT_EQ(utf8_lossy("\xF0\x9F\x98"), "\xEF\xBF\xBD");  // one replacement for a truncated sequence
  EXPECT_EQ(utf8_lossy("\xC3\xB6"), "\xC3\xB6");
}
