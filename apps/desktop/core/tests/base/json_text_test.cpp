#include "base/json_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvanel::base {
namespace {

// The JSON writer's escapes, one byte at a time.
std::string escaped_by_bytes(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

TEST(JsonText, KnownEscapes) {
  std::string out = "[";
  append_json_escaped(out, std::string("a\"b\\c/d\x01\x1f\x7f\b\f\n\r\t\xc3\xa9\0e", 19));
  EXPECT_EQ(out, "[a\\\"b\\\\c/d\\u0001\\u001f\x7f\\b\\f\\n\\r\\t\xc3\xa9\\u0000e");
}

// Plain bytes are passed over eight at a time: every byte value, at every
// offset within and across those words, ends the plain run exactly where the
// byte-by-byte rule says.
TEST(JsonText, EveryByteAtEveryOffset) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool plain = b >= 0x20 && c != '"' && c != '\\';
    for (std::size_t before = 0; before <= 17; ++before) {
      for (std::size_t after : {0, 1, 7, 8, 9, 16}) {
        SCOPED_TRACE("byte " + std::to_string(b) + " after " + std::to_string(before) + ", before " +
                     std::to_string(after));
        // Another stop after it, so a flag that leaks upwards would show.
        const std::string text = std::string(before, 'a') + c + std::string(after, 'z') + "\"\x01";
        EXPECT_EQ(json_plain_prefix(text), plain ? before + 1 + after : before);
        std::string out = "x";
        append_json_escaped(out, text);
        EXPECT_EQ(out, "x" + escaped_by_bytes(text));
      }
    }
  }
  EXPECT_EQ(json_plain_prefix(""), 0u);
  EXPECT_EQ(json_plain_prefix(std::string(40, 'q')), 40u);
}

}  // namespace
}  // namespace orvanel::base
