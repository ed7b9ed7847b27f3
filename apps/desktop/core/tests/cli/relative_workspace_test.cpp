// A relative --workspace is named as given in the error texts of ls and run, and
// run still resolves against the absolute folder.
#include <gtest/gtest.h>

#include "support/support.hpp"

namespace orvanel::test {
namespace {

// orvanel started in `cwd`, with its per-user folder there too.
ProcOptions started_in(const TempDir& cwd) {
  ProcOptions opts;
  opts.cwd = cwd.path();
  opts.env["LOCALAPPDATA"] = (cwd.path() / "user").string();
  return opts;
}

TEST(RelativeWorkspace, ErrorTextsNameTheFolderAsGiven) {
  TempDir cwd;
  cwd.write("plain/keep", "");
  cwd.write("ws/orvanel.workspace.yaml", "name: W\n");
  auto opts = started_in(cwd);
  const std::string not_workspace = "error: not a Orvanel workspace (no orvanel.workspace.yaml): plain\n";
  auto ls = run_orvanel({"ls", "--workspace", "plain"}, opts);
  EXPECT_EQ(ls.code, 2);
  EXPECT_EQ(ls.err, not_workspace);
  auto run = run_orvanel({"run", "x", "--workspace", "plain"}, opts);
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, not_workspace);
  auto missing = run_orvanel({"run", "x", "--workspace", "./ws"}, opts);
  EXPECT_EQ(missing.err, "error: no request matching `x` in ./ws\n");
}

TEST(RelativeWorkspace, RunResolvesAgainstTheAbsoluteFolder) {
  TempDir cwd;
  cwd.write("ws/orvanel.workspace.yaml", "name: W\n");
  // An invalid URL fails before anything is sent; the error shows it resolved.
  cwd.write("ws/r.request.yaml", "id: r1\nname: r\nmethod: GET\nurl: 'http://[{{workspaceDir}}'\n");
  auto run = run_orvanel({"run", "r", "--workspace", "ws", "--no-secrets"}, started_in(cwd));
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, "error: invalid URL: http://[" + (cwd.path() / "ws").string() + "\n");
}

}  // namespace
}  // namespace orvanel::test
