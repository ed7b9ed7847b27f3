/*
 * Table-driven checks of the scalar helpers. classify_plain sorts an unquoted scalar by its look
 * and keeps a parsed integer in u or i. choose_style picks a way of writing a string that reads
 * back as that text. is_valid_utf8 and lossy_utf8 check and repair bytes. Each failed case prints
 * its text.
 */
#include <gtest/gtest.h>

#include "codec/scalar.hpp"

namespace orvanel::codec {
namespace {

using K = PlainLook::Kind;

TEST(Scalar, ClassifiesPlainScalarsByLook) {
  struct C {
    const char* text;
    K kind;
  };
  // Only null and true spellings in lower, capitalised or upper case count. Leading zeros make 007
  // text. The largest 64-bit unsigned value still fits, and one more becomes Float.
  const C cases[] = {
      {"", K::Null},        {"~", K::Null},          {"null", K::Null},     {"Null", K::Null},
      {"NULL", K::Null},    {"nULL", K::Text},       {"true", K::Bool},     {"True", K::Bool},
      {"TRUE", K::Bool},    {"yes", K::Text},        {"on", K::Text},       {"0", K::Unsigned},
      {"42", K::Unsigned},  {"+7", K::Unsigned},     {"0x10", K::Unsigned}, {"0o17", K::Unsigned},
      {"0b101", K::Unsigned}, {"007", K::Text},      {"-007", K::Text},     {"-1", K::Negative},
      {"-0x10", K::Negative}, {"1.5", K::Float},     {"1e5", K::Float},     {".5", K::Float},
      {"1.", K::Float},     {".inf", K::Float},      {"-.inf", K::Float},   {".nan", K::Float},
      {"inf", K::Text},     {"nan", K::Text},        {"0x", K::Text},       {"+-1", K::Text},
      {"0x+1", K::Text},    {"1_000", K::Text},      {"18446744073709551615", K::Unsigned},
      {"18446744073709551616", K::Float},            {"-9223372036854775808", K::Negative},
      {"12:30", K::Text},   {"1.2.3", K::Text},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_plain(c.text).kind, c.kind) << c.text;
  // The prefix and sign carry into the value: 0x10 gives 16, and -0x10 gives -16.
  EXPECT_EQ(classify_plain("0x10").u, 16u);
  EXPECT_EQ(classify_plain("+7").u, 7u);
  EXPECT_EQ(classify_plain("-0x10").i, -16);
}

TEST(Scalar, ChoosesAStyleThatReadsBack) {
  struct C {
    const char* text;
    WriteStyle style;
  };
  // Text that would read as null, bool or a number, or that holds indicators or edge spaces, is
  // single quoted. A plain line break takes a literal block. Spaces around a break, only breaks,
  // or control characters need double quotes.
  const C cases[] = {
      {"hello", WriteStyle::Plain},         {"GET", WriteStyle::Plain},
      {"https://x.test/a?b=c#d", WriteStyle::Plain},
      {"", WriteStyle::SingleQuoted},       {"~", WriteStyle::SingleQuoted},
      {"null", WriteStyle::SingleQuoted},   {"true", WriteStyle::SingleQuoted},
      {"42", WriteStyle::SingleQuoted},     {"007", WriteStyle::SingleQuoted},
      {"1.5", WriteStyle::SingleQuoted},    {"a: b", WriteStyle::SingleQuoted},
      {"- a", WriteStyle::SingleQuoted},    {"#x", WriteStyle::SingleQuoted},
      {" lead", WriteStyle::SingleQuoted},  {"trail ", WriteStyle::SingleQuoted},
      {"it's", WriteStyle::Plain},          {"{a}", WriteStyle::SingleQuoted},
      {"a\nb", WriteStyle::Literal},        {"a \nb", WriteStyle::DoubleQuoted},
      {" a\nb", WriteStyle::DoubleQuoted},  {"\n\n", WriteStyle::DoubleQuoted},
      {"tab\there", WriteStyle::DoubleQuoted}, {"bell\a", WriteStyle::DoubleQuoted},
      {"r\r\n", WriteStyle::DoubleQuoted},  {"héllo wörld", WriteStyle::Plain},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_style(c.text), c.style) << c.text;
}

TEST(Scalar, RepairsInvalidUtf8) {
  EXPECT_TRUE(is_valid_utf8("héllo"));
  EXPECT_FALSE(is_valid_utf8("a\xff" "b"));
  EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
  // One replacement per maximal invalid subpart.
  EXPECT_EQ(lossy_utf8("\xe1\x97"), "\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("\xe1\x97x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(lossy_utf8("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("\xf0\x9f\x98"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace orvanel::codec
