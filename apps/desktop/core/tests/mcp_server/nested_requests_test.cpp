// The real `orvanel mcp` given requests nested past the JSON reader's limit: each is
// answered with a parse error and the server goes on serving.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The server runs on a throwaway workspace. Each answer is awaited for at most 20000 ms, so a
// server that hangs or dies fails the test instead of blocking it.
TEST(NestedRequests, AreParseErrorsAndTheServerGoesOn) {
  orvanel::test::TempDir dir;
  dir.write("ws/orvanel.workspace.yaml", "name: W\n");
  orvanel::test::ProcOptions opts;
  opts.env["LOCALAPPDATA"] = (dir.path() / "user").string();
  // The session bus address names a socket path inside the temp folder that nothing here creates.
  opts.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir.path() / "no-bus").string();
  auto server = orvanel::test::spawn_orvanel({"mcp", "--workspace", (dir.path() / "ws").string()}, opts);

  // Both lines go in one write. Only initialize carries an id, so exactly one answer line is read
  // back.
  ASSERT_TRUE(server->write(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
                            "\n"
                            R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                            "\n"));
  auto hello = server->read_line(20000);
  ASSERT_TRUE(hello);
  EXPECT_EQ(Json::parse(*hello)["id"], 0);

  // One request nests 100000 arrays inside params and the other nests them in the id itself. The
  // reader gives up before it has an id to echo, which is why the answer's id must be null.
  const std::string deep_params = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"v":)" +
                                  std::string(100000, '[') + std::string(100000, ']') + "}}";
  const std::string deep_id = R"({"jsonrpc":"2.0","method":"ping","id":)" + std::string(100000, '[') +
                              std::string(100000, ']') + "}";
  for (const auto& line : {deep_params, deep_id}) {
    ASSERT_TRUE(server->write(line + "\n"));
    auto answer = server->read_line(20000);
    ASSERT_TRUE(answer) << "no answer: the server is gone";
    auto j = Json::parse(*answer);
    EXPECT_EQ(j["error"]["code"], -32700) << *answer;
    EXPECT_TRUE(j["error"]["message"].get<std::string>().starts_with("parse error: recursion limit exceeded at line 1"))
        << *answer;
    EXPECT_TRUE(j["id"].is_null());
  }
  // A plain ping after both deep lines must still get its normal empty result, which shows the
  // parse errors left the server running.
  ASSERT_TRUE(server->write(R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n"));
  auto pong = server->read_line(20000);
  ASSERT_TRUE(pong);
  EXPECT_EQ(Json::parse(*pong), Json::parse(R"({"jsonrpc":"2.0","id":2,"result":{}})"));
  // Closing standard input ends the session, and a clean end means exit code 0.
  server->close_input();
  EXPECT_EQ(server->wait(), 0);
}

}  // namespace
