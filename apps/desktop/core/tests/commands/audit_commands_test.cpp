// The variable audit commands through the real orvanel-bridge.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/bridge.hpp"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Reads the whole file as bytes so that written YAML can be compared exactly.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AuditCommandsTest : public ::testing::Test {
 protected:
  // The fixture sets up one case of each finding. base is defined in both globals and dev, so it
  // is a duplicate. stale is referenced by no request, so it is unused. empty is used by the
  // request but is blank in dev, so it is unset. The workspace must be opened before any audit
  // call.
  void SetUp() override {
    ASSERT_TRUE(bridge.started());
    root = bridge.scratch() / "ws";
    write("orvanel.workspace.yaml",
          "name: W\nglobals:\n- key: base\n  value: http://127.0.0.1:1\n- key: stale\n  value: old\n");
    write(".env/dev.env.yaml",
          "id: env-dev\nname: dev\nvariables:\n- key: base\n  value: http://127.0.0.1:1\n- key: empty\n  value: ''\n");
    write("r.request.yaml", "id: 1\nname: r\nmethod: GET\nurl: '{{base}}/{{empty}}'\n");
    auto opened = bridge.invoke("open_workspace", {{"root", root.string()}});
    ASSERT_TRUE(opened.ok) << opened.value.dump();
  }
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << text;
  }
  // EXPECT rather than ASSERT, so a failed call still returns its value for the caller to compare.
  Json report(const Json& env_id) {
    auto r = bridge.invoke("audit_variables", {{"workspaceRoot", root.string()}, {"envId", env_id}});
    EXPECT_TRUE(r.ok) << r.value.dump();
    return r.value;
  }

  Bridge bridge;
  fs::path root;
};

TEST_F(AuditCommandsTest, ReportForEachSelector) {
  // A null selector audits every scope. Each finding names its environment, and a duplicate lists
  // every environment holding it.
  EXPECT_EQ(report(nullptr), Json::parse(R"({
    "unused": [{"key":"stale","isSecret":false,"reference":"","value":"old","environment":"Globals"}],
    "unset": [{"key":"empty","isSecret":false,"reference":"","value":"","environment":"dev"}],
    "duplicates": [{"key":"base","isSecret":false,"reference":"","value":"http://127.0.0.1:1",
                    "environments":["Globals","dev"]}]})"));
  // Globals holds no blank value, so unset is empty there. stale is still reported as unused.
  auto globals = report("globals");
  EXPECT_EQ(globals["unset"], Json::array());
  EXPECT_EQ(globals["unused"].size(), 1u);
  // Both dev variables are used by the request, so dev has nothing unused.
  EXPECT_EQ(report("env-dev")["unused"], Json::array());
  // An unknown id gives three empty lists, not an error.
  EXPECT_EQ(report("no-such-id"), Json::parse(R"({"unused":[],"unset":[],"duplicates":[]})"));
  // A missing envId is the same as null.
  auto r = bridge.invoke("audit_variables", {{"workspaceRoot", root.string()}});
  EXPECT_EQ(r.value, report(nullptr));
}

TEST_F(AuditCommandsTest, RemovalsChangeOnlyWhatTheyReport) {
  auto unset = bridge.invoke("remove_unset_variables", {{"workspaceRoot", root.string()}, {"envId", "env-dev"}});
  ASSERT_TRUE(unset.ok) << unset.value.dump();
  EXPECT_TRUE(unset.value.is_null());
  // Only empty is gone. The rewrite spells out every variable field with its default, so the whole
  // text is compared.
  EXPECT_EQ(slurp(root / ".env/dev.env.yaml"),
            "id: env-dev\nname: dev\ncolor: ''\nvariables:\n- key: base\n  value: http://127.0.0.1:1\n"
            "  enabled: true\n  secret: false\n  script: false\n  reference: ''\n");
  auto unused = bridge.invoke("remove_unused_variables", {{"workspaceRoot", root.string()}, {"envId", "globals"}});
  ASSERT_TRUE(unused.ok) << unused.value.dump();
  // stale is dropped from globals and base stays.
  EXPECT_EQ(slurp(root / "orvanel.workspace.yaml"),
            "name: W\nglobals:\n- key: base\n  value: http://127.0.0.1:1\n"
            "  enabled: true\n  secret: false\n  script: false\n  reference: ''\n");
  EXPECT_EQ(report(nullptr)["unused"], Json::array());
}

TEST_F(AuditCommandsTest, GuardAndArgumentsAreCheckedFirst) {
  const std::string before = slurp(root / "orvanel.workspace.yaml");
  for (const char* name : {"audit_variables", "remove_unused_variables", "remove_unset_variables"}) {
    // The scratch folder holds the workspace but is not inside it, so it is refused. A relative
    // path naming the workspace is refused too.
    auto outside = bridge.invoke(name, {{"workspaceRoot", bridge.scratch().string()}});
    EXPECT_EQ(outside.error(), "path is outside the open workspace") << name;
    auto relative = bridge.invoke(name, {{"workspaceRoot", "ws"}});
    EXPECT_EQ(relative.error(), "path is outside the open workspace") << name;
    auto missing = bridge.invoke(name, Json::object());
    // The command name appears twice in the message for a missing key.
    EXPECT_EQ(missing.error(), std::string("invalid args `workspaceRoot` for command `") + name +
                                   "`: command " + name + " missing required key workspaceRoot")
        << name;
  }
  // No refused call wrote the workspace file.
  EXPECT_EQ(slurp(root / "orvanel.workspace.yaml"), before);
  // With the file removed, a path inside the open workspace passes the guard but fails as not a
  // workspace.
  fs::remove(root / "orvanel.workspace.yaml");
  EXPECT_EQ(bridge.invoke("audit_variables", {{"workspaceRoot", root.string()}}).error(),
            "not a Orvanel workspace (no orvanel.workspace.yaml): " + root.string());
}

}  // namespace
}  // namespace orvanel::test
