/*
 * Writes whole texts to a stream with one flush, builds the "error: " and "note: " lines for
 * standard error, and escapes control characters before text reaches a terminal. fail and note
 * assemble the complete line first, so each message goes to write_all as a single write.
 * terminal_text scans byte by byte, escaping C0 controls, DEL and the two-byte UTF-8 form of the
 * C1 controls.
 */
#include "cli/output.hpp"

#include <cstdio>
#include <string>

namespace orvanel::cli {

bool write_all(std::FILE* f, std::string_view text) {
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The flush runs even when fwrite came up short; the result is false if either step failed.
  return std::fflush(f) == 0 && ok;
}

int fail(std::string_view message) {
  std::string text = "error: ";
  text.append(message);
  text.push_back('\n');
  write_all(stderr, text);
  return 2;
}

void note(std::string_view message) {
  std::string text = "note: ";
  text.append(message);
  text.push_back('\n');
  write_all(stderr, text);
}

std::string terminal_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char buf[12];
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      // For example, ESC (0x1b) becomes the four characters "\x1b".
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F: the C1 controls (CSI among them) in UTF-8.
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(text[i + 1]));
      out += buf;
      // Skips the continuation byte, which the escape has already written.
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace orvanel::cli
