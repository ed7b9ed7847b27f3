// Names longer than the file system allows for a file name, through the real
// bridge: creating, renaming and importing make a file name cut to fit (on a
// character boundary, the suffix kept), and the name inside the file is whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/text.hpp"
#include "support/bridge.hpp"
#include "support/support.hpp"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// 100 times U+4E2D: 300 bytes, past the 255 bytes a file name may hold.
std::string long_name() {
  // Three bytes per character make a cut at any byte count that is not a multiple of 3 split a
  // character.
  std::string out;
  for (int i = 0; i < 100; ++i) out += "\xe4\xb8\xad";
  return out;
}

// The file name fits, with room for the store's temporary sibling ("." +
// name + ".~XXXXX"), and was cut between whole characters.
void expect_fitting(const fs::path& path) {
  const std::string name = path.filename().string();
  // The sibling adds 8 bytes: one leading dot plus .~ and five characters. So the name plus 8 must
  // stay within 255.
  EXPECT_LE(name.size() + 8, 255u) << name;
  // symlink_status checks the entry itself without following a link.
  EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
  // A cut inside a three-byte character would leave invalid UTF-8, so valid UTF-8 shows the cut
  // fell between characters.
  EXPECT_TRUE(store::is_valid_utf8(name)) << name;
}

std::string read_text(const fs::path& path) {
  // Reads the raw bytes, so a file can be compared before and after an import.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class LongNamesBridge : public ::testing::Test {
 protected:
  // Creates workspace W under the bridge's scratch folder without sample content. An ASSERT
  // failure here skips the test body.
  void SetUp() override {
    ASSERT_TRUE(bridge_.started());
    root_ = bridge_.scratch() / "ws";
    auto created = bridge_.invoke("create_workspace", {{"root", root_.string()}, {"name", "W"}, {"seedSample", false}});
    ASSERT_TRUE(created.ok) << created.error();
  }
  // Runs a command that should return a path string. On failure or a non-string result, it records
  // a failure and returns an empty string instead of throwing from get.
  std::string ok_path(const std::string& command, const Json& args) {
    auto r = bridge_.invoke(command, args);
    EXPECT_TRUE(r.ok) << command << ": " << r.error();
    return r.ok && r.value.is_string() ? r.value.get<std::string>() : std::string();
  }
  Bridge bridge_;
  fs::path root_;
};

TEST_F(LongNamesBridge, CreateAndRenameCutTheFileNameAndKeepTheName) {
  const std::string name = long_name();

  auto request = ok_path("create_request", {{"dir", root_.string()}, {"name", name}});
  expect_fitting(request);
  // The file name is cut but keeps its .request.yaml suffix, and loading the file gives back the
  // whole 300-byte name.
  EXPECT_TRUE(request.ends_with(".request.yaml")) << request;
  auto loaded = bridge_.invoke("load_request", {{"path", request}});
  ASSERT_TRUE(loaded.ok) << loaded.error();
  EXPECT_EQ(loaded.value["name"], name);

  // A second one of the name takes the counter within the limit.
  auto second = ok_path("create_request", {{"dir", root_.string()}, {"name", name}});
  expect_fitting(second);
  EXPECT_NE(second, request);
  // The counter goes before the suffix, and the cut leaves room for it.
  EXPECT_TRUE(second.ends_with("-2.request.yaml")) << second;

  auto short_one = ok_path("create_request", {{"dir", root_.string()}, {"name", "short"}});
  // Renaming to a long name cuts the new file name the same way and stores the whole new name
  // inside.
  auto renamed = ok_path("rename_request", {{"path", short_one}, {"newName", name + " again"}});
  expect_fitting(renamed);
  EXPECT_EQ(bridge_.invoke("load_request", {{"path", renamed}}).value["name"], name + " again");

  // Examples beside a request of the longest file name fit as well.
  Json example = {{"id", "e1"}, {"name", "first"}, {"ts", 1}, {"status", 200}, {"spec", loaded.value}};
  // The saved example reuses the loaded request as its spec. Its examples file beside the request
  // must also fit.
  auto saved = bridge_.invoke("save_example", {{"path", request}, {"example", example}});
  EXPECT_TRUE(saved.ok) << saved.error();
  // Cloning a request that already has the longest file name still yields a fitting name.
  auto clone = ok_path("clone_request", {{"path", request}});
  expect_fitting(clone);

  // Folders are cut without a suffix, and cloning one still fits.
  auto folder = ok_path("create_folder", {{"parent", root_.string()}, {"name", name}});
  expect_fitting(folder);
  EXPECT_TRUE(fs::is_directory(folder));
  auto folder_copy = ok_path("clone_folder", {{"path", folder}});
  expect_fitting(folder_copy);
  auto other = ok_path("create_folder", {{"parent", root_.string()}, {"name", "other"}});
  // Another long name: one whose cut file name is not the first folder's.
  auto renamed_folder = ok_path("rename_dir", {{"path", other}, {"newName", "x" + name}});
  expect_fitting(renamed_folder);

  // Environments are created under the root. The second of the same name must get a different
  // file, and both fit.
  auto env = bridge_.invoke("create_environment", {{"root", root_.string()}, {"name", name}});
  ASSERT_TRUE(env.ok) << env.error();
  expect_fitting(env.value.get<std::string>());
  EXPECT_TRUE(env.value.get<std::string>().ends_with(".env.yaml"));
  auto again = bridge_.invoke("create_environment", {{"root", root_.string()}, {"name", name}});
  ASSERT_TRUE(again.ok) << again.error();
  expect_fitting(again.value.get<std::string>());
  EXPECT_NE(again.value, env.value);

  auto opened = bridge_.invoke("open_workspace", {{"root", root_.string()}});
  ASSERT_TRUE(opened.ok) << opened.error();
  // Both list the whole name, even though their file names are cut.
  ASSERT_EQ(opened.value["environments"].size(), 2u);
  EXPECT_EQ(opened.value["environments"][0]["name"], name);
  EXPECT_EQ(opened.value["environments"][1]["name"], name);
}

