/*
 * Expands "{{name}}" templates. substitute_template finds each "{{" and the first "}}" after it,
 * then trims the inner name with trim_white_space, which reads UTF-8 through decode_at and
 * is_white_space. The reference becomes a dynamic value, a map value, or stays exactly as written.
 * has_templates is a separate, stricter scan, and random_int_0_1000 keeps one seeded engine per
 * thread.
 */
#include "vars/template.hpp"

#include <chrono>
#include <cstdint>
#include <random>

#include "base/uuid.hpp"

namespace orvanel::vars {

namespace {

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Decodes the well-formed UTF-8 sequence at `s[i]`; 0 length when it is not one.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  // Requires i < s.size(). Rejects truncated sequences, bad continuation bytes, lead bytes
  // 0x80–0xBF and 0xF8 or above, overlong forms (C0 80 decodes to 0, below min 0x80), surrogates,
  // and values above 0x10FFFF.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  len = 0;
  unsigned char c = b(i);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  std::size_t n;
  std::uint32_t cp;
  std::uint32_t min;
  if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; min = 0x10000; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  len = n;
  return cp;
}

std::uint64_t random_int_0_1000() {
  // Each thread seeds its own engine once from four words of system randomness. If those cannot be
  // read, it falls back to the steady clock plus three zero words.
  thread_local std::mt19937_64 engine = [] {
    std::uint64_t seed[4];
    if (!base::system_random_bytes(seed, sizeof seed)) {
      seed[0] = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      seed[1] = seed[2] = seed[3] = 0;
    }
    std::seed_seq seq{seed[0], seed[1], seed[2], seed[3]};
    return std::mt19937_64(seq);
  }();
  // The bounds are inclusive, so there are 1001 possible results.
  std::uniform_int_distribution<std::uint64_t> dist(0, 1000);
  return dist(engine);
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  // The front scan stops at the first character that is not white space or at an invalid byte, so
  // invalid UTF-8 is never trimmed.
  while (begin < text.size()) {
    std::size_t len;
    std::uint32_t cp = decode_at(text, begin, len);
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // The last sequence starts at the last byte that is not a continuation byte.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t len;
    std::uint32_t cp = decode_at(text, start, len);
    // The decoded sequence must end exactly at `end`, or a stray continuation byte would be taken
    // as part of a character. For "a\xC2\xA0", start walks back to 1, U+00A0 decodes with length
    // 2, and end drops to 1, giving "a".
    if (len == 0 || start + len != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// Names are matched exactly and case-sensitively. A clock before the Unix epoch yields "0" for
// $timestamp.
bool dynamic_value(std::string_view name, std::string& out) {
  if (name == "$randomUUID" || name == "$guid") {
    out = base::new_uuid_v4();
    return true;
  }
  if (name == "$timestamp") {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    out = secs < 0 ? std::string("0") : std::to_string(secs);
    return true;
  }
  if (name == "$randomInt") {
    out = std::to_string(random_int_0_1000());
    return true;
  }
  return false;
}

std::string substitute_template(std::string_view text, VarLookup vars) {
  std::size_t open = text.find("{{");
  // With no "{{" the text is returned as a copy, without any further scan.
  if (open == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  std::string dynamic;
  while (open != std::string_view::npos) {
    out.append(text.substr(pos, open - pos));
    std::size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) {
      out.append(text.substr(open));
      return out;
    }
    std::string_view inner = text.substr(open + 2, close - open - 2);
    std::string_view name = trim_white_space(inner);
    std::string_view whole = text.substr(open, close + 2 - open);
    // A "$" name is never looked up in the map, even when the map has that key; an unknown one
    // such as "$foo" is kept verbatim.
    if (!name.empty() && name.front() == '$') {
      if (dynamic_value(name, dynamic)) out += dynamic;
      else out.append(whole);
    } else if (const std::string* value = vars.empty() ? nullptr : vars.find(name)) {
      out += *value;
    } else {
      out.append(whole);
    }
    // Scanning resumes in the original text after "}}", so inserted values are never rescanned.
    // With x mapped to "1", "a{{x}}b{{y" becomes "a1b{{y".
    pos = close + 2;
    open = text.find("{{", pos);
  }
  out.append(text.substr(pos));
  return out;
}

// Each search restarts two bytes after the previous "{{", not after its "}}". So "{{\n{{x}}" still
// finds "{{x}}". "{{ }}" counts because its untrimmed inner text is a space, while "{{}}" does
// not.
bool has_templates(std::string_view text) {
  std::size_t open = text.find("{{");
  while (open != std::string_view::npos) {
    std::size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return false;
    std::string_view inner = text.substr(open + 2, close - open - 2);
    if (!inner.empty() && inner.find_first_of("\n{}") == std::string_view::npos) return true;
    open = text.find("{{", open + 2);
  }
  return false;
}

}  // namespace orvanel::vars
