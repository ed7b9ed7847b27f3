// Registering the MCP server with AI hosts, on real configuration files in a
// temporary home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "mcp_hosts/mcp_hosts.hpp"
#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvanel::mcp_hosts;
using nlohmann::json;
using orvanel::test::ScopedEnv;
using orvanel::test::TempDir;

// Each test gets a private tree with home, config and bin directories. The environment points
// HOME, XDG_CONFIG_HOME and PATH into it and unsets USERPROFILE, so host detection and writes see
// only what the test creates. The three config paths are where Claude Desktop, Claude Code and
// Cursor are looked up under that environment.
class McpHosts : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string home = (tmp.path() / "home").string();
  std::string config = (tmp.path() / "config").string();
  std::string bin = (tmp.path() / "bin").string();
  ScopedEnv env{{"HOME", home.c_str()}, {"XDG_CONFIG_HOME", config.c_str()}, {"USERPROFILE", nullptr},
                {"PATH", bin.c_str()}};
  fs::path desktop = fs::path(config) / "Claude" / "claude_desktop_config.json";
  fs::path code = fs::path(home) / ".claude.json";
  fs::path cursor = fs::path(home) / ".cursor" / "mcp.json";

  // Only home and bin are made; the config directory stays absent, so Claude Desktop is not
  // detected until a test puts its file.
  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(bin);
  }
  static void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Returns just the permission bits; if `stat` fails, the zero-initialised struct makes this
  // return 0.
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
};

// The executable path contains a space, so it is quoted in the CLI commands. The root is added
// only to the pinned variants, also quoted. Write access adds `--allow-write` right after `mcp`.
TEST_F(McpHosts, ConnectInfoQuotesSpacedPathsAndPinsTheRootOnlyWhenGiven) {
  auto s = connect_info("/opt/My Apps/orvanel", "/home/u/My Work/api", true, false);
  EXPECT_EQ(s.cli_command, R"(claude mcp add orvanel --scope user -- "/opt/My Apps/orvanel" mcp --allow-write)");
  EXPECT_EQ(s.pinned_cli_command,
            R"(claude mcp add orvanel --scope user -- "/opt/My Apps/orvanel" mcp --allow-write --workspace "/home/u/My Work/api")");
  // The JSON config is pretty-printed with two-space indents and sorted keys, so `args` precedes
  // `command` and the path stays unquoted inside the JSON string.
  EXPECT_EQ(s.json_config,
            "{\n  \"mcpServers\": {\n    \"orvanel\": {\n      \"args\": [\n        \"mcp\",\n        \"--allow-write\"\n"
            "      ],\n      \"command\": \"/opt/My Apps/orvanel\"\n    }\n  }\n}");
  EXPECT_EQ(json::parse(s.pinned_json_config)["mcpServers"]["orvanel"]["args"],
            json({"mcp", "--allow-write", "--workspace", "/home/u/My Work/api"}));
  EXPECT_FALSE(s.clear_on_exit);

  // With no root the pinned forms equal the plain ones. The generic JSON entry carries no `type`
  // key; only Claude Code entries get one.
  auto plain = connect_info("/usr/bin/orvanel", std::nullopt, false, true);
  EXPECT_EQ(plain.cli_command, "claude mcp add orvanel --scope user -- /usr/bin/orvanel mcp");
  EXPECT_EQ(plain.pinned_cli_command, plain.cli_command);
  EXPECT_EQ(plain.pinned_json_config, plain.json_config);
  EXPECT_EQ(json::parse(plain.json_config)["mcpServers"]["orvanel"].count("type"), 0u);

  // An empty root still counts as given. The pinned command ends in `--workspace ` followed by
  // nothing, because `quote_if_spaced("")` returns the empty string unchanged.
  auto empty_root = connect_info("/usr/bin/orvanel", "", false, true);
  EXPECT_EQ(empty_root.pinned_cli_command, "claude mcp add orvanel --scope user -- /usr/bin/orvanel mcp --workspace ");
  EXPECT_EQ(json::parse(empty_root.pinned_json_config)["mcpServers"]["orvanel"]["args"], json({"mcp", "--workspace", ""}));

  // The serialised info uses camelCase keys with `binaryPath` first, and `detectedHosts` is always
  // an array, even when it is empty.
  const json written = json::parse(orvanel::codec::to_json(plain));
  EXPECT_EQ(written.begin().key(), "binaryPath");
  EXPECT_TRUE(written["clearOnExit"].get<bool>());
  EXPECT_TRUE(written["detectedHosts"].is_array());
}

