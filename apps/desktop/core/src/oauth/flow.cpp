/*
 * Runs the OAuth 2 authorization code flow through a loopback redirect. The function first builds
 * the authorization URL with a random state and, optionally, a PKCE S256 challenge. It then holds
 * the redirect port on localhost before the browser opens, waits in a Listener for the matching
 * callback, and trades the code for tokens with request_token. The Listener's handlers all run
 * inside one io_context::run on the calling thread, so open_, waiting_ and result_ are shared
 * without locks. The first call to finish decides the result and tears down every acceptor,
 * connection and timer.
 */
#include "oauth/flow.hpp"

#include <openssl/sha.h>

#include <array>
#include <boost/asio.hpp>
#include <memory>
#include <set>
#include <vector>

#include "base/uuid.hpp"
#include "base/utf8.hpp"
#include "url/encode.hpp"
#include "url/url.hpp"

namespace orvanel::oauth {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Requests are read in 8 KiB pieces and answered once 64 KiB have been read, even if no line end
// has arrived.
constexpr std::size_t kReadPiece = 8192;
constexpr std::size_t kReadLimit = 65536;
// A browser sends its request at once; a connection gets this long to be read and answered.
constexpr std::chrono::seconds kConnectionLimit{5};
// Connections served at once.
constexpr std::size_t kMaxConnections = 16;

// Built once; Content-Length counts the page's UTF-8 bytes, not its characters.
const std::string& callback_answer() {
  static const std::string page =
      "<html><body style='font-family:sans-serif;padding:2rem'>\u2705 Authorization received \u2014 you can close "
      "this window and return to Orvanel.</body></html>";
  static const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                    std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
  return answer;
}

// Base64url without padding. For example, 32 bytes form ten full groups (40 characters) plus two
// leftover bytes (3 characters), giving 43.
std::string base64url(const unsigned char* bytes, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  // One leftover byte yields two characters and two leftover bytes yield three; no '=' padding is
  // added.
  if (size - i == 1) {
    const unsigned v = bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (size - i == 2) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    for (int shift : {18, 12, 6}) out += kAlphabet[(v >> shift) & 63];
  }
  return out;
}

// Splits on ASCII whitespace and drops empty runs, so "GET  /callback  HTTP/1.1" gives three
// words.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; };
  while (i < line.size()) {
    while (i < line.size() && space(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !space(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Returns -1 for any character that is not a hex digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes the value: "%41b" becomes "Ab", a malformed "%zz" is kept as written, and '+' is
// left alone. If the decoded bytes are not valid UTF-8, the whole raw value is returned undecoded,
// so "%FF" stays "%FF".
std::string decode_value(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 &&
        hex_value(raw[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return base::is_valid_utf8(out) ? out : std::string(raw);
}

// The callback a flow waits for: the code, or the authorization server's error.
struct Callback {
  std::optional<std::string> code;
  std::optional<std::string> error;
};

// Opens, binds and listens at `endpoint`.
boost::system::error_code listen_at(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  // Each step runs only if the previous one succeeded, and the first error is returned.
  // reuse_address lets the port be bound again while sockets from an earlier flow are still
  // closing.
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  return ec;
}

// The redirect URI names localhost, which a browser may resolve to 127.0.0.1 or
// to ::1: the flow holds the port on both, so that nobody else can listen for the
// callback on either. A machine without IPv6 (no ::1, or no IPv6 sockets at all)
// has 127.0.0.1 alone.
std::expected<std::vector<tcp::acceptor>, boost::system::error_code> listen_on_loopback(asio::io_context& io,
                                                                                       std::uint16_t port) {
  std::vector<tcp::acceptor> out;
  out.emplace_back(io);
  // Failing to hold the IPv4 loopback port ends the flow.
  if (auto ec = listen_at(out.back(), {asio::ip::address_v4::loopback(), port})) return std::unexpected(ec);
  tcp::acceptor v6(io);
  if (auto ec = listen_at(v6, {asio::ip::address_v6::loopback(), port})) {
    // Only the two errors that mean "no IPv6 here" are tolerated; any other IPv6 failure, such as
    // the port being taken, ends the flow.
    if (ec != asio::error::address_family_not_supported && ec != boost::system::errc::address_not_available)
      return std::unexpected(ec);
    return out;
  }
  out.push_back(std::move(v6));
  return out;
}

// Serves connections, several at once, until a callback carrying the expected
// state arrives, the listener fails, or the limit passes. A connection that has
// not been answered within kConnectionLimit is closed, so that one which sends
// nothing keeps neither a place nor the port from the browser's callback.
class Listener {
 public:
  Listener(asio::io_context& io, std::vector<tcp::acceptor> acceptors, std::string state)
      : io_(io), acceptors_(std::move(acceptors)), state_(std::move(state)), timer_(io) {}

  // io_.run() returns only when no handler remains. That happens after finish has closed the
  // acceptors, dropped the connections and cancelled the timer, so result_ is set by then.
  std::expected<Callback, OAuthError> run(std::chrono::milliseconds limit) {
    timer_.expires_after(limit);
    timer_.async_wait([this](boost::system::error_code ec) {
      // A cancelled timer reports an error, which is how finish stops it from overwriting the
      // result.
      if (ec || result_) return;
      finish(std::unexpected(OAuthError::flow("timed out waiting for authorization")));
    });
    for (auto& acceptor : acceptors_) accept(acceptor);
    io_.run();
    return std::move(*result_);
  }

 private:
  // Each handler captures the shared pointer, so the socket and buffers outlive drop until the
  // last pending handler has run.
  struct Connection {
    explicit Connection(asio::io_context& io) : socket(io), deadline(io) {}
    tcp::socket socket;
    asio::steady_timer deadline;
    std::array<char, kReadPiece> piece{};
    std::string buffer;
  };
  using ConnectionPtr = std::shared_ptr<Connection>;

  void finish(std::expected<Callback, OAuthError> result) {
    // Only the first result counts; later calls change nothing.
    if (result_) return;
    result_ = std::move(result);
    boost::system::error_code ignored;
    for (auto& acceptor : acceptors_) acceptor.close(ignored);
    // Iterates over a copy, because drop erases from open_.
    for (const auto& connection : std::vector<ConnectionPtr>(open_.begin(), open_.end())) drop(connection);
    timer_.cancel();
  }

  // At kMaxConnections the acceptor waits until a connection is dropped; the
  // system queues the connections that arrive meanwhile.
  void accept(tcp::acceptor& acceptor) {
    // While the limit is reached, the acceptor is parked in waiting_ without an accept pending.
    if (open_.size() >= kMaxConnections) return waiting_.push_back(&acceptor);
    auto connection = std::make_shared<Connection>(io_);
    acceptor.async_accept(connection->socket, [this, &acceptor, connection](boost::system::error_code ec) {
      if (result_) return;
      // An accept error on either acceptor ends the whole flow with an I/O error.
      if (ec) return finish(std::unexpected(OAuthError::io(ec.message())));
      open_.insert(connection);
      connection->deadline.expires_after(kConnectionLimit);
      connection->deadline.async_wait([this, connection](boost::system::error_code ec) {
        // A deadline cancelled by drop reports an error and is ignored; only an expiry drops the
        // connection.
        if (!ec) drop(connection);
      });
      read(connection);
      // The next accept is armed only after this connection is counted in open_, so the limit
      // check sees it.
      accept(acceptor);
    });
  }

  void drop(const ConnectionPtr& connection) {
    // Erasing first makes drop idempotent, so the deadline, the write handler and finish can all
    // call it.
    if (!open_.erase(connection)) return;
    boost::system::error_code ignored;
    connection->socket.close(ignored);
    connection->deadline.cancel();
    // Each freed place resumes one parked acceptor, taken from the back of the list.
    while (!result_ && !waiting_.empty() && open_.size() < kMaxConnections) {
      tcp::acceptor* acceptor = waiting_.back();
      waiting_.pop_back();
      accept(*acceptor);
    }
  }

  void read(const ConnectionPtr& connection) {
    connection->socket.async_read_some(
        asio::buffer(connection->piece), [this, connection](boost::system::error_code ec, std::size_t n) {
          // A connection dropped meanwhile, for example by its deadline, is not answered.
          if (result_ || !open_.contains(connection)) return;
          // The bytes are kept before the error is checked, because a read can return data
          // together with end of file.
          connection->buffer.append(connection->piece.data(), n);
          if (ec && ec != asio::error::eof) return finish(std::unexpected(OAuthError::io(ec.message())));
          // Reading continues until a CRLF appears, end of file arrives, or the buffer reaches the
          // limit. A buffer may overshoot the limit by up to one piece.
          if (!ec && connection->buffer.find("\r\n") == std::string::npos && connection->buffer.size() < kReadLimit)
            return read(connection);
          answer(connection);
        });
  }

  void answer(const ConnectionPtr& connection) {
    // Only the first line is parsed; invalid UTF-8 is converted lossily so that it cannot break
    // the parse.
    const std::string text = base::lossy_utf8(connection->buffer);
    std::string_view line = std::string_view(text).substr(0, text.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto parts = words(line);
    std::optional<CallbackQuery> query;
    // Any connection gets the same success page; only a GET to /callback contributes a query.
    if (is_callback_request(line) && parts.size() >= 2) query = oauth_callback_query(parts[1]);
    asio::async_write(connection->socket, asio::buffer(callback_answer()),
                      [this, connection, query](boost::system::error_code, std::size_t) {
                        boost::system::error_code ignored;
                        // Sending is shut down before the close so the page is not cut off.
                        connection->socket.shutdown(tcp::socket::shutdown_send, ignored);
                        drop(connection);
                        if (result_) return;
                        // Only a callback with the state this flow sent can end it, even with an
                        // error: anyone else who reaches the port cannot stop or steer the flow.
                        if (query && (query->code || query->error) && query->state && *query->state == state_) {
                          if (query->error)
                            return finish(std::unexpected(OAuthError::flow("authorization denied: " + *query->error)));
                          return finish(Callback{query->code, std::nullopt});
                        }
                      });
  }

  asio::io_context& io_;
  std::vector<tcp::acceptor> acceptors_;
  std::string state_;
  asio::steady_timer timer_;
  std::set<ConnectionPtr> open_;
  std::vector<tcp::acceptor*> waiting_;
  std::optional<std::expected<Callback, OAuthError>> result_;
};

}  // namespace

// The method must be exactly "GET" and the path before '?' exactly "/callback". "/callback?x=1"
// matches, but "/callback/" does not; the HTTP version is not examined.
bool is_callback_request(std::string_view request_line) {
  auto parts = words(request_line);
  if (parts.size() < 2 || parts[0] != "GET") return false;
  std::string_view target = parts[1];
  return target.substr(0, target.find('?')) == "/callback";
}

// Parameters are split on '&' and named by the text before the first '='. A name without '=' gets
// an empty value, a repeated name keeps its last value, and unknown names are skipped. For
// example, "/callback?code=a%2Fb&state=s" gives code "a/b" and state "s".
CallbackQuery oauth_callback_query(std::string_view target) {
  CallbackQuery out;
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return out;
  std::string_view query = target.substr(mark + 1);
  while (true) {
    const auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    const auto eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (name == "code") out.code = decode_value(value);
    else if (name == "state") out.state = decode_value(value);
    else if (name == "error") out.error = decode_value(value);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// 32 random bytes encode to a 43-character token.
std::string random_token() {
  unsigned char bytes[32];
  if (!base::system_random_bytes(bytes, sizeof bytes)) std::abort();  // no randomness: no safe flow at all
  return base64url(bytes, sizeof bytes);
}

// The S256 challenge: SHA-256 of the verifier's characters, encoded in base64url.
std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

std::expected<TokenResponse, OAuthError> authorization_code_flow(const workspace::OAuth2Config& config,
                                                                 const UrlOpener& opener,
                                                                 std::chrono::milliseconds limit) {
  if (config.auth_url.empty() || config.token_url.empty())
    return std::unexpected(OAuthError::config("auth URL and token URL are required"));
  // A redirect_port of 0 selects the default port.
  const std::uint16_t port = config.redirect_port ? config.redirect_port : kDefaultRedirectPort;
  const std::string redirect_uri = "http://localhost:" + std::to_string(port) + "/callback";
  std::string verifier, challenge;
  if (config.use_pkce) {
    // The verifier is kept until the token exchange; only its challenge is sent to the browser.
    verifier = random_token();
    challenge = pkce_challenge(verifier);
  }
  // A separate random state; only a callback echoing it can end the Listener.
  const std::string state = random_token();

  auto auth = url::parse(config.auth_url);
  // Only a web address goes to the browser.
  if (!auth || (auth->scheme != "http" && auth->scheme != "https"))
    return std::unexpected(OAuthError::config("invalid auth URL"));
  std::vector<std::pair<std::string, std::string>> params{
      {"response_type", "code"}, {"client_id", config.client_id}, {"redirect_uri", redirect_uri}};
  if (!config.scope.empty()) params.emplace_back("scope", config.scope);
  params.emplace_back("state", state);
  if (config.use_pkce) {
    params.emplace_back("code_challenge", challenge);
    params.emplace_back("code_challenge_method", "S256");
  }
  // Parameters are appended in this order, after any query the auth URL already carries.
  auth->append_query_pairs(params);

  asio::io_context io;
  // The port is held before the browser opens, so no callback can arrive before the flow is
  // listening.
  auto acceptors = listen_on_loopback(io, port);
  if (!acceptors)
    return std::unexpected(
        OAuthError::flow("cannot bind redirect port " + std::to_string(port) + ": " + acceptors.error().message()));

  if (auto opened = opener(auth->href()); !opened)
    return std::unexpected(OAuthError::flow("cannot open browser: " + opened.error()));

  Listener listener(io, std::move(*acceptors), state);
  // Blocks this thread until a matching callback, a listener failure or the time limit.
  auto callback = listener.run(limit);
  if (!callback) return std::unexpected(callback.error());
  if (!callback->code) return std::unexpected(OAuthError::flow("missing code/state in redirect"));

  Form form{{"grant_type", "authorization_code"}, {"code", *callback->code}, {"redirect_uri", redirect_uri}};
  // client_id and client_secret are sent only when set; the verifier is sent only with PKCE.
  if (!config.client_id.empty()) form.emplace_back("client_id", config.client_id);
  if (!config.client_secret.empty()) form.emplace_back("client_secret", config.client_secret);
  if (config.use_pkce) form.emplace_back("code_verifier", verifier);
  return request_token(config.token_url, form);
}

}  // namespace orvanel::oauth
