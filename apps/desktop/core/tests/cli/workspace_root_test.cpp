/*
 * Checks how the CLI and the MCP server choose a workspace root: an explicit option first,
 * otherwise the active-workspace pointer kept under LOCALAPPDATA, otherwise a fixed error.
 * UserFolder redirects LOCALAPPDATA for the length of one test, so pointers written by
 * launch::write_active_workspace or by put_pointer land in a private folder. Some checks call
 * cli_workspace_root and PointerLocator in process. Others start the executable and hand it the
 * same folder through its options. A pointer is ignored when it is too old or when its root folder
 * no longer exists.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>

#include "cli/cli.hpp"
#include "launch/active_workspace.hpp"
#include "mcp_server/server.hpp"
#include "support/support.hpp"

namespace orvanel::cli {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Compared byte for byte, escaped UTF-8 sequence included, against both in-process errors and the
// child's stderr.
const std::string kNoWorkspace = "no workspace \xE2\x80\x94 open one in Orvanel, or pass --workspace <dir>";

// Points LOCALAPPDATA at a temporary folder for one test and puts the old value back.
class UserFolder {
 public:
  // Member order matters. tmp_ is declared first, so it exists before appdata_ is derived from its
  // path. env_ is declared last, so it is destroyed first and LOCALAPPDATA is put back before the
  // temporary folder goes away.
  UserFolder() : appdata_(tmp_.path() / "appdata"), env_{{"LOCALAPPDATA", appdata_.c_str()}} {}
  const TempDir& tmp() const { return tmp_; }
  const fs::path& appdata() const { return appdata_; }
  // Writes the pointer file by hand so the test picks written_at, which write_active_workspace
  // does not take. The root goes through nlohmann::json dump, so quotes and backslashes in a path
  // still give valid JSON.
  void put_pointer(const fs::path& root, uint64_t written_at) const {
    tmp_.write("appdata/com.orvanel.app/active-workspace.json",
               "{\"root\":" + nlohmann::json(root.string()).dump() +
                   ",\"environment\":\"dev\",\"gui_pid\":1,\"written_at\":" + std::to_string(written_at) + "}");
  }
  // A spawned child is given LOCALAPPDATA explicitly through its options, pointing at the same
  // folder this process uses.
  test::ProcOptions child() const {
    test::ProcOptions o;
    o.env["LOCALAPPDATA"] = appdata_.string();
    return o;
  }

 private:
  TempDir tmp_;
  fs::path appdata_;
  orvanel::test::ScopedEnv env_;
};

// A folder counts as a workspace here by holding the manifest; the helper returns that folder's
// path.
fs::path make_workspace(const TempDir& dir, const std::string& sub) {
  dir.write(sub + "/orvanel.workspace.yaml", "name: Demo\n");
  return dir.path() / sub;
}

TEST(CliWorkspaceRoot, OptionPointerOrError) {
  UserFolder u;
  auto r = cli_workspace_root(std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kNoWorkspace);

  fs::path ws = make_workspace(u.tmp(), "ws");
  // The pointer written here carries a current time, so it is fresh.
  launch::write_active_workspace(ws.string(), "dev");
  r = cli_workspace_root(std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, ws);

  // The option wins over the pointer; it is not checked here.
  struct Case {
    std::string option;
    fs::path root;
  } cases[] = {
      {"/does/not/exist", "/does/not/exist"},
      {(u.tmp().path() / "other").string(), u.tmp().path() / "other"},
      {"rel/ws", "rel/ws"},  // as given: error texts name it so
      {".", "."},
      {"", ""},
  };
  // Each option comes back exactly as given, even when it is empty, relative or names a missing
  // folder.
  for (const auto& c : cases) {
    r = cli_workspace_root(c.option);
    ASSERT_TRUE(r) << c.option;
    EXPECT_EQ(*r, c.root) << c.option;
  }

  // A stale pointer, or one whose folder is gone, counts as none.
  u.put_pointer(ws, *launch::unix_now() - 604801);
  EXPECT_EQ(cli_workspace_root(std::nullopt).error(), kNoWorkspace);
  // A fresh pointer without an environment is written first, so the later error can come only from
  // the removed folder.
  launch::write_active_workspace(ws.string(), std::nullopt);
  fs::remove_all(ws);
  EXPECT_EQ(cli_workspace_root(std::nullopt).error(), kNoWorkspace);
}

TEST(McpCommandPointer, LocatorGivesRootAndEnvironment) {
  UserFolder u;
  mcp_server::PointerLocator locator;
  // No pointer has been written yet, so the locator returns nothing.
  EXPECT_FALSE(locator.read_active_workspace());
  fs::path ws = make_workspace(u.tmp(), "ws");
  launch::write_active_workspace(ws.string(), "Staging");
  auto active = locator.read_active_workspace();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->root, ws);
  EXPECT_EQ(active->environment, "Staging");
  // Writing again with nullopt replaces the stored "Staging" with no environment.
  launch::write_active_workspace(ws.string(), std::nullopt);
  active = locator.read_active_workspace();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->environment, std::nullopt);
}

TEST(McpCommandPointer, WithoutWorkspaceOptionTheServerUsesThePointer) {
  UserFolder u;
  // With no pointer and no option, the server exits with code 2, prints nothing on stdout and puts
  // the message on stderr after "error: ".
  auto r = test::run_orvanel({"mcp"}, u.child());
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: " + kNoWorkspace + "\n");

  // The pointer's root is what the server checks.
  fs::path plain = u.tmp().path() / "plain folder";
  fs::create_directories(plain);
  // This folder has no manifest, so the pointer's root fails the workspace check. The space in the
  // folder name shows the path is used as written.
  u.put_pointer(plain, *launch::unix_now());
  r = test::run_orvanel({"mcp"}, u.child());
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: not an Orvanel workspace: " + plain.string() + "\n");

  // A stale pointer is not used.
  fs::path ws = make_workspace(u.tmp(), "ws");
  u.put_pointer(ws, *launch::unix_now() - 604801);
  r = test::run_orvanel({"mcp"}, u.child());
  EXPECT_EQ(r.err, "error: " + kNoWorkspace + "\n");

  // A fresh one naming a workspace is served.
  u.put_pointer(ws, *launch::unix_now());
  test::ProcOptions o = u.child();
  // A single initialize request is sent on standard input; the run must exit with code 0 and reply
  // with one JSON document.
  o.input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n";
  r = test::run_orvanel({"mcp"}, o);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Parsed with exceptions turned off, so a malformed reply becomes a discarded value instead of
  // throwing at this point.
  auto answer = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_EQ(answer["result"]["serverInfo"]["name"], "orvanel") << r.out;

  // --workspace still wins over the pointer.
  r = test::run_orvanel({"mcp", "-w", plain.string()}, u.child());
  EXPECT_EQ(r.err, "error: not an Orvanel workspace: " + plain.string() + "\n");
}

}  // namespace
}  // namespace orvanel::cli
