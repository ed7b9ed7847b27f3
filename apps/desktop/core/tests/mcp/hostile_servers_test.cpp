// The MCP client through the real orvanel-bridge against servers that break its
// bounds on purpose: values nested too deeply, messages too large, floods of
// notifications, and handshakes that never come. Each session that breaks a
// bound ends with an error; the process and its other sessions stay up.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "peers.hpp"
#include "support/silent_server.hpp"
#include "support/support.hpp"
#include "test_server.hpp"

namespace orvanel::mcp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvanel::test::Bridge;
using orvanel::test::CommandAnswer;
using test::call_events;

// A server on standard streams; its first argument picks how it misbehaves:
//   deep N     answers tools/call with a value nested N arrays deep
//   big N      answers tools/call with a text of N bytes
//   line N     answers tools/call with a line of exactly N bytes before its line feed
//   flood N    sends N progress notifications of 2 KB before it answers tools/call
//   silent     never answers initialize
//   endless    writes "a" without a line break for ever
//   (else)     behaves
// With PID_FILE set it writes its process id there; with STUBBORN set it outlives
// the end of its input and ignores SIGTERM. Under flood it writes "done" to
// DONE_FILE once its answer has left.
constexpr const char* kServer = R"JS(
const fs = require('fs');
const [mode, arg] = process.argv.slice(2);
const n = Number(arg || 0);
if (process.env.PID_FILE) fs.writeFileSync(process.env.PID_FILE, String(process.pid));
if (process.env.STUBBORN) { process.on('SIGTERM', () => {}); setInterval(() => {}, 1000); }
const write = (text, done) => process.stdout.write(text, done);
const send = (m) => write(JSON.stringify(m) + '\n');
if (mode === 'endless') {
  const chunk = 'a'.repeat(65536);
  const more = () => { while (write(chunk)); process.stdout.once('drain', more); };
  more();
}
function flood(id, token) {
  const text = 'p'.repeat(2000);
  for (let i = 0; i < n; i++)
    send({jsonrpc: '2.0', method: 'notifications/progress', params: {progressToken: token, progress: i, message: text}});
  write(JSON.stringify({jsonrpc: '2.0', id, result: {content: [{type: 'text', text: 'flooded'}]}}) + '\n',
        () => fs.writeFileSync(process.env.DONE_FILE, 'done'));
}
let buffer = '';
process.stdin.on('data', (d) => {
  buffer += d;
  for (let i; (i = buffer.indexOf('\n')) >= 0;) {
    const m = JSON.parse(buffer.slice(0, i));
    buffer = buffer.slice(i + 1);
    if (m.id === undefined) continue;
    if (m.method === 'initialize') {
      if (mode === 'silent' || mode === 'endless') continue;
      send({jsonrpc: '2.0', id: m.id, result: {protocolVersion: m.params.protocolVersion,
        capabilities: {tools: {}}, serverInfo: {name: 'hostile', version: '1'}}});
    } else if (m.method === 'tools/list') {
      send({jsonrpc: '2.0', id: m.id, result: {tools: [{name: 't', inputSchema: {type: 'object'}}]}});
    } else if (m.method === 'tools/call' && mode === 'deep') {
      write('{"jsonrpc":"2.0","id":' + m.id + ',"result":{"content":[],"structuredContent":{"v":' +
            '['.repeat(n) + ']'.repeat(n) + '}}}\n');
    } else if (m.method === 'tools/call' && mode === 'big') {
      write('{"jsonrpc":"2.0","id":' + m.id + ',"result":{"content":[{"type":"text","text":"' +
            'x'.repeat(n) + '"}]}}\n');
    } else if (m.method === 'tools/call' && mode === 'line') {
      const head = '{"jsonrpc":"2.0","id":' + m.id + ',"result":{"content":[{"type":"text","text":"';
      const tail = '"}]}}';
      write(head + 'x'.repeat(n - head.length - tail.length) + tail + '\n');
    } else if (m.method === 'tools/call' && mode === 'flood') {
      flood(m.id, m.params._meta.progressToken);
    } else if (m.method === 'tools/call') {
      send({jsonrpc: '2.0', id: m.id, result: {content: [{type: 'text', text: 'ok'}]}});
    } else {
      send({jsonrpc: '2.0', id: m.id, result: {}});
    }
  }
});
)JS";

