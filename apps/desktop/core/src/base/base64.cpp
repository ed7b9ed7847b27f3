/*
 * Decodes base64 strictly and encodes standard padded base64. decode_base64_strict checks the
 * symbols, the length and the padding before decoding, then rejects a last symbol with nonzero
 * leftover bits. As a result, each byte string has exactly one accepted spelling. base64_standard
 * turns each three bytes into four symbols and pads the tail.
 */
#include "base/base64.hpp"

namespace orvanel::base {
namespace {
int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
std::string symbol_text(const char* what, unsigned char c, size_t offset) {
  return std::string(what) + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}
}  // namespace

std::expected<std::string, std::string> decode_base64_strict(std::string_view text) {
  size_t pad = 0;
  while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  size_t data = text.size() - pad;
  for (size_t i = 0; i < data; ++i) {
    if (symbol_value(static_cast<unsigned char>(text[i])) < 0) {
      return std::unexpected(symbol_text("Invalid symbol ", static_cast<unsigned char>(text[i]), i));
    }
  }
  // 4k+1 data symbols leave 6 bits, fewer than one byte, so no padding can make the text valid.
  if (data % 4 == 1) return std::unexpected("Invalid input length: " + std::to_string(text.size()));
  // The padding must bring the data to a multiple of four. Example: 6 data symbols need 2 '=', 7
  // need 1, and 8 need none.
  if (text.size() % 4 != 0 || pad != (4 - data % 4) % 4) return std::unexpected(std::string("Invalid padding"));
  std::string out;
  out.reserve(data / 4 * 3 + 2);
  unsigned buffer = 0;
  int bits = 0;
  for (size_t i = 0; i < data; ++i) {
    // Each symbol adds 6 bits. A byte is emitted once 8 are buffered, and the remaining bits stay
    // in the low end of buffer.
    buffer = (buffer << 6) | static_cast<unsigned>(symbol_value(static_cast<unsigned char>(text[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  // The 4 or 2 leftover bits must be zero. Example: "QQ==" decodes to "A", but "QR==" leaves the
  // bits 0001 and fails.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) {
    return std::unexpected(symbol_text("Invalid last symbol ", static_cast<unsigned char>(text[data - 1]), data - 1));
  }
  return out;
}

std::string base64_standard(std::string_view in) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
    out += tbl[v & 63];
  }
  // One remaining byte gives two symbols and "=="; two give three symbols and "=". Example: "M"
  // (0x4D) encodes as "TQ==".
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace orvanel::base