TEST_F(LongNamesBridge, AnImportGoesOnPastALongName) {
  const std::string name = long_name();
  // A long request and a long folder sit between two short requests. So if the long names stopped
  // the import partway, last would be missing.
  Json collection = {
      {"info", {{"name", "Long"}, {"schema", "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"}}},
      {"item",
       Json::array({
           {{"name", "first"}, {"request", {{"method", "GET"}, {"url", "http://127.0.0.1:9/first"}}}},
           {{"name", name}, {"request", {{"method", "GET"}, {"url", "http://127.0.0.1:9/long"}}}},
           {{"name", name + " folder"},
            {"item", Json::array({{{"name", "inner"}, {"request", {{"method", "GET"}, {"url", "http://127.0.0.1:9/in"}}}}})}},
           {{"name", "last"}, {"request", {{"method", "GET"}, {"url", "http://127.0.0.1:9/last"}}}},
       })}};
  const fs::path file = bridge_.scratch() / "long.postman_collection.json";
  std::ofstream(file) << collection.dump();

  auto report = bridge_.invoke("import_file_auto",
                               {{"workspaceRoot", root_.string()}, {"targetDir", root_.string()}, {"filePath", file.string()}});
  ASSERT_TRUE(report.ok) << report.error();
  // Four requests (first, the long one, inner inside the folder, and last) and one folder.
  EXPECT_EQ(report.value["report"]["requests"], 4) << report.value.dump();
  EXPECT_EQ(report.value["report"]["folders"], 1);

  auto opened = bridge_.invoke("open_workspace", {{"root", root_.string()}});
  ASSERT_TRUE(opened.ok) << opened.error();
  // The import lands in a folder named after the collection's info name, the workspace's first
  // node.
  const Json& imported = opened.value["nodes"][0];
  ASSERT_EQ(imported["name"], "Long");
  std::vector<std::string> names;
  // Each of the four top-level nodes, three requests and the folder, has a fitting file name.
  for (const auto& n : imported["nodes"]) {
    names.push_back(n["name"]);
    expect_fitting(n["path"].get<std::string>());
  }
  EXPECT_EQ(names.size(), 4u);
  // The long name arrives whole in the tree, and last shows the import went on past it.
  EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "last"), names.end());
}