std::string nested(std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string out;
  out.reserve(depth * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < depth; ++i) out += open;
  out += inner;
  for (std::size_t i = 0; i < depth; ++i) out += close;
  return out;
}

// Ended: reaped, or a zombie that no one has reaped yet (its parent has gone).
bool process_gone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto close = text.rfind(')');
  return close == std::string::npos || text.compare(close, 3, ") Z") == 0;
}

// Waits (bounded) for `done`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int read_pid(const fs::path& file) {
  int pid = 0;
  eventually([&] {
    std::ifstream in(file);
    return static_cast<bool>(in >> pid) && pid > 0;
  });
  return pid;
}

// A streamable-HTTP MCP server that answers initialize itself and every other
// request with `answer(id)`, a whole reply.
orvanel::test::TestServer http_server(std::function<orvanel::test::Reply(const json& id)> answer) {
  return orvanel::test::TestServer([answer = std::move(answer)](const orvanel::test::Received& in) {
    if (in.method != "POST") return orvanel::test::Reply{405, "Method Not Allowed", {}, ""};
    auto m = json::parse(in.body);
    if (!m.contains("id")) return orvanel::test::Reply{202, "Accepted", {}, ""};
    if (m["method"] != "initialize") return answer(m["id"]);
    json head = {{"jsonrpc", "2.0"}, {"id", m["id"]}};
    head["result"] = {{"protocolVersion", m["params"]["protocolVersion"]},
                      {"capabilities", {{"tools", json::object()}}},
                      {"serverInfo", {{"name", "hostile"}, {"version", "1"}}}};
    return orvanel::test::Reply{200, "OK", {{"Content-Type", "application/json"}}, head.dump()};
  });
}

class HostileServers : public ::testing::Test {
 protected:
  Bridge bridge;
  fs::path script = bridge.scratch() / "hostile.js";

  void SetUp() override {
    ASSERT_TRUE(bridge.started());
    std::ofstream(script) << kServer;
  }

  // A stdio transport running the script in `mode`, trusted the way the interface does.
  json transport(const std::string& mode, const std::string& arg = "", json env = json::array()) {
    json t = {{"transport", "stdio"}, {"command", "node"}, {"args", {script.string(), mode, arg}}, {"env", env}};
    auto text = bridge.invoke("untrusted_mcp_command", {{"transport", t}});
    EXPECT_TRUE(text.ok) << text.error();
    if (!text.value.is_null()) EXPECT_TRUE(bridge.invoke("trust_mcp_command", {{"content", text.value}}).ok);
    return t;
  }
  static json env_row(const std::string& key, const std::string& value) {
    return {{"key", key}, {"value", value}, {"enabled", true}};
  }
  CommandAnswer connect(const std::string& session, const json& t) {
    return bridge.invoke("mcp_connect", {{"sessionId", session}, {"transport", t}});
  }
  CommandAnswer call(const std::string& id, const std::string& session, const std::string& arguments = "{}") {
    return bridge.invoke("mcp_call_tool", {{"id", id}, {"sessionId", session}, {"tool", "t"}, {"arguments", arguments}});
  }
  void expect_alive() {
    auto pong = bridge.invoke("ping");
    EXPECT_TRUE(pong.ok) << "the bridge is gone: " << bridge.stderr_text();
  }
};

