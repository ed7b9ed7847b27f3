// The store's own files (order lists, folder settings, the manifest, examples
// files, ".env" and ".orvanel") checked out as links: through the real bridge,
// `orvanel ls` and `orvanel mcp`, nothing is read, written or copied through a
// link that leads out of the workspace, and links that stay inside still work.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/bridge.hpp"
#include "support/support.hpp"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The exact error text that every refused command, the command line and the MCP server must
// report.
constexpr const char* kOutside = "path is outside the open workspace";
// Content of the file that links point at; tests check it stays unchanged and never turns up
// inside the workspace.
constexpr const char* kPrecious = "precious\n";
// Its name "Outside" lets tests detect a manifest read through a link by searching output for that
// word.
constexpr const char* kOutsideManifest = "name: Outside\nglobals: []\n";

std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A request with a fixed id whose URL, port 1 on loopback, is never actually sent anywhere in
// these tests.
constexpr const char* kRequest =
    "id: 6f0c1f4e-0000-4000-8000-000000000001\nname: a\nprotocol: http\nmethod: GET\nurl: http://127.0.0.1:1/\n";

// A workspace "w" with one request, beside a folder "outside" holding a file
// and a folder that links may point at.
struct LinkedWorkspace {
  // base must stay declared first: the members below are computed from it in declaration order,
  // after the constructor has set it.
  fs::path base;
  fs::path w = base / "w";
  fs::path outside = base / "outside";
  fs::path victim = outside / "victim.txt";
  // Leaves outside/envs empty, so any file written through an environments link shows up as a
  // non-empty folder.
  explicit LinkedWorkspace(const fs::path& scratch) : base(scratch / "links") {
    write_file(victim, kPrecious);
    write_file(outside / "manifest.yaml", kOutsideManifest);
    fs::create_directories(outside / "envs");
    write_file(w / "orvanel.workspace.yaml", "name: W\nglobals: []\n");
    write_file(w / "a.request.yaml", kRequest);
  }
  std::string request() const { return (w / "a.request.yaml").string(); }
  // Every regular file below the workspace holding `text`.
  std::vector<fs::path> files_holding(const std::string& text) const {
    std::vector<fs::path> out;
    for (auto& e : fs::recursive_directory_iterator(w))
      if (e.is_regular_file() && !e.is_symlink() && read_all(e.path()).find(text) != std::string::npos)
        out.push_back(e.path());
    return out;
  }
};

// A history line and a saved example of the workspace's request, as the interface sends them.
Json sent_spec() {
  // One request spec in the JSON shape the bridge accepts; it is shared by the history entry and
  // the saved example below.
  return Json::parse(R"({"method":"GET","url":"http://127.0.0.1:1/","headers":[],"query":[],"body":{"kind":"none"},
    "followRedirects":true,"maxRedirects":10,"timeoutMs":0,"vars":{},"secretVars":[],"auth":{"type":"none"},"tls":{},
    "preScript":"","postScript":""})");
}
// sourcePath ties the entry to the workspace's request file, so appending it goes through the
// workspace's ".orvanel" folder.
Json history_entry(const LinkedWorkspace& l) {
  return {{"ts", 1},      {"name", "a"},           {"method", "GET"}, {"url", "http://127.0.0.1:1/"}, {"status", 200},
          {"timingMs", 1}, {"sourcePath", l.request()}, {"spec", sent_spec()}};
}
// The id "e" is the one the delete_example case asks to remove.
Json example() { return {{"id", "e"}, {"name", "ok"}, {"ts", 1}, {"status", 200}, {"spec", sent_spec()}}; }

// Each case: the link to make, then the command that must be refused.
struct Case {
  std::string what;
  // Run after the workspace is opened, so a refusal has to come from the command itself, not from
  // opening.
  std::function<void(const LinkedWorkspace&)> link;
  std::string command;
  // Computed after link has run; the import case also writes its source file from here.
  std::function<Json(const LinkedWorkspace&)> args;
};

