#pragma once
// The HTTP transport beneath the request engine: libcurl (HTTP/1.1, and HTTP/2
// over TLS by ALPN), one transfer per hop. Redirects are followed here, not by
// libcurl, so that every hop is recorded, the cookie jar sees every hop and the
// redirect rules are our own:
//   - 301, 302, 303, 307 and 308 with a Location are redirects; a Location that
//     does not resolve leaves the redirect response as the final one;
//   - 301, 302 and 303 turn any method but GET and HEAD into GET and drop the body
//     with its Content-Type, Content-Length, Content-Encoding and Transfer-Encoding;
//     307 and 308 resend method and body unchanged;
//   - a redirect to another origin (scheme, host or port) drops the credentials:
//     Authorization, Proxy-Authorization and Cookie headers, and every header row
//     marked `credential` (API-key header, AWS signature headers);
//   - at most `max_redirects` redirects are followed; one more ends the exchange
//     with the RedirectLimit error, whose lines list the hops recorded.
// The jar's Cookie header is added to every hop whose request has no Cookie
// header of its own, and the Set-Cookie headers of every response are stored.
//
// How the request engine builds on this:
//   - WireClientConfig from the resolved request (HttpRequestSpec): followRedirects,
//     maxRedirects, timeoutMs, tls (TlsSettings field by field), and
//     &cookies::shared_cookie_jar() for the requests the user sends;
//   - WireRequest: the method as normalize_method() gives it, the URL with the
//     query rows appended, the enabled header rows in order, then the
//     authentication header, then the body's headers, the body bytes. Rows that
//     carry a credential other than Authorization (the API-key header, the AWS
//     signature headers) are marked `credential`;
//   - the sent-request record from sent_headers() and sent_body_text()
//     (wire_text.hpp), the response record from WireResponse with
//     group_headers(), record_body() and status_reason_phrase(); its redirects are
//     the client's hops(); timingMs runs to `head_received`;
//   - the Digest retry is a second send() on the same client, signed for
//     digest_request_uri() of the first response's final_url (auth.hpp).
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cookies/cookie_jar.hpp"
#include "engine/cancel.hpp"
#include "engine/engine_error.hpp"
#include "engine/tls_identity.hpp"

namespace orvanel::engine {

inline constexpr const char* kUserAgent = "Orvanel/0.3.0";
inline constexpr const char* kAcceptEncoding = "gzip,deflate,br";

struct WireHeader {
  std::string name;
  std::string value;
  bool credential = false;  // dropped when a redirect leads to another origin
};

struct WireRequest {
  std::string method;               // the method token as sent, e.g. "GET"
  std::string url;                  // absolute and serialised, query included
  std::vector<WireHeader> headers;  // in order; a repeated name goes out once per row
  std::optional<std::string> body;  // nullopt: no body at all; "" is an empty body
};

struct WireHop {
  std::string url;       // the URL that answered with the redirect
  std::uint16_t status = 0;
  std::string location;  // the absolute URL requested next
  bool operator==(const WireHop&) const = default;
};

struct WireResponse {
  std::uint16_t status = 0;
  std::string reason;                                        // as the server sent it (empty over HTTP/2)
  std::vector<std::pair<std::string, std::string>> headers;  // final response, arrival order, raw bytes
  std::string body;                                          // decoded (gzip, deflate, br)
  std::string final_url;
  std::string http_version;  // "HTTP/1.0", "HTTP/1.1", "HTTP/2.0", "HTTP/3.0"
  std::chrono::steady_clock::time_point head_received;  // when the final response's head arrived
};

struct WireClientConfig {
  bool follow_redirects = true;
  std::uint32_t max_redirects = 10;
  std::uint64_t timeout_ms = 0;  // per send, redirects included; 0: none
  TlsSettings tls;
  cookies::CookieJar* cookie_jar = nullptr;  // nullptr: no cookies kept or sent from a jar
  std::string user_agent = kUserAgent;       // a User-Agent header row replaces it
  // The most body bytes a response may have, counted after decoding; past it (or
  // announced past it) the send fails with Request "the response is larger than
  // 1 MiB" (for 1 MiB). 0: no bound.
  std::uint64_t max_body_bytes = 0;
};

class WireStream;

// One client per request: its TLS material is prepared once, its connections and
// its hop list serve every send (the first exchange and one retry).
class WireClient {
 public:
  // Reads and checks the TLS material; errors are those of the TLS step.
  static std::expected<WireClient, EngineError> build(WireClientConfig config);
  WireClient(WireClient&&) noexcept;
  WireClient& operator=(WireClient&&) noexcept;
  ~WireClient();

  // Sends the request, following redirects, and returns the final response with
  // its body. Blocks; when `cancel` is cancelled the transfer is stopped at once and
  // the result is the Cancelled error. Not for concurrent use.
  std::expected<WireResponse, EngineError> send(const WireRequest& request, const CancelToken* cancel = nullptr);

  // Sends the request like send(), but returns as soon as the final response's head
  // has arrived; its body is then read piece by piece from the stream. The stream
  // uses this client: the client must outlive it, and sends nothing else meanwhile.
  std::expected<WireStream, EngineError> open(const WireRequest& request, const CancelToken* cancel = nullptr);

  // Every hop recorded by this client's sends, in the order followed.
  const std::vector<WireHop>& hops() const;

  struct Impl;

 private:
  explicit WireClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The final response of WireClient::open, its body still arriving.
class WireStream {
 public:
  WireStream(WireStream&&) noexcept;
  WireStream& operator=(WireStream&&) noexcept;
  ~WireStream();  // stops the transfer when the body has not ended

  std::uint16_t status() const;
  const std::vector<std::pair<std::string, std::string>>& headers() const;  // arrival order, raw bytes

  // Waits for more of the (decoded) body: the bytes received since the last call,
  // nothing once the body has ended, the Request error of a failed read (after the
  // bytes received before it), or Cancelled as soon as `stop` is cancelled.
  std::expected<std::optional<std::string>, EngineError> next(const CancelToken* stop = nullptr);

  struct Impl;

 private:
  friend class WireClient;
  explicit WireStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Header names must be tokens; values may hold tabs, visible ASCII and bytes from
// 0x80 up, but no other control byte. The error is Request.
std::expected<void, EngineError> check_wire_headers(const std::vector<WireHeader>& headers);

// "  (no redirects followed)", or one "  {status} {url} → {location}" line per
// hop for the first ten and "  … {n} more" beyond, joined by "\n".
std::string format_redirect_hops(const std::vector<WireHop>& hops);

// The reason phrase the response record shows for a status, or "".
std::string status_reason_phrase(std::uint16_t status);

}  // namespace orvanel::engine
