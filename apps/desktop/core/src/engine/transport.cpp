/*
 * An HTTP client over libcurl's multi interface that runs one transfer at a time and follows
 * redirects itself. WireClient::build prepares the TLS material once. Each request goes through
 * exchange, which creates a Hop per URL with start_hop, drives it with pump and picks the next URL
 * from the Location header. send waits for the whole final response, while open stops once the
 * head is in and hands the Hop to a WireStream, whose next pumps in further pieces of the body.
 * Callbacks collect the head and body into the Hop's HopState, and each redirect followed is
 * recorded in the client's hop list.
 */
#include "engine/transport.hpp"

#include "url/url.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include "base/ascii.hpp"
#include "base/numbers.hpp"
#include "base/sigpipe.hpp"

namespace orvanel::engine {
namespace {

using Clock = std::chrono::steady_clock;

// Matches header names without regard to ASCII case.
bool has_header(const std::vector<WireHeader>& hs, std::string_view name) {
  return std::any_of(hs.begin(), hs.end(), [&](const WireHeader& h) { return base::ascii_iequals(h.name, name); });
}

// Token characters of an HTTP field name: digits, letters (setting the 0x20 bit folds 'A', 0x41,
// to 'a', 0x61) and the listed symbols.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  // The `c != 0` test is needed because strchr also finds the string's terminating zero.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

// Trims spaces and tabs at the front, and also CR and LF at the end, because header lines reach
// on_header with their line ending.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// curl_global_init runs once per process, however many clients are built.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// OpenSSL writes to a socket the peer closed raise SIGPIPE in the writing thread;
// it is held blocked while a transfer runs and a pending one is consumed after.
using base::SigpipeGuard;

struct SlistFree { void operator()(curl_slist* l) const { curl_slist_free_all(l); } };
struct EasyFree { void operator()(CURL* e) const { curl_easy_cleanup(e); } };
using Slist = std::unique_ptr<curl_slist, SlistFree>;
using Easy = std::unique_ptr<CURL, EasyFree>;

// What one transfer collected.
struct HopState {
  // Status of the latest status line, or 0 until one arrives.
  std::uint16_t status = 0;
  std::string reason;
  // The protocol token of the status line, such as "HTTP/2"; version_text uses it when libcurl
  // reports no known version.
  std::string version_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> set_cookies;
  // Set at the blank line that ends a final head; streaming waits for it.
  bool head_done = false;
  Clock::time_point head_at;
  std::string body;
  std::uint64_t max_body = 0;  // 0: no bound
  std::uint64_t body_bytes = 0;  // decoded bytes received, also those a stream took
  bool too_large = false;
  // Optional; it receives the Set-Cookie values of the final head.
  cookies::CookieJar* jar = nullptr;
  // Points at the hop's own URL, which scopes the stored cookies.
  const url::Url* url = nullptr;
};

// libcurl calls this once per header line, CRLF included, and this covers the status lines of
// interim responses and trailers too.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* st = static_cast<HopState*>(user);
  const size_t len = size * n;
  if (st->head_done) return len;  // trailers are not part of the head
  std::string_view line(data, len);
  // For example, "HTTP/1.1 404 Not Found\r\n" gives the version "HTTP/1.1", status 404 and reason
  // "Not Found"; an HTTP/2 status line has no reason text.
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: an interim (1xx) response's head is dropped.
    st->headers.clear();
    st->set_cookies.clear();
    auto sp = line.find(' ');
    st->version_line = std::string(line.substr(0, sp));
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    unsigned code = 0;
    size_t i = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') code = code * 10 + static_cast<unsigned>(rest[i++] - '0');
    st->status = static_cast<std::uint16_t>(code);
    st->reason = std::string(trim_ows(rest.substr(i)));
    return len;
  }
  std::string_view trimmed = trim_ows(line);
  if (trimmed.empty()) {
    // A blank line ends the head only for a final response, because another status line follows
    // "100 Continue". Status 101 also counts as final.
    if (st->status >= 200 || st->status == 101) {
      st->head_done = true;
      st->head_at = Clock::now();
      // Cookies are stored as soon as the head is complete, before any body arrives.
      if (st->jar && st->url && !st->set_cookies.empty()) st->jar->store_response_cookies(st->set_cookies, *st->url);
    }
    return len;
  }
  auto colon = line.find(':');
  // Lines without a colon are skipped.
  if (colon == std::string_view::npos) return len;
  std::string name(trim_ows(line.substr(0, colon)));
  std::string value(trim_ows(line.substr(colon + 1)));
  if (base::ascii_iequals(name, "set-cookie")) st->set_cookies.push_back(value);
  st->headers.emplace_back(std::move(name), std::move(value));
  return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* st = static_cast<HopState*>(user);
  const size_t len = size * n;
  // The subtraction cannot wrap because body_bytes never goes past max_body. For example, with a
  // bound of 10 and 8 bytes held, a chunk of 3 exceeds the 2 left and the transfer stops.
  if (st->max_body && len > st->max_body - st->body_bytes) {
    st->too_large = true;
    return CURL_WRITEFUNC_ERROR;  // ends the transfer
  }
  st->body_bytes += len;
  st->body.append(data, len);
  return len;
}

