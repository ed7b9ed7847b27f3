/*
 * Decides what an unquoted YAML scalar reads as, and which of four styles a text must be written
 * in so it reads back unchanged. classify_plain tries null, bool, unsigned, negative and float in
 * that order, and the first match wins. The writer side reuses classify_plain, so any text that
 * would read as another type is never written plain. The UTF-8 decoder and the printable-character
 * test serve both the style checks and the double-quoted escaper.
 */
#include "codec/scalar.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace orvanel::codec {
namespace {

bool starts_with_sign(std::string_view s) { return !s.empty() && (s[0] == '+' || s[0] == '-'); }

// Accumulates digits in the given radix, refusing an empty string, any non-hex character, a digit
// not valid in that radix and any overflow past 64 bits.
std::optional<uint64_t> parse_radix(std::string_view s, unsigned radix) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    if (d >= radix) return std::nullopt;
    // Overflow guard before multiplying: in radix 10 with v = 1844674407370955161, digit 6 fails
    // because (UINT64_MAX-6)/10 = 1844674407370955160, while digit 5 passes and yields exactly
    // UINT64_MAX.
    if (v > (UINT64_MAX - d) / radix) return std::nullopt;
    v = v * radix + d;
  }
  return v;
}

// Leading zeros followed by digits is text (YAML 1.2): 007, -01.
bool digits_but_not_number(std::string_view s) {
  // A lone "0" or "-0" counts as a number; "0x1F" is not caught here because 'x' is not a digit.
  if (starts_with_sign(s)) s.remove_prefix(1);
  if (s.size() <= 1 || s[0] != '0') return false;
  for (char c : s.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool is_null_word(std::string_view t) { return t == "~" || t == "null" || t == "Null" || t == "NULL"; }

std::optional<bool> parse_bool_word(std::string_view t) {
  if (t == "true" || t == "True" || t == "TRUE") return true;
  if (t == "false" || t == "False" || t == "FALSE") return false;
  return std::nullopt;
}

std::optional<uint64_t> parse_unsigned(std::string_view scalar) {
  std::string_view s = scalar;
  // At most one leading '+' is accepted; "++1" and "+-1" are refused.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (starts_with_sign(s)) return std::nullopt;
  }
  static constexpr std::pair<std::string_view, unsigned> prefixes[] = {{"0x", 16}, {"0o", 8}, {"0b", 2}};
  for (auto [p, radix] : prefixes) {
    if (s.substr(0, 2) == p) {
      auto rest = s.substr(2);
      if (starts_with_sign(rest)) return std::nullopt;
      // If the prefixed digits fail, control falls through to the decimal parse, which then fails
      // on the letter, so "0xZZ" reads as no number.
      if (auto v = parse_radix(rest, radix)) return v;
    }
  }
  if (starts_with_sign(s)) return std::nullopt;
  // Checked on the unstripped scalar, so "+007" is refused as well as "007".
  if (digits_but_not_number(scalar)) return std::nullopt;
  return parse_radix(s, 10);
}

std::optional<int64_t> parse_negative(std::string_view scalar) {
  if (scalar.empty() || scalar[0] != '-') return std::nullopt;
  std::string_view s = scalar.substr(1);
  auto fits = [](uint64_t mag) -> std::optional<int64_t> {
    // The magnitude may reach 2^63: "-9223372036854775808" maps to INT64_MIN directly, because
    // negating int64_t(2^63) would overflow.
    if (mag > uint64_t(INT64_MAX) + 1) return std::nullopt;
    if (mag == uint64_t(INT64_MAX) + 1) return INT64_MIN;
    return -int64_t(mag);
  };
  static constexpr std::pair<std::string_view, unsigned> prefixes[] = {{"0x", 16}, {"0o", 8}, {"0b", 2}};
  for (auto [p, radix] : prefixes) {
    if (s.substr(0, 2) == p) {
      auto rest = s.substr(2);
      if (starts_with_sign(rest)) return std::nullopt;
      if (auto v = parse_radix(rest, radix)) return fits(*v);
    }
  }
  // "-01" and similar are refused, so they classify as text.
  if (digits_but_not_number(scalar)) return std::nullopt;
  if (starts_with_sign(s)) return std::nullopt;
  auto v = parse_radix(s, 10);
  if (!v) return std::nullopt;
  return fits(*v);
}

std::optional<double> parse_float(std::string_view scalar) {
  std::string_view s = scalar;
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (starts_with_sign(s)) return std::nullopt;
  }
  // The infinity words accept an optional '+', since s has it stripped. The NaN words are compared
  // with the whole scalar, so no sign is accepted before them.
  if (s == ".inf" || s == ".Inf" || s == ".INF") return INFINITY;
  if (scalar == "-.inf" || scalar == "-.Inf" || scalar == "-.INF") return -INFINITY;
  if (scalar == ".nan" || scalar == ".NaN" || scalar == ".NAN") return NAN;
  // [-] (digits [. digits*] | . digits) [(e|E) [+-] digits]
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  // At least one digit is required on either side of the point: "1." and ".5" pass, while "." and
  // "-." are refused.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // The view is copied because strtod needs a NUL-terminated buffer.
  std::string buf(s);
  errno = 0;
  double v = std::strtod(buf.c_str(), nullptr);
  // An out-of-range value such as "1e999" becomes infinite and is refused here, so it classifies
  // as text.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// The order decides overlapping cases: "0x10" is Unsigned, "-5" is Negative, "1.5" is Float and
// "true" is Bool.
PlainLook classify_plain(std::string_view t) {
  PlainLook r;
  using K = PlainLook::Kind;
  if (t.empty() || is_null_word(t)) {
    r.kind = K::Null;
    return r;
  }
  if (auto b = parse_bool_word(t)) {
    r.kind = K::Bool;
    r.b = *b;
    return r;
  }
  if (auto u = parse_unsigned(t)) {
    r.kind = K::Unsigned;
    r.u = *u;
    return r;
  }
  if (auto i = parse_negative(t)) {
    r.kind = K::Negative;
    r.i = *i;
    return r;
  }
  // Without this check "007" would parse as the float 7 and not stay text.
  if (!digits_but_not_number(t)) {
    if (auto f = parse_float(t)) {
      r.kind = K::Float;
      r.f = *f;
      return r;
    }
  }
  r.kind = K::Text;
  return r;
}

// ---- UTF-8 ----

namespace {
// Decodes one code point at s[i]; returns its length, 0 when invalid.
size_t decode(std::string_view s, size_t i, uint32_t& cp) {
  // Rejects overlong forms through min (C0 80 decodes to 0, below 0x80), as well as values past
  // U+10FFFF and surrogates.
  unsigned char c = s[i];
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len;
  uint32_t min;
  if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
  else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
  else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
  else return 0;
  // A sequence truncated by the end of the string is invalid.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = s[i + k];
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Characters a YAML scalar may hold as they are (without escapes).
bool printable(uint32_t cp) {
  // Excludes control characters other than tab and line feed, DEL and 0x80 to 0x9F, U+2028 and
  // U+2029, the byte-order mark U+FEFF, and U+FFFE and U+FFFF.
  if (cp == 0x09 || cp == 0x0A) return true;
  if (cp >= 0x20 && cp <= 0x7E) return true;
  if (cp >= 0xA0 && cp <= 0xD7FF) return cp != 0x2028 && cp != 0x2029;
  if (cp >= 0xE000 && cp <= 0xFFFD) return cp != 0xFEFF;
  if (cp >= 0x10000 && cp <= 0x10FFFF) return true;
  return false;
}
}  // namespace

// ---- writing ----

namespace {

bool all_printable(std::string_view s, bool allow_newline) {
  uint32_t cp;
  for (size_t i = 0; i < s.size();) {
    size_t n = decode(s, i, cp);
    // Stops at the first invalid byte or unprintable code point.
    if (!n || !printable(cp)) return false;
    if (cp == '\n' && !allow_newline) return false;
    i += n;
  }
  return true;
}

bool plain_safe(std::string_view s) {
  if (s.empty()) return false;
  // Text that would read as null, bool or a number, such as "true" or "12", must be quoted.
  if (classify_plain(s).kind != PlainLook::Kind::Text) return false;
  // Our reader keeps 007 as text, but other YAML readers take it for a number:
  // a run of digits with a leading zero is always quoted.
  if (digits_but_not_number(s)) return false;
  if (!all_printable(s, false)) return false;
  if (s.find('\t') != std::string_view::npos) return false;
  char first = s.front(), last = s.back();
  // Leading or trailing spaces would be lost, and a trailing ':' would turn the text into a
  // mapping key.
  if (first == ' ' || last == ' ' || last == ':') return false;
  static constexpr std::string_view indicators = ",[]{}#&*!|>'\"%@`";
  if (indicators.find(first) != std::string_view::npos) return false;
  // "- x" or a lone "-" would start a sequence entry, "?" an explicit key and ":" a value; "-x"
  // stays plain.
  if ((first == '-' || first == '?' || first == ':') && (s.size() == 1 || s[1] == ' ')) return false;
  // ": " inside the text would split it into a mapping, and " #" would start a comment.
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  // Text starting with a document marker would end or start a document.
  if (s.substr(0, 3) == "---" || s.substr(0, 3) == "...") return false;
  return true;
}

bool literal_safe(std::string_view s) {
  if (s.find('\n') == std::string_view::npos) return false;
  // Text made only of newlines has no line to carry the indentation, so it goes double-quoted.
  if (s.find_first_not_of('\n') == std::string_view::npos) return false;
  if (!all_printable(s, true)) return false;
  // No line may end in white space, and the first line with text must not
  // start with a space (its indentation would be taken as the block's).
  size_t start = 0;
  bool first_text_line = true;
  // Uses <= so that an empty line after a final newline is still visited; the break at end == size
  // ends the loop.
  while (start <= s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string_view::npos) end = s.size();
    std::string_view line = s.substr(start, end - start);
    if (!line.empty()) {
      if (line.back() == ' ' || line.back() == '\t') return false;
      if (first_text_line && (line.front() == ' ' || line.front() == '\t')) return false;
      first_text_line = false;
    }
    if (end == s.size()) break;
    start = end + 1;
  }
  return true;
}

}  // namespace

// Traces: "a\nb" becomes Literal, "a \nb" becomes DoubleQuoted (a line ends in a space), "x: y"
// becomes SingleQuoted, and "a\tb" becomes DoubleQuoted.
WriteStyle choose_style(std::string_view s) {
  if (s.find('\n') != std::string_view::npos) {
    return literal_safe(s) ? WriteStyle::Literal : WriteStyle::DoubleQuoted;
  }
  if (plain_safe(s)) return WriteStyle::Plain;
  if (all_printable(s, false) && s.find('\t') == std::string_view::npos) return WriteStyle::SingleQuoted;
  return WriteStyle::DoubleQuoted;
}

std::string single_quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // Only the quote character needs escaping, by doubling; choose_style sends single-quoted only
    // text without tabs, newlines or unprintable characters.
    if (c == '\'') out += "''";
    else out += c;
  }
  out += '\'';
  return out;
}

std::string double_quoted(std::string_view s) {
  std::string out = "\"";
  uint32_t cp;
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    size_t n = decode(s, i, cp);
    if (!n) {  // callers pass valid UTF-8; keep the output valid regardless
      out += "\\uFFFD";
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case 0: out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          std::snprintf(buf, sizeof buf, "\\x%02X", cp);
          out += buf;
        } else if (!printable(cp)) {
          std::snprintf(buf, sizeof buf, "\\u%04X", cp);
          out += buf;
        } else {
          // Printable characters are copied as their original UTF-8 bytes.
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace orvanel::codec
