/*
 * Trims Unicode White_Space from both ends of UTF-8 text and leaves the interior untouched. The
 * forward scan decodes from the start, and the backward scan finds the character that ends at each
 * position. A byte sequence that does not decode stops trimming on that side. The result is a view
 * into the input, so it lives only as long as the input does.
 */
#include "script_trust/white_space.hpp"

#include <cstdint>

namespace orvanel::script_trust {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point starting at `i`; returns its length, 0 when the bytes are not UTF-8.
size_t decode_at(std::string_view s, size_t i, char32_t& out) {
  auto b = static_cast<unsigned char>(s[i]);
  // Example: lead bytes 0xxxxxxx give 1, 110xxxxx give 2, 1110xxxx give 3 and 11110xxx give 4. A
  // continuation byte or a byte of 0xF8 and above gives 0.
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) {
    auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) return 0;
    c = (c << 6) | (cb & 0x3F);
  }
  out = c;
  return len;
}

// Length of the White_Space character ending at `end` (exclusive), 0 when there is none.
size_t white_space_before(std::string_view s, size_t end) {
  // Lengths up to 3 are enough, since every White_Space code point, U+3000 at most, takes three
  // bytes or fewer. Example: text ending in C2 A0 fails at length 1, because A0 is a continuation
  // byte, then decodes U+00A0 at length 2 and returns 2.
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    size_t start = end - len;
    char32_t c = 0;
    if (decode_at(s, start, c) == len) return is_white_space(c) ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    size_t len = decode_at(text, begin, c);
    if (len == 0 || !is_white_space(c)) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t len = white_space_before(text, end);
    // Keeps the backward scan from reaching into what the forward scan already removed.
    if (len == 0 || end - len < begin) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

}  // namespace orvanel::script_trust
