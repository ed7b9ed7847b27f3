#pragma once
// The one place where the cookie jar and the HTTP transport take URL texts apart
// and resolve references (redirect targets). Backed by libcurl's URL parser.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvanel::cookies {

struct WebUrl {
  std::string text;    // the serialised absolute URL
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address keeps its brackets; may be empty
  std::optional<std::uint16_t> port;  // only when the URL names a port other than the scheme's default
  std::string path;    // as serialised ("/" for an empty http(s) path)
  std::optional<std::string> query;   // without the "?"; nullopt when the URL has none

  // The URL's host, followed by ":" and the port when it is not the scheme's default.
  std::string host_and_port() const;
  // Scheme, host and effective port compared: the origin of the URL.
  bool same_origin(const WebUrl& other) const;
  // The path followed by "?" and the query when there is one.
  std::string path_and_query() const;
};

// Parses an absolute URL. The error is a short text such as "empty host",
// "invalid port number" or "invalid domain character".
std::expected<WebUrl, std::string> parse_web_url(std::string_view text);

// Resolves `reference` (absolute, or relative such as a bare path) against `base`.
std::expected<WebUrl, std::string> resolve_web_url(const WebUrl& base, std::string_view reference);

// The default port of the schemes this client speaks (80, 443), 0 for others.
std::uint16_t default_port(std::string_view scheme);

}  // namespace orvanel::cookies