TEST_F(HostileServers, ValuesNestedPastTheLimitEndTheSessionNotTheProcess) {
  auto events = bridge.events();
  ASSERT_TRUE(connect("good", transport("behave")).ok);

  // Nested within the limit, the value is passed on whole.
  ASSERT_TRUE(connect("shallow", transport("deep", "100")).ok);
  ASSERT_TRUE(call("c0", "shallow").ok);
  auto shallow = call_events(events, "c0");
  ASSERT_EQ(shallow.size(), 2u);
  EXPECT_EQ(shallow[0]["data"]["structuredContent"]["v"].dump(), nested(100, "[", "", "]"));

  for (const char* depth : {"30000", "100000"}) {
    SCOPED_TRACE(depth);
    std::string session = std::string("deep-") + depth;
    ASSERT_TRUE(connect(session, transport("deep", depth)).ok);
    ASSERT_TRUE(call(session + "-call", session).ok);
    auto got = call_events(events, session + "-call");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["kind"], "error");
    EXPECT_EQ(got[0]["error"], "parse error: recursion limit exceeded at line 1 column 198");
    // The session is over: a later call fails at once with the same cause.
    ASSERT_TRUE(call(session + "-again", session).ok);
    auto again = call_events(events, session + "-again");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]["error"], got[0]["error"]);
    expect_alive();
  }

  // Arguments nested past the limit never leave.
  auto refused = call("c1", "good", nested(100000, "[", "", "]"));
  EXPECT_EQ(refused.error(), "invalid arguments JSON: recursion limit exceeded at line 1 column 129");
  refused = call("c2", "good", "{\"a\":" + nested(100000, "{\"a\":", "1", "}") + "}");
  EXPECT_EQ(refused.error(), "invalid arguments JSON: recursion limit exceeded at line 1 column 641");

  // The other session goes on.
  ASSERT_TRUE(call("c3", "good").ok);
  auto fine = call_events(events, "c3");
  ASSERT_EQ(fine.size(), 2u);
  EXPECT_EQ(fine[0]["data"]["content"][0]["text"], "ok");
  EXPECT_EQ(fine[1]["kind"], "end");
}

TEST_F(HostileServers, ADeepToolSchemaOverHttpFailsTheConnect) {
  // tools/list over streamable HTTP lists a tool whose input schema nests 100,000 objects.
  std::string schema = nested(100000, "{\"a\":", "1", "}");
  auto server = http_server([&](const json& id) {
    std::string body = R"({"jsonrpc":"2.0","id":)" + id.dump() +
                       R"(,"result":{"tools":[{"name":"t","inputSchema":)" + schema + "}]}}";
    return orvanel::test::Reply{200, "OK", {{"Content-Type", "application/json"}}, body};
  });
  json t = {{"transport", "http"}, {"url", server.url("/mcp")}};
  auto refused = connect("h", t);
  EXPECT_EQ(refused.error(), "discovery failed: parse error: recursion limit exceeded at line 1 column 690");
  expect_alive();
}

// An error code is an integer of the platform's range: one past it is refused as a
// whole, never read as another code.
TEST_F(HostileServers, AnErrorCodePastTheIntegerRangeIsRefusedNotWrapped) {
  const std::string refused = "discovery failed: error must hold an integer code and a string message";
  const struct {
    const char* code;
    std::string error;
  } cases[] = {
      {"-32000", "discovery failed: MCP error -32000: far"},
      {"18446744073709551615", refused},
      {"18446744071562067968", refused},
      {"2147483648", refused},
      {"-2147483649", refused},
  };
  for (const auto& c : cases) {
    auto server = http_server([&](const json& id) {
      std::string body = R"({"jsonrpc":"2.0","id":)" + id.dump() + R"(,"error":{"code":)" + c.code +
                         R"(,"message":"far"}})";
      return orvanel::test::Reply{200, "OK", {{"Content-Type", "application/json"}}, body};
    });
    EXPECT_EQ(connect(c.code, {{"transport", "http"}, {"url", server.url("/mcp")}}).error(), c.error) << c.code;
  }
  expect_alive();
}

