/*
 * Turns names people type into file and folder names and finds free paths for them. Text is
 * decoded to code points (ill-formed UTF-8 read as U+FFFD), filtered or slugified, and encoded
 * again; fit_file_name cuts the base so that base, counter and suffix together fit
 * kMaxMadeNameBytes. The two unique_*_path loops try n = 1, 2, ... and return the first candidate
 * where lstat finds nothing, or the one that equals the excluded path.
 */
#include "store/naming.hpp"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <vector>

#include "store/layout.hpp"
#include "store/text.hpp"

namespace orvanel::store {
namespace fs = std::filesystem;

namespace {

// Reserving text.size() is enough, since each code point takes at least one byte; "a\xFFb" yields
// 'a', U+FFFD, 'b'.
std::vector<UChar32> code_points(std::string_view text) {
  std::vector<UChar32> out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, length, c);
    out.push_back(c);
  }
  return out;
}

void append_utf8(std::string& out, UChar32 c) {
  uint8_t buf[U8_MAX_LENGTH];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, c);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// replace_forbidden_chars runs before any trimming, so a leading tab (U+0009) becomes "_" and
// stays, rather than being trimmed as white space.
bool is_forbidden(UChar32 c) {
  switch (c) {
    case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

bool is_white_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// ASCII is decided directly; above it, Alphabetic characters and decimal, letter or other numbers
// count, so U+00B2 is kept while '_' acts as a separator.
bool is_alphanumeric(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The character's full lower-case mapping, without context (one character at a
// time, root locale): U+0130 gives "i" followed by U+0307, and a capital sigma
// always gives U+03C3.
void append_lower(std::string& out, UChar32 c) {
  if (c < 0x80) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return;
  }
  // u_strToLower takes UTF-16, so the code point becomes one or two units; the empty locale string
  // selects the root locale.
  UChar src[2];
  int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, c);
  UChar lower[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t lower_len = u_strToLower(lower, 8, src, src_len, "", &status);
  // On any ICU error, a buffer overflow included, the character is kept unchanged rather than
  // dropped.
  if (U_FAILURE(status) || lower_len > 8) {
    append_utf8(out, c);
    return;
  }
  for (int32_t i = 0; i < lower_len;) {
    UChar32 m;
    U16_NEXT(lower, i, lower_len, m);
    append_utf8(out, m);
  }
}

std::string encode(const std::vector<UChar32>& cps, size_t begin, size_t end) {
  std::string out;
  for (size_t i = begin; i < end; ++i) append_utf8(out, cps[i]);
  return out;
}

// Taken when anything at all is there, a dangling link included: a file
// created through such a link would land wherever it points.
bool entry_exists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_free(const fs::path& candidate, const std::optional<fs::path>& exclude) {
  if (!entry_exists(candidate)) return true;
  return exclude && *exclude == candidate;
}

// The longest start of `text` (valid UTF-8) of at most `limit` bytes that ends
// between two characters.
std::string cut_to(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t end = 0;
  // end holds the last character boundary not beyond limit: for "héllo" (é is two bytes) and limit
  // 2, 'h' ends at 1 and 'é' would end at 3, so the result is "h".
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, length, c);
    if (static_cast<size_t>(i) > limit) break;
    end = i;
  }
  return std::string(text.substr(0, static_cast<size_t>(end)));
}

// Room left for a name beside `taken` bytes of counter and suffix.
size_t room_beside(size_t taken) { return taken < kMaxMadeNameBytes ? kMaxMadeNameBytes - taken : 0; }

}  // namespace

std::string replace_forbidden_chars(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (UChar32 c : code_points(name)) {
    if (is_forbidden(c))
      out += '_';
    else
      append_utf8(out, c);
  }
  return out;
}

// Forbidden characters are replaced first, then white space is trimmed, then dots; one pass can
// uncover white space that the dots hid, so ". a" gives " a".
std::string sanitize_file_name(std::string_view name) {
  auto cps = code_points(replace_forbidden_chars(name));
  size_t begin = 0, end = cps.size();
  while (begin < end && is_white_space(cps[begin])) ++begin;
  while (end > begin && is_white_space(cps[end - 1])) --end;
  while (begin < end && cps[begin] == '.') ++begin;
  while (end > begin && cps[end - 1] == '.') --end;
  if (begin == end) return std::string(kUntitled);
  return encode(cps, begin, end);
}

