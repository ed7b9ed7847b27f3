#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <thread>

#include "mcp/client.hpp"
#include "peers.hpp"
#include "support/support.hpp"

namespace orvanel::mcp {
namespace {

namespace fs = std::filesystem;
namespace w = orvanel::workspace;
using test::Events;
using test::EverythingHttp;
using test::everything_stdio;
using orvanel::test::TempDir;

w::McpTransport stdio(std::string command, std::vector<std::string> args = {}, std::vector<w::KeyValue> env = {}) {
  return w::McpTransport{w::McpTransport::Stdio{std::move(command), std::move(args), std::move(env)}};
}

w::McpTransport http(std::string url, std::vector<w::KeyValue> headers = {}, w::TlsConfig tls = {}) {
  return w::McpTransport{w::McpTransport::Http{std::move(url), std::move(headers), std::move(tls)}};
}

// An in-memory trust store that trusts what the test says.
struct Trust {
  script_trust::TrustStore store{std::nullopt};
  const script_trust::TrustStore& trusting(const w::McpTransport& t) {
    if (auto text = mcp_command_trust_text(t)) store.trust_texts({*text});
    return store;
  }
};

std::expected<McpSessionInfo, McpError> connect_trusted(const std::string& id, const w::McpTransport& t) {
  static Trust trust;
  return mcp_connect(id, t, trust.trusting(t));
}

std::string message(const std::expected<McpSessionInfo, McpError>& r) {
  return r ? std::string("connected") : mcp_error_message(r.error());
}

const McpToolInfo* find_tool(const McpSessionInfo& info, const std::string& name) {
  for (const auto& t : info.tools)
    if (t.name == name) return &t;
  return nullptr;
}

class McpClient : public ::testing::Test {
 protected:
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
  void TearDown() override {
    for (const auto& id : sessions_) mcp_disconnect(id);
  }
  std::string session(const std::string& id) {
    sessions_.push_back(id);
    return id;
  }
  std::vector<std::string> sessions_;
};

TEST(McpTrustText, IsTheCanonicalTextOfTheUsedCommandLine) {
  struct Case {
    w::McpTransport transport;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {stdio(" node ", {"server.js"}, {{"A", "1", true}, {"", "x", true}, {"B", "3", false}}),
       R"({"args":["server.js"],"command":"node","env":[["A","1"]]})"},
      {stdio("\u3000srv\t", {"", "a b"}, {{"K", "1", true}, {"K", "2", true}}),
       R"({"args":["","a b"],"command":"srv","env":[["K","1"],["K","2"]]})"},
      {stdio("x", {"q\"\\\n\x01/é"}), "{\"args\":[\"q\\\"\\\\\\n\\u0001/é\"],\"command\":\"x\",\"env\":[]}"},
      {stdio("   "), R"({"args":[],"command":"","env":[]})"},
      {http("http://127.0.0.1:1/mcp"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp_command_trust_text(c.transport), c.text);

  script_trust::TrustStore trust(std::nullopt);
  auto t = stdio(" node ", {"server.js"}, {{"A", "1", true}});
  ASSERT_TRUE(untrusted_mcp_command(t, trust));
  trust.trust_texts({*untrusted_mcp_command(t, trust)});
  EXPECT_FALSE(untrusted_mcp_command(t, trust));
  EXPECT_FALSE(untrusted_mcp_command(stdio("node", {"server.js"}, {{"A", "1", true}}), trust));  // blanks around
  EXPECT_TRUE(untrusted_mcp_command(stdio("node", {"server.js"}, {{"A", "2", true}}), trust));   // another value
  EXPECT_TRUE(untrusted_mcp_command(stdio("node", {"server.js "}, {{"A", "1", true}}), trust));  // another arg
  EXPECT_FALSE(untrusted_mcp_command(http("http://127.0.0.1:1/mcp"), trust));
}

TEST_F(McpClient, AnUntrustedCommandNeverStarts) {
  TempDir dir;
  auto marker = dir.path() / "started";
  auto t = stdio("touch", {marker.string()});
  script_trust::TrustStore trust(std::nullopt);

  auto refused = mcp_connect(session("trust"), t, trust);
  EXPECT_EQ(message(refused), "this MCP command hasn't been enabled \u2014 review and enable it first");
  EXPECT_FALSE(fs::exists(marker));
  // A blank command is refused for trust before it is refused for being blank.
  EXPECT_EQ(message(mcp_connect("trust", stdio(" "), trust)),
            "this MCP command hasn't been enabled \u2014 review and enable it first");

  trust.trust_texts({*untrusted_mcp_command(t, trust)});
  auto started = mcp_connect("trust", t, trust);
  // touch ran, wrote its marker and left without speaking MCP.
  EXPECT_TRUE(message(started).starts_with("connection failed: ")) << message(started);
  EXPECT_TRUE(fs::exists(marker));

  trust.trust_texts({*mcp_command_trust_text(stdio(" "))});
  EXPECT_EQ(message(mcp_connect("trust", stdio(" "), trust)), "connection failed: no command configured");
}

TEST_F(McpClient, StartsTheTrimmedCommandThatWasTrusted) {
  TempDir dir;
  auto marker = dir.path() / "started";
  // With the blanks kept the program would be " touch ", another file.
  auto t = stdio("  touch\t", {marker.string()});
  EXPECT_TRUE(message(connect_trusted(session("trimmed"), t)).starts_with("connection failed: "));
  EXPECT_TRUE(fs::exists(marker));

  EXPECT_EQ(message(connect_trusted("trimmed", stdio(" orvanel-no-such-program "))),
            "failed to spawn 'orvanel-no-such-program': No such file or directory");
}

TEST_F(McpClient, TalksToTheTestServerOverItsStandardStreams) {
  auto t = everything_stdio();
  auto& s = std::get<w::McpTransport::Stdio>(t.value);
  s.env = {{"ORVANEL_MCP_A", "first", true},
           {"ORVANEL_MCP_B", "off", false},
           {"", "no key", true},
           {"ORVANEL_MCP_A", "second", true}};
  auto info = connect_trusted(session("everything"), t);
  ASSERT_TRUE(info) << message(info);
  EXPECT_EQ(info->session_id, "everything");
  EXPECT_EQ(info->server_name, "mcp-servers/everything");
  EXPECT_FALSE(info->server_version.empty());
  const McpToolInfo* echo = find_tool(*info, "echo");
  ASSERT_NE(echo, nullptr);
  EXPECT_TRUE(echo->description.has_value());
  EXPECT_EQ(echo->input_schema["properties"]["message"]["type"], "string");
  EXPECT_FALSE(info->resources.empty());
  EXPECT_FALSE(info->prompts.empty());

  // The record as the interface receives it: members in their order, schemas with
  // their keys in byte order, missing descriptions and argument lists as null.
  auto text = codec::to_json(*info);
  EXPECT_TRUE(text.starts_with(R"({"sessionId":"everything","serverName":"mcp-servers/everything","serverVersion":)"))
      << text.substr(0, 200);
  bool simple_prompt = false;
  for (const auto& p : info->prompts) {
    auto json = codec::to_json(p);
    if (!p.arguments) {
      EXPECT_NE(json.find(R"("arguments":null)"), std::string::npos) << json;
      simple_prompt = true;
    } else {
      for (const auto& a : *p.arguments) EXPECT_FALSE(a.name.empty());
    }
  }
  EXPECT_TRUE(simple_prompt);

  // The child's environment: the used rows on top of ours, the later row winning.
  Events env;
  ASSERT_TRUE(mcp_call_tool("env-call", "everything", "get-env", "", env.sender()));
  ASSERT_TRUE(env.wait_last());
  auto events = env.events();
  ASSERT_EQ(env.kinds(), (std::vector<std::string>{"message", "end"}));
  auto shown = Json::parse((*events[0].data)["content"][0]["text"].get<std::string>());
  EXPECT_EQ(shown["ORVANEL_MCP_A"], "second");
  EXPECT_FALSE(shown.contains("ORVANEL_MCP_B"));
  EXPECT_FALSE(shown.contains(""));
  EXPECT_TRUE(env.wait_closed());
}

TEST_F(McpClient, ReportsEachCallAsEvents) {
  ASSERT_TRUE(connect_trusted(session("calls"), everything_stdio()));

  Events echo;
  ASSERT_TRUE(mcp_call_tool("c1", "calls", "echo", R"(  {"message": "hi"} )", echo.sender()));
  ASSERT_TRUE(echo.wait_last());
  auto events = echo.events();
  ASSERT_EQ(echo.kinds(), (std::vector<std::string>{"message", "end"}));
  EXPECT_EQ(codec::to_json(events[0]), R"({"id":"c1","kind":"message","data":{"content":[{"text":"Echo: hi","type":"text"}]}})");
  EXPECT_EQ(codec::to_json(events[1]), R"({"id":"c1","kind":"end"})");
  EXPECT_TRUE(echo.wait_closed());

  // Progress of the call, in order, before its result.
  Events slow;
  ASSERT_TRUE(mcp_call_tool("c2", "calls", "trigger-long-running-operation", R"({"steps": 2, "duration": 0.4})",
                            slow.sender()));
  ASSERT_TRUE(slow.wait_last());
  ASSERT_EQ(slow.kinds(), (std::vector<std::string>{"progress", "progress", "message", "end"}));
  EXPECT_EQ(codec::to_json(slow.events()[0]),
            R"({"id":"c2","kind":"progress","data":{"message":null,"progress":1.0,"total":2.0}})");

  // A tool the server does not know: its answer decides, and the call ends in an error.
  Events unknown;
  ASSERT_TRUE(mcp_call_tool("c3", "calls", " echo", "", unknown.sender()));
  ASSERT_TRUE(unknown.wait_last());
  auto last = unknown.events().back();
  EXPECT_EQ(last.kind, "error");
  ASSERT_TRUE(last.error);
  EXPECT_FALSE(last.error->empty());

  // A log notification while the call is current.
  Events logging;
  ASSERT_TRUE(mcp_call_tool("c4", "calls", "toggle-simulated-logging", "null", logging.sender()));
  ASSERT_TRUE(logging.wait_last());
  bool saw_log = false;
  for (const auto& e : logging.events()) {
    if (e.kind != "log") continue;
    saw_log = true;
    EXPECT_TRUE((*e.data)["data"].is_string());
    EXPECT_TRUE((*e.data)["logger"].is_null());
    EXPECT_TRUE((*e.data)["level"].is_string());
  }
  EXPECT_TRUE(saw_log);
}

TEST_F(McpClient, RefusesBadArgumentsAndUnknownSessions) {
  ASSERT_TRUE(connect_trusted(session("args"), everything_stdio()));
  struct Case {
    std::string session;
    std::string arguments;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"args", "[1]", "invalid arguments JSON: arguments must be a JSON object"},
      {"args", "3", "invalid arguments JSON: arguments must be a JSON object"},
      {"args", "true", "invalid arguments JSON: arguments must be a JSON object"},
      {"args", R"("x")", "invalid arguments JSON: arguments must be a JSON object"},
      {"nope", "{}", "unknown session id (connect first)"},
      {"nope", "[1]", "invalid arguments JSON: arguments must be a JSON object"},  // arguments first
  };
  for (const auto& c : cases) {
    Events events;
    auto r = mcp_call_tool("bad", c.session, "echo", c.arguments, events.sender());
    ASSERT_FALSE(r) << c.arguments;
    EXPECT_EQ(mcp_error_message(r.error()), c.error);
    EXPECT_TRUE(events.wait_closed(std::chrono::seconds(2)));
    EXPECT_TRUE(events.events().empty());
  }
  Events events;
  auto unfinished = mcp_call_tool("bad", "args", "echo", R"({"message": )", events.sender());
  ASSERT_FALSE(unfinished);
  EXPECT_TRUE(mcp_error_message(unfinished.error()).starts_with("invalid arguments JSON: ")) << mcp_error_message(unfinished.error());

  auto none = parse_call_arguments(" \n ");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(*parse_call_arguments("null"));
  EXPECT_EQ(parse_call_arguments("{}").value()->dump(), "{}");
  EXPECT_EQ(parse_call_arguments(R"({"b":1,"a":2})").value()->dump(), R"({"a":2,"b":1})");
}

TEST_F(McpClient, CancelEndsTheCallAndItsStream) {
  ASSERT_TRUE(connect_trusted(session("cancel"), everything_stdio()));
  Events events;
  ASSERT_TRUE(mcp_call_tool("slow", "cancel", "trigger-long-running-operation", R"({"steps": 10, "duration": 10})",
                            events.sender()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  cancel_mcp_call("slow");
  cancel_mcp_call("slow");       // a second time does nothing
  cancel_mcp_call("never-used");  // nor does an id never used
  EXPECT_TRUE(events.wait_closed(std::chrono::seconds(5)));  // released while the request is still pending
  EXPECT_EQ(events.kinds(), (std::vector<std::string>{"end"}));

  // The session goes on.
  Events echo;
  ASSERT_TRUE(mcp_call_tool("after", "cancel", "echo", R"({"message":"x"})", echo.sender()));
  ASSERT_TRUE(echo.wait_last());
  EXPECT_EQ(echo.kinds(), (std::vector<std::string>{"message", "end"}));
}

TEST_F(McpClient, NotificationsGoToTheNewestCall) {
  ASSERT_TRUE(connect_trusted(session("newest"), everything_stdio()));
  Events first, second;
  ASSERT_TRUE(mcp_call_tool("first", "newest", "trigger-long-running-operation", R"({"steps": 4, "duration": 1.6})",
                            first.sender()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(mcp_call_tool("second", "newest", "trigger-long-running-operation", R"({"steps": 1, "duration": 0.2})",
                            second.sender()));
  ASSERT_TRUE(second.wait_last());
  ASSERT_TRUE(first.wait_last());
  // The first call's progress went to the second while it was current, and was
  // dropped once the second had ended.
  EXPECT_EQ(first.kinds(), (std::vector<std::string>{"message", "end"}));
  for (const auto& e : second.events()) EXPECT_EQ(e.id, "second");
  EXPECT_EQ(second.kinds().back(), "end");
}

TEST_F(McpClient, AFinishedCallLeavesANewerCallUnderItsIdCancellable) {
  ASSERT_TRUE(connect_trusted(session("reuse"), everything_stdio()));
  Events older, newer;
  ASSERT_TRUE(mcp_call_tool("same", "reuse", "trigger-long-running-operation", R"({"steps": 1, "duration": 0.3})",
                            older.sender()));
  ASSERT_TRUE(mcp_call_tool("same", "reuse", "trigger-long-running-operation", R"({"steps": 10, "duration": 10})",
                            newer.sender()));
  ASSERT_TRUE(older.wait_last());
  EXPECT_EQ(older.kinds().back(), "end");
  // The older call's end removed only its own entry: the newer call can still be cancelled.
  cancel_mcp_call("same");
  ASSERT_TRUE(newer.wait_closed(std::chrono::seconds(5)));
  auto kinds = newer.kinds();
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.back(), "end");
  for (const auto& k : kinds) EXPECT_NE(k, "message");
}

TEST_F(McpClient, DisconnectEndsCallsInFlight) {
  ASSERT_TRUE(connect_trusted(session("gone"), everything_stdio()));
  Events events;
  ASSERT_TRUE(mcp_call_tool("pending", "gone", "trigger-long-running-operation", R"({"steps": 10, "duration": 10})",
                            events.sender()));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto started = std::chrono::steady_clock::now();
  mcp_disconnect("gone");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_TRUE(events.wait_last(std::chrono::seconds(2)));
  auto kinds = events.kinds();
  EXPECT_EQ(kinds.back(), "error");
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "message"), 0);
  EXPECT_TRUE(events.wait_closed(std::chrono::seconds(2)));
  mcp_disconnect("gone");  // unknown now: nothing happens

  Events after;
  auto r = mcp_call_tool("late", "gone", "echo", "{}", after.sender());
  ASSERT_FALSE(r);
  EXPECT_EQ(mcp_error_message(r.error()), "unknown session id (connect first)");
}

TEST_F(McpClient, AFailedConnectKeepsTheSessionUnderItsId) {
  ASSERT_TRUE(connect_trusted(session("keep"), everything_stdio()));
  EXPECT_FALSE(connect_trusted("keep", stdio("orvanel-no-such-program")));
  Events echo;
  ASSERT_TRUE(mcp_call_tool("k1", "keep", "echo", R"({"message":"still"})", echo.sender()));
  ASSERT_TRUE(echo.wait_last());
  EXPECT_EQ(echo.kinds(), (std::vector<std::string>{"message", "end"}));

  // A second good connect replaces the first.
  ASSERT_TRUE(connect_trusted("keep", everything_stdio()));
  Events again;
  ASSERT_TRUE(mcp_call_tool("k2", "keep", "echo", R"({"message":"new"})", again.sender()));
  ASSERT_TRUE(again.wait_last());
  EXPECT_EQ(again.kinds(), (std::vector<std::string>{"message", "end"}));
}

TEST_F(McpClient, TalksToOrvanelsOwnServer) {
  TempDir ws;
  ws.write("orvanel.workspace.yaml", "name: Peer\n");
  ws.write("health.request.yaml", "id: 1\nname: health\nmethod: GET\nurl: http://127.0.0.1:1/\n");
  auto info = connect_trusted(session("self"), stdio(ORVANEL_EXE, {"mcp", "--workspace", ws.path().string()}));
  ASSERT_TRUE(info) << message(info);
  EXPECT_EQ(info->server_name, "orvanel");
  EXPECT_EQ(info->server_version, "0.3.0");
  ASSERT_NE(find_tool(*info, "list_workspace"), nullptr);
  EXPECT_TRUE(info->resources.empty());  // no resources or prompts capability: nothing asked
  EXPECT_TRUE(info->prompts.empty());

  Events events;
  ASSERT_TRUE(mcp_call_tool("ls", "self", "list_workspace", "{}", events.sender()));
  ASSERT_TRUE(events.wait_last());
  ASSERT_EQ(events.kinds(), (std::vector<std::string>{"message", "end"}));
  EXPECT_NE(events.events()[0].data->dump().find("health"), std::string::npos);

  Events missing;
  ASSERT_TRUE(mcp_call_tool("get", "self", "get_request", R"({"path": "nope.request.yaml"})", missing.sender()));
  ASSERT_TRUE(missing.wait_last());
  ASSERT_EQ(missing.kinds(), (std::vector<std::string>{"error"}));
  EXPECT_TRUE(missing.events()[0].error->starts_with("MCP error -32602")) << *missing.events()[0].error;
}

TEST_F(McpClient, TalksToTheTestServerOverStreamableHttp) {
  EverythingHttp server;
  auto info = connect_trusted(session("web"), http("  " + server.url() + " ", {{"X-Orvanel-Test", "1", true}}));
  ASSERT_TRUE(info) << message(info);
  EXPECT_EQ(info->server_name, "mcp-servers/everything");
  EXPECT_NE(find_tool(*info, "echo"), nullptr);

  Events echo;
  ASSERT_TRUE(mcp_call_tool("h1", "web", "echo", R"({"message":"over http"})", echo.sender()));
  ASSERT_TRUE(echo.wait_last());
  ASSERT_EQ(echo.kinds(), (std::vector<std::string>{"message", "end"}));
  EXPECT_NE(echo.events()[0].data->dump().find("Echo: over http"), std::string::npos);

  Events slow;
  ASSERT_TRUE(mcp_call_tool("h2", "web", "trigger-long-running-operation", R"({"steps": 2, "duration": 0.4})",
                            slow.sender()));
  ASSERT_TRUE(slow.wait_last());
  EXPECT_EQ(slow.kinds(), (std::vector<std::string>{"progress", "progress", "message", "end"}));

  Events cancelled;
  ASSERT_TRUE(mcp_call_tool("h3", "web", "trigger-long-running-operation", R"({"steps": 10, "duration": 10})",
                            cancelled.sender()));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  cancel_mcp_call("h3");
  ASSERT_TRUE(cancelled.wait_closed(std::chrono::seconds(5)));
  EXPECT_EQ(cancelled.kinds(), (std::vector<std::string>{"end"}));

  Events pending;
  ASSERT_TRUE(mcp_call_tool("h4", "web", "trigger-long-running-operation", R"({"steps": 10, "duration": 10})",
                            pending.sender()));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  mcp_disconnect("web");
  ASSERT_TRUE(pending.wait_last(std::chrono::seconds(5)));
  EXPECT_EQ(pending.kinds().back(), "error");
}

TEST_F(McpClient, RefusesHttpSettingsItCannotUse) {
  TempDir dir;
  auto cert = dir.write("client.pem", "not a certificate\n");
  int closed_port = test::free_port();
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port) + "/mcp";
  auto tls = [](std::string ca, std::string cert_path, std::string key_path, std::string key_pem = {}) {
    w::TlsConfig t;
    t.ca_cert_path = std::move(ca);
    t.client_cert_path = std::move(cert_path);
    t.client_key_path = std::move(key_path);
    t.client_key_pem = std::move(key_pem);
    return t;
  };
  const std::string missing = (dir.path() / "missing.pem").string();
  struct Case {
    w::McpTransport transport;
    std::string error;
  };
  const std::vector<Case> cases = {
      {http(url, {{"Bad Header", "x", true}}), "invalid header: Bad Header: invalid HTTP header name"},
      {http(url, {{"X-Ok", "a\nb", true}}), "invalid header: X-Ok: failed to parse header value"},
      {http(url, {}, tls(missing, "", "")), "TLS error: " + missing + ": No such file or directory"},
      {http(url, {}, tls("", cert.string(), "")), "TLS error: mTLS requires both a client certificate and a private key"},
      {http(url, {}, tls("", "", cert.string())), "TLS error: mTLS requires both a client certificate and a private key"},
      {http(url, {}, tls("", cert.string(), "", "-----BEGIN PRIVATE KEY-----\n")),
       "TLS error: mTLS requires both a client certificate and a private key"},
      {http(url, {}, tls("", missing + ".PFX", "")), "TLS error: " + missing + ".PFX: No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(connect_trusted("bad-http", c.transport)), c.error);

  // A disabled row is not looked at; bytes above 0x7F are fine in a value. Nothing
  // listens on the port: the handshake fails.
  auto refused = connect_trusted("bad-http", http(url, {{"Bad Header", "x", false}, {"X-Ok", "caf\xc3\xa9", true}}));
  EXPECT_TRUE(message(refused).starts_with("connection failed: HTTP request failed: ")) << message(refused);
}


// What the test server cannot show: a listing in pages, items without their
// optional members, and capabilities left out. A small server on standard streams.
constexpr const char* kPagingServer = R"JS(
const readline = require("readline");
const rl = readline.createInterface({ input: process.stdin });
const send = (m) => process.stdout.write(JSON.stringify(m) + "\n");
const pages = {
  "": { tools: [{ name: "b", inputSchema: { type: "object", required: ["z"], properties: { z: {}, a: {} } } }], nextCursor: "p2" },
  p2: { tools: [{ name: "a", description: "second page", inputSchema: { type: "object" }, title: "dropped" }], nextCursor: "p3" },
  p3: { tools: [] },
};
rl.on("line", (line) => {
  const m = JSON.parse(line);
  if (m.id === undefined) return;
  if (m.method === "initialize") {
    send({ jsonrpc: "2.0", method: "notifications/message", params: { level: "info", data: "too early" } });
    send({ jsonrpc: "2.0", id: m.id, result: { protocolVersion: m.params.protocolVersion,
      capabilities: { tools: {}, prompts: {} }, serverInfo: { name: "pager", version: "9" } } });
  } else if (m.method === "tools/list") {
    send({ jsonrpc: "2.0", id: m.id, result: pages[(m.params && m.params.cursor) || ""] });
  } else if (m.method === "prompts/list") {
    send({ jsonrpc: "2.0", id: m.id, result: { prompts: [{ name: "plain" },
      { name: "full", arguments: [{ name: "x", required: true, title: "X", extra: 1 }, { name: "y" }] }] } });
  } else {
    send({ jsonrpc: "2.0", id: m.id, error: { code: -32601, message: "unexpected " + m.method } });
  }
});
)JS";

TEST_F(McpClient, JoinsPagesAndAsksOnlyForWhatTheServerOffers) {
  TempDir dir;
  auto script = dir.write("pager.js", kPagingServer);
  auto info = connect_trusted(session("pager"), stdio("node", {script.string()}));
  ASSERT_TRUE(info) << message(info);  // resources/list would have been refused
  EXPECT_EQ(codec::to_json(*info),
            R"({"sessionId":"pager","serverName":"pager","serverVersion":"9",)"
            R"("tools":[{"name":"b","description":null,"inputSchema":{"properties":{"a":{},"z":{}},"required":["z"],"type":"object"}},)"
            R"({"name":"a","description":"second page","inputSchema":{"type":"object"}}],)"
            R"("resources":[],)"
            R"("prompts":[{"name":"plain","description":null,"arguments":null},)"
            R"({"name":"full","description":null,"arguments":[{"name":"x","required":true,"title":"X"},{"name":"y"}]}]})");
}

}  // namespace
}  // namespace orvanel::mcp
