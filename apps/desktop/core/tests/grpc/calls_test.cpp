// Calls of the four kinds against the grpc-js peer: the events in order,
// metadata, status codes, the request stream, cancellation and replacement.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "grpc/calls.hpp"
#include "grpc/schema.hpp"
#include "peer.hpp"
#include "vars/sources.hpp"

namespace orvanel::grpc {
namespace {

using namespace std::chrono_literals;
using workspace::KeyValue;

// Compiles the demo proto directly, not through the bridge. Returns its schema id, or an empty
// string after a non-fatal failure.
std::string load_demo() {
  std::string dir = test::test_protos();
  auto schema = compile_protos({dir + "/echo.proto"}, {dir});
  EXPECT_TRUE(schema);
  return schema ? schema->schema_id : std::string();
}

// Fixture with one grpc-js peer for the whole suite and a freshly compiled schema for each test in
// SetUp, so a test that drops its schema leaves the next test a working one.
class GrpcCalls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new test::GrpcPeer(); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override {
    // A port of 0 means the peer never printed its PORT line. A fatal failure in SetUp also skips
    // the test body.
    ASSERT_GT(peer_->port(), 0);
    schema_id = load_demo();
  }

  // Fields in the order GrpcCallRequest takes them: id, schema id, target, TLS, service, method,
  // metadata, messages. TLS and metadata are left empty.
  GrpcCallRequest call(std::string id, std::string method, std::vector<std::string> messages = {},
                       std::string service = "demo.Echo") {
    return {std::move(id), schema_id, peer_->target(), {}, std::move(service), std::move(method), {}, std::move(messages)};
  }

  static test::GrpcPeer* peer_;
  std::string schema_id;
};
test::GrpcPeer* GrpcCalls::peer_ = nullptr;

// An event without data parses as JSON null.
nlohmann::json data_of(const GrpcEvent& e) { return nlohmann::json::parse(e.data.value_or("null")); }

std::vector<std::string> kinds(const std::vector<GrpcEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.kind);
  return out;
}

// A TCP peer on 127.0.0.1 that hands each connection, one after another, to
// `serve` and closes it after.
class RawPeer {
 public:
  // The address's port is left at zero so the kernel picks a free one, which getsockname reads
  // back. If bind, listen or getsockname fails, port_ stays 0 and no thread starts.
  explicit RawPeer(std::function<void(int)> serve) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, serve = std::move(serve)] {
      // Serves one connection at a time and closes each after `serve` returns. The loop ends when
      // accept fails, which the destructor's shutdown causes.
      for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0; ::close(c)) serve(c);
    });
  }
  ~RawPeer() {
    ::shutdown(fd_, SHUT_RDWR);  // ends the accept
    // The join comes before close, so the accept thread is finished with fd_ by the time it is
    // closed.
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::string target() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
  std::thread thread_;
};

// Copies each side's bytes to the other until one of them ends.
void relay(int a, int b) {
  // One buffer serves both directions, since each read is written out in full before the next
  // read.
  char buf[16384];
  for (;;) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    // Returns on a poll error or after 10 s with no traffic on either side.
    if (::poll(p, 2, 10000) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      if (!p[i].revents) continue;
      ssize_t n = ::read(p[i].fd, buf, sizeof buf);
      // End of file, a read error or a short write on either side ends the relay. The caller
      // closes both sockets.
      if (n <= 0 || ::write(p[1 - i].fd, buf, static_cast<size_t>(n)) != n) return;
    }
  }
}

