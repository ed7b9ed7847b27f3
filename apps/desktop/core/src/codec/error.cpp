/*
 * Builds the text of codec errors. Error::text places a message by its origin, adding a path and a
 * line and column for YAML and a line and column for JSON. Helpers quote strings, format floats
 * and describe an unexpected value for the "invalid type" and "invalid value" messages. The named
 * constructors such as missing_field only format wording and wrap it through custom.
 */
#include "codec/error.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace orvanel::codec {

std::string Error::text() const {
  std::string out;
  switch (place) {
    case Place::Unplaced:
    case Place::Final:
      return message;
    case Place::Yaml:
      // An empty path and the root path "." are left out.
      if (!path.empty() && path != ".") {
        out += path;
        out += ": ";
      }
      out += message;
      if (line > 0 && !(line == 1 && column == 1)) {
        out += " at line " + std::to_string(line) + " column " + std::to_string(column);
      }
      return out;
    case Place::Json:
      out = message;
      out += " at line " + std::to_string(line) + " column " + std::to_string(column);
      return out;
  }
  return message;
}

std::string quoted_debug(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string float_text(double v, Family family) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // 400 bytes hold the fixed form of any finite double, whose integer part is at most 309 digits.
  char buf[400];
  std::to_chars_result r;
  double a = std::fabs(v);
  // Scientific form is used only for the JSON family, for magnitudes below 1e-5 or at least 1e16.
  // Every other case uses fixed form: 2.5e-6 is scientific for JSON but 0.0000025 otherwise.
  bool scientific = family == Family::Json && a != 0 && (a < 1e-5 || a >= 1e16);
  if (scientific) {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // "1e+20" -> "1e20", "1.5e-07" -> "1.5e-7"
    auto e = s.find('e');
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    // A mantissa without a point gains ".0", so 1e20 comes out as "1.0e20"; 1.5e-07 becomes
    // "1.5e-7".
    if (mant.find('.') == std::string::npos) mant += ".0";
    return mant + "e" + (neg ? "-" : "") + exp;
  }
  r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // Whole values gain ".0": 2 gives "2.0" and 1e15 gives "1000000000000000.0".
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string Unexpected::describe(Family family) const {
  switch (kind) {
    // The same unit value reads "null" in JSON messages and "unit value" elsewhere.
    case Kind::Unit: return family == Family::Json ? "null" : "unit value";
    case Kind::Bool: return std::string("boolean `") + (b ? "true" : "false") + "`";
    case Kind::Unsigned: return "integer `" + std::to_string(u) + "`";
    case Kind::Signed: return "integer `" + std::to_string(i) + "`";
    case Kind::Float: return "floating point `" + float_text(f, family) + "`";
    case Kind::Str: return "string " + quoted_debug(s);
    case Kind::Seq: return "sequence";
    case Kind::Map: return "map";
    case Kind::Other: return s;
  }
  return s;
}

Error custom(std::string message) { return Error{std::move(message)}; }

Error missing_field(std::string_view key) {
  return custom("missing field `" + std::string(key) + "`");
}
Error duplicate_field(std::string_view key) {
  return custom("duplicate field `" + std::string(key) + "`");
}
Error unknown_variant(std::string_view value, std::string_view expected_list) {
  return custom("unknown variant `" + std::string(value) + "`, expected " + std::string(expected_list));
}
Error invalid_type(const Unexpected& found, std::string_view expected, Family family) {
  return custom("invalid type: " + found.describe(family) + ", expected " + std::string(expected));
}
Error invalid_value(const Unexpected& found, std::string_view expected, Family family) {
  return custom("invalid value: " + found.describe(family) + ", expected " + std::string(expected));
}
Error invalid_length(uint64_t length, std::string_view expected) {
  return custom("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

// Lists names in backticks: one gives `a`, two give `a` or `b`, and three or more give "one of
// `a`, `b`, `c`".
std::string name_list_text(const std::vector<std::string_view>& names) {
  if (names.empty()) return "no variants";
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

std::string elements_in_sequence(uint64_t n) {
  // Gives "1 element in sequence" or, for 3, "3 elements in sequence"; 0 gives "0 elements in
  // sequence".
  return n == 1 ? "1 element in sequence" : std::to_string(n) + " elements in sequence";
}

}  // namespace orvanel::codec
