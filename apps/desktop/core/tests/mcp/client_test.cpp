/*
 * Tests the MCP client connection over two pipes. The first test runs the real server side on its
 * own thread and checks the handshake, concurrent requests and error replies. The second test
 * plays the server by hand, writing raw lines and reading what the client sends. The third test
 * checks that the client refuses a handshake answer carrying a protocol version it does not know,
 * and that destroying a connection with a request still pending returns.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <future>
#include <thread>
#include <unistd.h>

#include "mcp/mcp.hpp"
#include "support/support.hpp"

namespace orvanel::mcp {
namespace {

using orvanel::test::Pipe;

// Answers "echo" with its params, answers "fail" with an invalid-params error, and returns nullopt
// for every other method, which the client later sees as a method-not-found error carrying the
// method name.
class Handler : public ServerHandler {
 public:
  InitializeResult initialize(const InitializeParams& p) override {
    asked = p.protocol_version;
    // The version field is left empty, yet the test expects the client to get back the version it
    // asked for.
    return InitializeResult{"", Json{{"tools", Json::object()}}, {"srv", "2"}, std::nullopt};
  }
  std::optional<Outcome> handle_request(const Request& r) override {
    if (r.method == "echo") return Outcome(r.params.value_or(Json(nullptr)));
    if (r.method == "fail") return Outcome(std::unexpected(RpcError{kInvalidParams, "no", std::nullopt}));
    return std::nullopt;
  }
  std::string asked;
};

TEST(ClientConnection, TalksToTheServerSide) {
  ::signal(SIGPIPE, SIG_IGN);
  Pipe c2s, s2c;
  Handler handler;
  auto server = std::async(std::launch::async, [&] {
    // Closing the server-to-client write end once serving returns lets the client's reader see end
    // of input.
    auto r = serve_connection(c2s.r, s2c.w, handler, ServeConfig{4});
    s2c.close_write();
    return r;
  });
  {
    auto client = ClientConnection::start(s2c.r, c2s.w);
    ASSERT_TRUE(client);
    // `start` returns an expected holding a pointer, so two dereferences reach the connection.
    auto& c = **client;
    auto init = c.initialize(Implementation{"Orvanel", "0.3.0"});
    ASSERT_TRUE(init) << init.error();
    EXPECT_EQ(handler.asked, "2025-11-25");
    EXPECT_EQ(init->protocol_version, "2025-11-25");
    EXPECT_EQ(init->server_info.name, "srv");
    EXPECT_EQ(init->capabilities.dump(), R"({"tools":{}})");

    // Many requests at once, from several threads, each answered under its own id.
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    // Four threads each send 25 requests, 100 in all, and every payload is unique, for example
    // thread 2's fifth request carries 205. A count of 100 proves no reply was routed to the wrong
    // future.
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        std::vector<std::pair<int, std::future<RequestOutcome>>> futures;
        for (int i = 0; i < 25; ++i) futures.emplace_back(t * 100 + i, c.send_request("echo", Json{{"n", t * 100 + i}}));
        for (auto& [n, f] : futures) {
          auto r = f.get();
          if (r && (*r)["n"] == n) ++good;
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 100);

    // The error keeps the server's RpcError and formats a description as "MCP error <code>:
    // <message>".
    auto failed = c.send_request("fail").get();
    ASSERT_FALSE(failed);
    ASSERT_TRUE(failed.error().error);
    EXPECT_EQ(failed.error().error->code, kInvalidParams);
    EXPECT_EQ(failed.error().description, "MCP error -32602: no");
    auto unknown = c.send_request("resources/read", Json::object()).get();
    EXPECT_EQ(unknown.error().description, "MCP error -32601: resources/read");
    EXPECT_FALSE(c.closed());
  }
  // Leaving the scope destroyed the client; closing its write end gives the server end of input,
  // so `serve_connection` returns a success value.
  c2s.close_write();  // the client is gone: the server ends
  EXPECT_TRUE(server.get());
}

TEST(ClientConnection, AnswersThePeerAndEndsCleanly) {
  ::signal(SIGPIPE, SIG_IGN);
  Pipe c2s, s2c;
  std::promise<std::string> note;
  auto client = ClientConnection::start(s2c.r, c2s.w, [&](const Notification& n) {
    // `set_value` may run only once on a promise, so the test sends exactly one notification.
    note.set_value(n.method + " " + n.params.value_or(Json()).dump());
  });
  ASSERT_TRUE(client);
  auto& c = **client;
  LineReader from_client(c2s.r);
  auto write = [&](const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(::write(s2c.w, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  };

  write(R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1}})");
  EXPECT_EQ(note.get_future().get(), R"(notifications/progress {"progress":1})");
  write(R"({"jsonrpc":"2.0","id":"s1","method":"ping"})");
  // A ping from the peer is answered with an empty result under the peer's own string id, and the
  // keys come out in sorted order.
  EXPECT_EQ(**from_client.next_line(), R"({"id":"s1","jsonrpc":"2.0","result":{}})");
  write(R"({"jsonrpc":"2.0","id":7,"method":"roots/list"})");
  // A request the client does not handle gets -32601, with the method as the message, under the
  // numeric id 7.
  EXPECT_EQ(**from_client.next_line(), R"({"error":{"code":-32601,"message":"roots/list"},"id":7,"jsonrpc":"2.0"})");

  auto pending = c.send_request("tools/call", Json{{"name", "slow"}});
  // The first request on this connection gets id 0.
  EXPECT_EQ(**from_client.next_line(),
            R"({"id":0,"jsonrpc":"2.0","method":"tools/call","params":{"name":"slow"}})");
  write(R"({"jsonrpc":"2.0","id":99,"result":{}})");  // nobody asked: ignored
  s2c.close_write();                                   // the server goes away before answering
  // The pending request fails with no RpcError and the description "connection closed"; requests
  // sent afterwards fail the same way at once.
  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().error);
  EXPECT_EQ(r.error().description, "connection closed");
  auto late = c.send_request("ping").get();
  EXPECT_EQ(late.error().description, "connection closed");
  EXPECT_TRUE(c.closed());
}

TEST(ClientConnection, RefusesAnUnknownServerVersionAndStopsOnASilentPeer) {
  ::signal(SIGPIPE, SIG_IGN);
  Pipe c2s, s2c;
  auto client = ClientConnection::start(s2c.r, c2s.w);
  ASSERT_TRUE(client);
  // `initialize` blocks until it gets its answer, so it runs on another thread while the test
  // plays the server.
  auto init = std::async(std::launch::async, [&] { return (*client)->initialize(Implementation{"c", "1"}); });
  LineReader from_client(c2s.r);
  auto sent = Json::parse(**from_client.next_line());
  EXPECT_EQ(sent["params"]["protocolVersion"], "2025-11-25");
  // The reply reuses id 0 but offers a version the client does not support, so `initialize` fails
  // with that version in the message.
  std::string answer = R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2099-01-01","capabilities":{},)"
                       R"("serverInfo":{"name":"s","version":"1"}}})"
                       "\n";
  ASSERT_EQ(::write(s2c.w, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  auto r = init.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the server's protocol version is not supported: 2099-01-01");
  // The peer stays silent with its output open; destroying the connection still returns.
  auto pending = (*client)->send_request("ping");
  // The peer's output stays open, so only tearing the connection down can settle the pending ping,
  // and it settles as an error.
  client->reset();
  EXPECT_FALSE(pending.get());
}

}  // namespace
}  // namespace orvanel::mcp
