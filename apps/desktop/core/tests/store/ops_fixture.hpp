/*
 * A test fixture for store operations that change files: each test gets a workspace folder "ws"
 * holding a manifest, and a per-user folder holding a vault. SetUp points LOCALAPPDATA at the user
 * folder and builds the vault there before the tests run, and TearDown drops that setting. The
 * helpers write and read files relative to the workspace root, and look up vault entries.
 */
#pragma once
// A workspace folder and a vault of its own for the tests of the store's
// changing operations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "secrets/secrets.hpp"
#include "store/error.hpp"
#include "support/support.hpp"

namespace orvanel::store::testing {

namespace fs = std::filesystem;

class OpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment override lasts until TearDown resets this optional, which happens before the
    // temporary folders are destroyed with the fixture.
    user_env.emplace(std::initializer_list<std::pair<const char*, const char*>>{{"LOCALAPPDATA", user.path().c_str()}});
    const fs::path dir = user.path() / "com.orvanel.app";
    fs::create_directories(dir);
    // Replaces the folder's permissions with owner-only read, write and execute, with nothing for
    // group or others.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    vault = std::make_unique<secrets::Secrets>(dir / secrets::kVaultFile,
                                               secrets::open_file_credential_store(dir / secrets::kCredentialFile));
    root = ws.path() / "ws";
    fs::create_directories(root);
    write("orvanel.workspace.yaml", "name: Test\n");
  }

  void TearDown() override { user_env.reset(); }

  // Creates any missing parent folders first, so tests can write nested paths like "a/b/x.yaml" in
  // one call.
  fs::path write(const std::string& relative, const std::string& text) {
    fs::path p = root / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The names in a folder, sorted.
  static std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
  }

  // Gives nullopt when the vault holds no entry for ref; tests use this to check that orphaned
  // entries were deleted.
  std::optional<std::string> secret(const std::string& ref) { return vault->get_secret(ref).value(); }

  test::TempDir ws;
  test::TempDir user;
  fs::path root;
  std::unique_ptr<secrets::Secrets> vault;
  std::optional<orvanel::test::ScopedEnv> user_env;
};

// Secrets whose every access fails (no per-user folder), and the text of that failure.
inline std::unique_ptr<secrets::Secrets> broken_vault() {
  // No vault file path, and a credential file under a folder that does not exist, so every
  // operation on these secrets fails.
  return std::make_unique<secrets::Secrets>(std::nullopt, secrets::open_file_credential_store("/nonexistent/c.json"));
}

}  // namespace orvanel::store::testing