TEST_F(LongNamesBridge, AnEnvironmentOfALongNameImportedAgainReplacesTheFirst) {
  const std::string name(300, 'e');  // cut to the longest file name the store makes
  const fs::path file = bridge_.scratch() / "long.postman_environment.json";
  // Rewrites the export with value one, then two, and imports after each write.
  for (const char* value : {"one", "two"}) {
    std::ofstream(file, std::ios::trunc)
        << Json{{"name", name}, {"values", Json::array({{{"key", "k"}, {"value", value}, {"enabled", true}}})}}.dump();
    auto report = bridge_.invoke(
        "import_file_auto", {{"workspaceRoot", root_.string()}, {"targetDir", root_.string()}, {"filePath", file.string()}});
    ASSERT_TRUE(report.ok) << value << ": " << report.error();
  }
  auto opened = bridge_.invoke("open_workspace", {{"root", root_.string()}});
  ASSERT_TRUE(opened.ok) << opened.error();
  // The second import replaced the first instead of adding a counter copy. So exactly one
  // environment remains, holding two.
  ASSERT_EQ(opened.value["environments"].size(), 1u);
  EXPECT_EQ(opened.value["environments"][0]["name"], name);
  const std::string path = opened.value["environmentPaths"][0];
  expect_fitting(path);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("two"), std::string::npos) << text;
}

TEST_F(LongNamesBridge, AnImportedEnvironmentWhoseNameDiffersPastTheCutGetsAFileOfItsOwn) {
  // The 270 shared bytes exceed the 237 an environment base keeps, so the distinct endings fall
  // past the cut.
  std::string common;  // 90 times U+4E2D, 270 bytes: both names are cut to one file name
  for (int i = 0; i < 90; ++i) common += "\xe4\xb8\xad";
  const std::string staging = common + " staging", production = common + " production";
  // Staging is saved with a variable only it has, and its bytes are kept to show later that its
  // file was not touched.
  const std::string staging_path = ok_path("create_environment", {{"root", root_.string()}, {"name", staging}});
  ASSERT_TRUE(bridge_
                  .invoke("save_environment",
                          {{"path", staging_path},
                           {"environment",
                            {{"id", "s"},
                             {"name", staging},
                             {"variables", Json::array({{{"key", "stagingOnly"}, {"value", "precious"}}})}}}})
                  .ok);
  const auto staging_bytes = read_text(staging_path);

  // The first import makes a file of its own; the second replaces that one
  // (equal names), and the environment of the other name stays as it was.
  const fs::path file = bridge_.scratch() / "production.postman_environment.json";
  for (const std::string value : {"one", "two"}) {
    std::ofstream(file, std::ios::trunc)
        << Json{{"name", production}, {"values", Json::array({{{"key", "k"}, {"value", value}, {"enabled", true}}})}}
               .dump();
    auto report = bridge_.invoke(
        "import_file_auto", {{"workspaceRoot", root_.string()}, {"targetDir", root_.string()}, {"filePath", file.string()}});
    ASSERT_TRUE(report.ok) << value << ": " << report.error();
    // The first import warns about nothing. The second reports replacing the production
    // environment of the same whole name.
    EXPECT_EQ(report.value["report"]["warnings"],
              value == "one" ? Json::array()
                             : Json{"environment '" + production + "' replaced an existing environment of the same name"});
  }
  // Staging's file is byte for byte unchanged, even though its cut name equals production's.
  EXPECT_EQ(read_text(staging_path), staging_bytes);
  auto opened = bridge_.invoke("open_workspace", {{"root", root_.string()}});
  ASSERT_TRUE(opened.ok) << opened.error();
  ASSERT_EQ(opened.value["environments"].size(), 2u) << opened.value["environmentPaths"].dump();
  // The listing order is not fixed, so each environment is matched by name. Staging keeps its
  // original path, and production holds the second import's value.
  for (size_t i = 0; i < 2; ++i) {
    const Json& env = opened.value["environments"][i];
    const std::string path = opened.value["environmentPaths"][i];
    expect_fitting(path);
    if (env["name"] == staging) {
      EXPECT_EQ(path, staging_path);
    } else {
      EXPECT_EQ(env["name"], production);
      EXPECT_EQ(env["variables"][0]["value"], "two");
    }
  }
}

}  // namespace
}  // namespace orvanel::test
