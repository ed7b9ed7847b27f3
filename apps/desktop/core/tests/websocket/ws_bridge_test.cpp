// WebSocket sessions through the real orvanel-bridge: the commands and the
// "ws:event" events on its event stream, against the ws peer.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>

#include "support/bridge.hpp"
#include "support/silent_server.hpp"
#include "support/stream_events.hpp"
#include "ws_peer.hpp"

namespace orvanel::test {
namespace {

using nlohmann::json;

// Collects the "ws:event" payloads for one id up to and including its close.
std::vector<json> session_events(EventStream& events, const std::string& id) {
  return events_until_close(events, "ws:event", id);
}

// Empty headers and TLS settings; a test replaces "tls" with null to check the bridge's argument
// validation.
json connect_args(const std::string& id, const std::string& url) {
  return {{"id", id}, {"url", url}, {"headers", json::array()}, {"tls", json::object()}};
}

// A ws peer and a bridge with its event stream open.
class WsBridge : public ::testing::Test {
 protected:
  // peer and bridge start during construction. The events member is declared after bridge because
  // its initializer calls bridge.events().
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(WsPeer::folder() + "/node_modules/ws")) << "run scripts/test first";
    ASSERT_TRUE(peer.started());
    ASSERT_TRUE(bridge.started());
  }
  WsPeer peer;
  Bridge bridge;
  EventStream events = bridge.events();
};

TEST_F(WsBridge, ASessionFromOpenToClose) {
  auto r = bridge.invoke("ws_connect", connect_args("w1", peer.url("/echo")));
  ASSERT_TRUE(r.ok) << r.error();
  // Successful commands return null as their value.
  EXPECT_TRUE(r.value.is_null());
  for (const char* m : {"hello", "binary AAEC/w==", "empty-binary"}) {
    r = bridge.invoke("ws_send", {{"id", "w1"}, {"message", m}});
    ASSERT_TRUE(r.ok && r.value.is_null()) << r.error();
  }
  std::vector<json> got;
  // Open plus the three echoes are read before ws_close, so none of them can be lost behind the
  // close.
  for (int i = 0; i < 4; ++i)
    if (auto e = events.next(10000)) got.push_back(e->payload);
  r = bridge.invoke("ws_close", {{"id", "w1"}});
  EXPECT_TRUE(r.ok && r.value.is_null()) << r.error();
  for (auto& e : session_events(events, "w1")) got.push_back(e);
  EXPECT_EQ(got, (std::vector<json>{{{"id", "w1"}, {"kind", "open"}},
                                    {{"id", "w1"}, {"kind", "message"}, {"data", "hello"}, {"binary", false}},
                                    {{"id", "w1"}, {"kind", "message"}, {"data", "AAEC/w=="}, {"binary", true}},
                                    {{"id", "w1"}, {"kind", "message"}, {"data", ""}, {"binary", true}},
                                    {{"id", "w1"}, {"kind", "close"}}}));
  EXPECT_EQ(bridge.invoke("ws_send", {{"id", "w1"}, {"message", "late"}}).error(), "no such connection");
  // Closing an id that was never opened still succeeds.
  EXPECT_TRUE(bridge.invoke("ws_close", {{"id", "never-opened"}}).ok);
}

// A message is handed to the interface as its text, however deeply the JSON in it nests.
TEST_F(WsBridge, ADeeplyNestedMessageIsPassedOnAsItsText) {
  // 100000 levels of nested brackets come back as one string event, and the ping afterwards shows
  // the bridge still answers commands.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  ASSERT_TRUE(bridge.invoke("ws_connect", connect_args("wd", peer.url("/echo"))).ok);
  ASSERT_TRUE(bridge.invoke("ws_send", {{"id", "wd"}, {"message", deep}}).ok);
  std::vector<json> got;
  for (int i = 0; i < 2; ++i)
    if (auto e = events.next(10000)) got.push_back(e->payload);
  ASSERT_TRUE(bridge.invoke("ws_close", {{"id", "wd"}}).ok);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], (json{{"id", "wd"}, {"kind", "message"}, {"data", deep}, {"binary", false}}));
  EXPECT_TRUE(bridge.invoke("ping").ok);
}

TEST_F(WsBridge, FailuresAndABrokenConnection) {

  auto args = connect_args("w2", peer.url("/echo"));
  args["tls"] = nullptr;
  // A null "tls" is rejected while the arguments are parsed, with a message naming the argument
  // and the command.
  EXPECT_EQ(bridge.invoke("ws_connect", args).error().rfind("invalid args `tls` for command `ws_connect`: ", 0), 0u);
  auto r = bridge.invoke("ws_connect", connect_args("w2", "not a url"));
  EXPECT_EQ(r.error().rfind("invalid request: ", 0), 0u) << r.error();
  r = bridge.invoke("ws_connect", connect_args("w2", peer.url("/reject")));
  EXPECT_EQ(r.error(), "websocket error: HTTP error: 403 Forbidden");

  r = bridge.invoke("ws_connect", connect_args("w2", peer.url("/echo")));
  ASSERT_TRUE(r.ok) << r.error();
  ASSERT_TRUE(bridge.invoke("ws_send", {{"id", "w2"}, {"message", "drop"}}).ok);
  auto got = session_events(events, "w2");
  ASSERT_EQ(got.size(), 3u);
  // The three failed connects under "w2" left no events, so the first event for "w2" is the open
  // of the successful connect.
  EXPECT_EQ(got[0], (json{{"id", "w2"}, {"kind", "open"}}));  // the failed connects sent nothing
  EXPECT_EQ(got[1]["kind"], "error");
  EXPECT_TRUE(got[1]["data"].is_string());
  EXPECT_EQ(got[2], (json{{"id", "w2"}, {"kind", "close"}}));
}

TEST(WsBridgeHandshake, ACloseEndsAConnectWhoseServerNeverAnswers) {
  // The server accepts connections and never answers, so the handshake stays pending until
  // ws_close ends it with "Operation canceled". The id is not registered afterwards.
  SilentServer server;
  Bridge bridge;
  ASSERT_TRUE(bridge.started());
  std::string url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/";
  expect_close_ends_connect(bridge, server, "ws_connect", connect_args("w", url), "ws_close", {{"id", "w"}},
                            "websocket error: Operation canceled");
  EXPECT_EQ(bridge.invoke("ws_send", {{"id", "w"}, {"message", "late"}}).error(), "no such connection");
}

}  // namespace
}  // namespace orvanel::test
