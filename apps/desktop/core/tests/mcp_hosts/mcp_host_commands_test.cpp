// The AI-host registration commands through the real orvanel-bridge.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/bridge.hpp"

namespace {

namespace fs = std::filesystem;
using orvanel::test::Bridge;

// Reads the whole file as raw bytes, so the checks below compare exact text rather than parsed
// JSON.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(McpHostCommands, InfoAddAndClearOnExitThroughTheBridge) {
  orvanel::test::TempDir home;
  const fs::path cursor = home.path() / ".cursor";
  fs::create_directories(cursor);
  // HOME points at the temporary home, so only the `.cursor` directory made above can be detected.
  // PATH names a directory that does not exist, so no host program is found there; `detectedHosts`
  // is therefore exactly Cursor.
  Bridge bridge({.env = {{"HOME", home.path().string()}, {"PATH", "/nonexistent"}}});
  ASSERT_TRUE(bridge.started()) << bridge.stderr_text();

  // A null root means no workspace is pinned, which is why `pinnedCliCommand` must equal
  // `cliCommand` below.
  auto info = bridge.invoke("mcp_connect_info", {{"root", nullptr}});
  ASSERT_TRUE(info.ok) << info.error();
  // The bridge names the orvanel executable beside it.
  const std::string exe = fs::path(ORVANEL_EXE).string();
  EXPECT_EQ(info.value["binaryPath"], exe);
  EXPECT_EQ(info.value["cliCommand"], "claude mcp add orvanel --scope user -- " + exe + " mcp");
  EXPECT_EQ(info.value["pinnedCliCommand"], info.value["cliCommand"]);
  EXPECT_EQ(info.value["clearOnExit"], true);
  EXPECT_EQ(info.value["detectedHosts"], nlohmann::json({"Cursor"}));

  // Pinned with root "/w" and write allowed, the server args come out in the order mcp,
  // --allow-write, --workspace, /w, and the command is the executable beside the bridge.
  auto added = bridge.invoke("mcp_add_to_host", {{"host", "Cursor"}, {"pinned", true}, {"root", "/w"}, {"allowWrite", true}});
  ASSERT_TRUE(added.ok) << added.error();
  EXPECT_EQ(added.value, "Added to Cursor — restart it to load the server.");
  auto doc = nlohmann::json::parse(read(cursor / "mcp.json"));
  EXPECT_EQ(doc["mcpServers"]["orvanel"]["args"], nlohmann::json({"mcp", "--allow-write", "--workspace", "/w"}));
  EXPECT_EQ(doc["mcpServers"]["orvanel"]["command"], exe);

  auto refused = bridge.invoke("mcp_add_to_host", {{"host", "Claude Desktop"}, {"pinned", false}});
  EXPECT_EQ(refused.error(), "no one-click support for Claude Desktop — copy the config instead");
  // Leaving out the `pinned` parameter is refused rather than defaulted, and the error has to name
  // that parameter.
  auto missing = bridge.invoke("mcp_add_to_host", {{"host", "Cursor"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error().find("pinned"), std::string::npos) << missing.error();

  // Turning clear-on-exit off stores the bare JSON text `false` in the bridge's user directory,
  // and a later info call reads that value back.
  EXPECT_TRUE(bridge.invoke("mcp_set_clear_on_exit", {{"enabled", false}}).ok);
  EXPECT_EQ(read(bridge.user_dir() / "mcp-clear-on-exit.json"), "false");
  EXPECT_EQ(bridge.invoke("mcp_connect_info").value["clearOnExit"], false);
}

TEST(McpHostCommands, AConfigurationNestedPastTheLimitIsRefusedAndKept) {
  orvanel::test::TempDir home;
  const fs::path cursor = home.path() / ".cursor";
  fs::create_directories(cursor);
  // One key holding 100000 nested arrays: the add must stop with the parser's recursion-limit
  // error at a fixed position, leave the file byte for byte as it was, and the bridge must still
  // answer a ping afterwards.
  std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  std::ofstream(cursor / "mcp.json") << deep;
  Bridge bridge({.env = {{"HOME", home.path().string()}, {"PATH", "/nonexistent"}}});
  ASSERT_TRUE(bridge.started()) << bridge.stderr_text();

  auto refused = bridge.invoke("mcp_add_to_host", {{"host", "Cursor"}, {"pinned", false}});
  EXPECT_EQ(refused.error(), (cursor / "mcp.json").string() +
                                 " isn't valid JSON: recursion limit exceeded at line 1 column 133");
  EXPECT_EQ(read(cursor / "mcp.json"), deep);
  EXPECT_TRUE(bridge.invoke("ping").ok);
}

}  // namespace
