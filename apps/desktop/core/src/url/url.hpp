#pragma once
// URL parsing and serialisation with the behaviour of web browsers (the WHATWG URL
// Standard): special schemes (http, https, ws, wss, ftp, file) and others, host
// parsing with IPv4, IPv6 and international domain names, default ports, dot-segment
// removal, percent-encoding, and the application/x-www-form-urlencoded format.
//
// Shared by the HTTP engine (request URLs, redirects, query rows), the cookie jar,
// host certificate rules and redaction. Nothing here fails by exception.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "url/encode.hpp"

namespace orvanel::url {

// Why a text is not a URL. `message()` gives the short texts that users see after a
// prefix such as "invalid URL: " ("empty host", "invalid port number", ...).
enum class UrlErrorKind {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
  RelativeUrlWithCannotBeABaseBase,
};

struct UrlError {
  UrlErrorKind kind;
  std::string_view message() const;
  bool operator==(const UrlError&) const = default;
};

enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

struct Host {
  HostKind kind = HostKind::Empty;
  // Serialised form: a lower-case ASCII domain, dotted IPv4, "[...]" IPv6, an opaque
  // host as written (percent-encoded), or "" for the empty host.
  std::string text;
  bool operator==(const Host&) const = default;
};

// One parsed URL. The fields hold the serialised (already encoded) components.
struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<Host> host;           // absent: the URL has no authority at all
  std::optional<std::uint16_t> port;  // absent when not given or the scheme's default
  bool opaque_path = false;           // "mailto:x", "data:..." style: path[0] is the whole path
  std::vector<std::string> path;      // segments without the "/" separators
  std::optional<std::string> query;   // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool is_special() const;
  bool has_credentials() const { return !username.empty() || !password.empty(); }

  // The whole URL text.
  std::string href() const;
  // The host as serialised ("" when there is none); IPv6 keeps its brackets.
  std::string_view host_text() const { return host ? std::string_view(host->text) : std::string_view(); }
  // The explicit port, else the scheme's default, else none.
  std::optional<std::uint16_t> port_or_default() const;
  // The path as serialised: "/a/b", "" for a URL without path, the opaque path as is.
  std::string pathname() const;
  // The path followed by "?" and the query when the URL has one (an HTTP request target).
  std::string path_and_query() const;
  // The host followed by ":" and the port when the URL names a non-default port.
  std::string host_and_port() const;

  // The query decoded as application/x-www-form-urlencoded pairs (none without a query).
  std::vector<std::pair<std::string, std::string>> query_pairs() const;
  // Appends name=value pairs to the query with the form serialiser (space as "+").
  // Nothing changes when `pairs` is empty. Otherwise a URL without a query gets one, and
  // a non-empty query is joined to the first new pair with "&". The fragment stays.
  void append_query_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

  bool operator==(const Url&) const = default;
};

// Parses `input` as a URL, absolute or relative to `base` when one is given.
// Leading and trailing C0 controls and spaces and every tab and line break are removed
// first, as browsers do.
std::expected<Url, UrlError> parse(std::string_view input, const Url* base = nullptr);

// Resolves a reference (for instance a redirect's Location) against a URL.
inline std::expected<Url, UrlError> join(const Url& base, std::string_view reference) {
  return parse(reference, &base);
}

// Host parsing on its own: `opaque` for hosts of non-special schemes.
std::expected<Host, UrlError> parse_host(std::string_view input, bool opaque);

// Domain to ASCII with the URL Standard's IDNA options (UTS #46, non-transitional,
// CheckBidi and CheckJoiners on, STD3 rules and DNS length checks off). The result is
// lower case; failure for names IDNA refuses and for an empty result.
std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain);

// The default port of a special scheme (21, 80, 443); none for other schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace orvanel::url