// Each case links one of the store's own files, or a folder of them, to a place outside "w", then
// expects the command to fail with kOutside and leave nothing changed outside or copied inside.
TEST(OwnFileLinks, CommandsRefuseLinksLeadingOutOfTheWorkspace) {
  const std::vector<Case> cases = {
      {"order list, clone_request", [](auto& l) { fs::create_symlink("../outside/victim.txt", l.w / ".order.yaml"); },
       "clone_request", [](auto& l) { return Json{{"path", l.request()}}; }},
      {"folder settings, save_folder_settings",
       [](auto& l) { fs::create_symlink("../outside/victim.txt", l.w / "settings.yaml"); }, "save_folder_settings",
       [](auto& l) {
         return Json{{"path", l.w.string()},
                     {"settings", {{"headers", Json::array({{{"key", "X-A"}, {"value", "1"}, {"enabled", true}}})}}}};
       }},
      {"manifest, save_globals",
       [](auto& l) {
         // The manifest has to be removed first, because create_symlink fails when the destination
         // already exists.
         fs::remove(l.w / "orvanel.workspace.yaml");
         fs::create_symlink("../outside/manifest.yaml", l.w / "orvanel.workspace.yaml");
       },
       "save_globals",
       [](auto& l) {
         return Json{{"root", l.w.string()},
                     {"globals", Json::array({{{"key", "g"}, {"value", "v"}, {"enabled", true}, {"secret", false}}})}};
       }},
      {"manifest, rename_workspace",
       [](auto& l) {
         fs::remove(l.w / "orvanel.workspace.yaml");
         fs::create_symlink("../outside/manifest.yaml", l.w / "orvanel.workspace.yaml");
       },
       "rename_workspace", [](auto& l) { return Json{{"root", l.w.string()}, {"newName", "Renamed"}}; }},
      {"environments folder, create_environment",
       [](auto& l) { fs::create_directory_symlink("../outside/envs", l.w / ".env"); }, "create_environment",
       [](auto& l) { return Json{{"root", l.w.string()}, {"name", "Stage"}}; }},
      {"examples file, clone_request",
       [](auto& l) { fs::create_symlink("../outside/victim.txt", l.w / "a.examples.yaml"); }, "clone_request",
       [](auto& l) { return Json{{"path", l.request()}}; }},
      {"examples file, load_examples",
       [](auto& l) { fs::create_symlink("../outside/victim.txt", l.w / "a.examples.yaml"); }, "load_examples",
       [](auto& l) { return Json{{"path", l.request()}}; }},
      {"state folder, load_history",
       [](auto& l) { fs::create_directory_symlink("../outside", l.w / ".orvanel"); }, "load_history",
       [](auto& l) { return Json{{"workspaceRoot", l.w.string()}, {"limit", 10}}; }},
      {"state folder, append_history",
       [](auto& l) { fs::create_directory_symlink("../outside", l.w / ".orvanel"); }, "append_history",
       [](auto& l) { return Json{{"workspaceRoot", l.w.string()}, {"entry", history_entry(l)}}; }},
      {"history file, append_history",
       [](auto& l) {
         fs::create_directory(l.w / ".orvanel");
         // Two levels up, because the link sits inside ".orvanel" rather than in the workspace
         // root.
         fs::create_symlink("../../outside/victim.txt", l.w / ".orvanel" / "history.jsonl");
       },
       "append_history", [](auto& l) { return Json{{"workspaceRoot", l.w.string()}, {"entry", history_entry(l)}}; }},
      {"examples file, save_example",
       [](auto& l) { fs::create_symlink("../outside/victim.txt", l.w / "a.examples.yaml"); }, "save_example",
       [](auto& l) { return Json{{"path", l.request()}, {"example", example()}}; }},
      {"examples file, delete_example",
       [](auto& l) { fs::create_symlink("../outside/victim.txt", l.w / "a.examples.yaml"); }, "delete_example",
       [](auto& l) { return Json{{"path", l.request()}, {"id", "e"}}; }},
      {"environment file, save_environment",
       [](auto& l) {
         fs::create_directory(l.w / ".env");
         fs::create_symlink("../../outside/victim.txt", l.w / ".env" / "Stage.env.yaml");
       },
       "save_environment",
       [](auto& l) {
         return Json{{"path", (l.w / ".env" / "Stage.env.yaml").string()},
                     {"environment", {{"id", "s"}, {"name", "Stage"}, {"variables", Json::array()}}}};
       }},
      {"environments folder, an imported environment",
       [](auto& l) { fs::create_directory_symlink("../outside/envs", l.w / ".env"); }, "import_file_auto",
       [](auto& l) {
         // A Postman-style environment export written beside the workspace; importing it would
         // create a file in ".env", which leads into outside/envs.
         write_file(l.base / "stage.json", R"({"name":"Stage","_postman_variable_scope":"environment","values":[]})");
         return Json{{"workspaceRoot", l.w.string()}, {"targetDir", l.w.string()},
                     {"filePath", (l.base / "stage.json").string()}};
       }},
      {"environment file, clone_environment",
       [](auto& l) {
         fs::create_directory(l.w / ".env");
         fs::create_symlink("../../outside/victim.txt", l.w / ".env" / "Stage.env.yaml");
       },
       "clone_environment", [](auto& l) { return Json{{"path", (l.w / ".env" / "Stage.env.yaml").string()}}; }},
  };
  Bridge bridge;
  ASSERT_TRUE(bridge.started());
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own numbered scratch folder (0, 1, ...), so links made by one case cannot
    // affect the next.
    LinkedWorkspace l(bridge.scratch() / std::to_string(n++));
    auto opened = bridge.invoke("open_workspace", {{"root", l.w.string()}});
    ASSERT_TRUE(opened.ok) << opened.error();
    c.link(l);
    auto r = bridge.invoke(c.command, c.args(l));
    // The reply value is printed on failure, to show what the command did instead of refusing.
    EXPECT_EQ(r.error(), kOutside) << r.value.dump();
    EXPECT_EQ(read_all(l.victim), kPrecious);
    EXPECT_EQ(read_all(l.outside / "manifest.yaml"), kOutsideManifest);
    // create_environment and the import would write into this folder if they followed the ".env"
    // link.
    EXPECT_TRUE(fs::is_empty(l.outside / "envs"));
    // Catches a copy of the victim made through a link, for example a clone copying a linked
    // examples file into a new real file.
    EXPECT_TRUE(l.files_holding("precious").empty());
    // Nothing new appeared beside the request (no copy was left behind).
    EXPECT_FALSE(fs::exists(l.w / "a-copy.request.yaml"));
  }
}