TEST_F(HostileServers, AMessagePastSixteenMebibytesEndsTheSession) {
  auto events = bridge.events();
  const std::string too_large = "MCP message exceeds 16 MiB; the connection was closed";
  // A first line that never ends: the connect fails instead of reading on.
  EXPECT_EQ(connect("endless", transport("endless")).error(), "connection failed: " + too_large);

  ASSERT_TRUE(connect("fits", transport("big", "16000000")).ok);
  ASSERT_TRUE(call("c0", "fits").ok);
  auto fits = call_events(events, "c0", 60000);
  ASSERT_EQ(fits.size(), 2u);
  EXPECT_EQ(fits[0]["data"]["content"][0]["text"].get_ref<const std::string&>().size(), 16000000u);

  ASSERT_TRUE(connect("big", transport("big", "20000000")).ok);
  ASSERT_TRUE(call("c1", "big").ok);
  auto big = call_events(events, "c1", 60000);
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0], (json{{"id", "c1"}, {"kind", "error"}, {"error", too_large}}));
  expect_alive();

  // Over streamable HTTP: a listing of 20 MB in one JSON body, in one event of
  // the event-stream form, and in one event of many data lines.
  std::string filler(20000000, 'x');
  enum class Form { Json, OneLine, ManyLines };
  for (Form form : {Form::Json, Form::OneLine, Form::ManyLines}) {
    SCOPED_TRACE(static_cast<int>(form));
    auto server = http_server([&](const json& id) {
      json answer = {{"jsonrpc", "2.0"}, {"id", id}};
      if (form != Form::ManyLines) {
        answer["result"] = {{"tools", {{{"name", "t"}, {"description", filler}}}}};
        std::string text = answer.dump();
        if (form == Form::Json) return orvanel::test::Reply{200, "OK", {{"Content-Type", "application/json"}}, text};
        return orvanel::test::Reply{200, "OK", {{"Content-Type", "text/event-stream"}}, "data: " + text + "\n\n"};
      }
      // 5,000 tools of 4 KB, one line of the indented text per data line.
      json tools = json::array();
      for (int i = 0; i < 5000; ++i) tools.push_back({{"name", "t" + std::to_string(i)}, {"description", filler.substr(0, 4000)}});
      answer["result"] = {{"tools", tools}};
      std::string text = answer.dump(1), events;
      for (std::size_t at = 0, nl; at < text.size(); at = nl + 1) {
        nl = std::min(text.find('\n', at), text.size());
        events += "data: " + text.substr(at, nl - at) + "\n";
      }
      return orvanel::test::Reply{200, "OK", {{"Content-Type", "text/event-stream"}}, events + "\n"};
    });
    EXPECT_EQ(connect("h", {{"transport", "http"}, {"url", server.url("/mcp")}}).error(),
              "discovery failed: " + too_large);
    expect_alive();
  }
}

TEST_F(HostileServers, TheBoundOfALineIsExact) {
  auto events = bridge.events();
  const std::size_t limit = 16u * 1024 * 1024;
  for (auto [size, fits] : {std::pair{limit, true}, std::pair{limit + 1, false}}) {
    SCOPED_TRACE(size);
    const std::string session = "line-" + std::to_string(size);
    ASSERT_TRUE(connect(session, transport("line", std::to_string(size))).ok);
    ASSERT_TRUE(call(session, session).ok);
    auto got = call_events(events, session, 60000);
    if (fits) {
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[0]["kind"], "message");
      EXPECT_GT(got[0]["data"]["content"][0]["text"].get_ref<const std::string&>().size(), size - 100);
      EXPECT_EQ(got[1]["kind"], "end");
    } else {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], (json{{"id", session}, {"kind", "error"}, {"error", "MCP message exceeds 16 MiB; the connection was closed"}}));
    }
  }
  expect_alive();
}

