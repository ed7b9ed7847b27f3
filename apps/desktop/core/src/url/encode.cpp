/*
 * Percent-encodes bytes against an EncodeSet bitmap, decodes "%XX" escapes, and serialises and
 * parses application/x-www-form-urlencoded pairs. The form serialiser uses the same hexadecimal
 * output as percent_encode_into, but it maps space to "+" first. The parser splits the input,
 * turns "+" into a space, percent-decodes, and then repairs the result as UTF-8. The *_into
 * variants append to the caller's string, so form_urlencoded_serialize can build one buffer
 * without temporaries.
 */
#include "url/encode.hpp"

namespace orvanel::url {

namespace {
constexpr char kHex[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void percent_encode_into(std::string& out, std::string_view input, const EncodeSet& set) {
  for (char ch : input) {
    auto c = static_cast<unsigned char>(ch);
    if (set.contains(c)) {
      out += '%';
      // The high nibble is written before the low one: byte 0xE9 gives c >> 4 = 14 ('E') and c &
      // 15 = 9, so the output is "%E9".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
}

std::string percent_encode(std::string_view input, const EncodeSet& set) {
  std::string out;
  out.reserve(input.size());
  percent_encode_into(out, input, set);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // The test i + 2 < size makes sure both digit positions exist. A trailing "%4", or "%zz",
    // falls through and the "%" is copied as it stands.
    if (input[i] == '%' && i + 2 < input.size()) {
      int h = hex_value(input[i + 1]), l = hex_value(input[i + 2]);
      if (h >= 0 && l >= 0) {
        // Example: "%2f" gives 2 * 16 + 15 = 47, which is '/'.
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += input[i];
  }
  return out;
}

void form_urlencode_into(std::string& out, std::string_view input) {
  for (char ch : input) {
    auto c = static_cast<unsigned char>(ch);
    // Space must be tested before the set lookup, because kFormUrlencodedSet holds space (it is
    // inherited from kQuerySet) and would otherwise emit "%20".
    if (c == ' ') {
      out += '+';
    } else if (kFormUrlencodedSet.contains(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
}

std::string form_urlencode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  form_urlencode_into(out, input);
  return out;
}

std::string form_urlencoded_serialize(const Pairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    form_urlencode_into(out, name);
    out += '=';
    form_urlencode_into(out, value);
  }
  return out;
}

Pairs form_urlencoded_parse(std::string_view input) {
  Pairs pairs;
  auto decode = [](std::string_view s) {
    // "+" becomes a space before percent-decoding, so a literal plus must arrive as "%2B", and
    // that still decodes to "+".
    std::string plus(s);
    for (char& c : plus)
      if (c == '+') c = ' ';
    return utf8_lossy(percent_decode(plus));
  };
  std::size_t start = 0;
  // The <= lets the loop reach the piece after the last "&", and start = amp + 1 past the end
  // stops it. Example: "a=1&&b" gives the pieces "a=1", "" and "b"; the empty piece is skipped,
  // and "b" gets an empty value.
  while (start <= input.size()) {
    std::size_t amp = input.find('&', start);
    if (amp == std::string_view::npos) amp = input.size();
    std::string_view piece = input.substr(start, amp - start);
    if (!piece.empty()) {
      // With no "=", eq is npos, so substr(0, npos) keeps the whole piece as the name.
      std::size_t eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      pairs.emplace_back(decode(name), decode(value));
    }
    start = amp + 1;
  }
  return pairs;
}

}  // namespace orvanel::url