// Opening a workspace whose order list, folder settings and environments folder lead out succeeds
// but uses none of them; once the manifest itself leads out, the bridge, `orvanel ls` and `orvanel
// mcp` all refuse.
TEST(OwnFileLinks, OpeningReadsNothingThroughLinksLeadingOut) {
  Bridge bridge;
  ASSERT_TRUE(bridge.started());
  LinkedWorkspace l(bridge.scratch());
  // If this order list were read, it would decide the order of the nodes checked below.
  write_file(l.outside / "order.yaml", "- zeta\n- a\n");
  write_file(l.outside / "settings.yaml", "headers:\n- key: X-Outside\n  value: '1'\n");
  write_file(l.outside / "envs" / "Leak.env.yaml", "id: e\nname: Leak\nvariables: []\n");
  write_file(l.w / "sub" / "b.request.yaml",
             "id: 6f0c1f4e-0000-4000-8000-000000000002\nname: b\nprotocol: http\nmethod: GET\nurl: ''\n");
  // The link sits in "sub", so it climbs two levels to reach the outside folder.
  fs::create_symlink("../../outside/settings.yaml", l.w / "sub" / "settings.yaml");
  fs::create_symlink("../outside/order.yaml", l.w / ".order.yaml");
  fs::create_directory_symlink("../outside/envs", l.w / ".env");

  auto opened = bridge.invoke("open_workspace", {{"root", l.w.string()}});
  ASSERT_TRUE(opened.ok) << opened.error();
  // The linked ".env" holds Leak.env.yaml, so an empty list shows that environments were not read
  // through it.
  EXPECT_EQ(opened.value["environments"], Json::array());
  // The expected first node is the folder "sub", the order the workspace has when the outside
  // order list is ignored.
  EXPECT_EQ(opened.value["nodes"][0]["name"], "sub");
  // Searches the whole reply, so the outside header must not appear under any node.
  EXPECT_EQ(opened.value.dump().find("X-Outside"), std::string::npos);

  // The manifest itself leading out: the workspace does not open, in the
  // bridge, on the command line or in the MCP server.
  fs::remove(l.w / "orvanel.workspace.yaml");
  fs::create_symlink("../outside/manifest.yaml", l.w / "orvanel.workspace.yaml");
  auto refused = bridge.invoke("open_workspace", {{"root", l.w.string()}});
  EXPECT_EQ(refused.error(), kOutside);

  ProcOptions opts;
  // The command line runs with the bridge's per-user environment, so it sees the same user folder
  // as the bridge.
  opts.env = bridge.user_env();
  auto ls = run_orvanel({"ls", "--workspace", l.w.string(), "--json"}, opts);
  // Exit code 2 is the failure the test expects when opening is refused; both output streams are
  // printed on mismatch.
  EXPECT_EQ(ls.code, 2) << ls.out << ls.err;
  EXPECT_NE(ls.err.find(kOutside), std::string::npos) << ls.err;
  EXPECT_EQ(ls.out.find("Outside"), std::string::npos) << ls.out;

  // The MCP handshake messages, then a single tools/call of list_workspace, each message one JSON
  // line ending in a newline.
  opts.input = mcp_handshake_lines() +
               Json{{"jsonrpc", "2.0"},
                    {"id", 1},
                    {"method", "tools/call"},
                    {"params", {{"name", "list_workspace"}, {"arguments", Json::object()}}}}
                   .dump() +
               "\n";
  auto mcp = run_orvanel({"mcp", "--workspace", l.w.string()}, opts);
  // The refusal comes back in the tool reply on standard output, not only on standard error.
  EXPECT_NE(mcp.out.find(kOutside), std::string::npos) << mcp.out << mcp.err;
  EXPECT_EQ(mcp.out.find("Outside"), std::string::npos) << mcp.out;
  EXPECT_EQ(read_all(l.outside / "manifest.yaml"), kOutsideManifest);
}

