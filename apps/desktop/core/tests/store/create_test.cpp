/*
 * Tests the workspace file helpers on a scratch workspace provided by OpsTest.
 * init_workspace_files lays down the manifest, .gitignore and an empty .orvanel folder, leaving
 * any existing ones as they are. seed_workspace adds a sample request and environment beside what
 * is already there, giving them new names when taken. rename_workspace_file and save_globals_file
 * rewrite the manifest, and saving globals moves secret values into the vault. Files are read back
 * byte for byte, so the YAML layout is part of what is checked.
 */
#include "store/create.hpp"

#include "ops_fixture.hpp"
#include "store/files.hpp"

namespace orvanel::store::testing {
namespace {

using workspace::Variable;
using workspace::WorkspaceMeta;

class CreateTest : public OpsTest {};

TEST_F(CreateTest, InitWritesExactlyTheThreeEntries) {
  const fs::path folder = ws.path() / "new" / "deep" / "w";
  // Missing parent folders are created and the folder itself is returned. The name keeps its
  // spaces, which is why the YAML quotes it.
  EXPECT_EQ(init_workspace_files(folder, " My WS ").value(), folder);
  EXPECT_EQ(names_in(folder), (std::set<std::string>{".gitignore", ".orvanel", "orvanel.workspace.yaml"}));
  EXPECT_EQ(read(folder / "orvanel.workspace.yaml"), "name: ' My WS '\nglobals: []\n");
  EXPECT_EQ(read(folder / ".gitignore"), ".orvanel/\n");
  EXPECT_TRUE(fs::is_empty(folder / ".orvanel"));
  auto loaded = load_workspace(folder).value();
  EXPECT_TRUE(loaded.nodes.empty());
  EXPECT_TRUE(loaded.environments.empty());
}

TEST_F(CreateTest, AnExistingWorkspaceKeepsItsFiles) {
  write("orvanel.workspace.yaml", "name: Kept\nglobals:\n- key: g\n  value: v\n");
  write(".gitignore", "node_modules\n");
  const std::string manifest = read(root / "orvanel.workspace.yaml");
  // The new name is ignored, because a manifest that already exists is never rewritten.
  init_workspace_files(root, "Other").value();
  EXPECT_EQ(read(root / "orvanel.workspace.yaml"), manifest);
  EXPECT_EQ(read(root / ".gitignore"), "node_modules\n");

  // A manifest that is a dangling link is not written through.
  test::TempDir other;
  // The link points at a file that does not exist; init must not create that file by writing
  // through the link.
  fs::create_symlink(other.path() / "elsewhere.yaml", other.path() / "orvanel.workspace.yaml");
  init_workspace_files(other.path(), "x").value();
  EXPECT_FALSE(fs::exists(other.path() / "elsewhere.yaml"));
}

TEST_F(CreateTest, SeedAddsTheSampleBesideWhatIsThere) {
  auto first = seed_workspace(root, "Test").value();
  ASSERT_EQ(first.environments.size(), 1u);
  EXPECT_EQ(first.environments[0].name, "Local");
  ASSERT_EQ(first.environments[0].variables.size(), 1u);
  EXPECT_EQ(first.environments[0].variables[0].key, "baseUrl");
  ASSERT_EQ(first.nodes.size(), 1u);
  auto req = read(root / "get-ip.request.yaml");
  EXPECT_NE(req.find("name: Get IP\n"), std::string::npos);
  EXPECT_NE(req.find("url: '{{baseUrl}}/ip'\n"), std::string::npos) << req;

  // Seeding a second time adds "-2" and " (2)" copies instead of replacing the first sample. The
  // manifest ends up holding only the name, with no globals line.
  seed_workspace(root, "Test").value();
  EXPECT_TRUE(fs::exists(root / "get-ip-2.request.yaml"));
  EXPECT_TRUE(fs::exists(root / ".env" / "Local (2).env.yaml"));
  EXPECT_EQ(read(root / "orvanel.workspace.yaml"), "name: Test\n");
}

TEST_F(CreateTest, RenameAndGlobals) {
  // An empty name is accepted and read back as empty.
  rename_workspace_file(root, "").value();
  EXPECT_EQ(read_yaml_file<WorkspaceMeta>(root / "orvanel.workspace.yaml").value().name, "");

  std::vector<Variable> globals{{"host", "h", true, false, false, ""}, {"key", "gk-secret", true, true, false, ""}};
  // The second variable is marked secret, so its stored value is blanked and a vault reference
  // takes its place. The secret text never appears in the manifest.
  auto saved = save_globals_file(root, globals, *vault).value();
  EXPECT_EQ(saved[1].value, "");
  const std::string ref = saved[1].reference;
  EXPECT_EQ(secret(ref), "gk-secret");
  EXPECT_EQ(read(root / "orvanel.workspace.yaml").find("gk-secret"), std::string::npos);
  EXPECT_EQ(read_yaml_file<WorkspaceMeta>(root / "orvanel.workspace.yaml").value().globals, saved);

  saved[1].secret = false;
  saved[1].value = "now plain";
  // Turning secret off stores the value in plain text, clears the reference and deletes the old
  // vault entry.
  auto plain = save_globals_file(root, saved, *vault).value();
  EXPECT_EQ(plain[1].reference, "");
  EXPECT_EQ(secret(ref), std::nullopt);

  auto again = save_globals_file(root, {{"s", "v2", true, true, false, ""}}, *vault).value();
  // Saving an empty list also deletes the vault entries of the secrets that were saved before.
  save_globals_file(root, {}, *vault).value();
  EXPECT_EQ(secret(again[0].reference), std::nullopt);

  fs::remove(root / "orvanel.workspace.yaml");
  // Without a manifest, saving fails with an io error that names the path, rather than creating a
  // new file.
  EXPECT_EQ(save_globals_file(root, {}, *vault).error().text(),
            "io error at '" + (root / "orvanel.workspace.yaml").string() + "': No such file or directory");
}

}  // namespace
}  // namespace orvanel::store::testing
