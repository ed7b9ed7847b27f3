/*
 * Tests line framing and the server side of an MCP session over pipes. LineReader and LineWriter
 * are checked on split reads, CRLF and end of input, and on keeping lines whole under concurrent
 * writers. The Session fixture runs serve_connection on its own thread with EchoHandler, while the
 * test plays the client by writing request lines and reading the answers. Together they check the
 * handshake, routing to the handler, the built-in answers, errors, and how a session ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <set>
#include <thread>
#include <unistd.h>

#include "mcp/mcp.hpp"
#include "support/support.hpp"

namespace orvanel::mcp {
namespace {

using orvanel::test::Pipe;

// next_line yields an outer result for read failures and an inner optional that is empty only at
// end of input. A line split across writes is joined, a CR before the line feed is dropped, and an
// empty line comes back as an empty string.
TEST(Framing, SplitsLinesAcrossReads) {
  Pipe p;
  LineReader reader(p.r);
  p.write("{\"a\":1}\n{\"b\"");
  auto l = reader.next_line();
  ASSERT_TRUE(l && *l);
  EXPECT_EQ(**l, "{\"a\":1}");
  p.write(":2}\r\n\n{\"c\":3}");
  l = reader.next_line();
  EXPECT_EQ(**l, "{\"b\":2}");
  l = reader.next_line();
  EXPECT_EQ(**l, "");
  p.close_write();
  l = reader.next_line();  // the last line needs no line feed
  EXPECT_EQ(**l, "{\"c\":3}");
  l = reader.next_line();
  ASSERT_TRUE(l);
  EXPECT_FALSE(*l);
}

TEST(Framing, WriterKeepsLinesWholeAcrossThreads) {
  ::signal(SIGPIPE, SIG_IGN);  // as the executable does
  Pipe p;
  LineWriter writer(p.w);
  // The lines are 3000 bytes each, so a writer that did not hold its lock for the whole line could
  // interleave the two threads' bytes.
  const std::string a(3000, 'a'), b(3000, 'b');
  std::thread t1([&] { for (int i = 0; i < 50; ++i) ASSERT_TRUE(writer.write_line(a)); });
  std::thread t2([&] { for (int i = 0; i < 50; ++i) ASSERT_TRUE(writer.write_line(b)); });
  LineReader reader(p.r);
  // The reader drains the pipe while the writers run, so they never stall on a full pipe. Each of
  // the 100 lines must equal exactly one of the two strings.
  for (int i = 0; i < 100; ++i) {
    auto l = reader.next_line();
    ASSERT_TRUE(l && *l);
    EXPECT_TRUE(**l == a || **l == b);
  }
  t1.join();
  t2.join();
  p.close_read();
  EXPECT_FALSE(writer.write_line("x"));  // the reader has gone
  EXPECT_FALSE(writer.write_line("y"));
}

// Echoes its params (or null) for echo, returns an invalid-params error for fail, and throws for
// throw. Any other method returns nullopt, leaving the answer to the server.
class EchoHandler : public ServerHandler {
 public:
  std::atomic<int> notes{0};
  InitializeResult initialize(const InitializeParams& p) override {
    client = p.client_info.name;
    // The version returned here is replaced by the server's negotiated one, as the handshake test
    // shows.
    return InitializeResult{"ignored", Json{{"tools", Json::object()}}, {"echo", "1.0"}, "be nice"};
  }
  std::optional<Outcome> handle_request(const Request& r) override {
    if (r.method == "echo") return Outcome(r.params.value_or(Json(nullptr)));
    if (r.method == "fail") return Outcome(std::unexpected(RpcError{kInvalidParams, "no", std::nullopt}));
    if (r.method == "throw") throw std::runtime_error("boom");
    return std::nullopt;
  }
  void handle_notification(const Notification&) override { ++notes; }
  std::string client;
};

// Runs a session over pipes: the test writes the client's side and reads answers.
struct Session {
  Pipe to_server, from_server;
  EchoHandler handler;
  // Declared after the pipes and handler, so it is destroyed before them. The std::async future
  // blocks in its destructor until serving ends, while those members still exist.
  std::future<std::expected<void, ServeError>> done;
  std::unique_ptr<LineReader> reader;
  Session() {
    done = std::async(std::launch::async, [this] {
      auto r = serve_connection(to_server.r, from_server.w, handler, ServeConfig{3});
      // Closing the answer pipe once serving returns lets receive see end of input and report
      // <closed>.
      from_server.close_write();
      return r;
    });
    reader = std::make_unique<LineReader>(from_server.r);
  }
  void send(const std::string& line) { to_server.write(line + "\n"); }
  Json receive() {
    auto l = reader->next_line();
    if (!l || !*l) return Json("<closed>");
    return Json::parse(**l);
  }
  std::expected<void, ServeError> end() {
    to_server.close_write();
    return done.get();
  }
  void initialize(const char* version = "2025-06-18") {
    send(std::string(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")") + version +
         R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
  }
};

TEST(ServerSession, HandshakeThenRequests) {
  Session s;
  // A ping is answered even before initialize.
  s.send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");  // a ping may come first
  EXPECT_EQ(s.receive().dump(), R"({"id":"p","jsonrpc":"2.0","result":{}})");
  // An unknown version asked by the client gets the default answer, not the handler's string.
  s.initialize("2024-01-01");
  EXPECT_EQ(s.receive().dump(),
            R"({"id":0,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"instructions":"be nice",)"
            R"("protocolVersion":"2025-11-25","serverInfo":{"name":"echo","version":"1.0"}}})");
  EXPECT_EQ(s.handler.client, "t");
  s.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  s.send(R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"x":[1]}})");
  EXPECT_EQ(s.receive().dump(), R"({"id":1,"jsonrpc":"2.0","result":{"x":[1]}})");

  struct Case {
    std::string line;
    std::string answer;
  };
  // Unknown methods get method-not-found, with the method name as the message, while prompts/list
  // and resources/list are answered with empty lists. An exception in the handler becomes an
  // internal error, and a second initialize or a wrong jsonrpc version is an invalid request.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":2,"method":"fail"})", R"({"error":{"code":-32602,"message":"no"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"resources/read","params":{}})",
       R"({"error":{"code":-32601,"message":"resources/read"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"prompts/list"})", R"({"id":4,"jsonrpc":"2.0","result":{"prompts":[]}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"resources/list"})", R"({"id":5,"jsonrpc":"2.0","result":{"resources":[]}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"throw"})",
       R"({"error":{"code":-32603,"message":"internal error: boom"},"id":6,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":"q","method":"ping"})", R"({"id":"q","jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"initialize","params":{}})",
       R"({"error":{"code":-32600,"message":"the session is already initialized"},"id":8,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"1.0","id":9,"method":"ping"})",
       R"({"error":{"code":-32600,"message":"jsonrpc must be \"2.0\""},"id":9,"jsonrpc":"2.0"})"},
  };
  for (const auto& c : cases) {
    s.send(c.line);
    EXPECT_EQ(s.receive().dump(), c.answer) << c.line;
  }
  // An unparsable line gets a parse error with a null id, and the session goes on.
  s.send("{oops");
  auto parse = s.receive();
  EXPECT_EQ(parse["error"]["code"], -32700);
  EXPECT_TRUE(parse["id"].is_null());
  s.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
  // Neither this response nor the cancellation draws an answer, so the next line read must be the
  // reply to id 11.
  s.send(R"({"jsonrpc":"2.0","id":10,"result":{}})");  // a stray response is ignored
  s.send(R"({"jsonrpc":"2.0","id":11,"method":"echo","params":[true]})");
  EXPECT_EQ(s.receive().dump(), R"({"id":11,"jsonrpc":"2.0","result":[true]})");
  EXPECT_TRUE(s.end());
  // Only one of the two notifications sent after the handshake reached the handler.
  EXPECT_EQ(s.handler.notes.load(), 1);
}

TEST(ServerSession, AnswersEveryQueuedRequestBeforeEnding) {
  Session s;
  s.initialize();
  s.receive();
  std::string burst;
  for (int i = 0; i < 40; ++i)
    burst += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"echo","params":{"i":)" +
             std::to_string(i) + "}}\n";
  // All 40 requests are queued and the input is closed before any answer is read. Answers may
  // arrive in any order, hence the set, but all must come before the output closes.
  s.to_server.write(burst);
  s.to_server.close_write();
  std::set<int> seen;
  for (int i = 0; i < 40; ++i) {
    auto m = s.receive();
    ASSERT_TRUE(m.is_object()) << m.dump();
    EXPECT_EQ(m["id"], m["result"]["i"]);
    seen.insert(m["id"].get<int>());
  }
  EXPECT_EQ(seen.size(), 40u);
  EXPECT_EQ(s.receive(), Json("<closed>"));
  EXPECT_TRUE(s.done.get());
}

TEST(ServerSession, HandshakeFailures) {
  {
    // Closing the input with nothing sent ends the session with a handshake error.
    Session s;
    auto r = s.end();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ServeError::Kind::Handshake);
    EXPECT_EQ(r.error().message, "connection closed before initialize");
  }
  {
    Session s;
    // A request other than initialize is answered with an invalid-request error, and the session
    // then ends with an error naming the method.
    s.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    EXPECT_EQ(s.receive().dump(),
              R"({"error":{"code":-32600,"message":"expected an initialize request"},"id":1,"jsonrpc":"2.0"})");
    auto r = s.end();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "expected an initialize request, got tools/list");
  }
  {
    Session s;
    s.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{}}})");
    EXPECT_EQ(s.receive()["error"]["code"], -32602);
    auto r = s.end();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid initialize request: missing field `protocolVersion`");
  }
  {
    Session s;
    s.send("garbage");
    EXPECT_EQ(s.receive()["error"]["code"], -32700);
    auto r = s.end();
    ASSERT_FALSE(r);
    // rfind from position 0 checks that the message starts with this prefix, whatever parse
    // details follow it.
    EXPECT_EQ(r.error().message.rfind("unexpected message before initialize: parse error", 0), 0u);
  }
}

}  // namespace
}  // namespace orvanel::mcp