// Returns a socket connected to the loopback port, or -1, after closing the socket, when the
// connect fails.
int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Say is unary, so only the first of the three messages is sent, and the reply text is "one".
TEST_F(GrpcCalls, UnaryCallSendsMetadataAndTheFirstMessageOnly) {
  test::Events events;
  auto req = call("u1", "Say", {R"({"text": "one", "echoKeys": ["x-token", "x-dup", "x-bin-bin", "x-space", "x-off"]})",
                                R"({"text": "two"})", "  "});
  // Only the keys in echoKeys come back. They show X-Token lowercased, the last x-dup row winning,
  // and x-bin-bin and the disabled x-off left out. The remaining rows only have to leave the call
  // working.
  req.metadata = {{"X-Token", "abc", true},   {"x-dup", "first", true},  {"x-dup", "second", true},
                  {"x-bin-bin", "zz", true},  {"x space", "v", true},    {"x-off", "v", false},
                  {"", "v", true},            {"x-line", "a\nb", true}};
  ASSERT_TRUE(grpc_invoke(req, events.sink()));
  auto all = events.all();
  ASSERT_EQ(kinds(all), (std::vector<std::string>{"message", "end"}));
  EXPECT_EQ(all[0].id, "u1");
  auto reply = data_of(all[0]);
  EXPECT_EQ(reply["text"], "one");
  EXPECT_EQ(reply["metadata"], (nlohmann::json{{"x-token", "abc"}, {"x-dup", "second"}}));
  EXPECT_EQ(reply["seq"], "1");  // 64-bit as text
  EXPECT_NE(all[0].data->find("\n  \"text\": \"one\""), std::string::npos);  // pretty, two spaces
  EXPECT_EQ(all[1].status_code, 0);
  // The end event carries no data, and to_json then leaves the key out rather than writing null.
  EXPECT_FALSE(all[1].data);
  EXPECT_EQ(codec::to_json(all[1]), R"({"id":"u1","kind":"end","statusCode":0})");
}

TEST_F(GrpcCalls, MetadataRowsAreFilteredAndTheLastOfAKeyWins) {
  // Keys are lowercased and a later duplicate's value wins. Keys ending in -bin, keys containing a
  // space, disabled rows and values with a control character are dropped. A value containing a
  // plain space is kept.
  auto md = grpc_metadata({{"A-Key", "1", true}, {"a-key", "2", true}, {"k-bin", "x", true}, {"bad key", "x", true},
                           {"off", "x", false}, {"ctl", "a\x7f", true}, {"tab", "a b", true}});
  EXPECT_EQ(md, (std::vector<std::pair<std::string, std::string>>{{"a-key", "2"}, {"tab", "a b"}}));
}

TEST_F(GrpcCalls, EmptyMessagesSendAMessageWithNoFieldSet) {
  test::Events events;
  // With no messages given, one request with no field set is still sent, so the reply text is the
  // empty default.
  ASSERT_TRUE(grpc_invoke(call("u2", "Say"), events.sink()));
  auto all = events.all();
  ASSERT_EQ(kinds(all), (std::vector<std::string>{"message", "end"}));
  EXPECT_EQ(data_of(all[0])["text"], "");
}

TEST_F(GrpcCalls, InvokeChecksEverythingBeforeStarting) {
  struct Case {
    GrpcCallRequest request;
    std::string error;
  };
  // Each case fails a different check: the JSON of the third message (all messages are parsed,
  // though a unary call sends only the first), the service, the method, and the schema id.
  std::vector<Case> cases = {
      {call("e1", "Say", {"{}", "{}", "{\"nope\": 1}"}), "invalid request JSON: nope: Cannot find field."},
      {call("e2", "Say", {}, "demo.Missing"), "service not found: demo.Missing"},
      {call("e3", "Nope"), "method not found: Nope"},
  };
  cases.push_back({call("e4", "Say"), "unknown schema id (reflect or load a .proto first)"});
  // An id never issued by compile or reflect.
  cases.back().request.schema_id = "never-issued";
  for (auto& c : cases) {
    test::Events events;
    auto r = grpc_invoke(c.request, events.sink());
    ASSERT_FALSE(r);
    EXPECT_EQ(grpc_error_message(r.error()), c.error);
    EXPECT_TRUE(events.all(2s).empty());  // released at once, nothing sent
    // A failed invoke registers no call, so a send under its id finds none.
    EXPECT_EQ(grpc_error_message(send_grpc_call_message(c.request.id, "{}").error()), "no such call");
  }
}

