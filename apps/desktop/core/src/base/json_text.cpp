#include "base/json_text.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace orvanel::base {

namespace {

bool plain_byte(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }

}  // namespace

std::size_t json_plain_prefix(std::string_view text) {
  // Eight bytes at a time. Each test below flags the bytes of the word that are a
  // control character, a quote or a backslash; a flag can be wrong only above a
  // true one, so the lowest flag is the first such byte. A short last word is
  // padded with spaces, which are plain.
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  if constexpr (std::endian::native == std::endian::little) {
    for (std::size_t i = 0; i < text.size(); i += 8) {
      std::uint64_t w = kOnes * ' ';
      if (text.size() - i >= 8)
        std::memcpy(&w, text.data() + i, 8);
      else
        for (std::size_t k = 0; k < text.size() - i; ++k)
          w = (w & ~(std::uint64_t{0xff} << (8 * k))) | (std::uint64_t{static_cast<unsigned char>(text[i + k])} << (8 * k));
      const std::uint64_t quote = w ^ (kOnes * '"'), backslash = w ^ (kOnes * '\\');
      const std::uint64_t hits =
          (((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHigh;
      if (hits) return i + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
    }
    return text.size();
  } else {
    std::size_t i = 0;
    while (i < text.size() && plain_byte(static_cast<unsigned char>(text[i]))) ++i;
    return i;
  }
}

void append_json_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t plain = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    i += json_plain_prefix(text.substr(i));
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  out.append(text.data() + plain, text.size() - plain);
}

}  // namespace orvanel::base
