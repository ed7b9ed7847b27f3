// Workspace, folder and request commands through the real bridge.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

TEST(WorkspaceCommands, GuardTextsBeforeAnyWorkspaceIsOpen) {
  Bridge bridge;
  TempDir elsewhere;
  auto r = bridge.invoke("create_request", {{"dir", elsewhere.path().string()}, {"name", "x"}});
  EXPECT_EQ(r.error(), "no workspace is open");
  EXPECT_TRUE(bridge.invoke("set_active_workspace", Json::object()).ok);
  EXPECT_EQ(bridge.invoke("set_active_workspace", {{"root", elsewhere.path().string()}}).error(),
            "no workspace is open");
  EXPECT_FALSE(fs::exists(bridge.user_dir() / "active-workspace.json"));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(WorkspaceCommands, OpenRefusesAFolderWithoutManifestAndKeepsTheOpenRoot) {
  Bridge bridge;
  TempDir a, plain;
  ASSERT_TRUE(bridge.invoke("create_workspace", {{"root", a.path().string()}, {"name", "A"}}).ok);
  auto r = bridge.invoke("open_workspace", {{"root", plain.path().string()}});
  EXPECT_EQ(r.error(), "not a Orvanel workspace (no orvanel.workspace.yaml): " + plain.path().string());
  // The earlier workspace still confines paths.
  EXPECT_TRUE(bridge.invoke("create_folder", {{"parent", a.path().string()}, {"name", "f"}}).ok);
  EXPECT_EQ(bridge.invoke("create_folder", {{"parent", plain.path().string()}, {"name", "f"}}).error(),
            "path is outside the open workspace");
}

TEST(WorkspaceCommands, FolderExistsFollowsLinksAndTakesFoldersOnly) {
  Bridge bridge;
  TempDir dir;
  auto file = dir.write("file.txt", "x");
  fs::create_directory_symlink(dir.path(), dir.path() / "link");
  for (const auto& [path, there] : std::vector<std::pair<fs::path, bool>>{
           {dir.path(), true}, {dir.path() / "link", true}, {file, false}, {dir.path() / "gone", false}}) {
    auto r = bridge.invoke("folder_exists", {{"path", path.string()}});
    ASSERT_TRUE(r.ok) << path;
    EXPECT_EQ(r.value, there) << path;
  }
}

TEST(WorkspaceCommands, CreateSeedsBySampleFlagAndLeavesAnExistingWorkspaceAsItIs) {
  Bridge bridge;
  TempDir seeded, bare;
  auto s = bridge.invoke("create_workspace", {{"root", seeded.path().string()}, {"name", "S"}});
  ASSERT_TRUE(s.ok) << s.error();
  EXPECT_TRUE(s.value["missingSecrets"].is_null());
  EXPECT_EQ(s.value["name"], "S");
  EXPECT_FALSE(s.value["nodes"].empty());
  EXPECT_FALSE(s.value["environments"].empty());
  auto b = bridge.invoke("create_workspace", {{"root", bare.path().string()}, {"name", "B"}, {"seedSample", false}});
  ASSERT_TRUE(b.ok) << b.error();
  EXPECT_TRUE(b.value["nodes"].empty());
  EXPECT_TRUE(b.value["missingSecrets"].is_null());
  // Again on the same folder: nothing changes and the workspace answers as loaded.
  auto manifest = read_text(bare.path() / "orvanel.workspace.yaml");
  auto again = bridge.invoke("create_workspace", {{"root", bare.path().string()}, {"name", "Other"}});
  ASSERT_TRUE(again.ok) << again.error();
  EXPECT_EQ(again.value["name"], "B");
  EXPECT_EQ(read_text(bare.path() / "orvanel.workspace.yaml"), manifest);
  auto opened = bridge.invoke("open_workspace", {{"root", bare.path().string()}});
  ASSERT_TRUE(opened.ok);
  EXPECT_EQ(opened.value["missingSecrets"], Json::array());
  EXPECT_EQ(opened.value["root"], bare.path().string());
}

TEST_F(OpenWorkspace, ActivePointerAndRename) {
  ok("set_active_workspace", {{"root", root_}, {"environment", "Dev"}});
  auto pointer = Json::parse(read_text(bridge_.user_dir() / "active-workspace.json"));
  EXPECT_EQ(pointer["root"], root_);
  EXPECT_EQ(pointer["environment"], "Dev");
  EXPECT_EQ(bridge_.invoke("set_active_workspace", {{"root", "relative/ws"}}).error(),
            "path is outside the open workspace");
  EXPECT_EQ(Json::parse(read_text(bridge_.user_dir() / "active-workspace.json"))["root"], root_);
  ok("set_active_workspace", {{"root", nullptr}});
  EXPECT_FALSE(fs::exists(bridge_.user_dir() / "active-workspace.json"));

  ok("rename_workspace", {{"root", root_}, {"newName", ""}});
  EXPECT_EQ(ok("open_workspace", {{"root", root_}}).value["name"], "");
}

TEST_F(OpenWorkspace, OpenInFileManagerTakesFoldersOnly) {
  auto file = ok("create_request", {{"dir", root_}, {"name", "r"}}).value.get<std::string>();
  EXPECT_EQ(bridge_.invoke("open_in_file_manager", {{"path", file}}).error(), "not a folder: " + file);
  EXPECT_EQ(bridge_.invoke("open_in_file_manager", {{"path", path("missing")}}).error(),
            "not a folder: " + path("missing"));
  ok("open_in_file_manager", {{"path", root_}});
  bridge_.opener_fail("no file manager here");
  EXPECT_EQ(bridge_.invoke("open_in_file_manager", {{"path", root_}}).error(), "no file manager here");
  EXPECT_EQ(bridge_.log()["opened"], Json::array({root_}));
}

TEST_F(OpenWorkspace, RequestsAreCreatedSavedRenamedAndMoved) {
  auto first = ok("create_request", {{"dir", root_}, {"name", "Get user"}}).value.get<std::string>();
  auto second = ok("create_request", {{"dir", root_}, {"name", "Get user"}, {"protocol", nullptr}}).value;
  EXPECT_TRUE(second.get<std::string>().ends_with("-2.request.yaml")) << second;
  auto loaded = ok("load_request", {{"path", first}}).value;
  EXPECT_EQ(loaded["method"], "GET");
  EXPECT_EQ(loaded["protocol"], "http");

  loaded["url"] = "http://127.0.0.1:1/x";
  EXPECT_EQ(ok("save_request", {{"path", first}, {"request", loaded}}).value, first);
  loaded["name"] = "Renamed";
  auto moved = ok("save_request", {{"path", first}, {"request", loaded}}).value.get<std::string>();
  EXPECT_NE(moved, first);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::exists(moved));

  auto folder = ok("create_folder", {{"parent", root_}, {"name", "F"}}).value.get<std::string>();
  EXPECT_EQ(ok("create_folder", {{"parent", root_}, {"name", "F"}}).value, folder);
  auto inner = ok("create_folder", {{"parent", folder}, {"name", "G"}}).value.get<std::string>();
  EXPECT_EQ(bridge_.invoke("move_item", {{"srcPath", folder}, {"targetPath", inner}, {"into", true}}).error(),
            "cannot move a folder into itself");
  EXPECT_EQ(bridge_.invoke("move_item", {{"srcPath", "/elsewhere"}, {"targetPath", 5}, {"into", true}}).error()
                .substr(0, 32),
            "invalid args `targetPath` for co");
  EXPECT_EQ(bridge_.invoke("move_item", {{"srcPath", "/elsewhere"}, {"targetPath", inner}, {"into", true}}).error(),
            "path is outside the open workspace");
  EXPECT_EQ(bridge_.invoke("move_item", {{"srcPath", moved}, {"targetPath", folder}}).error(),
            "invalid args `into` for command `move_item`: command move_item missing required key into");
  auto in_folder = ok("move_item", {{"srcPath", moved}, {"targetPath", folder}, {"into", true}}).value;
  EXPECT_TRUE(fs::exists(in_folder.get<std::string>()));
}

