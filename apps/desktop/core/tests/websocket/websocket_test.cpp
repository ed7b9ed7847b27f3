/*
 * Tests the WebSocket session API against a local ws peer process, over plain and TLS connections.
 * Each connection is registered under an id: ws_connect reports open, message, error and close
 * events through a channel's sender, and ws_send and ws_close look the id up. Tests compare events
 * as exact JSON strings built by the small helpers, so field order and escaping matter. When a
 * session ends its id is removed, and a later ws_send gets "no such connection". Reusing an id
 * replaces the older session without the older one's ending removing the newer.
 */
#include "websocket/websocket.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "engine/transport.hpp"
#include "support/event_channel.hpp"
#include "support/loopback_env.hpp"
#include "support/support.hpp"
#include "test_pki.hpp"
#include "ws_peer.hpp"

namespace orvanel::websocket {
namespace {

using test::WsPeer;
using workspace::KeyValue;
using workspace::TlsConfig;
using workspace::WsEvent;
using Channel = test::EventChannel<WsEvent>;

// A macro is used so that ASSERT leaves the test itself; inside a helper function it would only
// return from the helper. The test stops early with a hint when the peer's packages are missing or
// the peer failed to start.
#define REQUIRE_PEER(peer)                                                                                    \
  ASSERT_TRUE(std::filesystem::exists(WsPeer::folder() + "/node_modules/ws"))                                 \
      << "the peer's packages are missing: run scripts/test, or `npm ci` in " << WsPeer::folder();           \
  ASSERT_TRUE((peer).started()) << "the ws peer did not start"

// Builds the expected event text with fields in the order id, kind, then any extra fields,
// matching the exact strings the channel receives.
std::string ev(const std::string& kind, const std::string& rest = "", const std::string& id = "w") {
  return "{\"id\":\"" + id + "\",\"kind\":\"" + kind + "\"" + rest + "}";
}
// The data is inserted without escaping, so callers pass text that is already JSON-escaped, as the
// escaped quotes in the first test show.
std::string text(const std::string& data, const std::string& id = "w") {
  return ev("message", ",\"data\":\"" + data + "\",\"binary\":false", id);
}
std::string binary(const std::string& b64) { return ev("message", ",\"data\":\"" + b64 + "\",\"binary\":true"); }

// Returns "<ok>" on success or the error's message, so a failed EXPECT_EQ shows the reason for the
// failure.
std::string connect_error(const std::string& id, const std::string& url, Channel& ch,
                          const std::vector<KeyValue>& headers = {}, const TlsConfig& tls = {}) {
  auto r = ws_connect(id, url, headers, tls, ch.sender());
  return r ? "<ok>" : ws_error_message(r.error());
}

std::string send_error(const std::string& id, const std::string& message) {
  auto r = ws_send(id, message);
  return r ? "<ok>" : ws_error_message(r.error());
}

// The text messages each connection of the peer received, by path.
nlohmann::json peer_log(const WsPeer& peer, const std::string& ca_file = "") {
  // A null JSON is returned when the client cannot be built or the request fails, so the size
  // check in the caller fails visibly instead of parsing an empty body.
  engine::WireClientConfig config;
  config.tls.ca_cert_path = ca_file;
  auto client = engine::WireClient::build(config);
  if (!client) return nullptr;
  auto r = client->send({"GET", peer.log_url(), {}, std::nullopt});
  return r ? nlohmann::json::parse(r->body) : nullptr;
}

// The expected list shows that "ping" produces no message, while "binary AAEC/w==" and
// "empty-binary" come back as binary frames. wait_count(5) waits for open plus the four echoes
// before closing, so the close cannot overtake them.
TEST(WebSocket, TextAndBinaryMessagesInOrder) {
  WsPeer peer;
  REQUIRE_PEER(peer);
  Channel ch;
  ASSERT_EQ(connect_error("w", peer.url("/echo"), ch), "<ok>");
  for (const char* m : {"ping", "hello \xC3\xA9", "binary AAEC/w==", "empty-binary", "{\"a\":1}"})
    ASSERT_EQ(send_error("w", m), "<ok>");
  ASSERT_EQ(ch.wait_count(5).size(), 5u);
  ws_close("w");
  EXPECT_EQ(ch.wait_closed(), (std::vector<std::string>{ev("open"), text("hello \xC3\xA9"), binary("AAEC/w=="),
                                                        binary(""), text("{\\\"a\\\":1}"), ev("close")}));
  // Once closed, the id is unregistered.
  EXPECT_EQ(send_error("w", "after"), "no such connection");
}

TEST(WebSocket, HeaderRowsOnTheHandshake) {
  WsPeer peer;
  REQUIRE_PEER(peer);
  Channel ch;
  // Rows that are disabled, have an empty name, have a newline in the value or have a space in the
  // name are all missing from the handshake. Of two names differing only in case, only the later
  // value, "second", arrives.
  const std::vector<KeyValue> rows = {{"X-One", "1", true},      {"X-Off", "0", false},   {"", "nokey", true},
                                      {"X-Bad", "a\nb", true},   {"Bad Name", "x", true}, {"X-Dup", "first", true},
                                      {"x-dup", "second", true}, {"X-Latin", "caf\xE9", true}};
  ASSERT_EQ(connect_error("w", peer.url("/headers?q=1"), ch, rows), "<ok>");
  auto events = ch.wait_count(2);
  ASSERT_EQ(events.size(), 2u);
  auto payload = nlohmann::json::parse(events[1]);
  // The peer reports the handshake headers as a JSON array of alternating names and values inside
  // the message data, which the loop below pairs up.
  auto raw = nlohmann::json::parse(payload["data"].get<std::string>());
  std::vector<std::pair<std::string, std::string>> got;
  for (size_t i = 0; i + 1 < raw.size(); i += 2) got.emplace_back(raw[i], raw[i + 1]);
  auto values = [&](const std::string& lower) {
    std::vector<std::string> out;
    for (auto& [k, v] : got) {
      std::string lk = k;
      for (auto& c : lk) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lk == lower) out.push_back(v);
    }
    return out;
  };
  EXPECT_EQ(values("x-one"), std::vector<std::string>{"1"});
  EXPECT_EQ(values("x-dup"), std::vector<std::string>{"second"});
  EXPECT_TRUE(values("x-off").empty());
  EXPECT_TRUE(values("x-bad").empty());
  EXPECT_TRUE(values("bad name").empty());
  EXPECT_EQ(values("x-latin").size(), 1u);
  EXPECT_EQ(values("host"), std::vector<std::string>{"127.0.0.1:" + std::to_string(peer.port())});
  EXPECT_EQ(values("sec-websocket-version"), std::vector<std::string>{"13"});
  ws_close("w");
  EXPECT_EQ(ch.wait_closed().back(), ev("close"));
}

// A close with code 4001 asked of the server gives only open and close events. A dropped
// connection adds one error event with exactly id, kind and data. Both ids are unregistered
// afterwards.
TEST(WebSocket, ServerCloseIsQuietADroppedConnectionIsAnError) {
  WsPeer peer;
  REQUIRE_PEER(peer);
  Channel closed, dropped;
  ASSERT_EQ(connect_error("a", peer.url("/echo"), closed), "<ok>");
  ASSERT_EQ(connect_error("b", peer.url("/echo"), dropped), "<ok>");
  ASSERT_EQ(send_error("a", "close 4001"), "<ok>");
  ASSERT_EQ(send_error("b", "drop"), "<ok>");
  EXPECT_EQ(closed.wait_closed(), (std::vector<std::string>{ev("open", "", "a"), ev("close", "", "a")}));
  auto events = dropped.wait_closed();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], ev("open", "", "b"));
  auto error = nlohmann::json::parse(events[1]);
  EXPECT_EQ(error["kind"], "error");
  EXPECT_FALSE(error["data"].get<std::string>().empty());
  EXPECT_EQ(error.size(), 3u);  // id, kind, data
  EXPECT_EQ(events[2], ev("close", "", "b"));
  EXPECT_EQ(send_error("a", "x"), "no such connection");
  EXPECT_EQ(send_error("b", "x"), "no such connection");
}

