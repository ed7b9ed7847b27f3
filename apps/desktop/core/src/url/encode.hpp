#pragma once
// Percent-encoding with the encode sets of the URL Standard, and the
// application/x-www-form-urlencoded format (serialiser and parser).
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.hpp"

namespace orvanel::url {

// A set of bytes that are written as "%" and two upper-case hexadecimal digits.
// Every set holds all bytes below 0x20 and from 0x7F up.
class EncodeSet {
 public:
  constexpr bool contains(unsigned char c) const { return (bits_[c >> 6] >> (c & 63)) & 1u; }
  constexpr EncodeSet with(std::string_view chars) const {
    EncodeSet s = *this;
    for (char ch : chars) {
      auto c = static_cast<unsigned char>(ch);
      s.bits_[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
    return s;
  }
  static constexpr EncodeSet c0_controls() {
    EncodeSet s;
    for (unsigned c = 0; c < 256; ++c)
      if (c < 0x20 || c > 0x7E) s.bits_[c >> 6] |= std::uint64_t{1} << (c & 63);
    return s;
  }
  // Every byte except the unreserved characters of RFC 3986 (A-Z a-z 0-9 - . _ ~).
  static constexpr EncodeSet all_but_unreserved() {
    EncodeSet s;
    for (unsigned c = 0; c < 256; ++c) {
      bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.' || c == '_' || c == '~';
      if (!keep) s.bits_[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
    return s;
  }

 private:
  std::array<std::uint64_t, 4> bits_{};
};

inline constexpr EncodeSet kC0ControlSet = EncodeSet::c0_controls();
inline constexpr EncodeSet kFragmentSet = kC0ControlSet.with(" \"<>`");
inline constexpr EncodeSet kQuerySet = kC0ControlSet.with(" \"#<>");
inline constexpr EncodeSet kSpecialQuerySet = kQuerySet.with("'");
inline constexpr EncodeSet kPathSet = kQuerySet.with("?`{}");
inline constexpr EncodeSet kUserinfoSet = kPathSet.with("/:;=@[\\]^|");
inline constexpr EncodeSet kComponentSet = kUserinfoSet.with("$%&+,");
// Keeps only ASCII letters, digits and * - . _ (space is handled by the serialiser).
inline constexpr EncodeSet kFormUrlencodedSet = kComponentSet.with("!'()~");
inline constexpr EncodeSet kUnreservedComplementSet = EncodeSet::all_but_unreserved();

// Appends `input` to `out`, every byte of `set` as "%XX" (upper-case hexadecimal).
void percent_encode_into(std::string& out, std::string_view input, const EncodeSet& set);
std::string percent_encode(std::string_view input, const EncodeSet& set);

// "%" followed by two hexadecimal digits (either case) becomes that byte; any other
// byte, a lone "%" included, stays. The result may not be valid UTF-8.
std::string percent_decode(std::string_view input);

// Replaces every ill-formed UTF-8 sequence by U+FFFD (the WHATWG "UTF-8 decode").
inline std::string utf8_lossy(std::string_view bytes) { return base::lossy_utf8(bytes); }
using base::is_valid_utf8;

// The form byte serialiser: ASCII letters, digits and * - . _ kept, space as "+",
// every other byte as "%XX".
std::string form_urlencode(std::string_view input);
void form_urlencode_into(std::string& out, std::string_view input);

using Pairs = std::vector<std::pair<std::string, std::string>>;

// name=value pairs joined by "&", each side through `form_urlencode`.
std::string form_urlencoded_serialize(const Pairs& pairs);

// Splits at "&" (empty pieces skipped), each piece at its first "=", "+" read as a
// space, then percent-decoded and decoded as UTF-8 with replacement.
Pairs form_urlencoded_parse(std::string_view input);

}  // namespace orvanel::url
