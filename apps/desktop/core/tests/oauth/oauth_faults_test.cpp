// What a peer cannot produce: malformed and redirecting token endpoints, odd
// token members, the storage rules, and callbacks with a wrong or missing state.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <limits>
#include <thread>

#include "oauth/flow.hpp"
#include "oauth/oauth.hpp"
#include "secrets/credential_store.hpp"
#include "support/bridge.hpp"
#include "support/support.hpp"
#include "test_server.hpp"

namespace orvanel::oauth {
namespace {

using test::Received;
using test::Reply;
using test::TestServer;

struct Vault {
  test::TempDir dir;
  secrets::Secrets secrets{dir.path() / secrets::kVaultFile,
                           secrets::open_file_credential_store(dir.path() / secrets::kCredentialFile)};
};

// Collapses a result into one comparable string: "(ok)" on success, otherwise the error's text, so
// EXPECT_EQ can check any result type that converts to bool and has error().text().
std::string err(const auto& r) { return r ? std::string("(ok)") : r.error().text(); }

// Each case is the reply the test server gives to a client-credentials request, paired with the
// exact error text expected; the masking cases show that token values are replaced by *** wherever
// they occur in the echoed body, JSON or not.
TEST(TokenEndpoint, AnswersThatAreNotTokens) {
  struct Case {
    Reply reply;
    // The whole error text, including the echoed body after masking.
    std::string expected;
  } cases[] = {
      {{200, "OK", {}, "<html>sign in</html>"}, "token endpoint error: invalid token response: <html>sign in</html>"},
      {{200, "OK", {}, "[1,2]"}, "token endpoint error: no access_token in response: [1,2]"},
      {{200, "OK", {}, R"({"access_token":5})"}, R"(token endpoint error: no access_token in response: {"access_token":5})"},
      {{401, "Nope", {}, R"({"access_token":"t"})"}, R"(token endpoint error: 401 Unauthorized: {"access_token":"***"})"},
      {{599, "Odd", {}, "x"}, "token endpoint error: 599 <unknown status code>: x"},
      // A token in a quoted body is masked.
      {{200, "OK", {}, R"({"access_token":1,"refresh_token":"rt-secret"})"},
       R"(token endpoint error: no access_token in response: {"access_token":1,"refresh_token":"***"})"},
      // Also in a body that is no JSON object: a form-encoded answer, JSON cut short.
      {{200, "OK", {}, "access_token=gho_s3cr3t&scope=&token_type=bearer&refresh_token=r%2B1"},
       "token endpoint error: invalid token response: access_token=***&scope=&token_type=bearer&refresh_token=***"},
      {{200, "OK", {}, R"({"id_token" : "a\"b", "access_token":"cut sh)"},
       R"(token endpoint error: invalid token response: {"id_token" : "***", "access_token":"***)"},
      {{400, "Bad", {}, "error=x&access_token="}, "token endpoint error: 400 Bad Request: error=x&access_token="},
  };
  // A fresh server per case, so each request sees only its own reply; the handler captures c by
  // reference, which stays valid because the server lives only inside this iteration.
  for (const auto& c : cases) {
    TestServer server([&](const Received&) { return c.reply; });
    // A success would read "(ok)" and fail the comparison, so every case must be an error.
    EXPECT_EQ(err(request_token(server.url("/token"), {{"grant_type", "client_credentials"}})), c.expected);
  }
  // A target that is not a URL fails as a request failure; rfind(prefix, 0) == 0 is a starts-with
  // check, since the rest of the text comes from the request layer.
  EXPECT_EQ(err(request_token("not a url", {})).rfind("token request failed: ", 0), 0u);
}

// The body nests 100,000 arrays, yet the result must be the ordinary invalid-response error with
// the body echoed and masked, and the bridge must still answer afterwards.
TEST(TokenEndpoint, AnAnswerNestedPastTheLimitIsNotAToken) {
  // A token to mask in the quoted body, and a member nested 100,000 arrays deep.
  std::string deep = R"({"access_token":1,"refresh_token":"rt","v":)" + std::string(100000, '[') +
                     std::string(100000, ']') + "}";
  TestServer server([&](const Received&) { return Reply{200, "OK", {}, deep}; });
  test::Bridge bridge;
  // Bridge-side config in its JSON form: client credentials with no client secret.
  nlohmann::json config = {{"grant", "clientCredentials"}, {"tokenUrl", server.url("/token")}, {"clientId", "c"}};
  // With a null tokenRef and empty vars the call only fetches; the test looks at nothing but the
  // error.
  auto got = bridge.invoke("oauth_get_token", {{"config", config}, {"tokenRef", nullptr}, {"vars", nlohmann::json::object()}});
  std::string quoted = deep;
  // Builds the expected echo: only the quoted refresh token "rt" (four bytes with its quotes)
  // becomes "***"; the numeric access_token 1 is echoed unchanged.
  quoted.replace(quoted.find("\"rt\""), 4, "\"***\"");
  EXPECT_EQ(got.error(), "token endpoint error: invalid token response: " + quoted);
  // A ping answer after the deep body shows the bridge is still running.
  EXPECT_TRUE(bridge.invoke("ping").ok);
}

// The test's own loopback sockets, on 127.0.0.1 (AF_INET) or ::1 (AF_INET6).
struct Fd {
  // -1 means no socket; the destructor also leaves alone the negative -errno values that
  // bind_loopback returns.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Fills out with the loopback address of family at port, in network byte order, and returns the
// length bind or connect needs; any family other than AF_INET6 gets 127.0.0.1.
socklen_t loopback_address(int family, std::uint16_t port, sockaddr_storage& out) {
  // Zeroing first leaves every field not set below at zero.
  out = {};
  if (family == AF_INET6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(out);
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(port);
    return sizeof a;
  }
  auto& a = reinterpret_cast<sockaddr_in&>(out);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return sizeof a;
}

// A socket bound (and, with `listen`, listening) at the loopback address, or -errno.
int bind_loopback(int family, std::uint16_t port, bool listen) {
  // SOCK_CLOEXEC keeps the socket out of any process this one executes.
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  sockaddr_storage addr;
  const socklen_t len = loopback_address(family, port, addr);
  // Binds, then listens with a backlog of 8 only when listen is set; the || short-circuits, so
  // listen is never tried after a failed bind.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || (listen && ::listen(fd, 8) != 0)) {
    // errno is saved before close, which may overwrite it.
    const int failure = errno;
    ::close(fd);
    return -failure;
  }
  return fd;
}

// The errno of binding the loopback address at `port`, 0 when it could be bound.
int bind_failure(int family, std::uint16_t port) {
  const int fd = bind_loopback(family, port, false);
  // bind_loopback reports failure as -errno, so negating gives the errno; a successful socket is
  // closed at once so the port is free again.
  if (fd < 0) return -fd;
  ::close(fd);
  return 0;
}

// Port 0 lets the kernel pick a port, so this only asks whether ::1 can be bound at all.
bool has_ipv6_loopback() { return bind_failure(AF_INET6, 0) == 0; }

// A token endpoint that answers 200 with a chunked JSON text that never ends:
// `{"a`, then 1 MiB chunks for as long as the client reads them (128 MiB at most).
class EndlessTokenEndpoint {
 public:
  EndlessTokenEndpoint() : fd_(bind_loopback(AF_INET, 0, true)) {
    // A failed listener is reported, but construction still goes on.
    EXPECT_GE(fd_, 0);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The serving thread starts only after port_ is set, so url() is ready as soon as the
    // constructor returns.
    thread_ = std::thread([this] { serve(); });
  }
  ~EndlessTokenEndpoint() {
    // stop_ makes ready() give up within one 50 ms poll turn, so join returns even if no client
    // ever connected or read.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/token"; }
  // Waits until the client let the connection go, at most `ms`.
  bool wait_let_go(int ms) const {
    // Checks let_go_ every 20 ms and gives up once ms have passed.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); !let_go_;) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // Counts every byte sent, headers and the first chunk included.
  std::uint64_t sent() const { return sent_; }

 private:
  // Waits for `events` on `fd` in short turns, so that the server can stop.
  bool ready(int fd, short events) const {
    // Each poll waits at most 50 ms before stop_ is checked again.
    while (!stop_) {
      pollfd p{fd, events, 0};
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }
  void serve() {
    // Returns without accepting when stopped before any client connected.
    if (!ready(fd_, POLLIN)) return;
    const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::string request;
    char buf[4096];
    // Reads only until the blank line that ends the request headers; the request is not otherwise
    // inspected.
    while (request.find("\r\n\r\n") == std::string::npos && ready(peer, POLLIN)) {
      const ssize_t n = ::read(peer, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    // "100000" is the hex chunk-size line for 1 << 20 bytes, so each chunk carries exactly 1 MiB
    // of 'a'.
    const std::string chunk = "100000\r\n" + std::string(1 << 20, 'a') + "\r\n";
    // No Content-Length is sent; the first chunk has size 3 and carries {"a, opening a string that
    // no later chunk closes.
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "3\r\n{\"a\r\n";
    // Stops at 128 MiB in total, on stop, or on a send failure; at is the offset into out, because
    // send may write only part of it.
    for (std::size_t at = 0; sent_ < (std::uint64_t{128} << 20) && ready(peer, POLLOUT);) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
      // end the test process.
      const ssize_t n = ::send(peer, out.data() + at, out.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;  // the client let go
      sent_ += static_cast<std::uint64_t>(n);
      at += static_cast<std::size_t>(n);
      // Once the headers and first chunk are fully sent, out becomes the 1 MiB chunk, which is
      // then sent over and over.
      if (at == out.size()) {
        out = chunk;
        at = 0;
      }
    }
    // Set however the loop ended, including the 128 MiB cap, so the test also checks sent() to
    // tell an early close from the cap.
    let_go_ = true;
    ::close(peer);
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  // Atomics, because the serving thread writes these while the test thread reads them.
  std::atomic<bool> stop_{false}, let_go_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::thread thread_;
};

// Encodes body in chunked transfer coding with pieces of at most 65536 bytes and lowercase hex
// sizes; a 70000-byte body gives "10000" with 65536 bytes, then "1170" with 4464 bytes, then
// "0\r\n\r\n"; an empty body gives only the terminator.
std::string chunked(const std::string& body) {
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += 65536) {
    const std::string piece = body.substr(at, 65536);
    char size[16];
    // 16 bytes hold the hex of any piece size up to 65536 with room to spare.
    std::snprintf(size, sizeof size, "%zx", piece.size());
    out += size + std::string("\r\n") + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// Five token URLs: the three too-large answers must fail with the same error and leave nothing
// under their reference, the two answers of exactly 1 MiB must be stored whole.
TEST(TokenEndpoint, AnAnswerPastOneMebibyteIsRefusedAndNothingStored) {
  constexpr std::size_t kBound = std::size_t{1} << 20;
  const std::string wrap_open = R"({"access_token":")", wrap_close = R"("})";
  // wrap_open is 17 bytes and wrap_close 2, so answer(1 << 20) is 1 MiB with 1048557 't's between
  // them.
  auto answer = [&](std::size_t size) {  // a token answer of exactly `size` bytes
    return wrap_open + std::string(size - wrap_open.size() - wrap_close.size(), 't') + wrap_close;
  };
  // over is twice the bound; at_bound is exactly 1 MiB, which must still be accepted.
  const std::string over = answer(2 * kBound), at_bound = answer(kBound);
  TestServer server([&](const Received& in) {
    // A target starting with /over picks the oversized body; one ending in /chunked sends it
    // chunked, the rest send it unchunked.
    const std::string& body = in.target.starts_with("/over") ? over : at_bound;
    if (in.target.ends_with("/chunked"))
      return Reply{200, "OK", {{"Content-Type", "application/json"}, {"Transfer-Encoding", "chunked"}}, chunked(body),
                   0, true};
    return Reply{200, "OK", {{"Content-Type", "application/json"}}, body};
  });
  EndlessTokenEndpoint endless;
  test::Bridge bridge;
  const std::string refused = "token request failed: request failed: the response is larger than 1 MiB";
  struct Case {
    std::string token_url;
    std::string error;  // empty: the token is stored
  } cases[] = {
      {endless.url(), refused},
      {server.url("/over/announced"), refused},
      {server.url("/over/chunked"), refused},
      {server.url("/at/announced"), ""},
      {server.url("/at/chunked"), ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A distinct reference per case, so a refused case cannot see a token an earlier case stored.
    const std::string ref = "token-" + std::to_string(++n);
    nlohmann::json config = {{"grant", "clientCredentials"}, {"tokenUrl", c.token_url}, {"clientId", "c"}};
    auto got = bridge.invoke("oauth_get_token", {{"config", config}, {"tokenRef", ref}});
    // A ping after each case shows the bridge survived it.
    EXPECT_TRUE(bridge.invoke("ping").ok) << c.token_url;
    auto stored = bridge.invoke("get_secret", {{"reference", ref}});
    // get_secret must succeed either way; a null value is how "nothing stored" shows.
    ASSERT_TRUE(stored.ok) << stored.error();
    if (!c.error.empty()) {
      EXPECT_EQ(got.error(), c.error) << c.token_url;
      EXPECT_TRUE(stored.value.is_null()) << c.token_url;
      continue;
    }
    EXPECT_TRUE(got.ok && got.value["hasAccessToken"] == true) << c.token_url << ": " << got.error();
    ASSERT_TRUE(stored.value.is_string()) << c.token_url;
    // The stored value is a JSON text whose accessToken must be the full 1048557-byte padding, so
    // the at-bound answer was neither cut nor refused.
    EXPECT_EQ(nlohmann::json::parse(stored.value.get<std::string>())["accessToken"].get<std::string>().size(),
              kBound - wrap_open.size() - wrap_close.size())
        << c.token_url;
  }
  // The endless answer was let go soon after the bound, not read on.
  EXPECT_TRUE(endless.wait_let_go(30000));
  // The server would go on to 128 MiB; the client must have stopped reading well before 32 MiB.
  EXPECT_LT(endless.sent(), std::uint64_t{32} << 20);
}

// A 307 is reported as an error and the Location target gets no request, so the client secret goes
// only to the configured token URL.
TEST(TokenEndpoint, ARedirectIsNotFollowed) {
  TestServer elsewhere([](const Received&) { return Reply{200, "OK", {}, R"({"access_token":"t"})"}; });
  TestServer token([&](const Received&) { return Reply{307, "Temporary Redirect", {{"Location", elsewhere.url("/t")}}, ""}; });
  Vault v;
  workspace::OAuth2Config config;
  config.token_url = token.url("/token");
  config.client_secret = "never-elsewhere";
  auto r = get_token(config, std::nullopt, {}, {}, v.secrets);
  // The redirect's empty body leaves nothing after the status text.
  EXPECT_EQ(err(r), "token endpoint error: 307 Temporary Redirect: ");
  EXPECT_TRUE(elsewhere.requests().empty());
  ASSERT_EQ(token.requests().size(), 1u);
  const auto sent = token.requests()[0];
  // The single request sent: a form body with grant and secret, JSON accepted, and neither an
  // Authorization nor a User-Agent header.
  EXPECT_EQ(sent.body, "grant_type=client_credentials&client_secret=never-elsewhere");
  EXPECT_EQ(sent.get("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent.get("accept"), "application/json");
  EXPECT_FALSE(sent.get("authorization"));
  EXPECT_FALSE(sent.get("user-agent"));
}

// A member of the wrong JSON type counts as absent instead of being converted, while empty strings
// are kept as they are.
TEST(TokenEndpoint, MembersAreReadStrictly) {
  auto t = parse_token_response(R"({"access_token":"","token_type":"","expires_in":"3600","refresh_token":7})");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->access_token, "");
  EXPECT_EQ(t->token_type, "");
  // "3600" as a string is not read as a number.
  EXPECT_FALSE(t->expires_in);
  EXPECT_FALSE(t->refresh_token);
  // Only a non-negative integer counts as expires_in: a fraction, a negative and the exponent form
  // 1e3 are all dropped, while the access token still parses.
  for (const char* body : {R"({"access_token":"a","expires_in":1.5})", R"({"access_token":"a","expires_in":-1})",
                           R"({"access_token":"a","expires_in":1e3})"})
    EXPECT_FALSE(parse_token_response(body)->expires_in) << body;
  // A non-string token_type falls back to "Bearer", unlike the empty string above, which was kept.
  EXPECT_EQ(parse_token_response(R"({"access_token":"a","token_type":5})")->token_type, "Bearer");
  // Any text after the object makes the whole parse fail.
  EXPECT_FALSE(parse_token_response(R"({"access_token":"a"} x)"));
}

TEST(TokenStorage, SaveLoadAndRefreshRules) {
  Vault v;
  // expires_in at the largest uint64 must give expires_at at that same maximum, so adding the
  // current time is capped instead of wrapping.
  TokenResponse huge{"a", std::nullopt, std::numeric_limits<std::uint64_t>::max(), "Bearer"};
  // The previous stored token supplies the refresh token, since the new answer has none.
  auto saved = save_stored_token("r", huge, workspace::StoredToken{"old", "keep-me", 1, "Bearer"}, v.secrets);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->expires_at, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saved->refresh_token, "keep-me");
  // Stored as compact JSON with camelCase keys in this order, the maximum written out in full.
  EXPECT_EQ(*v.secrets.get_secret("r"),
            R"({"accessToken":"a","refreshToken":"keep-me","expiresAt":18446744073709551615,"tokenType":"Bearer"})");
  // With no previous token, absent members are stored as null and the token type defaults to
  // Bearer.
  ASSERT_TRUE(save_stored_token("r", TokenResponse{"b"}, std::nullopt, v.secrets));
  EXPECT_EQ(*v.secrets.get_secret("r"), R"({"accessToken":"b","refreshToken":null,"expiresAt":null,"tokenType":"Bearer"})");

  ASSERT_TRUE(v.secrets.set_secret("junk", "not a token"));
  // An entry that is not a token loads as no token rather than as an error.
  EXPECT_EQ(*load_stored_token("junk", v.secrets), std::nullopt);
  EXPECT_EQ(*v.secrets.get_secret("junk"), "not a token");  // left in place
  // Refresh needs a stored token that parses; an unparsable entry and a missing reference give the
  // same error.
  EXPECT_EQ(err(refresh_token({}, "junk", {}, v.secrets)), "oauth config error: no stored token to refresh");
  ASSERT_TRUE(v.secrets.set_secret("empty-rt", R"({"accessToken":"a","refreshToken":"","expiresAt":null,"tokenType":"x"})"));
  // An empty refresh token counts as none.
  EXPECT_EQ(err(refresh_token({}, "empty-rt", {}, v.secrets)), "oauth config error: no refresh token stored");
  EXPECT_EQ(err(refresh_token({}, "missing", {}, v.secrets)), "oauth config error: no stored token to refresh");
  // An empty reference reads as no token, and clearing an empty or never-stored reference still
  // succeeds.
  EXPECT_EQ(*token_state_of("", v.secrets), std::nullopt);
  EXPECT_TRUE(clear_token("", v.secrets));
  EXPECT_TRUE(clear_token("never-stored", v.secrets));

  // A refresh answer without a refresh token keeps the old one; a failed refresh changes nothing.
  TestServer server([](const Received& in) {
    // Any request whose body contains "fail" gets a 400; setting config.scope below is how the
    // failing refresh is produced.
    if (in.body.find("fail") != std::string::npos) return Reply{400, "Bad Request", {}, R"({"error":"invalid_grant"})"};
    return Reply{200, "OK", {}, R"({"access_token":"new","expires_in":60})"};
  });
  ASSERT_TRUE(v.secrets.set_secret("t", R"({"accessToken":"a","refreshToken":"rt","expiresAt":null,"tokenType":"x"})"));
  workspace::OAuth2Config config;
  config.token_url = server.url("/token");
  // The refresh answer has no refresh_token, yet has_refresh_token stays true because the stored
  // "rt" is kept.
  auto state = refresh_token(config, "t", {}, v.secrets);
  ASSERT_TRUE(state) << err(state);
  EXPECT_TRUE(state->has_refresh_token);
  // With config.scope empty, the body holds only the grant and the stored refresh token.
  EXPECT_EQ(server.requests()[0].body, "grant_type=refresh_token&refresh_token=rt");
  // The scope goes into the refresh body, so "fail" there makes the server answer 400.
  config.scope = "fail";
  const auto before = *v.secrets.get_secret("t");
  EXPECT_EQ(err(refresh_token(config, "t", {}, v.secrets)), R"(token endpoint error: 400 Bad Request: {"error":"invalid_grant"})");
  // The entry is byte-for-byte what it was before the failed refresh.
  EXPECT_EQ(*v.secrets.get_secret("t"), before);
}

TEST(Callback, RequestsAndQueries) {
  // Only a request line starting with an exact "GET /callback" counts: other methods, a lowercase
  // method, a trailing slash and a bare GET are all refused.
  EXPECT_TRUE(is_callback_request("GET /callback?code=1 HTTP/1.1"));
  for (const char* line : {"POST /callback HTTP/1.1", "get /callback HTTP/1.1", "GET /callback/ HTTP/1.1", "GET"})
    EXPECT_FALSE(is_callback_request(line)) << line;
  // Values are percent-decoded, a repeated key keeps its last value, an invalid escape such as %zz
  // is left as written, and a key with no '=' is present with an empty value.
  auto q = oauth_callback_query("/callback?code=a%2Fb&state=x+y&state=z%zz&error&other=1");
  EXPECT_EQ(q.code, "a/b");
  EXPECT_EQ(q.state, "z%zz");
  EXPECT_EQ(q.error, "");
  // %ff would decode to a byte that is not valid UTF-8, so the raw text is kept.
  EXPECT_EQ(oauth_callback_query("/callback?code=%ff").code, "%ff");  // not UTF-8 once decoded
  // With no query, code is absent rather than empty.
  EXPECT_FALSE(oauth_callback_query("/callback").code);
  // A fixed verifier and the challenge it must yield.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Callback, OnlyTheFlowsOwnStateEndsIt) {
  TestServer token([](const Received&) { return Reply{200, "OK", {}, R"({"access_token":"t"})"}; });
  workspace::OAuth2Config config;
  config.grant = workspace::OAuth2Grant::AuthorizationCode;
  // The .invalid host never resolves; the opener below is the only thing handed this URL.
  config.auth_url = "https://auth.invalid/authorize";
  config.token_url = token.url("/token");
  config.redirect_port = test::free_loopback_port();
  std::thread browser;
  // The opener plays the browser: it reads the state out of the authorization URL and sends
  // callbacks to the redirect port from another thread.
  auto opener = [&](const std::string& url) -> std::expected<void, std::string> {
    const auto at = url.find("state=");
    // The state is taken as the 43 characters after "state=", the same length the later tests
    // assert.
    const std::string state = url.substr(at + 6, 43);
    const auto port = config.redirect_port;
    // The thread gets copies of state and port, so it does not depend on the opener's frame.
    browser = std::thread([state, port] {
      // No state, a wrong state, and a state differing in case do not end the flow.
      test::http_exchange(port, "GET", "/callback?error=access_denied");
      std::string wrong = state;
      wrong.back() = wrong.back() == 'Q' ? 'R' : 'Q';  // one character off, never the state itself
      test::http_exchange(port, "GET", "/callback?code=x&state=" + wrong);
      std::string upper = state;
      for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      // When the state has no lowercase letter, upper equals it and this request is skipped, since
      // it would carry the real state.
      if (upper != state) test::http_exchange(port, "GET", "/callback?error=access_denied&state=" + upper);
      test::http_exchange(port, "GET", "/callback?state=" + state);  // nothing to carry: keeps waiting
      // With the right state, an error wins over a code: the flow ends denied and the token
      // endpoint gets no request.
      test::http_exchange(port, "GET", "/callback?error=access_denied&code=c&state=" + state);
    });
    return {};
  };
  // The 10 s timeout bounds the test if none of the callbacks ends the flow.
  auto r = authorization_code_flow(config, opener, std::chrono::seconds(10));
  browser.join();
  EXPECT_EQ(err(r), "authorization flow error: authorization denied: access_denied");
  EXPECT_TRUE(token.requests().empty());
}

TEST(Callback, FlowFailuresBeforeAndWhileWaiting) {
  workspace::OAuth2Config config;
  config.auth_url = "https://auth.invalid/a";
  config.token_url = "http://127.0.0.1:1/t";
  config.redirect_port = test::free_loopback_port();
  int opened = 0;
  auto opener = [&](const std::string&) -> std::expected<void, std::string> {
    ++opened;
    return {};
  };
  // A script scheme, a file scheme and a relative path are each refused as an invalid auth URL.
  for (const char* bad : {"javascript:alert(1)", "file:///etc/passwd", "relative/path"}) {
    config.auth_url = bad;
    EXPECT_EQ(err(authorization_code_flow(config, opener)), "oauth config error: invalid auth URL") << bad;
  }
  // An empty auth URL fails the required-fields check instead, with its own text.
  config.auth_url = "";
  EXPECT_EQ(err(authorization_code_flow(config, opener)), "oauth config error: auth URL and token URL are required");
  // None of the config failures reached the opener.
  EXPECT_EQ(opened, 0);
  config.auth_url = "https://auth.invalid/a";
  // The opener's own error text is carried into the flow error.
  EXPECT_EQ(err(authorization_code_flow(config, [](const std::string&) -> std::expected<void, std::string> {
              return std::unexpected(std::string("no browser"));
            })),
            "authorization flow error: cannot open browser: no browser");
  // The opener succeeds but no callback ever comes, so the 300 ms wait runs out.
  EXPECT_EQ(err(authorization_code_flow(config, opener, std::chrono::milliseconds(300))),
            "authorization flow error: timed out waiting for authorization");
  // A port another flow holds cannot be bound.
  std::thread first([&] { (void)authorization_code_flow(config, opener, std::chrono::milliseconds(800)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto second = authorization_code_flow(config, opener, std::chrono::milliseconds(100));
  first.join();
  // Only the prefix is checked, since the rest is the system's error text.
  EXPECT_EQ(err(second).rfind("authorization flow error: cannot bind redirect port " +
                                  std::to_string(config.redirect_port) + ": ", 0),
            0u)
      << err(second);
}

// A port free on 127.0.0.1 and, when the machine has it, on ::1.
std::uint16_t free_redirect_port() {
  std::uint16_t port = 0;
  for (int i = 0; i < 50; ++i)
    if ((port = test::free_loopback_port()) != 0 && (!has_ipv6_loopback() || bind_failure(AF_INET6, port) == 0))
      return port;
  return port;
}

// Gives a connected socket or -1; a socket whose connect failed is closed, and the errno is not
// passed on.
int connect_loopback(int family, std::uint16_t port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage addr;
  const socklen_t len = loopback_address(family, port, addr);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// What the peer sends until it ends the connection; none when it is still open
// after `ms` (0: only what has already arrived).
std::optional<std::string> read_to_end(int fd, int ms) {
  std::string data;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // The poll waits only for the time left, never less than zero, so ms 0 checks only what is
    // queued; a timeout or poll error gives no value.
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) return std::nullopt;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return data;  // the end, or a reset
    data.append(buf, static_cast<std::size_t>(n));
  }
}

// Bridge config for a code flow without PKCE; the auth URL only ends up in the URL the bridge logs
// as opened.
nlohmann::json code_flow_config(std::uint16_t port, const std::string& token_url) {
  return {{"grant", "authorizationCode"}, {"authUrl", "http://127.0.0.1:9/authorize"}, {"tokenUrl", token_url},
          {"clientId", "app"},           {"redirectPort", port},                       {"usePkce", false}};
}

// An authorization-code flow that the bridge runs at `port`; the test plays the browser.
struct BridgeFlow {
  // The bridge call starts at once on its own thread via std::async and captures bridge by
  // reference, so the Bridge must outlive this object, whose future waits for the call when
  // destroyed.
  BridgeFlow(test::Bridge& bridge, std::uint16_t port, const std::string& token_url)
      : bridge(bridge), answer(std::async(std::launch::async, [&bridge, port, token_url] {
          return bridge.invoke("oauth_get_token", {{"config", code_flow_config(port, token_url)}, {"tokenRef", "flow"}});
        })) {}
  // The state of the authorization URL the opener stand-in was handed.
  std::string state() {
    // Polls the bridge log every 50 ms for up to 30 s and gives "" if no URL was opened by then.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30); std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
      auto opened = bridge.log()["opened"];
      if (opened.empty()) continue;
      const std::string url = opened.back();
      const auto at = url.find("&state=");
      // Searching "&state=" skips any other parameter whose name ends in state; a URL without it
      // gives "", which the tests' 43-length check catches.
      return at == std::string::npos ? "" : url.substr(at + 7, 43);
    }
    return "";
  }
  // True while the bridge call has not yet returned.
  bool waiting() { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::timeout; }
  test::Bridge& bridge;
  std::future<test::CommandAnswer> answer;
};

// For each loopback family, a foreign listener at the redirect port makes the flow fail with
// EADDRINUSE before any browser is opened or token request sent.
TEST(Callback, ALoopbackAddressTakenAtThePortFailsTheFlow) {
  TestServer token([](const Received&) { return Reply{200, "OK", {}, R"({"access_token":"t"})"}; });
  test::Bridge bridge;
  const bool v6 = has_ipv6_loopback();
  for (int family : {AF_INET, AF_INET6}) {
    if (family == AF_INET6 && !v6) continue;
    const std::uint16_t port = free_redirect_port();
    Fd taken{bind_loopback(family, port, true)};  // another user's listener
    // On failure taken.fd holds -errno, so strerror(-taken.fd) names the cause.
    ASSERT_GE(taken.fd, 0) << std::strerror(-taken.fd);
    auto got = bridge.invoke("oauth_get_token", {{"config", code_flow_config(port, token.url("/token"))}});
    EXPECT_EQ(got.error(), "authorization flow error: cannot bind redirect port " + std::to_string(port) + ": " +
                               std::strerror(EADDRINUSE))
        << (family == AF_INET6 ? "[::1]" : "127.0.0.1");
  }
  EXPECT_TRUE(bridge.log()["opened"].empty());
  EXPECT_TRUE(token.requests().empty());
  // The skip comes last, so the IPv4 half's checks still count on machines without ::1.
  if (!v6) GTEST_SKIP() << "this machine cannot bind ::1: only 127.0.0.1 was taken";
}

TEST(Callback, TheFlowHoldsBothLoopbackAddressesAndTakesTheCallbackOnIPv6) {
  if (!has_ipv6_loopback()) GTEST_SKIP() << "this machine cannot bind ::1";
  TestServer token([](const Received&) { return Reply{200, "OK", {}, R"({"access_token":"at-v6"})"}; });
  test::Bridge bridge;
  const std::uint16_t port = free_redirect_port();
  BridgeFlow flow(bridge, port, token.url("/token"));
  const std::string state = flow.state();
  ASSERT_EQ(state.size(), 43u);
  // While waiting, the flow holds the port on both ::1 and 127.0.0.1.
  EXPECT_EQ(bind_failure(AF_INET6, port), EADDRINUSE);
  EXPECT_EQ(bind_failure(AF_INET, port), EADDRINUSE);

  // The browser resolved localhost to ::1.
  Fd browser{connect_loopback(AF_INET6, port)};
  ASSERT_GE(browser.fd, 0);
  // A hand-written request with the real state, sent over the ::1 connection.
  const std::string request = "GET /callback?code=code-v6&state=" + state + " HTTP/1.1\r\nHost: localhost:" +
                              std::to_string(port) + "\r\n\r\n";
  ASSERT_EQ(::send(browser.fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // A value means the listener answered and closed the connection within 30 s.
  auto page = read_to_end(browser.fd, 30000);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << *page;

  ASSERT_EQ(flow.answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto got = flow.answer.get();
  ASSERT_TRUE(got.ok) << got.error();
  EXPECT_EQ(got.value["tokenRef"], "flow");
  ASSERT_EQ(token.requests().size(), 1u);
  // The code from the IPv6 callback reached the token request body.
  EXPECT_NE(token.requests()[0].body.find("&code=code-v6&"), std::string::npos) << token.requests()[0].body;
}

TEST(Callback, ASilentConnectionHoldsBackNoOtherAndIsClosed) {
  TestServer token([](const Received&) { return Reply{200, "OK", {}, R"({"access_token":"at"})"}; });
  test::Bridge bridge;
  const std::uint16_t port = free_redirect_port();
  BridgeFlow flow(bridge, port, token.url("/token"));
  const std::string state = flow.state();
  ASSERT_EQ(state.size(), 43u);

  // A connection that sends nothing does not hold back a request on another one,
  Fd silent{connect_loopback(AF_INET, port)};
  ASSERT_GE(silent.fd, 0);
  // A request on another connection is answered within 20 s although the silent one is still open.
  EXPECT_EQ(test::http_exchange(port, "GET", "/favicon.ico", {}, "", 20000).status, 200);
  // A zero wait reading nothing back means the silent connection was still open.
  EXPECT_FALSE(read_to_end(silent.fd, 0)) << "closed before the other request was answered";
  // and is closed by the listener after a few seconds, while the flow goes on.
  EXPECT_TRUE(read_to_end(silent.fd, 60000));
  // Closing it did not end the flow.
  EXPECT_TRUE(flow.waiting());

  // The callback arrives behind another silent connection, which is still open.
  Fd another{connect_loopback(AF_INET, port)};
  ASSERT_GE(another.fd, 0);
  // The callback goes through while a second silent connection stays open.
  EXPECT_EQ(test::http_exchange(port, "GET", "/callback?code=c1&state=" + state, {}, "", 20000).status, 200);
  ASSERT_EQ(flow.answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto got = flow.answer.get();
  ASSERT_TRUE(got.ok) << got.error();
  ASSERT_EQ(token.requests().size(), 1u);
  EXPECT_NE(token.requests()[0].body.find("&code=c1&"), std::string::npos) << token.requests()[0].body;
  EXPECT_TRUE(read_to_end(another.fd, 30000));  // let go when the flow ended
}

}  // namespace
}  // namespace orvanel::oauth