TEST(WebSocket, NothingIsSentAfterClose) {
  WsPeer peer;
  REQUIRE_PEER(peer);
  Channel ch;
  ASSERT_EQ(connect_error("w", peer.url("/echo"), ch), "<ok>");
  ASSERT_EQ(send_error("w", "before"), "<ok>");
  ws_close("w");
  // The send races the close, so it may be accepted and then discarded, or refused.
  const std::string late = send_error("w", "late");  // queued and dropped, or refused
  EXPECT_TRUE(late == "<ok>" || late == "no such connection") << late;
  EXPECT_EQ(ch.wait_closed().back(), ev("close"));
  EXPECT_EQ(send_error("w", "later"), "no such connection");
  EXPECT_EQ(send_error("never-opened", "x"), "no such connection");
  ws_close("never-opened");
  // The peer's log shows that only "before" reached the server, and that ws_close on an id that
  // was never opened added no connection.
  auto log = peer_log(peer);
  ASSERT_EQ(log.size(), 1u) << log.dump();
  EXPECT_EQ(log[0]["received"], nlohmann::json::array({"before"}));
}

TEST(WebSocket, ConnectFailuresReportNoEvent) {
  WsPeer peer;
  REQUIRE_PEER(peer);
  struct Case {
    std::string url;
    TlsConfig tls;
    std::string prefix;
  };
  // An http URL is rejected as an invalid request before any connection is made. A key without a
  // certificate fails in the TLS setup. The 403 comes from the handshake response.
  const std::vector<Case> cases = {
      {"not a url", {}, "invalid request: "},
      {"http://127.0.0.1:1/", {}, "invalid request: "},
      {peer.url("/reject"), {}, "websocket error: HTTP error: 403 Forbidden"},
      {"ws://127.0.0.1:1/", {}, "websocket error: "},
      {peer.url("/echo"), TlsConfig{"/nonexistent/ca.pem"}, "failed to read file '/nonexistent/ca.pem': "},
      {peer.url("/echo"), TlsConfig{"", "", "/nonexistent/key.pem"},
       "TLS configuration error: mTLS requires both a client certificate and a private key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Channel ch;
    const std::string r = connect_error("w", c.url, ch, {}, c.tls);
    EXPECT_EQ(r.rfind(c.prefix, 0), 0u) << r;
    // No failure sends any event, not even open or close, and none leaves "w" registered.
    EXPECT_EQ(ch.wait_closed(), std::vector<std::string>{});
  }
  EXPECT_EQ(send_error("w", "x"), "no such connection");
}

TEST(WebSocket, SecureSessions) {
  test::TempDir dir;
  const auto& pki = test::test_pki();
  const std::string ca = dir.write("ca.pem", pki.ca.cert_pem).string();
  const std::string other = dir.write("other.pem", pki.other_ca.cert_pem).string();
  WsPeer peer(std::make_pair(dir.write("server.pem", pki.server.cert_pem).string(),
                             dir.write("server.key", pki.server.key_pem).string()));
  REQUIRE_PEER(peer);
  // Returns "<ok>" only after a full open, echo and close. Otherwise it returns the first error,
  // or the events as JSON.
  auto round_trip = [&](const std::string& url, const TlsConfig& tls) {
    Channel ch;
    std::string r = connect_error("t", url, ch, {}, tls);
    if (r != "<ok>") return r;
    if (auto s = send_error("t", "over tls"); s != "<ok>") return s;
    ch.wait_count(2);
    ws_close("t");
    auto events = ch.wait_closed();
    return events == std::vector<std::string>{ev("open", "", "t"), text("over tls", "t"), ev("close", "", "t")}
               ? std::string("<ok>")
               : nlohmann::json(events).dump();
  };
  EXPECT_EQ(round_trip(peer.url("/echo"), TlsConfig{ca}), "<ok>");
  // A TlsConfig whose only setting is the final flag also completes the round trip against this
  // server.
  EXPECT_EQ(round_trip(peer.url("/echo"), TlsConfig{"", "", "", "", "", "", "", true}), "<ok>");
  // The server's name is checked, not only its chain.
  EXPECT_EQ(round_trip("wss://localhost:" + std::to_string(peer.port()) + "/echo", TlsConfig{ca}), "<ok>");
  // A CA that did not sign the server's certificate fails at the handshake with a websocket error.
  const std::string untrusted = round_trip(peer.url("/echo"), TlsConfig{other});
  EXPECT_EQ(untrusted.rfind("websocket error: ", 0), 0u) << untrusted;
  {
    // Without settings of its own the session trusts the system's roots, here the
    // file SSL_CERT_FILE names.
    test::ScopedEnv env({{"SSL_CERT_FILE", ca.c_str()}});
    EXPECT_EQ(round_trip(peer.url("/echo"), {}), "<ok>");
  }
  {
    test::ScopedEnv env({{"SSL_CERT_FILE", other.c_str()}});
    const std::string r = round_trip(peer.url("/echo"), {});
    EXPECT_EQ(r.rfind("websocket error: ", 0), 0u) << r;
  }
}

// The second connect under "w" replaces the first. The first session's close arrives on its own
// channel without removing the newer session, so a later send to "w" reaches the /echo connection.
TEST(WebSocket, AnEndingSessionLeavesTheNewerSessionUnderItsIdAlone) {
  WsPeer peer;
  REQUIRE_PEER(peer);
  Channel first, second;
  ASSERT_EQ(connect_error("w", peer.url("/brief"), first), "<ok>");
  ASSERT_EQ(connect_error("w", peer.url("/echo"), second), "<ok>");
  // The earlier session's writer has ended; its reader reports until the server closes.
  EXPECT_EQ(first.wait_closed(), (std::vector<std::string>{ev("open"), ev("close")}));
  ASSERT_EQ(send_error("w", "still here"), "<ok>");
  ASSERT_EQ(second.wait_count(2).size(), 2u);
  ws_close("w");
  EXPECT_EQ(second.wait_closed(), (std::vector<std::string>{ev("open"), text("still here"), ev("close")}));
}

}  // namespace
}  // namespace orvanel::websocket
