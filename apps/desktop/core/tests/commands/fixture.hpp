/*
 * Gives command tests a bridge with a fresh workspace named W, made without sample content under
 * the bridge's scratch folder. SetUp stops the test if creation fails. ok records a failure on a
 * rejected command but still returns the answer.
 */
#pragma once
// A bridge with one workspace opened through the commands themselves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/bridge.hpp"

namespace orvanel::test {

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class OpenWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = (bridge_.scratch() / "ws").string();
    auto created = bridge_.invoke("create_workspace", {{"root", root_}, {"name", "W"}, {"seedSample", false}});
    ASSERT_TRUE(created.ok) << created.error();
  }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }
  CommandAnswer ok(const std::string& name, const nlohmann::json& args) {
    auto r = bridge_.invoke(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.error();
    return r;
  }

  Bridge bridge_;
  std::string root_;
};

}  // namespace orvanel::test
