// The gRPC commands through the real orvanel-bridge, with the call events read
// from its event stream.
#include <gtest/gtest.h>

#include "peer.hpp"
#include "support/bridge.hpp"

namespace orvanel::test {
namespace {

using nlohmann::json;

// Fixture for the bridge tests. gtest builds a new fixture for each test, so each test gets its
// own Bridge member, while the grpc-js peer is started once for the whole suite.
class GrpcBridge : public ::testing::Test {
 protected:
  // The peer is held in a static pointer because SetUpTestSuite runs before any fixture instance
  // exists. TearDownTestSuite deletes it and resets the pointer.
  static void SetUpTestSuite() { peer_ = new GrpcPeer(); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

  // Compiles the demo echo.proto through the bridge, with the proto directory as the only include
  // path, and returns the schema id it issues. On failure it records a non-fatal failure and
  // returns an empty string, so the test runs on to its own assertions.
  std::string load() {
    std::string file = test_protos() + "/echo.proto";
    auto r = bridge.invoke("grpc_load_protos", {{"files", {file}}, {"includes", {test_protos()}}});
    EXPECT_TRUE(r.ok) << r.error();
    return r.ok ? r.value["schemaId"].get<std::string>() : std::string();
  }

  // Builds grpc_invoke arguments for demo.Echo on the shared peer, with empty TLS settings. Each
  // entry of `messages` is JSON text sent as a string, and metadata defaults to an empty array of
  // rows.
  json invoke_args(const std::string& id, const std::string& schema, const std::string& method,
                   std::vector<std::string> messages, json metadata = json::array()) {
    return {{"id", id},           {"schemaId", schema},         {"target", peer_->target()},
            {"tls", json::object()}, {"service", "demo.Echo"},  {"method", method},
            {"metadata", metadata},  {"messages", messages}};
  }

  // The "grpc:event" payloads of call `id` up to and including its final event.
  static std::vector<json> call_events(EventStream& events, const std::string& id) {
    std::vector<json> out;
    // Reads at most 50 events, waiting up to 10 s for each. Events with another name or call id
    // are skipped but still count toward the 50. A "message" keeps the loop going, and any other
    // kind is final. A timeout stops early with a shorter vector, which the size assertions then
    // catch.
    for (int i = 0; i < 50; ++i) {
      auto e = events.next(10000);
      if (!e) break;
      if (e->name != "grpc:event" || e->payload["id"] != id) continue;
      out.push_back(e->payload);
      if (e->payload["kind"] != "message") break;
    }
    return out;
  }

  static GrpcPeer* peer_;
  Bridge bridge;
};
// Out-of-class definition of the static member. It is null outside the suite's lifetime.
GrpcPeer* GrpcBridge::peer_ = nullptr;

TEST_F(GrpcBridge, LoadInvokeAndReadTheEventsInOrder) {
  // The stream is opened before the first invoke, and the same stream then serves both calls of
  // this test.
  auto events = bridge.events();
  std::string schema = load();
  // Count with count 2 streams "n 1" and "n 2", so the call gives three events: two messages and
  // then the end.
  auto r = bridge.invoke("grpc_invoke", invoke_args("c1", schema, "Count", {R"({"text": "n", "count": 2, "echoKeys": ["x-k"]})"}));
  ASSERT_TRUE(r.ok) << r.error();
  // The invoke only starts the call and answers null; replies arrive as events.
  EXPECT_TRUE(r.value.is_null());
  auto got = call_events(events, "c1");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]["kind"], "message");
  EXPECT_EQ(json::parse(got[0]["data"].get<std::string>())["text"], "n 1");
  EXPECT_EQ(json::parse(got[1]["data"].get<std::string>())["text"], "n 2");
  // The end payload holds exactly id, kind and statusCode, with no data key.
  EXPECT_EQ(got[2], (json{{"id", "c1"}, {"kind", "end"}, {"statusCode", 0}}));