// The material pointer comes from CURLOPT_SSL_CTX_DATA; a failed install aborts the handshake as a
// certificate problem.
CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
  auto* m = static_cast<const TlsMaterial*>(user);
  return m->install(static_cast<SSL_CTX*>(ssl_ctx)) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

// Statuses 300 and 304 are not followed.
bool is_redirect(std::uint16_t s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// For example, an unknown code with the line "HTTP/2" gives "HTTP/2.0", and with no line at all
// the result is "HTTP/1.1".
std::string version_text(long v, const std::string& line) {
  switch (v) {
    case CURL_HTTP_VERSION_1_0: return "HTTP/1.0";
    case CURL_HTTP_VERSION_1_1: return "HTTP/1.1";
    case CURL_HTTP_VERSION_2_0: return "HTTP/2.0";
    case CURL_HTTP_VERSION_3: return "HTTP/3.0";
    default: break;
  }
  if (line == "HTTP/2") return "HTTP/2.0";
  if (line == "HTTP/3") return "HTTP/3.0";
  return line.empty() ? "HTTP/1.1" : line;
}

// Sensitive for every redirect to another origin, whatever the request marked.
bool always_credential(std::string_view name) {
  return base::ascii_iequals(name, "authorization") || base::ascii_iequals(name, "proxy-authorization") ||
         base::ascii_iequals(name, "cookie");
}

// Headers that describe the body; they are dropped when a redirect turns the request into a GET
// without a body.
bool body_header(std::string_view name) {
  return base::ascii_iequals(name, "content-type") || base::ascii_iequals(name, "content-length") ||
         base::ascii_iequals(name, "content-encoding") || base::ascii_iequals(name, "transfer-encoding");
}

// A Location as servers send it may hold spaces or raw non-ASCII bytes; they are
// percent-encoded before the reference is resolved, as browsers do.
std::string encode_location(std::string_view loc) {
  // For example, a space becomes "%20" and the byte 0xC3 becomes "%C3", while '%' itself is kept
  // so sequences already encoded survive.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : loc) {
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Scheme, host and port must all match; exchange strips credentials on a redirect to anything
// else.
bool same_origin(const url::Url& a, const url::Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port_or_default() == b.port_or_default();
}

// An unset variable and an empty one are treated alike.
const char* env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

}  // namespace

// One transfer of an exchange: the libcurl handle and everything its callbacks
// and options point to, kept at one address for the transfer's life.
struct Hop {
  Easy easy;
  // Passed to libcurl as the data of both the header and body callbacks.
  HopState st;
  Slist list;
  url::Url url;
  // Its c_str is handed to CURLOPT_URL, so it must live as long as the handle.
  std::string url_text;
  // CURLOPT_POSTFIELDS points into this copy, so it must stay in place for the transfer.
  std::optional<std::string> body;
  // libcurl writes failure details here, and pump prefers this text to the generic message for the
  // code.
  char errbuf[CURL_ERROR_SIZE] = {0};
  bool attached = false;  // added to the client's multi handle
  bool done = false;      // libcurl finished the transfer
};

struct WireClient::Impl {
  WireClientConfig config;
  // Shared with libcurl's SSL context callback through a raw pointer, so it must outlive every
  // transfer.
  std::shared_ptr<const TlsMaterial> tls;
  CURLM* multi = nullptr;
  // The redirects followed by every exchange of this client, in order.
  std::vector<WireHop> hops;

  ~Impl() {
    SigpipeGuard no_sigpipe;  // closing cached TLS connections writes to them
    if (multi) curl_multi_cleanup(multi);
  }

  std::expected<std::unique_ptr<Hop>, EngineError> start_hop(const url::Url& url, const std::string& method,
                                                             const std::vector<WireHeader>& headers,
                                                             const std::optional<std::string>& body,
                                                             Clock::time_point deadline, bool has_deadline);
  // Drives the transfer until it has finished or `ready` holds.
  std::expected<void, EngineError> pump(Hop& hop, const CancelToken* cancel, Clock::time_point deadline,
                                        bool has_deadline, const std::function<bool()>& ready);
  void detach(Hop& hop);
  // The request with its redirects; the final transfer comes back with its head
  // read (streaming) or whole.
  std::expected<std::unique_ptr<Hop>, EngineError> exchange(const WireRequest& request, const CancelToken* cancel,
                                                            bool streaming);
  std::expected<WireResponse, EngineError> send(const WireRequest& request, const CancelToken* cancel);
};

WireClient::WireClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WireClient::WireClient(WireClient&&) noexcept = default;
WireClient& WireClient::operator=(WireClient&&) noexcept = default;
WireClient::~WireClient() = default;

// The TLS material is prepared before any handle exists, so bad certificates or keys fail here
// rather than on the first request.
std::expected<WireClient, EngineError> WireClient::build(WireClientConfig config) {
  global_init();
  auto tls = TlsMaterial::prepare(config.tls);
  if (!tls) return std::unexpected(tls.error());
  auto impl = std::make_unique<Impl>();
  impl->config = std::move(config);
  impl->tls = std::move(*tls);
  impl->multi = curl_multi_init();
  if (!impl->multi) return std::unexpected(EngineError::request("cannot create the HTTP client"));
  return WireClient(std::move(impl));
}

const std::vector<WireHop>& WireClient::hops() const { return impl_->hops; }

std::expected<WireResponse, EngineError> WireClient::send(const WireRequest& request, const CancelToken* cancel) {
  return impl_->send(request, cancel);
}

void WireClient::Impl::detach(Hop& hop) {
  // Does nothing for a hop that is not attached, so detach may be called more than once.
  if (!hop.attached) return;
  SigpipeGuard no_sigpipe;
  curl_multi_remove_handle(multi, hop.easy.get());
  hop.attached = false;
}

std::expected<void, EngineError> WireClient::Impl::pump(Hop& hop, const CancelToken* cancel,
                                                        Clock::time_point deadline, bool has_deadline,
                                                        const std::function<bool()>& ready) {
  SigpipeGuard no_sigpipe;
  std::uint64_t cb = 0;
  // The cancel callback wakes curl_multi_poll, so a cancellation is noticed without waiting out
  // the poll.
  if (cancel) cb = cancel->add_callback([m = multi] { curl_multi_wakeup(m); });
  // finish removes the callback on every return path.
  auto finish = [&](std::expected<void, EngineError> r) {
    if (cancel) cancel->remove_callback(cb);
    return r;
  };
  for (;;) {
    if (cancel && cancel->cancelled()) return finish(std::unexpected(EngineError::cancelled()));
    int running = 0;
    // curl_multi_perform moves every attached transfer forward; messages for other handles are
    // passed over below.
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) return finish(std::unexpected(EngineError::request(curl_multi_strerror(mc))));
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE || msg->easy_handle != hop.easy.get()) continue;
      hop.done = true;
      CURLcode rc = msg->data.result;
      if (rc == CURLE_OK) return finish({});
      // The size bound trips either in on_body or, for a length the server announced, through
      // CURLOPT_MAXFILESIZE_LARGE.
      if (hop.st.too_large || rc == CURLE_FILESIZE_EXCEEDED)
        return finish(std::unexpected(
            EngineError::request("the response is larger than " + base::size_text(config.max_body_bytes))));
      if (rc == CURLE_OPERATION_TIMEDOUT && has_deadline)
        return finish(std::unexpected(EngineError::request("operation timed out")));
      std::string text = *hop.errbuf ? hop.errbuf : curl_easy_strerror(rc);
      return finish(std::unexpected(EngineError::request(text)));
    }
    // `ready` lets the caller stop early, for example once the head is read in streaming mode, and
    // the transfer stays attached.
    if (ready && ready()) return finish({});
    if (cancel && cancel->cancelled()) return finish(std::unexpected(EngineError::cancelled()));
    // Polls for at most one second at a time, or less when the deadline is closer; for example,
    // 250 ms left gives a 250 ms wait.
    int wait_ms = 1000;
    if (has_deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return finish(std::unexpected(EngineError::request("operation timed out")));
      wait_ms = static_cast<int>(std::min<long long>(left, wait_ms));
    }
    mc = curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    if (mc != CURLM_OK) return finish(std::unexpected(EngineError::request(curl_multi_strerror(mc))));
  }
}