TEST_F(GrpcCalls, StatusCodesReachTheErrorEvent) {
  struct Case {
    std::string method, message, service;
    std::vector<std::string> kinds;
    std::string data;
    int64_t code;
  };
  // The request fields make the peer fail. `kinds` lists the expected events, and the last event
  // carries the status message as data plus the code. failCode 9 without failMessage gives empty
  // data. With failAfter, the two streamed messages come before the error.
  const std::vector<Case> cases = {
      {"Say", R"({"failCode": 5, "failMessage": "no such thing"})", "demo.Echo", {"error"}, "no such thing", 5},
      {"Say", R"({"failCode": 9})", "demo.Echo", {"error"}, "", 9},
      {"Count", R"({"count": 2, "failCode": 10, "failMessage": "stopped", "failAfter": true})", "demo.Echo",
       {"message", "message", "error"}, "stopped", 10},
      {"Count", R"({"failCode": 3, "failMessage": "bad"})", "demo.Echo", {"error"}, "bad", 3},
      // A unary reply followed by error trailers gives only the error.
      {"Half", R"({"text": "x", "failCode": 7, "failMessage": "late"})", "demo.Extra", {"error"}, "late", 7},
  };
  int n = 0;
  for (const auto& c : cases) {
    test::Events events;
    // The pre-increment gives the ids s1 to s5, one per case.
    ASSERT_TRUE(grpc_invoke(call("s" + std::to_string(++n), c.method, {c.message}, c.service), events.sink()));
    auto all = events.all();
    ASSERT_EQ(kinds(all), c.kinds) << c.message;
    EXPECT_EQ(all.back().data, c.data) << c.message;
    EXPECT_EQ(all.back().status_code, c.code) << c.message;
  }
}