TEST_F(OpenWorkspace, TheRootItselfIsNeitherDeletedRenamedNorCloned) {
  for (auto [name, args] : std::vector<std::pair<std::string, Json>>{
           {"delete_item", {{"path", root_}}},
           {"rename_dir", {{"path", root_}, {"newName", "gone"}}},
           {"clone_folder", {{"path", root_}}}}) {
    auto r = bridge_.invoke(name, args);
    EXPECT_FALSE(r.ok) << name;
  }
  EXPECT_TRUE(fs::exists(path("orvanel.workspace.yaml")));
  EXPECT_FALSE(fs::exists(root_ + " copy"));
  EXPECT_FALSE(fs::exists(bridge_.scratch() / "gone"));
}

TEST_F(OpenWorkspace, DeletingARequestTakesItsExamplesAndAFailedSaveChangesNothing) {
  auto request = ok("create_request", {{"dir", root_}, {"name", "r"}}).value.get<std::string>();
  Json example = {{"id", "e1"}, {"name", "first"}, {"ts", 1}, {"spec", ok("load_request", {{"path", request}}).value}};
  auto saved = bridge_.invoke("save_example", {{"path", request}, {"example", example}});
  // Whatever the example record needs, the request file itself is untouched by a refused save.
  auto before = read_text(request);
  auto bad = bridge_.invoke("save_request", {{"path", request}, {"request", {{"name", 7}}}});
  EXPECT_TRUE(bad.error().starts_with("invalid args `request` for command `save_request`: ")) << bad.error();
  EXPECT_EQ(read_text(request), before);
  ok("delete_item", {{"path", request}});
  EXPECT_FALSE(fs::exists(request));
  EXPECT_FALSE(fs::exists(path("r.examples.yaml")));
  (void)saved;
}

TEST_F(OpenWorkspace, LoadRequestOfBrokenYamlNamesTheFile) {
  auto file = path("bad.request.yaml");
  std::ofstream(file) << "name: [unclosed\n";
  auto r = bridge_.invoke("load_request", {{"path", file}});
  EXPECT_TRUE(r.error().starts_with("failed to parse YAML at '" + file + "': ")) << r.error();
}

TEST_F(OpenWorkspace, FolderSettingsWithNothingSetRemoveTheFile) {
  auto folder = ok("create_folder", {{"parent", root_}, {"name", "F"}}).value.get<std::string>();
  Json settings = {{"headers", Json::array({{{"key", "X-A"}, {"value", "1"}, {"enabled", true}}})}};
  ok("save_folder_settings", {{"path", folder}, {"settings", settings}});
  EXPECT_TRUE(fs::exists(folder + "/settings.yaml"));
  ok("save_folder_settings", {{"path", folder}, {"settings", Json::object()}});
  EXPECT_FALSE(fs::exists(folder + "/settings.yaml"));
}

}  // namespace
}  // namespace orvanel::test