// Cursor is detected by its directory, shown here by a placeholder file inside it. Claude Code is
// detected by a `claude` program on PATH, and Claude Desktop by its config file. The list order
// stays Desktop, Code, Cursor whatever order they appear in.
TEST_F(McpHosts, DetectsEachHostByItsFileOrProgram) {
  EXPECT_TRUE(detected_hosts().empty());
  put(cursor.parent_path() / "keep", "");
  EXPECT_EQ(detected_hosts(), std::vector<std::string>({"Cursor"}));
  put(fs::path(bin) / "claude", "#!/bin/sh\n");
  EXPECT_EQ(detected_hosts(), std::vector<std::string>({"Claude Code", "Cursor"}));
  put(desktop, "{}");
  EXPECT_EQ(detected_hosts(), std::vector<std::string>({"Claude Desktop", "Claude Code", "Cursor"}));

  // Found only on PATH: listed, but not writable with one click.
  auto r = add_to_host("Claude Code", false, std::nullopt, false, "/usr/bin/orvanel");
  // The arguments are host, pinned, root, allow-write and executable. Claude Code found only as a
  // program has no `.claude.json` to edit, so the add is refused and no file is created.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "no one-click support for Claude Code — copy the config instead");
  EXPECT_FALSE(fs::exists(code));
}

// With HOME unset, Claude Code's file is looked for under USERPROFILE, while Cursor under the old
// home is no longer found. Claude Code's success message asks for a new session instead of a
// restart.
TEST_F(McpHosts, WithoutHomeButWithAUserProfileClaudeCodeIsFoundAndCursorNever) {
  const std::string profile = (tmp.path() / "profile").string();
  put(fs::path(profile) / ".claude.json", "{}");
  put(cursor.parent_path() / "keep", "");
  ScopedEnv no_home{{"HOME", nullptr}, {"USERPROFILE", profile.c_str()}};
  EXPECT_EQ(detected_hosts(), std::vector<std::string>({"Claude Code"}));
  auto r = add_to_host("Claude Code", false, std::nullopt, false, "/usr/bin/orvanel");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "Added to Claude Code — start a new session to load the server.");
}

// An existing `mcpServers` array is replaced by an object, and unrelated keys survive. Every
// object, nested ones included, is rewritten with sorted keys. The pre-edit bytes go to the
// backup, and no temporary file remains.
TEST_F(McpHosts, AddingKeepsTheOtherKeysSortsEveryObjectAndBacksUpTheOldFile) {
  const std::string original = R"({"theme": "dark", "mcpServers": [], "b": {"z": 1, "a": 2}})";
  put(desktop, original);
  auto r = add_to_host("Claude Desktop", true, "/work/api", true, "/usr/bin/orvanel");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "Added to Claude Desktop — restart it to load the server.");
  const std::string text = read(desktop);
  EXPECT_EQ(text,
            "{\n  \"b\": {\n    \"a\": 2,\n    \"z\": 1\n  },\n  \"mcpServers\": {\n    \"orvanel\": {\n      \"args\": [\n"
            "        \"mcp\",\n        \"--allow-write\",\n        \"--workspace\",\n        \"/work/api\"\n      ],\n"
            "      \"command\": \"/usr/bin/orvanel\"\n    }\n  },\n  \"theme\": \"dark\"\n}");
  // `replace_extension` on `claude_desktop_config.json` yields
  // `claude_desktop_config.json.orvanel-bak`, the backup name used beside the config.
  EXPECT_EQ(read(fs::path(desktop).replace_extension(".json.orvanel-bak")), original);
  EXPECT_FALSE(fs::exists(fs::path(desktop).replace_extension(".json.orvanel-tmp")));

  // Again, unpinned: the entry is replaced and the backup is the file after the first call.
  ASSERT_TRUE(add_to_host("Claude Desktop", false, "/work/api", false, "/usr/bin/orvanel"));
  EXPECT_EQ(json::parse(read(desktop))["mcpServers"]["orvanel"]["args"], json({"mcp"}));
  EXPECT_EQ(read(fs::path(desktop).replace_extension(".json.orvanel-bak")), text);
}

// Claude Code entries gain `"type": "stdio"`, and the file's other keys, such as `numStartups`,
// are kept.
TEST_F(McpHosts, ClaudeCodeEntriesAreTypedAndCursorsMissingFileIsCreatedPrivate) {
  put(code, "{\"numStartups\": 3}");
  ASSERT_TRUE(add_to_host("Claude Code", true, std::nullopt, false, "/usr/bin/orvanel"));
  const json doc = json::parse(read(code));
  EXPECT_EQ(doc["numStartups"], 3);
  EXPECT_EQ(doc["mcpServers"]["orvanel"], json({{"args", {"mcp"}}, {"command", "/usr/bin/orvanel"}, {"type", "stdio"}}));

  // Only Cursor's directory exists, so its file is created. It gets mode 0600, and no backup is
  // made because there was nothing to back up.
  fs::create_directories(cursor.parent_path());
  auto r = add_to_host("Cursor", false, std::nullopt, false, "/usr/bin/orvanel");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "Added to Cursor — restart it to load the server.");
  EXPECT_EQ(json::parse(read(cursor))["mcpServers"]["orvanel"].count("type"), 0u);
  EXPECT_EQ(mode(cursor), 0600u);
  EXPECT_FALSE(fs::exists(fs::path(cursor).replace_extension(".json.orvanel-bak")));
}

