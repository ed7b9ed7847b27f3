#pragma once
// Read errors of the record engine and the words they are made of.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvanel::codec {

// What every reader says when mappings and sequences nest deeper than 128 levels.
inline constexpr std::string_view kRecursionLimitExceeded = "recursion limit exceeded";

// Which reader produced an error. The family decides how a null and a
// floating-point number are worded and how the position is shown.
enum class Family : uint8_t { Yaml, Json };

struct Error {
  enum class Place : uint8_t {
    Unplaced,  // no position yet: the next enclosing read adds its own
    Yaml,      // path and line/column of a YAML node
    Json,      // line/column in JSON text
    Final,     // shown as the bare message, nothing is added
  };
  std::string message;
  Place place = Place::Unplaced;
  std::string path;  // YAML only; "." is the root
  uint64_t line = 0, column = 0;

  // The single text that callers show or return.
  std::string text() const;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// What a reader found, in the words of the reader's family.
struct Unexpected {
  enum class Kind : uint8_t { Unit, Bool, Unsigned, Signed, Float, Str, Seq, Map, Other } kind;
  bool b = false;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string s;  // text found, or the wording of Other

  static Unexpected unit() { return {Kind::Unit}; }
  static Unexpected boolean(bool v) { Unexpected x{Kind::Bool}; x.b = v; return x; }
  static Unexpected unsigned_int(uint64_t v) { Unexpected x{Kind::Unsigned}; x.u = v; return x; }
  static Unexpected signed_int(int64_t v) { Unexpected x{Kind::Signed}; x.i = v; return x; }
  static Unexpected floating(double v) { Unexpected x{Kind::Float}; x.f = v; return x; }
  static Unexpected str(std::string_view v) { Unexpected x{Kind::Str}; x.s = v; return x; }
  static Unexpected seq() { return {Kind::Seq}; }
  static Unexpected map() { return {Kind::Map}; }
  static Unexpected other(std::string_view v) { Unexpected x{Kind::Other}; x.s = v; return x; }

  std::string describe(Family family) const;
};

// The message templates every reader uses.
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error unknown_variant(std::string_view value, std::string_view expected_list);
Error invalid_type(const Unexpected& found, std::string_view expected, Family family);
Error invalid_value(const Unexpected& found, std::string_view expected, Family family);
Error invalid_length(uint64_t length, std::string_view expected);
Error custom(std::string message);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list_text(const std::vector<std::string_view>& names);
// "1 element in sequence", "3 elements in sequence".
std::string elements_in_sequence(uint64_t n);
// A text in double quotes with quotes, backslashes and control characters escaped.
std::string quoted_debug(std::string_view text);
// Shortest text that reads back as the same double.
std::string float_text(double v, Family family);

}  // namespace orvanel::codec