std::expected<std::unique_ptr<Hop>, EngineError> WireClient::Impl::start_hop(
    const url::Url& url, const std::string& method, const std::vector<WireHeader>& headers,
    const std::optional<std::string>& body, Clock::time_point deadline, bool has_deadline) {
  auto hop = std::make_unique<Hop>();
  hop->easy.reset(curl_easy_init());
  if (!hop->easy) return std::unexpected(EngineError::request("cannot create a transfer"));
  CURL* e = hop->easy.get();
  hop->url = url;
  hop->url_text = url.href();
  hop->body = body;
  hop->st.jar = config.cookie_jar;
  hop->st.max_body = config.max_body_bytes;
  // These raw pointers stay valid because the hop is allocated on the heap and owns what they
  // point to.
  hop->st.url = &hop->url;

  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, hop->errbuf);
  // Keeps libcurl from using signals, since transfers run on the caller's threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_URL, hop->url_text.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // exchange follows redirects instead of libcurl, so it can record each hop and adjust the
  // headers.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Asks for HTTP/2 over TLS and HTTP/1.1 for plain http.
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, kAcceptEncoding);
  curl_easy_setopt(e, CURLOPT_USERAGENT, config.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop->st);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop->st);
  // A body announced larger than the bound is refused before it is read.
  if (config.max_body_bytes) {
    // Clamps the bound to the range of curl_off_t; for example, a bound of 2^64-1 becomes 2^63-1.
    const std::uint64_t most = std::numeric_limits<curl_off_t>::max();
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min(config.max_body_bytes, most)));
  }
  if (has_deadline) {
    // Each hop gets only the time left on the exchange's shared deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::unexpected(EngineError::request("operation timed out"));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
  }
  // TLS: the system's roots (or those SSL_CERT_FILE / SSL_CERT_DIR name), plus
  // the request's extra roots and client identity installed into the context.
  curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  // The variables are applied only when set; otherwise libcurl's built-in CA locations stay in
  // use.
  const char* cert_file = env_nonempty("SSL_CERT_FILE");
  const char* cert_dir = env_nonempty("SSL_CERT_DIR");
  if (cert_file || cert_dir) {
    curl_easy_setopt(e, CURLOPT_CAINFO, cert_file);
    curl_easy_setopt(e, CURLOPT_CAPATH, cert_dir);
  }
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
  // libcurl takes the pointer as void*, and on_ssl_ctx only reads through it.
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, const_cast<TlsMaterial*>(tls.get()));
  if (tls->insecure()) {
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  // libcurl reads the lower-case http_proxy only; take the upper-case one too.
  if (url.scheme == "http" && !env_nonempty("http_proxy"))
    if (const char* p = env_nonempty("HTTP_PROXY")) curl_easy_setopt(e, CURLOPT_PROXY, p);

  // Method and body.
  if (method == "HEAD") {
    // A HEAD request sends no body and reads none.
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (hop->body) {
    // The size is set explicitly, so a body containing zero bytes is not cut short at the first
    // one.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop->body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, hop->body->data());
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    // Any other method without a body is sent by name.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  // Headers: the rows as given, the jar's cookies, and blanks that keep libcurl
  // from adding headers of its own that nobody asked for.
  auto add = [&](const std::string& line) {
    // curl_slist_append returns the list head, or null on failure, in which case the old list is
    // kept.
    curl_slist* n = curl_slist_append(hop->list.get(), line.c_str());
    if (n) {
      (void)hop->list.release();
      hop->list.reset(n);
    }
  };
  // An empty value is written as "Name;", which is libcurl's form for sending a header with no
  // value.
  for (const auto& h : headers) add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  // Cookies from the jar are added only when the caller set no Cookie header.
  if (config.cookie_jar && !has_header(headers, "cookie"))
    if (auto c = config.cookie_jar->cookie_header_for(url)) add("Cookie: " + *c);
  // A header with nothing after the colon stops libcurl from sending its own default: "Accept:"
  // removes its Accept header, and "Expect:" stops its request for 100-continue.
  if (!has_header(headers, "accept")) add("Accept:");
  if (!has_header(headers, "expect")) add("Expect:");
  // Likewise, this stops libcurl from adding its default form content type to a body.
  if (hop->body && !has_header(headers, "content-type")) add("Content-Type:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, hop->list.get());

  if (curl_multi_add_handle(multi, e) != CURLM_OK)
    return std::unexpected(EngineError::request("cannot start the transfer"));
  hop->attached = true;
  return hop;
}

std::expected<std::unique_ptr<Hop>, EngineError> WireClient::Impl::exchange(const WireRequest& request,
                                                                            const CancelToken* cancel,
                                                                            bool streaming) {
  // A timeout of 0 means no deadline; saturating_after keeps a huge timeout from overflowing the
  // time point.
  const bool has_deadline = config.timeout_ms != 0;
  const auto deadline = base::saturating_after(Clock::now(), config.timeout_ms);

  // Header validity is checked once, before the first hop.
  if (auto ok = check_wire_headers(request.headers); !ok) return std::unexpected(ok.error());

  auto first = url::parse(request.url);
  if (!first) return std::unexpected(EngineError::request("invalid URL: " + std::string(first.error().message())));

  std::string method = request.method;
  std::vector<WireHeader> headers = request.headers;
  std::optional<std::string> body = request.body;
  url::Url url = *first;
  url.fragment.reset();  // never sent
  std::uint64_t requested = 0;  // URLs requested so far in this exchange

  for (;;) {
    if (url.scheme != "http" && url.scheme != "https")
      return std::unexpected(EngineError::request("unsupported URL scheme \"" + url.scheme + "\""));
    ++requested;
    auto started = start_hop(url, method, headers, body, deadline, has_deadline);
    if (!started) return std::unexpected(started.error());
    std::unique_ptr<Hop> hop = std::move(*started);
    std::function<bool()> head_read;
    // When streaming, pumping stops at head_done so the body can be read in pieces later.
    if (streaming) head_read = [h = hop.get()] { return h->st.head_done; };
    auto ran = pump(*hop, cancel, deadline, has_deadline, head_read);
    if (!ran) {
      // A failed hop is detached before returning, so the multi handle holds no stale transfer.
      detach(*hop);
      return std::unexpected(ran.error());
    }
    // A finished transfer leaves the multi handle at once, while a streaming hop that is still
    // running stays attached.
    if (hop->done) detach(*hop);

    // Redirect?
    std::optional<std::string> location;
    // Only a redirect status is followed, and the first Location header wins.
    if (config.follow_redirects && is_redirect(hop->st.status))
      for (const auto& [k, v] : hop->st.headers)
        if (base::ascii_iequals(k, "location")) {
          location = v;
          break;
        }
    std::optional<url::Url> next;
    if (location) {
      // A relative reference resolves against the current URL; a Location that cannot be resolved
      // leaves `next` empty, so the response itself is returned.
      auto r = url::join(url, encode_location(*location));
      if (r) {
        next = std::move(*r);
        next->fragment.reset();
      }
    }
    // This hop is the final response.
    if (!next) return hop;
    detach(*hop);  // the body of a redirect is not read
    // The limit counts requests. For example, with max_redirects of 2 the first and second
    // redirects are followed, and the third (requested 3) fails with the list of hops so far.
    if (requested > config.max_redirects) {
      return std::unexpected(EngineError::redirect_limit(config.max_redirects, format_redirect_hops(hops)));
    }
    if (next->scheme != "http" && next->scheme != "https")
      return std::unexpected(EngineError::request("redirect to a URL with the unsupported scheme \"" + next->scheme + "\""));
    hops.push_back(WireHop{hop->url_text, hop->st.status, next->href()});
    // Statuses 301, 302 and 303 switch to GET, with no body and no body headers; HEAD stays HEAD.
    // Statuses 307 and 308 keep the method and the body.
    if (hop->st.status == 301 || hop->st.status == 302 || hop->st.status == 303) {
      if (method != "GET" && method != "HEAD") method = "GET";
      body.reset();
      std::erase_if(headers, [](const WireHeader& h) { return body_header(h.name); });
    }
    // Across origins, headers marked as credentials are removed, along with Authorization,
    // Proxy-Authorization and Cookie; start_hop then adds the jar's cookies afresh for the new
    // URL.
    if (!same_origin(*next, url))
      std::erase_if(headers, [](const WireHeader& h) { return h.credential || always_credential(h.name); });
    url = std::move(*next);
  }
}

// Runs the exchange without streaming, so the whole body is read before returning.
std::expected<WireResponse, EngineError> WireClient::Impl::send(const WireRequest& request, const CancelToken* cancel) {
  auto final_hop = exchange(request, cancel, false);
  if (!final_hop) return std::unexpected(final_hop.error());
  Hop& hop = **final_hop;
  long version = 0;
  // Reads the negotiated version as one of libcurl's CURL_HTTP_VERSION constants.
  curl_easy_getinfo(hop.easy.get(), CURLINFO_HTTP_VERSION, &version);
  WireResponse out;
  out.status = hop.st.status;
  out.reason = std::move(hop.st.reason);
  out.headers = std::move(hop.st.headers);
  out.body = std::move(hop.st.body);
  out.final_url = hop.url_text;
  out.http_version = version_text(version, hop.st.version_line);
  // When no final head was completed, the current time is used instead.
  out.head_received = hop.st.head_done ? hop.st.head_at : Clock::now();
  return out;
}

struct WireStream::Impl {
  WireClient::Impl* client = nullptr;
  std::unique_ptr<Hop> hop;
  std::optional<EngineError> failed;  // the read error, reported once the buffered bytes are taken
  // Removes the easy handle from the multi handle before the hop member that owns it is destroyed.
  ~Impl() {
    if (client && hop) client->detach(*hop);
  }
};

std::expected<WireStream, EngineError> WireClient::open(const WireRequest& request, const CancelToken* cancel) {
  auto hop = impl_->exchange(request, cancel, true);
  if (!hop) return std::unexpected(hop.error());
  auto s = std::make_unique<WireStream::Impl>();
  s->client = impl_.get();
  s->hop = std::move(*hop);
  return WireStream(std::move(s));
}

WireStream::WireStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WireStream::WireStream(WireStream&&) noexcept = default;
WireStream& WireStream::operator=(WireStream&&) noexcept = default;
WireStream::~WireStream() = default;

std::uint16_t WireStream::status() const { return impl_->hop->st.status; }

const std::vector<std::pair<std::string, std::string>>& WireStream::headers() const { return impl_->hop->st.headers; }

// Returns the buffered body first. Only when the buffer is empty and the transfer is still running
// does it pump, until some bytes arrive or the transfer ends.
std::expected<std::optional<std::string>, EngineError> WireStream::next(const CancelToken* stop) {
  Hop& hop = *impl_->hop;
  if (hop.st.body.empty() && !hop.done && !impl_->failed) {
    auto ran = impl_->client->pump(hop, stop, {}, false, [&] { return !hop.st.body.empty(); });
    if (!ran) {
      // Cancellation is returned at once; other read errors are kept and reported after the
      // buffered bytes are handed out.
      if (ran.error().is<EngineError::Cancelled>()) return std::unexpected(ran.error());
      impl_->failed = ran.error();
    }
    if (hop.done) impl_->client->detach(hop);
  }
  // Hands over everything buffered and leaves the buffer empty; an empty optional means the body
  // has ended.
  if (!hop.st.body.empty()) return std::optional<std::string>(std::exchange(hop.st.body, {}));
  if (impl_->failed) return std::unexpected(*impl_->failed);
  return std::optional<std::string>();
}

// Names must be non-empty tokens. Values may hold any byte except controls other than tab, and
// DEL, so a CR or LF in a value is refused and cannot start another header line.
std::expected<void, EngineError> check_wire_headers(const std::vector<WireHeader>& headers) {
  for (const auto& h : headers) {
    if (h.name.empty() || !std::all_of(h.name.begin(), h.name.end(), [](char c) { return is_token_char(c); }))
      return std::unexpected(EngineError::request("invalid HTTP header name \"" + h.name + "\""));
    for (unsigned char c : h.value)
      if ((c < 0x20 && c != '\t') || c == 0x7F)
        return std::unexpected(EngineError::request("invalid HTTP header value for \"" + h.name + "\""));
  }
  return {};
}

std::string format_redirect_hops(const std::vector<WireHop>& hops) {
  if (hops.empty()) return "  (no redirects followed)";
  std::string out;
  // At most ten hops are listed; for example, 13 hops give ten lines followed by "… 3 more".
  const size_t shown = std::min<size_t>(hops.size(), 10);
  for (size_t i = 0; i < shown; ++i) {
    if (i) out += "\n";
    out += "  " + std::to_string(hops[i].status) + " " + hops[i].url + " \u2192 " + hops[i].location;
  }
  if (hops.size() > 10) out += "\n  \u2026 " + std::to_string(hops.size() - 10) + " more";
  return out;
}

// Standard reason phrases; an unknown code gives an empty string.
std::string status_reason_phrase(std::uint16_t s) {
  switch (s) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace orvanel::engine