// A 0640 config keeps mode 0640 after being replaced, and its backup gets the same mode.
TEST_F(McpHosts, TheNewFileAndTheBackupKeepTheConfigurationsMode) {
  put(desktop, "{}");
  fs::permissions(desktop, fs::perms(0640));
  ASSERT_TRUE(add_to_host("Claude Desktop", false, std::nullopt, false, "/usr/bin/orvanel"));
  EXPECT_EQ(mode(desktop), 0640u);
  EXPECT_EQ(mode(fs::path(desktop).replace_extension(".json.orvanel-bak")), 0640u);
}

// A whitespace-only file is treated as an empty object. The whitespace is still saved as the
// backup.
TEST_F(McpHosts, ABlankFileCountsAsEmptyAndIsBackedUp) {
  put(desktop, "  \n\t");
  ASSERT_TRUE(add_to_host("Claude Desktop", false, std::nullopt, false, "/usr/bin/orvanel"));
  EXPECT_EQ(json::parse(read(desktop)), json::parse(R"({"mcpServers":{"orvanel":{"args":["mcp"],"command":"/usr/bin/orvanel"}}})"));
  EXPECT_EQ(read(fs::path(desktop).replace_extension(".json.orvanel-bak")), "  \n\t");
}

// Truncated JSON, trailing text, an array and a bare string are each refused before anything is
// written: the file keeps its content and no backup appears. Only the message prefix is pinned,
// not the parser's detail.
TEST_F(McpHosts, RefusalsTouchNothing) {
  const std::string path = desktop.string();
  struct Case {
    const char* content;
    std::string error_start;
  } cases[] = {
      {"{\"a\": ", path + " isn't valid JSON: "},
      {"{\"a\": 1} trailing", path + " isn't valid JSON: "},
      {"[1, 2]", path + " isn't a JSON object"},
      {"\"text\"", path + " isn't a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    put(desktop, c.content);
    auto r = add_to_host("Claude Desktop", false, std::nullopt, false, "/usr/bin/orvanel");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with(c.error_start)) << r.error().message;
    EXPECT_EQ(read(desktop), c.content);
    EXPECT_FALSE(fs::exists(fs::path(desktop).replace_extension(".json.orvanel-bak")));
  }
  // Host names match case-sensitively. The lowercased name is refused, and the error repeats it as
  // given.
  auto lower = add_to_host("claude desktop", false, std::nullopt, false, "/usr/bin/orvanel");
  ASSERT_FALSE(lower);
  EXPECT_EQ(lower.error().message, "no one-click support for claude desktop — copy the config instead");
}

TEST_F(McpHosts, AConfigurationThatCannotBeReadStopsWithAnErrorAndWritesNothing) {
  // A directory at the config path cannot be read. The add fails with a read error, and no backup
  // or temporary file is created.
  fs::create_directories(desktop);  // present, but no file to read
  auto r = add_to_host("Claude Desktop", false, std::nullopt, false, "/usr/bin/orvanel");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with(desktop.string() + " can't be read: ")) << r.error().message;
  EXPECT_TRUE(fs::is_directory(desktop));
  EXPECT_FALSE(fs::exists(fs::path(desktop).replace_extension(".json.orvanel-bak")));
  EXPECT_FALSE(fs::exists(fs::path(desktop).replace_extension(".json.orvanel-tmp")));
}

TEST_F(McpHosts, TheServerExecutableIsTheRunningProgram) {
  // Compared against `/proc/self/exe`, so this check is Linux-specific. Without a root or write
  // access, the args are just `mcp`. `quote_if_spaced` reacts only to a space, not to a tab, and
  // leaves an empty string unquoted.
  EXPECT_EQ(fs::path(mcp_server_executable()), fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(mcp_server_args(std::nullopt, false), std::vector<std::string>({"mcp"}));
  EXPECT_EQ(quote_if_spaced(""), "");
  EXPECT_EQ(quote_if_spaced("a\tb"), "a\tb");
  EXPECT_EQ(quote_if_spaced("a b"), "\"a b\"");
}

}  // namespace