// A separator is written only before the next kept character and never at the start, so runs
// collapse and no dash leads or trails: "  Get User's ID!" gives "get-user-s-id".
std::string slugify(std::string_view name) {
  std::string out;
  bool pending_separator = false;
  for (UChar32 c : code_points(name)) {
    if (!is_alphanumeric(c)) {
      pending_separator = true;
      continue;
    }
    if (pending_separator && !out.empty()) out += '-';
    append_lower(out, c);
    pending_separator = false;
  }
  if (out.empty()) return std::string(kUntitled);
  return out;
}

std::string fit_file_name(std::string_view base, std::string_view counter, std::string_view suffix) {
  std::string name(base);
  // Cut, then trimmed again until nothing changes: the cut may end in white
  // space and dots in any mix, and one trim takes white space before dots.
  if (name.size() + counter.size() + suffix.size() > kMaxMadeNameBytes) {
    // When counter and suffix alone take kMaxMadeNameBytes or more, room_beside gives 0 and the
    // cut base is empty; the trim loop then turns it into kUntitled.
    name = cut_to(name, room_beside(counter.size() + suffix.size()));
    for (std::string trimmed = sanitize_file_name(name); trimmed != name; trimmed = sanitize_file_name(name))
      name = std::move(trimmed);
  }
  return name + std::string(counter) + std::string(suffix);
}

std::string entry_file_name(std::string_view name, std::string_view counter, std::string_view suffix) {
  // Name and counter are sanitized together, so trimming sees the joined text: "Notes." with "
  // (2)" stays "Notes. (2)", and an empty name with " (2)" gives "(2)".
  std::string whole = sanitize_file_name(std::string(name) + std::string(counter));
  if (whole.size() + suffix.size() <= kMaxMadeNameBytes) return whole + std::string(suffix);
  return fit_file_name(sanitize_file_name(name), counter, suffix);
}

std::string request_file_name(std::string_view name, unsigned long long n) {
  // Fitted as the name of its examples file, the longer of the two.
  static_assert(kExamplesSuffix.size() >= kRequestSuffix.size());
  const std::string tail = n == 1 ? std::string() : "-" + std::to_string(n);
  std::string examples = fit_file_name(slugify(name), tail, kExamplesSuffix);
  // fit_file_name appends the suffix unchanged, so dropping its length leaves exactly the base and
  // tail for the request suffix.
  examples.resize(examples.size() - kExamplesSuffix.size());
  return examples + std::string(kRequestSuffix);
}

fs::path unique_entry_path(const fs::path& folder, std::string_view name, std::string_view suffix,
                           const std::optional<fs::path>& exclude) {
  // The loop has no bound: it ends only at the first free candidate, with " (n)" added from n = 2
  // on.
  for (unsigned long long n = 1;; ++n) {
    const std::string counter = n == 1 ? std::string() : " (" + std::to_string(n) + ")";
    fs::path p = folder / entry_file_name(name, counter, suffix);
    if (is_free(p, exclude)) return p;
  }
}

fs::path unique_request_path(const fs::path& folder, std::string_view name, const std::optional<fs::path>& exclude) {
  for (unsigned long long n = 1;; ++n) {
    fs::path p = folder / request_file_name(name, n);
    if (is_free(p, exclude)) return p;
  }
}

fs::path request_file_path(const fs::path& folder, std::string_view name) {
  return unique_request_path(folder, name, std::nullopt);
}

fs::path environment_file_path(const fs::path& root, std::string_view name) {
  return root / kEnvDir / entry_file_name(name, "", kEnvSuffix);
}

std::string copy_name(std::string_view name) { return std::string(name) + " copy"; }

std::string folder_copy_name(const fs::path& folder) {
  std::string name;
  if (!last_component(folder, name) || !is_valid_utf8(name)) name = "folder";
  return copy_name(name);
}

}  // namespace orvanel::store
