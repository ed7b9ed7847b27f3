// The MCP client's commands through the real orvanel-bridge.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "peers.hpp"
#include "support/bridge.hpp"
#include "support/support.hpp"

namespace orvanel::mcp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvanel::test::Bridge;
using orvanel::test::EventStream;

// Builds a stdio transport as the interface sends it; `env` is a list of key/value rows and
// defaults to none.
json stdio_transport(const std::string& command, const std::vector<std::string>& args, json env = json::array()) {
  return json{{"transport", "stdio"}, {"command", command}, {"args", args}, {"env", std::move(env)}};
}

json everything_transport() { return stdio_transport("node", {test::everything_script(), "stdio"}); }

// Trusts the transport's command line the way the interface does.
void trust(Bridge& bridge, const json& transport) {
  // `untrusted_mcp_command` returns null when the command is already trusted; otherwise it returns
  // the normalized text, which `trust_mcp_command` must receive back verbatim.
  auto text = bridge.invoke("untrusted_mcp_command", {{"transport", transport}});
  ASSERT_TRUE(text.ok) << text.error();
  if (text.value.is_null()) return;
  auto trusted = bridge.invoke("trust_mcp_command", {{"content", text.value}});
  ASSERT_TRUE(trusted.ok) << trusted.error();
}

using test::call_events;

// Reduces an event list to its sequence of kinds, for example message then end.
std::vector<std::string> kinds(const std::vector<json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e["kind"].get<std::string>());
  return out;
}

TEST(McpCommands, TheTrustGateComesBeforeAnyChildStarts) {
  Bridge bridge;
  ASSERT_TRUE(bridge.started());
  auto marker = bridge.scratch() / "marker";
  // The padded command shows trimming, and the marker file reveals whether the child ever ran.
  auto transport = stdio_transport(" touch ", {marker.string()});

  auto text = bridge.invoke("untrusted_mcp_command", {{"transport", transport}});
  ASSERT_TRUE(text.ok);
  // The normalized text is itself a JSON string: the command is trimmed and the keys are sorted.
  EXPECT_EQ(text.value, json(R"({"args":[")" + marker.string() + R"("],"command":"touch","env":[]})"));
  auto refused = bridge.invoke("mcp_connect", {{"sessionId", "s"}, {"transport", transport}});
  EXPECT_EQ(refused.error(), "this MCP command hasn't been enabled \u2014 review and enable it first");
  EXPECT_FALSE(fs::exists(marker));

  // Trusting another text trusts nothing this transport needs.
  EXPECT_TRUE(bridge.invoke("trust_mcp_command", {{"content", "touch"}}).ok);
  EXPECT_EQ(bridge.invoke("untrusted_mcp_command", {{"transport", transport}}).value, text.value);
  EXPECT_FALSE(bridge.invoke("mcp_connect", {{"sessionId", "s"}, {"transport", transport}}).ok);
  EXPECT_FALSE(fs::exists(marker));

  // Trusting returns null, clears the gate for this transport and persists the trust to
  // mcp-trust.json in the user directory.
  auto trusted = bridge.invoke("trust_mcp_command", {{"content", text.value}});
  ASSERT_TRUE(trusted.ok);
  EXPECT_TRUE(trusted.value.is_null());
  EXPECT_TRUE(bridge.invoke("untrusted_mcp_command", {{"transport", transport}}).value.is_null());
  EXPECT_TRUE(fs::exists(bridge.user_dir() / "mcp-trust.json"));
  // Now the child is spawned; touch exits without answering the handshake, so the connect fails
  // even though the marker exists.
  auto started = bridge.invoke("mcp_connect", {{"sessionId", "s"}, {"transport", transport}});
  // touch ran and spoke no MCP (it may be gone before or while the handshake is written).
  EXPECT_TRUE(started.error().starts_with("connection failed: ")) << started.error();
  EXPECT_TRUE(fs::exists(marker));

  // The interface's example: used rows only, keys in order, no blank anywhere.
  auto node = stdio_transport(" node ", {"server.js"},
                              json::array({{{"key", "A"}, {"value", "1"}, {"enabled", true}},
                                           {{"key", ""}, {"value", "2"}, {"enabled", true}},
                                           {{"key", "B"}, {"value", "3"}, {"enabled", false}}}));
  EXPECT_EQ(bridge.invoke("untrusted_mcp_command", {{"transport", node}}).value,
            json(R"({"args":["server.js"],"command":"node","env":[["A","1"]]})"));
  // HTTP transports start no child, so they need no trust and yield null.
  EXPECT_TRUE(bridge.invoke("untrusted_mcp_command",
                            {{"transport", {{"transport", "http"}, {"url", "http://127.0.0.1:1/mcp"}}}})
                  .value.is_null());
}