TEST_F(GrpcCalls, ServerStreamDeliversMessagesInOrder) {
  test::Events events;
  // count 3 yields "n 1", "n 2" and "n 3" in order, followed by the end.
  ASSERT_TRUE(grpc_invoke(call("ss", "Count", {R"({"text": "n", "count": 3})"}), events.sink()));
  auto all = events.all();
  ASSERT_EQ(kinds(all), (std::vector<std::string>{"message", "message", "message", "end"}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(data_of(all[i])["text"], "n " + std::to_string(i + 1));

  test::Events none;
  // count 0 gives only the end event.
  ASSERT_TRUE(grpc_invoke(call("ss0", "Count", {R"({"count": 0})"}), none.sink()));
  EXPECT_EQ(kinds(none.all()), (std::vector<std::string>{"end"}));
}

TEST_F(GrpcCalls, ClientStreamKeepsItsRequestStreamOpenUntilEnded) {
  test::Events events;
  // Both invoke messages go onto the request stream, unlike the unary case.
  ASSERT_TRUE(grpc_invoke(call("cs", "Collect", {R"({"text": "a"})", R"({"text": "b"})"}), events.sink()));
  ASSERT_TRUE(send_grpc_call_message("cs", R"({"text": "c"})"));
  ASSERT_TRUE(send_grpc_call_message("cs", "   "));  // an empty message
  std::this_thread::sleep_for(200ms);
  // The 200 ms pause and then an empty result show that nothing arrives while the request stream
  // is open.
  EXPECT_TRUE(events.first(1, 10ms).empty());  // the server answers at the end of the stream
  end_grpc_call("cs");
  end_grpc_call("cs");  // twice: nothing more
  // Between end and the call's finish, the call is still registered but takes no messages. Once
  // events.all() has returned, the call is gone and send reports no such call.
  EXPECT_EQ(grpc_error_message(send_grpc_call_message("cs", "{}").error()), "this call is not client-streaming");
  auto all = events.all();
  ASSERT_EQ(kinds(all), (std::vector<std::string>{"message", "end"}));
  // The blank message adds an empty text, which is the trailing "+" in "a+b+c+".
  EXPECT_EQ(data_of(all[0])["text"], "a+b+c+");
  EXPECT_EQ(grpc_error_message(send_grpc_call_message("cs", "{}").error()), "no such call");
}

TEST_F(GrpcCalls, ClientStreamInvokedWithoutMessagesSendsOnlyWhatFollows) {
  test::Events events;
  ASSERT_TRUE(grpc_invoke(call("ce", "Collect", {}), events.sink()));
  ASSERT_TRUE(send_grpc_call_message("ce", R"({"text": "a"})"));
  ASSERT_TRUE(send_grpc_call_message("ce", R"({"text": "b"})"));
  end_grpc_call("ce");
  auto all = events.all();
  ASSERT_EQ(kinds(all), (std::vector<std::string>{"message", "end"}));
  EXPECT_EQ(data_of(all[0])["text"], "a+b");
  // seq counts the messages received: two sends give "2", so invoking with no messages sent
  // nothing extra.
  EXPECT_EQ(data_of(all[0])["seq"], "2");
}

TEST_F(GrpcCalls, BidirectionalCallAnswersEachMessage) {
  test::Events events;
  ASSERT_TRUE(grpc_invoke(call("bd", "Chat", {R"({"text": "hi"})"}), events.sink()));
  // first(n) waits for n events, so each message is answered before the next step.
  ASSERT_EQ(events.first(1).size(), 1u);
  ASSERT_TRUE(send_grpc_call_message("bd", R"({"text": "again"})"));
  ASSERT_EQ(events.first(2).size(), 2u);
  // Trailing text after the JSON object is refused, and the call carries on.
  auto bad = send_grpc_call_message("bd", R"({"text": 5} x)");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(grpc_error_message(bad.error()).starts_with("invalid request JSON: "));
  end_grpc_call("bd");
  auto all = events.all();
  ASSERT_EQ(kinds(all), (std::vector<std::string>{"message", "message", "end"}));
  EXPECT_EQ(data_of(all[1])["text"], "again");
  // seq "2" shows the refused message was never sent.
  EXPECT_EQ(data_of(all[1])["seq"], "2");
}

TEST_F(GrpcCalls, SendOnAUnaryCallOrAnUnknownId) {
  // An unknown id is reported before the message is parsed, so even "not json" gives no such call.
  EXPECT_EQ(grpc_error_message(send_grpc_call_message("nobody", "not json").error()), "no such call");
  test::Events events;
  ASSERT_TRUE(grpc_invoke(call("un", "Count", {R"({"count": 1, "hold": true})"}), events.sink()));
  // Count is server-streaming, so even a live call of it refuses sends.
  EXPECT_EQ(grpc_error_message(send_grpc_call_message("un", "{}").error()), "this call is not client-streaming");
  end_grpc_call("un");  // no request stream: nothing happens
  ASSERT_EQ(events.first(1).size(), 1u);
  // The cancel ends the held stream with a single end event.
  cancel_grpc_call("un");
  EXPECT_EQ(kinds(events.all()), (std::vector<std::string>{"message", "end"}));
}

TEST_F(GrpcCalls, CancelEndsALiveCallWithOneEnd) {
  test::Events events;
  ASSERT_TRUE(grpc_invoke(call("cx", "Chat", {R"({"text": "hi"})"}), events.sink()));
  ASSERT_EQ(events.first(1).size(), 1u);
  cancel_grpc_call("cx");
  cancel_grpc_call("cx");  // the second does nothing
  auto all = events.all();
  ASSERT_EQ(kinds(all), (std::vector<std::string>{"message", "end"}));
  // A cancelled call ends with status code 0.
  EXPECT_EQ(all[1].status_code, 0);
  EXPECT_EQ(grpc_error_message(send_grpc_call_message("cx", "{}").error()), "no such call");
  // Cancelling an id that never started does nothing and reports nothing.
  cancel_grpc_call("never-started");
}

TEST_F(GrpcCalls, UnreachableTargetGivesOneErrorWithoutStatus) {
  test::Events events;
  auto req = call("ur", "Say");
  // A loopback target where nothing answers gives exactly one error event, with no status code.
  req.target = "127.0.0.1:1";
  ASSERT_TRUE(grpc_invoke(req, events.sink()));
  auto all = events.all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].kind, "error");
  EXPECT_EQ(all[0].data, "connection failed: transport error");
  EXPECT_FALSE(all[0].status_code);

  test::Events bad;
  // The space makes the target unparseable. This shows up as an error event, while the invoke
  // itself still succeeds.
  req.target = "127.0.0.1 :5";
  ASSERT_TRUE(grpc_invoke(req, bad.sink()));
  auto one = bad.all();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one[0].data->starts_with("invalid target URI: ")) << *one[0].data;
}

