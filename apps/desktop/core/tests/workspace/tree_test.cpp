/*
 * Checks the JSON written for the workspace tree and for the load and save command results.
 * request_node builds a leaf with a derived id, a fixed protocol and method, and the caller's path
 * and examples flag. Folders hold TreeNode children, and write_tree_node_json writes them nested
 * in vector order. Folder settings are written with every key present, and unset overrides appear
 * as null. Byte strings that are not valid UTF-8 come out with U+FFFD, so the output stays
 * parseable JSON.
 */
#include <gtest/gtest.h>

#include "records_support.hpp"
#include "workspace/records.hpp"

namespace orvanel::workspace {
namespace {
using namespace testing;

// The id is "id-" plus the name, so "List" gives "id-List". The protocol and method are always
// http and GET.
TreeNode request_node(std::string name, std::string path, bool examples) {
  return TreeNode{TreeNode::Request{"id-" + name, name, "http", "GET", std::move(path), examples}};
}

TEST(TreeNode, RequestAndFolderNodes) {
  EXPECT_EQ(write_tree_node_json(request_node("List", "/w/users/list.request.yaml", true)),
            R"({"type":"request","id":"id-List","name":"List","protocol":"http","method":"GET",)"
            R"("path":"/w/users/list.request.yaml","hasExamples":true})");
  // A folder without settings: defaults, the three overrides as null.
  TreeNode empty{TreeNode::Folder{"users", "/w/users", {}, {}}};
  EXPECT_EQ(write_tree_node_json(empty),
            R"({"type":"folder","name":"users","path":"/w/users","variables":[],"auth":{"type":"inherit"},)"
            R"("headers":[],"preScript":"","postScript":"","timeoutMs":null,"followRedirects":null,)"
            R"("maxRedirects":null,"nodes":[]})");
  // Every override is set here, including a zero and a false, which must appear as values and not
  // as null.
  FolderSettings s;
  s.variables = {{"v", "1", true, false, false, ""}};
  s.auth.value = Auth::Bearer{"t", "", false};
  s.headers = {{"H", "x", false}};
  s.pre_script = "p";
  // max_redirects 0 and follow_redirects false are written as 0 and false, so being set, not being
  // truthy, decides between a value and null.
  s.max_redirects = 0;
  s.follow_redirects = false;
  s.timeout_ms = 10;
  // Children are written in vector order, so the admin folder comes before List. Its default
  // settings show the nested folder's own nulls.
  TreeNode inner{TreeNode::Folder{"admin", "/w/users/admin", {}, {request_node("Ban", "/w/users/admin/ban.request.yaml", false)}}};
  TreeNode outer{TreeNode::Folder{"users", "/w/users", s, {inner, request_node("List", "/w/users/list.request.yaml", false)}}};
  // The Bearer auth writes only its type and token; the other two Bearer fields, set to empty and
  // false here, do not appear.
  EXPECT_EQ(write_tree_node_json(outer),
            R"({"type":"folder","name":"users","path":"/w/users","variables":[{"key":"v","value":"1","enabled":true,)"
            R"("secret":false,"script":false,"reference":""}],"auth":{"type":"bearer","token":"t"},)"
            R"("headers":[{"key":"H","value":"x","enabled":false}],"preScript":"p","postScript":"",)"
            R"("timeoutMs":10,"followRedirects":false,"maxRedirects":0,"nodes":[)"
            R"({"type":"folder","name":"admin","path":"/w/users/admin","variables":[],"auth":{"type":"inherit"},)"
            R"("headers":[],"preScript":"","postScript":"","timeoutMs":null,"followRedirects":null,"maxRedirects":null,)"
            R"("nodes":[{"type":"request","id":"id-Ban","name":"Ban","protocol":"http","method":"GET",)"
            R"("path":"/w/users/admin/ban.request.yaml","hasExamples":false}]},)"
            R"({"type":"request","id":"id-List","name":"List","protocol":"http","method":"GET",)"
            R"("path":"/w/users/list.request.yaml","hasExamples":false}]})");
}

TEST(TreeNode, PathsThatAreNotUtf8AreWrittenLossily) {
  // \xe9 and \xff are lone bytes that are not valid UTF-8, and each is replaced by the three-byte
  // sequence EF BF BD.
  std::string bad = "/w/caf\xe9/x\xff.request.yaml";
  std::string json = write_tree_node_json(request_node("x", bad, false));
  // accept is checked before parse, so malformed output fails with the text shown instead of
  // throwing inside parse.
  EXPECT_TRUE(nlohmann::json::accept(json)) << json;
  EXPECT_EQ(nlohmann::json::parse(json)["path"].get<std::string>(), "/w/caf\xEF\xBF\xBD/x\xEF\xBF\xBD.request.yaml");
  TreeNode folder{TreeNode::Folder{"caf\xe9", "/w/caf\xe9", {}, {}}};
  json = write_tree_node_json(folder);
  ASSERT_TRUE(nlohmann::json::accept(json)) << json;
  EXPECT_EQ(nlohmann::json::parse(json)["name"].get<std::string>(), "caf\xEF\xBF\xBD");
  // The same replacement applies to the workspace root and each environment path. \xc3 is a lead
  // byte with no continuation, and \x80 is a stray continuation byte.
  LoadedWorkspace w;
  w.root = "/w/\xc3";
  w.environment_paths = {"/w/.env/\x80.env.yaml"};
  json = write_loaded_workspace_json(w);
  ASSERT_TRUE(nlohmann::json::accept(json)) << json;
  auto v = nlohmann::json::parse(json);
  EXPECT_EQ(v["root"].get<std::string>(), "/w/\xEF\xBF\xBD");
  EXPECT_EQ(v["environmentPaths"][0].get<std::string>(), "/w/.env/\xEF\xBF\xBD.env.yaml");
  // Valid text outside ASCII is written as it is.
  EXPECT_EQ(write_missing_secret_json({"r", "Ünïcode · Bearer token"}),
            R"({"reference":"r","label":"Ünïcode · Bearer token"})");
}

TEST(CommandResults, LoadedWorkspaceAndSavedEnvironment) {
  LoadedWorkspace w;
  w.root = "/w";
  w.name = "Shop";
  w.globals = {{"host", "h", true, false, false, ""}};
  w.nodes = {request_node("Ping", "/w/ping.request.yaml", false)};
  w.environments = {{"e1", "Dev", "", {}}};
  w.environment_paths = {"/w/.env/dev.env.yaml"};
  // rootSettings writes only the overrides that are set, here timeoutMs 5, whereas folders write
  // all three overrides, as null when unset.
  w.root_settings.timeout_ms = 5;
  const std::string head =
      R"({"root":"/w","name":"Shop","globals":[{"key":"host","value":"h","enabled":true,"secret":false,"script":false,)"
      R"("reference":""}],"nodes":[{"type":"request","id":"id-Ping","name":"Ping","protocol":"http","method":"GET",)"
      R"("path":"/w/ping.request.yaml","hasExamples":false}],"environments":[{"id":"e1","name":"Dev","color":"",)"
      R"("variables":[]}],"environmentPaths":["/w/.env/dev.env.yaml"],"rootSettings":{"variables":[],)"
      R"("auth":{"type":"inherit"},"headers":[],"preScript":"","postScript":"","timeoutMs":5},)";
  // found_secrets does not appear in the output; only missing_secrets is written.
  w.found_secrets = {{"0b5e", "Get user \xC2\xB7 Bearer token"}};
  // An unset optional writes null while an engaged empty vector writes [], so the two states stay
  // distinct.
  EXPECT_EQ(write_loaded_workspace_json(w), head + R"("missingSecrets":null})");
  w.missing_secrets.emplace();
  EXPECT_EQ(write_loaded_workspace_json(w), head + R"("missingSecrets":[]})");
  // \xC2\xB7 is valid UTF-8, so the label is written unchanged.
  w.missing_secrets->push_back({"0b5e", "Get user \xC2\xB7 Bearer token"});
  EXPECT_EQ(write_loaded_workspace_json(w),
            head + R"("missingSecrets":[{"reference":"0b5e","label":"Get user · Bearer token"}]})");

  // A secret variable is written with its empty value and its reference as they are.
  SavedEnvironment saved{"/w/.env/prod.env.yaml", {"e2", "Prod", "red", {{"k", "", true, true, false, "r"}}}};
  EXPECT_EQ(write_saved_environment_json(saved),
            R"({"path":"/w/.env/prod.env.yaml","environment":{"id":"e2","name":"Prod","color":"red","variables":[)"
            R"({"key":"k","value":"","enabled":true,"secret":true,"script":false,"reference":"r"}]}})");
}

}  // namespace
}  // namespace orvanel::workspace