  // Metadata in, echoed back in the reply.
  r = bridge.invoke("grpc_invoke", invoke_args("c2", schema, "Say", {R"({"echoKeys": ["x-k"]})"},
                                               json::array({{{"key", "X-K"}, {"value", "v1"}, {"enabled", true}}})));
  ASSERT_TRUE(r.ok) << r.error();
  got = call_events(events, "c2");
  ASSERT_EQ(got.size(), 2u);
  // The row key "X-K" comes back lowercased as "x-k". The reply echoes only the keys named in
  // echoKeys.
  EXPECT_EQ(json::parse(got[0]["data"].get<std::string>())["metadata"], (json{{"x-k", "v1"}}));
}

TEST_F(GrpcBridge, ClientStreamingThroughSendAndEnd) {
  auto events = bridge.events();
  std::string schema = load();
  // Collect is client-streaming: the invoke's message opens the request stream, grpc_send adds
  // "b", and the reply arrives only after grpc_end.
  ASSERT_TRUE(bridge.invoke("grpc_invoke", invoke_args("cs", schema, "Collect", {R"({"text": "a"})"})).ok);
  EXPECT_TRUE(bridge.invoke("grpc_send", {{"id", "cs"}, {"message", R"({"text": "b"})"}}).ok);
  // A message naming an unknown field is refused, but the call stays open, since the later reply
  // holds only "a+b".
  auto bad = bridge.invoke("grpc_send", {{"id", "cs"}, {"message", R"({"nope": 1})"}});
  EXPECT_TRUE(bad.error().starts_with("invalid request JSON: ")) << bad.error();
  EXPECT_TRUE(bridge.invoke("grpc_end", {{"id", "cs"}}).value.is_null());
  // After grpc_end the call is still known, but it no longer takes messages.
  EXPECT_EQ(bridge.invoke("grpc_send", {{"id", "cs"}, {"message", "{}"}}).error(), "this call is not client-streaming");
  auto got = call_events(events, "cs");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(json::parse(got[0]["data"].get<std::string>())["text"], "a+b");
  EXPECT_EQ(got[1]["kind"], "end");
}

TEST_F(GrpcBridge, MessagesNestedPastTheLimitAreRefusedAndTheProcessStaysUp) {
  auto events = bridge.events();
  std::string schema = load();
  // 100000 nested arrays or 100000 nested objects; both shapes are tried, once on invoke and once
  // on send.
  const std::string deep_array = R"({"echoKeys":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  std::string deep_object = R"({"text":"a","x":)";
  for (int i = 0; i < 100000; ++i) deep_object += R"({"x":)";
  deep_object += "1" + std::string(100001, '}');
  const std::string refused = "invalid request JSON: recursion limit exceeded";
  for (const auto& deep : {deep_array, deep_object}) {
    EXPECT_EQ(bridge.invoke("grpc_invoke", invoke_args("n1", schema, "Say", {deep})).error(), refused);
    ASSERT_TRUE(bridge.invoke("grpc_invoke", invoke_args("n2", schema, "Collect", {R"({"text": "a"})"})).ok);
    // The refused deep send leaves call n2 running, so its reply text is just the first "a".
    EXPECT_EQ(bridge.invoke("grpc_send", {{"id", "n2"}, {"message", deep}}).error(), refused);
    EXPECT_TRUE(bridge.invoke("grpc_end", {{"id", "n2"}}).value.is_null());
    auto got = call_events(events, "n2");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(json::parse(got[0]["data"].get<std::string>())["text"], "a");
  }
  // A ping after both deep inputs shows the bridge process still answers.
  EXPECT_TRUE(bridge.invoke("ping").ok);
}

TEST_F(GrpcBridge, CancelGivesOneEndAndUnknownIdsAnswerNull) {
  auto events = bridge.events();
  std::string schema = load();
  // "hold" keeps the server stream open after its one message, so the cancel reaches a live call.
  ASSERT_TRUE(bridge.invoke("grpc_invoke", invoke_args("cx", schema, "Count", {R"({"count": 1, "hold": true})"})).ok);
  // Raw events are read here, not through call_events, so the first event of the stream must be
  // this call's message.
  auto first = events.next(10000);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->payload["kind"], "message");
  EXPECT_TRUE(bridge.invoke("grpc_cancel", {{"id", "cx"}}).value.is_null());
  // A second cancel of the same id still answers null.
  EXPECT_TRUE(bridge.invoke("grpc_cancel", {{"id", "cx"}}).value.is_null());
  auto end = events.next(10000);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->payload, (json{{"id", "cx"}, {"kind", "end"}, {"statusCode", 0}}));
  // 500 ms without any event after the end shows the two cancels gave one end.
  EXPECT_FALSE(events.next(500));  // nothing after the end
  EXPECT_EQ(bridge.invoke("grpc_send", {{"id", "cx"}, {"message", "{}"}}).error(), "no such call");
  // grpc_end on an unknown id answers null, whereas grpc_send on a finished call gives an error.
  EXPECT_TRUE(bridge.invoke("grpc_end", {{"id", "nobody"}}).value.is_null());
}

TEST_F(GrpcBridge, ReflectDropAndTheirErrors) {
  auto r = bridge.invoke("grpc_reflect", {{"target", peer_->target()}, {"tls", json::object()}});
  ASSERT_TRUE(r.ok) << r.error();
  std::string schema = r.value["schemaId"];
  // A reflected schema id is 36 characters long.
  EXPECT_EQ(schema.size(), 36u);
  EXPECT_TRUE(bridge.invoke("grpc_drop_schema", {{"schemaId", schema}}).value.is_null());
  // Dropping the same schema twice answers null both times.
  EXPECT_TRUE(bridge.invoke("grpc_drop_schema", {{"schemaId", schema}}).value.is_null());
  EXPECT_EQ(bridge.invoke("grpc_invoke", invoke_args("d1", schema, "Say", {})).error(),
            "unknown schema id (reflect or load a .proto first)");
  // tls is a required key even when it would be empty.
  EXPECT_EQ(bridge.invoke("grpc_reflect", {{"target", peer_->target()}}).error(),
            "invalid args `tls` for command `grpc_reflect`: command grpc_reflect missing required key tls");
  // A target where nothing answers gives the connection failure rather than a reflection error.
  EXPECT_EQ(bridge.invoke("grpc_reflect", {{"target", "127.0.0.1:1"}, {"tls", json::object()}}).error(),
            "connection failed: transport error");
  // Compilation is refused when the file lies under none of the include paths.
  auto compile = bridge.invoke("grpc_load_protos", {{"files", {"/nowhere/x.proto"}}, {"includes", {"/elsewhere"}}});
  EXPECT_EQ(compile.error(), "proto compile failed: file '/nowhere/x.proto' is not in any include path");
}

}  // namespace
}  // namespace orvanel::test
