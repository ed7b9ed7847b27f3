/*
 * Tests how the store decides which workspace a folder belongs to, and whether one of its own
 * files, given as a path that may pass through links, leads inside that workspace. A fixed layout
 * of workspaces, a nested workspace, a plain folder and an outside folder is built for each test.
 * Row cases create links and compare check_own_file's verdict and error text; the last test checks
 * that the lenient order and settings readers yield nothing through a link out, while the writer
 * refuses.
 */
#include "store/own_files.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/files.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;
using namespace orvanel::store;
using orvanel::test::TempDir;

namespace {

// ws/ is a workspace with a nested workspace ws/inner/; plain/ is no workspace;
// wslink leads to ws.
struct Layout {
  TempDir dir;
  // dir must stay declared before ws, which is computed from it during member initialisation.
  fs::path ws = dir.path() / "ws";
  Layout() {
    dir.write("ws/orvanel.workspace.yaml", "name: W\n");
    dir.write("ws/inner/orvanel.workspace.yaml", "name: Inner\n");
    dir.write("ws/meta/order.yaml", "- b\n- a\n");
    dir.write("outside/order.yaml", "- z\n");
    dir.write("outside/settings.yaml", "headers:\n- key: X-Out\n  value: '1'\n");
    dir.write("plain/x.txt", "x");
    // An absolute link to ws, used to check that paths through it resolve to the real workspace.
    fs::create_directory_symlink(ws, dir.path() / "wslink");
  }
  fs::path at(const std::string& relative) const { return dir.path() / relative; }
};

TEST(OwnFiles, TheWorkspaceHoldingAFolderIsTheNearestWithAManifest) {
  Layout l;
  // The folders a/b do not exist; the answer is still the canonical path of the nearest ancestor
  // holding a manifest.
  EXPECT_EQ(holding_workspace(l.ws / "a" / "b"), fs::canonical(l.ws));
  EXPECT_EQ(holding_workspace(l.at("wslink/a")), fs::canonical(l.ws));
  // The nested manifest wins over the outer one, since it is nearer.
  EXPECT_EQ(holding_workspace(l.ws / "inner" / "x"), fs::canonical(l.ws / "inner"));
  // No workspace above: the folder itself.
  EXPECT_EQ(holding_workspace(l.at("plain")), fs::canonical(l.at("plain")));
}

TEST(OwnFiles, AFileIsAcceptedWhereItLeadsInsideTheWorkspaceOfItsFolder) {
  Layout l;
  struct Row {
    std::string what;
    std::string link;    // made at `file`, relative to the workspace
    std::string target;  // where it points (relative targets as written)
    std::string base;    // the folder the file belongs to, relative to the temp folder
    std::string file;    // relative to the temp folder
    bool accepted;
  };
  // The rows use different link paths, so links made by earlier rows do not collide with later
  // ones. A dangling link counts by where it would lead, and the row with no workspace falls back
  // to the folder itself.
  const std::vector<Row> rows = {
      {"plain file", "", "", "ws", "ws/.order.yaml", true},
      {"link inside", "ws/.order.yaml", "meta/order.yaml", "ws", "ws/.order.yaml", true},
      {"through the root's own link", "", "", "wslink", "wslink/meta/order.yaml", true},
      {"link out", "ws/settings.yaml", "../outside/settings.yaml", "ws", "ws/settings.yaml", false},
      {"dangling link out", "ws/a.examples.yaml", "../outside/none.yaml", "ws", "ws/a.examples.yaml", false},
      {"dangling link inside", "ws/b.examples.yaml", "meta/none.yaml", "ws", "ws/b.examples.yaml", true},
      {"folder link out", "ws/.env", "../outside", "ws", "ws/.env/Stage.env.yaml", false},
      {"link up out of a nested workspace", "ws/inner/.order.yaml", "../meta/order.yaml", "ws/inner",
       "ws/inner/.order.yaml", false},
      {"no workspace: the folder itself", "plain/.order.yaml", "../outside/order.yaml", "plain",
       "plain/.order.yaml", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    if (!r.link.empty()) fs::create_symlink(r.target, l.at(r.link));
    // check_own_file is called a second time below to read the error text, because its result is
    // not kept.
    EXPECT_EQ(check_own_file(l.at(r.base), l.at(r.file)).has_value(), r.accepted);
    if (!r.accepted) {
      EXPECT_EQ(check_own_file(l.at(r.base), l.at(r.file)).error().text(), "path is outside the open workspace");
    }
  }
}

TEST(OwnFiles, LenientReadersReadNothingThatLeadsOut) {
  Layout l;
  fs::create_symlink("../outside/order.yaml", l.ws / ".order.yaml");
  fs::create_symlink("../outside/settings.yaml", l.ws / "settings.yaml");
  // A link out reads as an empty order list and as settings with no headers, rather than as an
  // error.
  EXPECT_TRUE(read_order(l.ws).empty());
  EXPECT_TRUE(read_folder_settings(l.ws).headers.empty());
  EXPECT_EQ(write_order(l.ws, {"a"}).error().text(), "path is outside the open workspace");
  EXPECT_EQ(l.dir.read("outside/order.yaml"), "- z\n");

  fs::remove(l.ws / ".order.yaml");
  fs::create_symlink("meta/order.yaml", l.ws / ".order.yaml");
  // After relinking inside, the list comes back in file order, b then a.
  EXPECT_EQ(read_order(l.ws), (std::vector<std::string>{"b", "a"}));
  // The ".env" folder does not exist here; the root is still found from the path alone.
  EXPECT_EQ(environment_root_of(l.ws / ".env" / "Dev.env.yaml"), l.ws);
}

}  // namespace
