#include "cli/output.hpp"

#include <string>

namespace orvanel::cli {

bool write_all(std::FILE* f, std::string_view text) {
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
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

}  // namespace orvanel::cli
