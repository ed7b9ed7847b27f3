#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;

std::optional<fs::path> find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      fs::path candidate = fs::path(dir) / program;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// The official MCP TypeScript client speaks to the real executable over stdio.
TEST(McpPeer, OfficialClientOverStdio) {
  const fs::path peer = fs::path(ORVANEL_SOURCE_DIR) / "apps/desktop/core/tests/mcp_server/peer";
  ASSERT_TRUE(fs::exists(peer / "node_modules/@modelcontextprotocol/sdk"))
      << "the peer's packages are missing: run scripts/test, or `npm ci` in " << peer;
  auto node = find_on_path("node");
  ASSERT_TRUE(node) << "node is not on the PATH";

  orvanel::test::TempDir dir;
  dir.write("ws/orvanel.workspace.yaml", "name: Demo\n");
  dir.write("ws/Auth/login.request.yaml", "name: Login\n");
  dir.write("outside.request.yaml", "name: Outside\n");

  orvanel::test::ProcOptions opts;
  opts.cwd = peer;
  opts.timeout_seconds = 120;
  auto r = orvanel::test::run_process({node->string(), (peer / "peer.mjs").string(), ORVANEL_EXE,
                                       (dir.path() / "ws").string()},
                                      opts);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("ok - read-only server"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ok - writing server"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("not ok"), std::string::npos) << r.out;
}

}  // namespace