// Every plain form of a target reaches the peer with the same reply: an address
// (with or without the scheme), a name, and a server that says nothing before
// the client's connection preface (here a relay that connects to the peer only
// once that preface has arrived).
TEST_F(GrpcCalls, PlainTargetsOfEveryFormGiveTheSameReply) {
  // This peer reads the full 24-byte client preface before connecting to the real peer, then
  // forwards the preface and relays the rest. A client that waited for the server to speak first
  // would stall here until the event wait timed out.
  RawPeer waits_for_the_client([port = peer_->port()](int client) {
    std::string got;
    char buf[64];
    while (got.size() < 24) {  // "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
      ssize_t n = ::read(client, buf, sizeof buf);
      if (n <= 0) return;
      got.append(buf, static_cast<size_t>(n));
    }
    int server = connect_to(port);
    if (server < 0) return;
    if (::write(server, got.data(), got.size()) == static_cast<ssize_t>(got.size())) relay(client, server);
    ::close(server);
  });
  const std::string port = std::to_string(peer_->port());
  std::optional<std::string> first;
  for (const std::string& target : {peer_->target(), "http://127.0.0.1:" + port, "localhost:" + port,
                                    waits_for_the_client.target()}) {
    test::Events events;
    auto req = call("p1", "Say", {R"({"text": "same"})"});
    req.target = target;
    ASSERT_TRUE(grpc_invoke(req, events.sink()));
    auto all = events.all();
    ASSERT_EQ(kinds(all), (std::vector<std::string>{"message", "end"})) << target << ": " << all[0].data.value_or("");
    // The first reply is the reference, and every later target's data must equal it exactly.
    if (!first) first = all[0].data;
    EXPECT_EQ(all[0].data, first) << target;
    EXPECT_EQ(data_of(all[0])["text"], "same") << target;
  }
}