TEST_F(HostileServers, ANotificationFloodIsDroppedWhileTheInterfaceIsBehind) {
  auto done = bridge.scratch() / "done";
  auto events = bridge.events();  // not read until the server is done
  const int sent = 30000;  // 60 MB of progress, more than the sockets on the way hold
  ASSERT_TRUE(connect("flood", transport("flood", std::to_string(sent), json::array({env_row("DONE_FILE", done.string())}))).ok);
  ASSERT_TRUE(call("c1", "flood").ok);
  ASSERT_TRUE(eventually([&] { return fs::exists(done); }, std::chrono::seconds(60)));

  auto got = call_events(events, "c1", 60000);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[got.size() - 2]["kind"], "message");
  EXPECT_EQ(got.back()["kind"], "end");
  // What came is in order; what the interface could not take in time was let go.
  double last = -1;
  for (std::size_t i = 0; i + 2 < got.size(); ++i) {
    ASSERT_EQ(got[i]["kind"], "progress");
    double p = got[i]["data"]["progress"].get<double>();
    EXPECT_GT(p, last);
    last = p;
  }
  EXPECT_LT(got.size() - 2, static_cast<std::size_t>(sent));
}

// Children that a test saw start: killed when they outlived what should have ended them.
struct Reaper {
  std::vector<int> pids;
  ~Reaper() {
    for (int pid : pids)
      if (!process_gone(pid)) ::kill(pid, SIGKILL);
  }
};

TEST_F(HostileServers, ADisconnectEndsAConnectThatGetsNoHandshake) {
  Reaper reaper;
  auto pid_file = bridge.scratch() / "silent.pid";
  auto t = transport("silent", "", json::array({env_row("PID_FILE", pid_file.string()), env_row("STUBBORN", "1")}));
  auto pending = std::async(std::launch::async, [&] { return connect("s", t); });
  int pid = read_pid(pid_file);
  ASSERT_GT(pid, 0);
  reaper.pids.push_back(pid);

  auto closed = bridge.invoke("mcp_disconnect", {{"sessionId", "s"}});
  EXPECT_TRUE(closed.ok && closed.value.is_null()) << closed.error();
  EXPECT_TRUE(process_gone(pid));  // the disconnect answered once the child had ended
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(pending.get().error(), "connection failed: connection closed");
  EXPECT_EQ(call("c", "s").error(), "unknown session id (connect first)");
}

TEST_F(HostileServers, ADisconnectEndsAnHttpConnectThatGetsNoAnswer) {
  orvanel::test::SilentServer silent;
  json t = {{"transport", "http"}, {"url", "http://127.0.0.1:" + std::to_string(silent.port()) + "/mcp"}};
  orvanel::test::expect_close_ends_connect(bridge, silent, "mcp_connect", {{"sessionId", "h"}, {"transport", t}},
                                           "mcp_disconnect", {{"sessionId", "h"}},
                                           "connection failed: connection closed");
  EXPECT_EQ(call("c", "h").error(), "unknown session id (connect first)");
}

TEST_F(HostileServers, TheEndOfTheBridgeEndsEveryChild) {
  Reaper reaper;
  auto open_pid = bridge.scratch() / "open.pid";
  auto silent_pid = bridge.scratch() / "silent.pid";
  json stubborn = env_row("STUBBORN", "1");
  ASSERT_TRUE(connect("open", transport("behave", "", json::array({env_row("PID_FILE", open_pid.string()), stubborn}))).ok);
  auto t = transport("silent", "", json::array({env_row("PID_FILE", silent_pid.string()), stubborn}));
  // Never answered: the bridge ends while it waits.
  auto pending = std::async(std::launch::async, [&] {
    return bridge.call("POST", "/invoke/mcp_connect", json{{"sessionId", "silent"}, {"transport", t}}.dump());
  });
  reaper.pids = {read_pid(open_pid), read_pid(silent_pid)};
  ASSERT_GT(reaper.pids[0], 0);
  ASSERT_GT(reaper.pids[1], 0);

  EXPECT_EQ(bridge.stop(), 0);
  for (int pid : reaper.pids) EXPECT_TRUE(eventually([&] { return process_gone(pid); })) << pid;
  pending.wait();
}

}  // namespace
}  // namespace orvanel::mcp