TEST(McpCommands, RefuseMalformedArguments) {
  Bridge bridge;
  struct Case {
    std::string command;
    json args;
    std::string starts;
  };
  // Errors in argument shape name the field and the command. `arguments` must be a string of JSON,
  // so an object is refused and a missing key has its own message. With session "none", "{}" fails
  // on the unknown session while "[]" fails as invalid JSON, so the arguments are checked for
  // being an object before the session is looked up.
  const std::vector<Case> cases = {
      {"mcp_connect", {{"sessionId", "s"}}, "invalid args `transport` for command `mcp_connect`: "},
      {"mcp_connect", {{"sessionId", "s"}, {"transport", {{"command", "x"}}}},
       "invalid args `transport` for command `mcp_connect`: "},
      {"mcp_connect", {{"sessionId", "s"}, {"transport", {{"transport", "Stdio"}, {"command", "x"}}}},
       "invalid args `transport` for command `mcp_connect`: "},
      {"untrusted_mcp_command", {{"transport", {{"transport", "http"}}}},
       "invalid args `transport` for command `untrusted_mcp_command`: "},
      {"mcp_call_tool", {{"id", "c"}, {"sessionId", "s"}, {"tool", "t"}, {"arguments", json::object()}},
       "invalid args `arguments` for command `mcp_call_tool`: "},
      {"mcp_call_tool", {{"id", "c"}, {"sessionId", "s"}, {"tool", "t"}},
       "invalid args `arguments` for command `mcp_call_tool`: command mcp_call_tool missing required key arguments"},
      {"mcp_cancel", json::object(), "invalid args `id` for command `mcp_cancel`: "},
      {"mcp_disconnect", {{"sessionId", 3}}, "invalid args `sessionId` for command `mcp_disconnect`: "},
      {"mcp_call_tool", {{"id", "c"}, {"sessionId", "none"}, {"tool", "t"}, {"arguments", "{}"}},
       "unknown session id (connect first)"},
      {"mcp_call_tool", {{"id", "c"}, {"sessionId", "none"}, {"tool", "t"}, {"arguments", "[]"}},
       "invalid arguments JSON: arguments must be a JSON object"},
  };
  for (const auto& c : cases) {
    auto r = bridge.invoke(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command << " " << c.args.dump();
    EXPECT_TRUE(r.error().starts_with(c.starts)) << r.error();
  }
  // Cancelling an unknown call and disconnecting an unknown session both succeed with null.
  EXPECT_TRUE(bridge.invoke("mcp_cancel", {{"id", "never"}}).value.is_null());
  auto gone = bridge.invoke("mcp_disconnect", {{"sessionId", "never"}});
  EXPECT_TRUE(gone.ok);
  EXPECT_TRUE(gone.value.is_null());
}

TEST(McpCommands, ConnectCallCancelAndDisconnectOverStandardStreams) {
  Bridge bridge;
  auto transport = everything_transport();
  trust(bridge, transport);
  auto events = bridge.events();

  auto info = bridge.invoke("mcp_connect", {{"sessionId", "s1"}, {"transport", transport}});
  ASSERT_TRUE(info.ok) << info.error();
  // A connect answers with the server's identity and its discovered tools, resources and prompts.
  EXPECT_EQ(info.value["sessionId"], "s1");
  EXPECT_EQ(info.value["serverName"], "mcp-servers/everything");
  EXPECT_TRUE(info.value["serverVersion"].is_string());
  EXPECT_FALSE(info.value["tools"].empty());
  EXPECT_FALSE(info.value["resources"].empty());
  EXPECT_FALSE(info.value["prompts"].empty());
  for (const auto& tool : info.value["tools"]) {
    EXPECT_TRUE(tool.contains("description"));
    EXPECT_TRUE(tool["inputSchema"].is_object());
    // Each tool is reduced to exactly three keys, two of which are `description` and
    // `inputSchema`.
    EXPECT_EQ(tool.size(), 3u) << tool.dump();
  }

  auto call = bridge.invoke("mcp_call_tool", {{"id", "c1"}, {"sessionId", "s1"}, {"tool", "echo"},
                                              {"arguments", R"({"message": "via the bridge"})"}});
  ASSERT_TRUE(call.ok) << call.error();
  // A tool call returns null at once; its output arrives later as events tagged with the call id,
  // ending with an `end` event that carries only id and kind.
  EXPECT_TRUE(call.value.is_null());
  auto echo = call_events(events, "c1");
  ASSERT_EQ(kinds(echo), (std::vector<std::string>{"message", "end"}));
  EXPECT_EQ(echo[0]["data"]["content"][0]["text"], "Echo: via the bridge");
  EXPECT_EQ(echo[1], json({{"id", "c1"}, {"kind", "end"}}));

  ASSERT_TRUE(bridge.invoke("mcp_call_tool", {{"id", "c2"}, {"sessionId", "s1"},
                                              {"tool", "trigger-long-running-operation"},
                                              {"arguments", R"({"duration": 0.4, "steps": 2})"}})
                  .ok);
  auto progress = call_events(events, "c2");
  ASSERT_EQ(kinds(progress), (std::vector<std::string>{"progress", "progress", "message", "end"}));
  // Two steps give two progress events, the second being 2 of 2 with a null message, before the
  // result message and the end event.
  EXPECT_EQ(progress[1]["data"], json({{"message", nullptr}, {"progress", 2.0}, {"total", 2.0}}));

  ASSERT_TRUE(bridge.invoke("mcp_call_tool", {{"id", "c3"}, {"sessionId", "s1"},
                                              {"tool", "trigger-long-running-operation"},
                                              {"arguments", R"({"duration": 10, "steps": 10})"}})
                  .ok);
  // The pause lets the long call start before it is cancelled; the cancelled call still ends with
  // `end` and never delivers a message.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(bridge.invoke("mcp_cancel", {{"id", "c3"}}).value.is_null());
  auto cancelled = call_events(events, "c3", 5000);
  ASSERT_FALSE(cancelled.empty());
  EXPECT_EQ(cancelled.back(), json({{"id", "c3"}, {"kind", "end"}}));
  for (const auto& e : cancelled) EXPECT_NE(e["kind"], "message");

  ASSERT_TRUE(bridge.invoke("mcp_call_tool", {{"id", "c4"}, {"sessionId", "s1"},
                                              {"tool", "trigger-long-running-operation"},
                                              {"arguments", R"({"duration": 10, "steps": 10})"}})
                  .ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Disconnecting mid-call ends the call with an error event, and the session id is then unknown.
  auto closed = bridge.invoke("mcp_disconnect", {{"sessionId", "s1"}});
  EXPECT_TRUE(closed.ok);
  auto ended = call_events(events, "c4", 5000);
  ASSERT_FALSE(ended.empty());
  EXPECT_EQ(ended.back()["kind"], "error");
  EXPECT_EQ(bridge.invoke("mcp_call_tool", {{"id", "c5"}, {"sessionId", "s1"}, {"tool", "echo"}, {"arguments", ""}})
                .error(),
            "unknown session id (connect first)");
}

TEST(McpCommands, ConnectAndCallOverStreamableHttp) {
  test::EverythingHttp server;
  Bridge bridge;
  auto events = bridge.events();
  // Headers are key/value rows; HTTP needs no trust step.
  json transport = {{"transport", "http"},
                    {"url", server.url()},
                    {"headers", json::array({{{"key", "X-Orvanel"}, {"value", "1"}}})}};
  auto info = bridge.invoke("mcp_connect", {{"sessionId", "h"}, {"transport", transport}});
  ASSERT_TRUE(info.ok) << info.error();
  EXPECT_EQ(info.value["serverName"], "mcp-servers/everything");

  ASSERT_TRUE(bridge.invoke("mcp_call_tool", {{"id", "h1"}, {"sessionId", "h"},
                                              {"tool", "trigger-long-running-operation"},
                                              {"arguments", R"({"duration": 0.4, "steps": 2})"}})
                  .ok);
  EXPECT_EQ(kinds(call_events(events, "h1")), (std::vector<std::string>{"progress", "progress", "message", "end"}));

  // A header name containing a space is refused before any request is made, even though it reuses
  // the open session id "h".
  auto bad = bridge.invoke(
      "mcp_connect",
      {{"sessionId", "h"},
       {"transport", {{"transport", "http"}, {"url", server.url()}, {"headers", json::array({{{"key", "a b"}}})}}}});
  EXPECT_EQ(bad.error(), "invalid header: a b: invalid HTTP header name");
  EXPECT_TRUE(bridge.invoke("mcp_disconnect", {{"sessionId", "h"}}).ok);
}

TEST(McpCommands, ConnectToOrvanelsOwnServer) {
  Bridge bridge;
  auto ws = bridge.scratch() / "ws";
  fs::create_directories(ws);
  {
    // The workspace needs this file for the spawned server to start in it.
    std::ofstream(ws / "orvanel.workspace.yaml") << "name: Peer\n";
  }
  auto transport = stdio_transport(ORVANEL_EXE, {"mcp", "--workspace", ws.string()});
  trust(bridge, transport);
  auto events = bridge.events();
  auto info = bridge.invoke("mcp_connect", {{"sessionId", "self"}, {"transport", transport}});
  ASSERT_TRUE(info.ok) << info.error();
  EXPECT_EQ(info.value["serverName"], "orvanel");
  // This server offers no resources or prompts, and both come back as empty arrays rather than
  // missing.
  EXPECT_EQ(info.value["resources"], json::array());
  EXPECT_EQ(info.value["prompts"], json::array());
  // Arguments made only of whitespace are accepted as no arguments.
  ASSERT_TRUE(bridge.invoke("mcp_call_tool", {{"id", "o1"}, {"sessionId", "self"}, {"tool", "list_environments"},
                                              {"arguments", "  "}})
                  .ok);
  EXPECT_EQ(kinds(call_events(events, "o1")), (std::vector<std::string>{"message", "end"}));
  EXPECT_TRUE(bridge.invoke("mcp_disconnect", {{"sessionId", "self"}}).ok);
}

}  // namespace
}  // namespace orvanel::mcp