// A plain peer that does not speak HTTP/2 fails the connect itself: one error
// without a status code, as a refused connection does.
TEST_F(GrpcCalls, APlainPeerThatIsNotHttp2IsAConnectionFailure) {
  // Three raw peers that each break the HTTP/2 start differently. Each must give the same single
  // connection error, with no status code.
  const std::vector<std::pair<std::string, std::function<void(int)>>> peers = {
      {"closes at once", [](int) {}},
      {"answers HTTP/1.1",
       [](int c) {
         std::string_view answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
         (void)!::write(c, answer.data(), answer.size());
       }},
      {"sends a frame other than SETTINGS first",
       [](int c) {
         const unsigned char ping[] = {0, 0, 8, 6, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
         (void)!::write(c, ping, sizeof ping);
       }},
  };
  // Each case gets a new RawPeer, whose destructor stops its accept thread at the end of the
  // iteration.
  for (const auto& [name, serve] : peers) {
    RawPeer raw(serve);
    test::Events events;
    auto req = call("np", "Say");
    req.target = raw.target();
    ASSERT_TRUE(grpc_invoke(req, events.sink()));
    auto all = events.all();
    ASSERT_EQ(all.size(), 1u) << name;
    EXPECT_EQ(all[0].kind, "error") << name;
    EXPECT_EQ(all[0].data, "connection failed: transport error") << name;
    EXPECT_FALSE(all[0].status_code) << name;
  }
}

TEST_F(GrpcCalls, ANewerCallUnderTheSameIdIsTheOneTheCommandsReach) {
  test::Events first, second;
  ASSERT_TRUE(grpc_invoke(call("same", "Chat", {R"({"text": "old"})"}), first.sink()));
  ASSERT_EQ(first.first(1).size(), 1u);
  // The second invoke under "same" takes over the id, while the first call keeps delivering to its
  // own sink.
  ASSERT_TRUE(grpc_invoke(call("same", "Chat", {R"({"text": "new"})"}), second.sink()));
  // The old call's request stream ended with its handle: it finishes by itself,
  // and its end leaves the newer call registered.
  auto old = first.all();
  // The old call finishes with one end after its message.
  EXPECT_EQ(kinds(old), (std::vector<std::string>{"message", "end"}));
  ASSERT_EQ(second.first(1).size(), 1u);
  ASSERT_TRUE(send_grpc_call_message("same", R"({"text": "more"})"));
  ASSERT_EQ(second.first(2).size(), 2u);
  // The cancel reaches only the newer call.
  cancel_grpc_call("same");
  auto now = second.all();
  ASSERT_EQ(kinds(now), (std::vector<std::string>{"message", "message", "end"}));
  EXPECT_EQ(data_of(now[1])["text"], "more");
}

TEST_F(GrpcCalls, DroppingTheSchemaLeavesALiveCallAlone) {
  test::Events events;
  ASSERT_TRUE(grpc_invoke(call("dr", "Chat", {R"({"text": "a"})"}), events.sink()));
  // Dropping the schema removes the id from lookup, but the call already running goes on with
  // sends and end.
  drop_schema(schema_id);
  ASSERT_TRUE(send_grpc_call_message("dr", R"({"text": "b"})"));
  end_grpc_call("dr");
  EXPECT_EQ(kinds(events.all()), (std::vector<std::string>{"message", "message", "end"}));
  test::Events later;
  // A new invoke with the dropped id fails before anything starts.
  auto r = grpc_invoke(call("dr2", "Say"), later.sink());
  ASSERT_FALSE(r);
  EXPECT_EQ(grpc_error_message(r.error()), "unknown schema id (reflect or load a .proto first)");
}

// No fixture here: this test starts its own peer with a server certificate and key and a client
// CA.
TEST(GrpcTlsCalls, MutualTlsWithACaFileAndAClientCertificate) {
  test::TempDir dir;
  test::TlsFiles files(dir);
  test::GrpcPeer peer({"--tls", files.server_cert, files.server_key, "--client-ca", files.ca});
  ASSERT_GT(peer.port(), 0);
  // The schema comes from the proto files and does not depend on which peer is running.
  std::string schema_id = load_demo();

  GrpcCallRequest req{"t1", schema_id, peer.target(), {}, "demo.Echo", "Say", {}, {R"({"text": "secure"})"}};
  req.tls.ca_cert_path = files.ca;
  req.tls.client_cert_path = files.client_cert;
  req.tls.client_key_path = files.client_key;
  test::Events ok;
  ASSERT_TRUE(grpc_invoke(req, ok.sink()));
  auto all = ok.all();
  ASSERT_EQ(kinds(all), (std::vector<std::string>{"message", "end"})) << all[0].data.value_or("");
  EXPECT_EQ(data_of(all[0])["text"], "secure");

  // Without the client certificate the server refuses the handshake.
  req.tls.client_cert_path.clear();
  req.tls.client_key_path.clear();
  test::Events refused;
  ASSERT_TRUE(grpc_invoke(req, refused.sink()));
  auto one = refused.all();
  ASSERT_EQ(one.size(), 1u);
  // Only the kind is checked, not the wording of the handshake failure.
  EXPECT_EQ(one[0].kind, "error");
}

// A call whose own TLS settings are empty takes those of the host rule for its
// target: here the rule holds the CA and the client certificate the server wants.
TEST(GrpcTlsCalls, EmptySettingsTakeTheHostRuleOfTheTarget) {
  test::TempDir dir;
  test::TlsFiles files(dir);
  test::GrpcPeer peer({"--tls", files.server_cert, files.server_key, "--client-ca", files.ca});
  ASSERT_GT(peer.port(), 0);
  std::string schema_id = load_demo();
  std::vector<std::string> asked;
  // The lookup records every target it is asked about and always answers with a rule holding the
  // CA and the client certificate and key.
  vars::install_host_tls_lookup([&](std::string_view target) -> std::optional<workspace::TlsConfig> {
    asked.emplace_back(target);
    workspace::TlsConfig rule;
    rule.ca_cert_path = files.ca;
    rule.client_cert_path = files.client_cert;
    rule.client_key_path = files.client_key;
    return rule;
  });
  // Restore uninstalls the lookup at scope exit, even when an ASSERT returns early, so later tests
  // see no host rule.
  struct Restore {
    ~Restore() { vars::install_host_tls_lookup(nullptr); }
  } restore;

  std::string target = "https://" + peer.target();
  GrpcCallRequest req{"r1", schema_id, target, {}, "demo.Echo", "Say", {}, {R"({"text": "by rule"})"}};
  test::Events ok;
  ASSERT_TRUE(grpc_invoke(req, ok.sink()));
  auto all = ok.all();
  ASSERT_EQ(kinds(all), (std::vector<std::string>{"message", "end"})) << all[0].data.value_or("");
  EXPECT_EQ(data_of(all[0])["text"], "by rule");
  // The lookup is asked once and receives the target exactly as given, scheme included.
  EXPECT_EQ(asked, std::vector<std::string>{target});

  // Settings of its own win: a CA alone, without the client certificate, is refused.
  req.id = "r2";
  // With a CA set, the call's own settings are no longer empty, so the lookup is not asked again
  // (asked stays at one). Without a client certificate, the server refuses the handshake.
  req.tls.ca_cert_path = files.ca;
  test::Events refused;
  ASSERT_TRUE(grpc_invoke(req, refused.sink()));
  auto one = refused.all();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].kind, "error");
  EXPECT_EQ(asked.size(), 1u);
}

}  // namespace
}  // namespace orvanel::grpc
