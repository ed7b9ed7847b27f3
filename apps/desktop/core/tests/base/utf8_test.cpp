/*
 * Checks is_valid_utf8 and lossy_utf8 against a table of well-formed and broken byte sequences,
 * comparing the validity answer, the exact replacement output, and that the lossy output always
 * validates. A second test places a subset of those cases at many offsets inside ASCII padding, so
 * a fast path that reads ASCII a word at a time must agree with the byte-by-byte answers.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvanel::base {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// One input with the validity and the lossy_utf8 output it must give; `what` labels failures
// through SCOPED_TRACE.
struct Case {
  const char* what;
  std::string in;
  bool valid;
  std::string lossy;
};

// The expected outputs follow maximal-subpart replacement: a cut-off sequence whose bytes so far
// could still begin a valid character becomes a single replacement character, while each byte that
// can belong to no valid sequence gets its own. So "truncated three-byte" gives one replacement,
// "high surrogate" three, and "surrogate pair" six.
TEST(Utf8, TrickyInputsCheckAndReplaceByMaximalSubpart) {
  const Case cases[] = {
      {"empty", "", true, ""},
      {"ascii with NUL", std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"two-byte", "\xC3\xA9", true, "\xC3\xA9"},
      {"three-byte", "\xE2\x82\xAC", true, "\xE2\x82\xAC"},
      {"four-byte", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"noncharacter is well-formed", "\xEF\xBF\xBE", true, "\xEF\xBF\xBE"},
      {"highest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
      {"last before surrogates", "\xED\x9F\xBF", true, "\xED\x9F\xBF"},
      {"truncated two-byte", "\xC3", false, R},
      {"truncated three-byte", "\xE2\x82", false, R},
      {"truncated four-byte", "\xF0\x9F\x98", false, R},
      {"truncated at end after text", "a\xF0\x9F", false, "a" + R},
      {"truncated then ascii", "\xE2\x82" "a", false, R + "a"},
      {"truncated E0", "\xE0\xA0", false, R},
      {"truncated F4", "\xF4\x8F\x80", false, R},
      {"high surrogate", "\xED\xA0\x80", false, R + R + R},
      {"low surrogate", "\xED\xBF\xBF", false, R + R + R},
      {"surrogate pair", "\xED\xA0\x80\xED\xB0\x80", false, R + R + R + R + R + R},
      {"overlong C0", "\xC0\x80", false, R + R},
      {"overlong C1", "\xC1\xBF", false, R + R},
      {"overlong E0", "\xE0\x80\x80", false, R + R + R},
      {"overlong E0 9F", "\xE0\x9F\xBF", false, R + R + R},
      {"overlong F0", "\xF0\x8F\xBF\xBF", false, R + R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, R + R + R + R},
      {"F5 lead", "\xF5\x80\x80\x80", false, R + R + R + R},
      {"five-byte form", "\xF8\x88\x80\x80\x80", false, R + R + R + R + R},
      {"FF", "\xFF", false, R},
      {"lone continuation", "\x80", false, R},
      {"two continuations", "\xBF\x80", false, R + R},
      {"lead then ascii", "\xC2\x41", false, R + "A"},
      {"three-byte cut by ascii", "\xE1\x80\x41", false, R + "A"},
      {"four-byte cut by ascii", "\xF1\x80\x80\x41", false, R + "A"},
      {"mixed maximal subparts", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", false,
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_valid_utf8(c.in), c.valid);
    EXPECT_EQ(lossy_utf8(c.in), c.lossy);
    // Round trip: whatever lossy_utf8 returns must itself pass is_valid_utf8, including valid
    // input that passes through unchanged.
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.in)));
  }
}

// The checks run over ASCII eight bytes at a time: every case gives the same
// answer wherever it falls within and across those words.
TEST(Utf8, CasesGiveTheSameAnswerAtEveryOffsetInAsciiText) {
  const Case cases[] = {
      {"two-byte", "\xC3\xA9", true, "\xC3\xA9"},
      {"four-byte", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"truncated four-byte", "\xF0\x9F\x98", false, R},
      {"high surrogate", "\xED\xA0\x80", false, R + R + R},
      {"overlong C0", "\xC0\x80", false, R + R},
      {"FF", "\xFF", false, R},
      {"lone continuation", "\x80", false, R},
      {"DEL", "\x7F", true, "\x7F"},
  };
  for (const Case& c : cases) {
    // A `before` of 0 to 17 puts the case at every position in the first two eight-byte words and
    // just into a third. An `after` of 0, 1, 7, 8 or 9 ends the text short of, on, or past a word
    // boundary. For example, a `before` of 7 splits a two-byte case across the first and second
    // words.
    for (std::size_t before = 0; before <= 17; ++before) {
      for (std::size_t after : {0, 1, 7, 8, 9}) {
        SCOPED_TRACE(std::string(c.what) + " after " + std::to_string(before) + " bytes, before " +
                     std::to_string(after));
        const std::string head(before, 'a'), tail(after, 'z');
        EXPECT_EQ(is_valid_utf8(head + c.in + tail), c.valid);
        // Only the case's own bytes may be replaced: the ASCII head and tail must come through
        // unchanged, which is why the expected text is head + lossy + tail.
        EXPECT_EQ(lossy_utf8(head + c.in + tail), head + c.lossy + tail);
      }
    }
  }
}

}  // namespace
}  // namespace orvanel::base