// Links whose targets stay inside the workspace keep working: order lists, examples, environments
// and folder settings are read and written through them.
TEST(OwnFileLinks, LinksThatStayInsideKeepWorking) {
  Bridge bridge;
  ASSERT_TRUE(bridge.started());
  LinkedWorkspace l(bridge.scratch());
  write_file(l.w / "meta" / "order.yaml", "- a\n");
  write_file(l.w / "meta" / "a.examples.yaml", "examples: []\n");
  fs::create_directories(l.w / "meta" / "envs");
  fs::create_symlink("meta/order.yaml", l.w / ".order.yaml");
  fs::create_symlink("meta/a.examples.yaml", l.w / "a.examples.yaml");
  // Dangling at first, since meta/settings.yaml does not exist; saving the settings has to create
  // the target through the link.
  fs::create_symlink("meta/settings.yaml", l.w / "settings.yaml");
  fs::create_directory_symlink("meta/envs", l.w / ".env");

  ASSERT_TRUE(bridge.invoke("open_workspace", {{"root", l.w.string()}}).ok);
  auto copy = bridge.invoke("clone_request", {{"path", l.request()}});
  ASSERT_TRUE(copy.ok) << copy.error();
  // The write went through the link into meta/order.yaml; the expected list has a-copy right after
  // a, with the folder meta listed first.
  EXPECT_EQ(read_all(l.w / "meta" / "order.yaml"), "- meta\n- a\n- a-copy\n");
  // The copy's examples are a real file beside the copy, holding the text that was read through
  // the source's link.
  EXPECT_EQ(read_all(l.w / "a-copy.examples.yaml"), "examples: []\n");
  auto env = bridge.invoke("create_environment", {{"root", l.w.string()}, {"name", "Stage"}});
  ASSERT_TRUE(env.ok) << env.error();
  EXPECT_TRUE(fs::exists(l.w / "meta" / "envs" / "Stage.env.yaml"));
  auto saved = bridge.invoke(
      "save_folder_settings",
      {{"path", l.w.string()},
       {"settings", {{"headers", Json::array({{{"key", "X-A"}, {"value", "1"}, {"enabled", true}}})}}}});
  ASSERT_TRUE(saved.ok) << saved.error();
  EXPECT_NE(read_all(l.w / "meta" / "settings.yaml").find("X-A"), std::string::npos);
  // The save wrote the link's target and left the link itself in place.
  EXPECT_TRUE(fs::is_symlink(l.w / "settings.yaml"));
}

}  // namespace
}  // namespace orvanel::test
