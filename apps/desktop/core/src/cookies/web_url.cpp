/*
 * Wraps libcurl's URL API into WebUrl values. parse_web_url and resolve_web_url each load text
 * into a CURLU handle, turn a libcurl error code into a short lower-case message, and pass the
 * handle to extract. extract lower-cases the host, reads the serialised URL and its parts, and
 * drops a port equal to the scheme's default. The handle is owned by a unique_ptr, so it is freed
 * on every return path, and the WebUrl methods work only on the stored fields.
 */
#include "cookies/web_url.hpp"

#include <curl/curl.h>

#include <memory>

namespace orvanel::cookies {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string error_text(CURLUcode code) {
  switch (code) {
    case CURLUE_NO_HOST: return "empty host";
    case CURLUE_BAD_PORT_NUMBER:
    case CURLUE_BAD_HOSTNAME: return "invalid domain character";
    case CURLUE_BAD_IPV6: return "invalid IPv6 address";
    case CURLUE_BAD_SCHEME:
    case CURLUE_NO_SCHEME: return "relative URL without a base";
    default: break;
  }
  std::string t = curl_url_strerror(code);
  return lower(t);
}

std::optional<std::string> get_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string s = out;
  curl_free(out);
  return s;
}

std::expected<WebUrl, std::string> extract(CURLU* u) {
  WebUrl w;
  // Host names compare without regard to case; serialise them in lower case.
  if (auto h = get_part(u, CURLUPART_HOST)) {
    std::string lh = lower(*h);
    // The lower-cased host is written back into the handle before CURLUPART_URL is read, so the
    // serialised text and the host field agree.
    if (lh != *h) curl_url_set(u, CURLUPART_HOST, lh.c_str(), 0);
  }
  auto text = get_part(u, CURLUPART_URL);
  if (!text) return std::unexpected(std::string("invalid URL"));
  w.text = *text;
  w.scheme = lower(get_part(u, CURLUPART_SCHEME).value_or(""));
  w.host = lower(get_part(u, CURLUPART_HOST).value_or(""));
  if (auto p = get_part(u, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) {
    unsigned long v = std::stoul(*p);
    if (v != default_port(w.scheme)) w.port = static_cast<std::uint16_t>(v);
  }
  w.path = get_part(u, CURLUPART_PATH).value_or("/");
  w.query = get_part(u, CURLUPART_QUERY);
  return w;
}

// CURLU_NON_SUPPORT_SCHEME makes libcurl accept schemes it would not fetch itself, such as ws and
// wss.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

}  // namespace

std::uint16_t default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return 0;
}

std::string WebUrl::host_and_port() const {
  if (port) return host + ":" + std::to_string(*port);
  return host;
}

bool WebUrl::same_origin(const WebUrl& other) const {
  // An absent port counts as the scheme's default, for example 80 for http, and 0 for schemes
  // default_port does not know.
  auto eff = [](const WebUrl& u) -> unsigned { return u.port ? *u.port : default_port(u.scheme); };
  return scheme == other.scheme && host == other.host && eff(*this) == eff(other);
}

std::string WebUrl::path_and_query() const {
  if (query) return path + "?" + *query;
  return path;
}

std::expected<WebUrl, std::string> parse_web_url(std::string_view text) {
  UrlHandle u(curl_url());
  if (!u) return std::unexpected(std::string("out of memory"));
  std::string t(text);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, t.c_str(), kParseFlags);
  if (rc != CURLUE_OK) return std::unexpected(error_text(rc));
  return extract(u.get());
}

std::expected<WebUrl, std::string> resolve_web_url(const WebUrl& base, std::string_view reference) {
  UrlHandle u(curl_url());
  if (!u) return std::unexpected(std::string("out of memory"));
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, base.text.c_str(), kParseFlags);
  if (rc != CURLUE_OK) return std::unexpected(error_text(rc));
  std::string r(reference);
  // Setting a second URL on a handle that already holds the base makes libcurl resolve it against
  // that base; an absolute reference replaces the base entirely.
  rc = curl_url_set(u.get(), CURLUPART_URL, r.c_str(), kParseFlags);
  if (rc != CURLUE_OK) return std::unexpected(error_text(rc));
  return extract(u.get());
}

}  // namespace orvanel::cookies
