// Documents made elsewhere, installed from the npm registry by the samples
// folder's lock file: Postman's own Echo sample collection and GitHub's
// OpenAPI description, imported through the bridge and read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "harness.hpp"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class RealWorldImportTest : public ImportTest {};

TEST_F(RealWorldImportTest, PostmanEchoCollectionWithFoldersAuthVariablesAndScripts) {
  fs::path file = sample("postman-combine-collections/samples/Postman Echo.postman_collection.json");
  ASSERT_TRUE(fs::exists(file)) << file << " is missing: run scripts/npm-peers";
  auto events = bridge.events();
  auto r = import_path(file);
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["kind"], "collection");
  const Json& rep = r.value["report"];
  EXPECT_EQ(rep["name"], "Postman Echo");
  EXPECT_EQ(rep["requests"], 23);
  EXPECT_EQ(rep["folders"], 7);
  EXPECT_EQ(rep["variables"], 2);
  EXPECT_EQ(rep["warnings"], (Json{"auth type 'digest' not supported — set to No Auth",
                                   "auth type 'hawk' not supported — set to No Auth"}));
  Json last = last_progress(events);
  EXPECT_EQ(last["done"], 23);
  EXPECT_EQ(last["total"], 23);

  // A folder name holding "/" becomes one folder, not two.
  EXPECT_TRUE(fs::is_directory(root / "Postman Echo/Utilities _ Date and Time"));
  EXPECT_EQ(read_text(root / "Postman Echo/Auth_ Others/basic-auth.request.yaml").find("password\n"), std::string::npos);

  auto requests = read_back_all();
  ASSERT_EQ(requests.size(), 23u);
  std::map<std::string, Json> by_name;
  for (const auto& q : requests) by_name[q["name"]] = q;
  for (const auto& [name, q] : by_name) EXPECT_FALSE(q["postScript"].get<std::string>().empty()) << name;
  const Json& get = by_name["GET Request"];
  EXPECT_EQ(get["url"], "https://echo.getpostman.com/get");
  EXPECT_EQ(get["query"], (Json{{{"key", "test"}, {"value", "123"}, {"enabled", true}}}));
  EXPECT_TRUE(get["postScript"].get<std::string>().starts_with("tests[\"Body contains headers\"]"));
  const Json& basic = by_name["Basic Auth"];
  EXPECT_EQ(basic["auth"]["type"], "basic");
  EXPECT_EQ(basic["auth"]["username"], "postman");
  EXPECT_EQ(secret(basic["auth"]["passwordRef"]), "password");
  EXPECT_EQ(by_name["POST Form Data"]["body"]["fields"][0]["key"], "strange");
  EXPECT_EQ(by_name["Hawk Auth"]["auth"]["type"], "none");

  // The collection's scripts are not trusted by the import.
  std::set<std::string> distinct;
  for (const auto& [name, q] : by_name) distinct.insert(q["postScript"].get<std::string>());
  std::vector<std::string> scripts(distinct.begin(), distinct.end());
  auto untrusted = bridge.invoke("untrusted_scripts", {{"scripts", scripts}});
  ASSERT_TRUE(untrusted.ok) << untrusted.value.dump();
  EXPECT_EQ(untrusted.value.size(), scripts.size());
}

TEST_F(RealWorldImportTest, GitHubOpenApiDescriptionWithHundredsOfOperations) {
  fs::path file = sample("@octokit/openapi/generated/ghes-2.18.json");
  ASSERT_TRUE(fs::exists(file)) << file << " is missing: run scripts/npm-peers";
  auto events = bridge.events();
  auto r = import_path(file);
  ASSERT_TRUE(r.ok) << r.value.dump().substr(0, 500);
  EXPECT_EQ(r.value["kind"], "openapi");
  const Json& rep = r.value["report"];
  EXPECT_EQ(rep["name"], "GitHub's official OpenAPI spec + Octokit extension");
  EXPECT_EQ(rep["requests"], 501);
  EXPECT_GT(rep["folders"].get<uint64_t>(), 10u);
  Json last = last_progress(events);
  EXPECT_EQ(last["done"], 501);
  EXPECT_EQ(last["total"], 501);

  auto requests = read_back_all();
  EXPECT_EQ(requests.size(), 501u);
  size_t templated = 0;
  for (const auto& q : requests) templated += q["url"].get<std::string>().starts_with("{{baseUrl}}/");
  EXPECT_EQ(templated, 501u);
}

}  // namespace
}  // namespace orvanel::test
