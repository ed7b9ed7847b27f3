#pragma once
// The one scalar classifier shared by the YAML reader and the YAML writer:
// what an unquoted scalar reads as, and which style a text must be written in
// so that it reads back unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace orvanel::codec {

struct PlainLook {
  enum class Kind : uint8_t { Null, Bool, Unsigned, Negative, Float, Text } kind = Kind::Text;
  bool b = false;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

// How an unquoted (plain) scalar with this text reads: null (empty, ~, null,
// Null, NULL), a boolean (true/True/TRUE, false/False/FALSE), an unsigned or
// negative integer of at most 64 bits (decimal without leading zero, 0x, 0o,
// 0b, one optional sign), a floating-point number, or text.
PlainLook classify_plain(std::string_view text);

bool is_null_word(std::string_view text);  // ~ null Null NULL
std::optional<bool> parse_bool_word(std::string_view text);
std::optional<uint64_t> parse_unsigned(std::string_view text);
std::optional<int64_t> parse_negative(std::string_view text);
std::optional<double> parse_float(std::string_view text);

// UTF-8 helpers (base/utf8.hpp): the well-formedness check, and invalid
// sequences replaced by U+FFFD.
using base::is_valid_utf8;
using base::lossy_utf8;

// Writing: the style a (valid UTF-8) text is written in.
enum class WriteStyle : uint8_t { Plain, SingleQuoted, DoubleQuoted, Literal };
WriteStyle choose_style(std::string_view text);
std::string single_quoted(std::string_view text);
std::string double_quoted(std::string_view text);

}  // namespace orvanel::codec
