// Host parsing: IPv6 literals, IPv4 in its many spellings, international domain
// names through ICU's UTS #46 implementation, and opaque hosts.
#include <unicode/uidna.h>

#include <array>
#include <cstdio>
#include <memory>
#include <mutex>

#include "url/url.hpp"
#include "base/ascii.hpp"

namespace orvanel::url {

namespace {

// These are the bytes that may not appear in an opaque host. They are also part of the stricter
// domain check below.
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The result always has at least one element, and empty labels are kept: "a..b." gives "a", "",
// "b", "". Callers rely on parts.back() existing.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// One IPv4 part: decimal, "0x" hexadecimal or "0" octal. Values beyond 2^32 are
// capped, which is enough to reject them.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part is not a number, so "1..2" fails in parse_ipv4.
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    if (d >= radix) return std::nullopt;
    value = value * radix + d;
    // The cap keeps value * radix from overflowing 64 bits. Any capped value is still larger than
    // 255 and larger than every limit in parse_ipv4 (at most 2^32), so it is rejected there.
    if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
  }
  return value;
}

// This decides whether a host goes to the IPv4 parser. One trailing dot is dropped. The answer is
// true when the last label is all digits or parses as an IPv4 number such as "0x1f". It is false
// for "com", whose 'c' exceeds radix 10.
bool ends_in_a_number(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty()) {
    // A single empty part means the input itself was empty.
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last)
      if (c < '0' || c > '9') digits = false;
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view input) {
  const UrlError err{UrlErrorKind::InvalidIpv4Address};
  auto parts = split_dots(input);
  // A single trailing dot is allowed, so "1.2.3.4." still has four parts.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(err);
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::unexpected(err);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::unexpected(err);
  // The last number fills all the bytes the earlier parts left over. With 4 numbers the limit is
  // 2^8; with 1 number it is 2^32. Example: "1.2.65535" has limit 2^16 and gives 0x0102FFFF, which
  // is 1.2.255.255.
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected(err);
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
  return buf;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// At the end of the input, `at` yields -1. `compress` holds the piece index where "::" appeared,
// or -1 if it has not appeared.
std::expected<std::array<std::uint16_t, 8>, UrlError> parse_ipv6(std::string_view input) {
  const UrlError err{UrlErrorKind::InvalidIpv6Address};
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
  // A leading colon is only valid as part of "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::unexpected(err);
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return std::unexpected(err);
    // The colon after a piece was consumed at the end of the last pass, so a colon here is the
    // second half of a "::". A second "::" fails.
    if (at(p) == ':') {
      if (compress != -1) return std::unexpected(err);
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits are read per piece. A fifth digit is neither ':' nor '.', so it is
    // rejected below.
    while (length < 4 && at(p) != -1 && hex_digit(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    // Embedded IPv4: p is rewound over the digits just read as hex so they are reread as decimal.
    // The IPv4 part fills two pieces, so at most six may come before it.
    if (at(p) == '.') {
      if (length == 0) return std::unexpected(err);
      p -= static_cast<std::size_t>(length);
      if (piece_index > 6) return std::unexpected(err);
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return std::unexpected(err);
        }
        if (at(p) < '0' || at(p) > '9') return std::unexpected(err);
        while (at(p) >= '0' && at(p) <= '9') {
          int number = at(p) - '0';
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return std::unexpected(err);
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::unexpected(err);
          ++p;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::unexpected(err);
      break;
    } else if (at(p) == ':') {
      ++p;
      // A trailing single colon, as in "1::2:", is rejected.
      if (at(p) == -1) return std::unexpected(err);
    } else if (at(p) != -1) {
      return std::unexpected(err);
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // The pieces written after "::" are moved to the end, and zeros are left in the gap. Example:
  // "1::2" leaves piece_index 2 and compress 1; one swap moves address[1] to address[7], giving
  // 1,0,0,0,0,0,0,2.
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::unexpected(err);
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_len = 1;
  // best_len starts at 1 and the comparison is strict, so only runs of two or more zeros count,
  // and an equally long later run does not replace the first.
  for (int i = 0; i < 8;) {
    if (a[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) { best = i; best_len = j - i; }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    // After the "::" is written, the rest of the zero run is skipped. The previous piece already
    // wrote one ':', except at index 0, where "::" is written in full. Example: 1,0,0,0,0,0,0,2
    // gives "[1::2]".
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (best == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    // The pieces are written in lower-case hexadecimal without leading zeros.
    std::snprintf(buf, sizeof buf, "%x", a[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

const UIDNA* uts46() {
  // The UTS #46 object is opened once, through static initialisation. A failure is cached as
  // nullptr, so every later non-ASCII lookup reports IdnaError.
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                         UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                     &status);
    return U_FAILURE(status) ? nullptr : p;
  }();
  return idna;
}

}  // namespace

std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  const UrlError err{UrlErrorKind::IdnaError};
  // Plain ASCII names without Punycode labels only need lower-casing.
  bool ascii = true;
  for (char c : domain)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  // ASCII names with no "xn--" label skip ICU entirely; they are only lower-cased. Forbidden
  // characters are checked later, by parse_host.
  if (ascii) {
    bool punycode = false;
    for (auto label : split_dots(domain))
      if (label.size() >= 4 && base::ascii_iequals(label.substr(0, 4), "xn--")) punycode = true;
    if (!punycode) {
      std::string out(domain);
      for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (out.empty()) return std::unexpected(err);
      return out;
    }
  }
  const UIDNA* idna = uts46();
  if (!idna) return std::unexpected(err);
  // The buffer starts with a size guess. On U_BUFFER_OVERFLOW_ERROR ICU has returned the length it
  // needs, and the call is retried with room for n + 1 bytes.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(n) + 1, '\0');
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return std::unexpected(err);
  // Hyphen placement and DNS lengths are not checked for URLs.
  const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                           UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // Any UTS #46 error outside the ignored set, such as a disallowed code point or a bidi
  // violation, rejects the name.
  if ((info.errors & ~ignored) != 0) return std::unexpected(err);
  out.resize(static_cast<std::size_t>(n));
  if (out.empty()) return std::unexpected(err);
  return out;
}

// A bracketed input is parsed as IPv6. Otherwise `opaque` (set for non-special schemes) takes only
// a character check. Special hosts are percent-decoded, repaired as UTF-8, converted through IDNA,
// checked for forbidden bytes, and read as IPv4 when their last label is numeric.
std::expected<Host, UrlError> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::unexpected(UrlError{UrlErrorKind::InvalidIpv6Address});
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    return Host{HostKind::Ipv6, serialize_ipv6(*address)};
  }
  if (opaque) {
    if (input.empty()) return Host{HostKind::Empty, ""};
    for (char c : input)
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
        return std::unexpected(UrlError{UrlErrorKind::InvalidDomainCharacter});
    // An opaque host keeps its case; only control and non-ASCII bytes are escaped.
    return Host{HostKind::Opaque, percent_encode(input, kC0ControlSet)};
  }
  if (input.empty()) return std::unexpected(UrlError{UrlErrorKind::EmptyHost});
  std::string domain = utf8_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) {
    // A name refused only because of a character that no host may hold reads better
    // as such.
    for (char c : domain)
      if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
        return std::unexpected(UrlError{UrlErrorKind::InvalidDomainCharacter});
    return std::unexpected(ascii.error());
  }
  // The check is repeated after conversion because the ASCII path in domain_to_ascii lets any
  // ASCII byte through unchanged.
  for (char c : *ascii)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
      return std::unexpected(UrlError{UrlErrorKind::InvalidDomainCharacter});
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::unexpected(v4.error());
    return Host{HostKind::Ipv4, serialize_ipv4(*v4)};
  }
  return Host{HostKind::Domain, std::move(*ascii)};
}

}  // namespace orvanel::url
