/*
 * Tests folder and entry operations in a workspace: creating and renaming folders, folder settings
 * files, moving entries along with their .order.yaml lists and examples files, deleting with vault
 * cleanup, and cloning folders. The fixture's helpers create requests through
 * create_stored_request, and secret_request saves a bearer token so that the vault holds an entry
 * whose reference token_ref reads back from the file. Directory links count as single entries:
 * move, copy and delete act on the link and never reach the linked workspace or its secrets.
 * Operations on the workspace root itself are refused with fixed messages.
 */
#include "store/folders.hpp"

#include "ops_fixture.hpp"
#include "store/files.hpp"
#include "store/requests.hpp"

namespace orvanel::store::testing {
namespace {

using workspace::Auth;
using workspace::FolderSettings;

class FoldersTest : public OpsTest {
 protected:
  // symlink_status does not follow a link, so a link entry counts as present even when its target
  // is gone; the error_code keeps the check from throwing.
  static bool entry_present_at(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
  }
  fs::path request(const fs::path& folder, const std::string& name) {
    return fs::path(create_stored_request(folder, name, "http", *vault).value());
  }
  fs::path secret_request(const fs::path& folder, const std::string& name, const std::string& token) {
    auto r = new_stored_request(name);
    r.auth = Auth{Auth::Bearer{token, "", true}};
    // Saves over the file that request() just created and returns the path the save reports.
    return fs::path(save_stored_request(request(folder, name), r, *vault).value());
  }
  std::string token_ref(const fs::path& p) {
    // std::get throws when the auth is not Bearer, which fails the test.
    return std::get<Auth::Bearer>(load_request(p).value().auth.value).token_ref;
  }
};

TEST_F(FoldersTest, CreateAndRenameFolders) {
  EXPECT_EQ(create_folder_dir(root, "Auth").value(), (root / "Auth").string());
  write("Auth/keep.txt", "x");
  // Creating a folder that already exists succeeds and leaves its contents alone.
  EXPECT_EQ(create_folder_dir(root, "Auth").value(), (root / "Auth").string());  // existing: no error
  EXPECT_EQ(names_in(root / "Auth"), std::set<std::string>{"keep.txt"});

  write(".order.yaml", "- Auth\n- x\n");
  // "a/b" is made into a single name, "a_b", and the parent's order list is rewritten with the new
  // name in the old position.
  EXPECT_EQ(rename_folder_dir(root / "Auth", "a/b").value(), (root / "a_b").string());
  EXPECT_EQ(read(root / ".order.yaml"), "- a_b\n- x\n");
  // Renaming to the current name is a no-op that returns the same path.
  EXPECT_EQ(rename_folder_dir(root / "a_b", "a_b").value(), (root / "a_b").string());

  // An existing sibling, even an empty folder that a plain rename would replace, refuses.
  fs::create_directories(root / "Empty");
  // An existing sibling is refused even when empty; the error is Io at the source and the folder
  // keeps its content.
  auto clash = rename_folder_dir(root / "a_b", "Empty");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().kind(), StoreError::Kind::Io);
  EXPECT_TRUE(clash.error().text().starts_with("io error at '" + (root / "a_b").string() + "': ")) << clash.error().text();
  EXPECT_TRUE(fs::exists(root / "a_b/keep.txt"));
}

TEST_F(FoldersTest, SettingsFileComesAndGoesWithItsContent) {
  write("api/settings.yaml", "headers: []\n");
  FolderSettings defaults;
  // Saving settings equal to the defaults deletes settings.yaml and returns the defaults.
  EXPECT_EQ(save_folder_settings_file(root / "api", defaults, *vault).value(), defaults);
  EXPECT_FALSE(fs::exists(root / "api/settings.yaml"));

  FolderSettings s;
  s.headers.push_back({"X-A", "1", true});
  workspace::Variable v{"apiKey", "k-secret", true, true, false, ""};
  s.variables.push_back(v);
  auto saved = save_folder_settings_file(root / "api", s, *vault).value();
  // The secret variable's value is moved into the vault; the file keeps only the reference.
  EXPECT_EQ(saved.variables[0].value, "");
  EXPECT_EQ(secret(saved.variables[0].reference), "k-secret");
  // Reading the settings back gives exactly the saved value.
  EXPECT_EQ(read_folder_settings(root / "api"), saved);
  EXPECT_EQ(read(root / "api/settings.yaml").find("k-secret"), std::string::npos);

  // Dropping the variable deletes its vault entry.
  const std::string ref = saved.variables[0].reference;
  saved.variables.clear();
  save_folder_settings_file(root / "api", saved, *vault).value();
  EXPECT_EQ(secret(ref), std::nullopt);
}

TEST_F(FoldersTest, MovingWithinAFolderRewritesTheOrder) {
  auto a = request(root, "a"), b = request(root, "b"), c = request(root, "c");
  write(".order.yaml", "- a\n- b\n- c\n");
  // With false, the entry goes before the target in the target's folder: c before a turns a, b, c
  // into c, a, b.
  EXPECT_EQ(move_entry(c, a, false).value(), c.string());
  EXPECT_EQ(read(root / ".order.yaml"), "- c\n- a\n- b\n");
  // With true, the target is a folder and the entry goes last in it, even when that is its own
  // folder.
  move_entry(c, root, true).value();  // into its own folder: last
  EXPECT_EQ(read(root / ".order.yaml"), "- a\n- b\n- c\n");
  // Moving before itself also puts the entry last.
  move_entry(a, a, false).value();  // before itself: also last
  EXPECT_EQ(read(root / ".order.yaml"), "- b\n- c\n- a\n");
}

TEST_F(FoldersTest, MovingToAnotherFolderTakesTheExamplesAndUpdatesBothLists) {
  auto login = request(root, "login");
  write("login.examples.yaml", "examples: []\n");
  fs::create_directories(root / "dest");
  request(root / "dest", "login");
  request(root / "dest", "zed");
  write("dest/.order.yaml", "- zed\n");

  // dest already has login, so the moved request becomes login-2 and its examples file is renamed
  // with it.
  auto moved = move_entry(login, root / "dest" / "zed.request.yaml", false).value();
  EXPECT_EQ(moved, (root / "dest/login-2.request.yaml").string());
  EXPECT_EQ(read(root / "dest/login-2.examples.yaml"), "examples: []\n");
  EXPECT_FALSE(fs::exists(root / "login.examples.yaml"));
  // The source folder had no .order.yaml, yet one is written with the entry removed, leaving an
  // empty list.
  EXPECT_EQ(read(root / ".order.yaml"), "[]\n");  // written although the folder had no list
  // login-2 goes before zed; login, which was missing from the old list, is appended at the end.
  EXPECT_EQ(read(root / "dest/.order.yaml"), "- login-2\n- zed\n- login\n");

  // A file that is no request keeps its name.
  write("notes.txt", "n");
  // Only request files get a new name on a clash; notes.txt moves under its own name.
  EXPECT_EQ(move_entry(root / "notes.txt", root / "dest", true).value(), (root / "dest/notes.txt").string());
}

TEST_F(FoldersTest, FolderMovesRefuseTheirOwnInsideAndTheRoot) {
  fs::create_directories(root / "a/sub");
  // Moving a folder into itself or into one of its subfolders is refused with the same message.
  for (auto target : {root / "a", root / "a/sub"}) {
    auto r = move_entry(root / "a", target, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "cannot move a folder into itself");
  }
  // Each root operation is refused before touching anything, so the manifest survives.
  EXPECT_EQ(move_entry(root, root / "a", true).error().text(), "cannot move the workspace root");
  EXPECT_EQ(delete_item(root, *vault).error().text(), "cannot delete the workspace root");
  EXPECT_EQ(rename_folder_dir(root, "x").error().text(), "cannot rename the workspace root");
  EXPECT_EQ(clone_folder(root, *vault).error().text(), "cannot copy the workspace root");
  EXPECT_TRUE(fs::exists(root / "orvanel.workspace.yaml"));
  // a/sub/.. names a itself, so this move must also fail.
  auto into = move_entry(root / "a", root / "a/sub/..", true);  // the same folder spelled otherwise
  EXPECT_FALSE(into);
}

TEST_F(FoldersTest, DeletingForgetsSecretsButNeverThroughALink) {
  fs::create_directories(root / "api");
  auto req = secret_request(root / "api", "Login", "t-1");
  FolderSettings s;
  s.auth = Auth{Auth::Basic{"u", "pw", "", true}};
  auto settings_ref = std::get<Auth::Basic>(save_folder_settings_file(root / "api", s, *vault).value().auth.value).password_ref;
  // The vault entry is made by hand so that the hand-written environment file below refers to a
  // real entry.
  ASSERT_TRUE(vault->set_secret("env-ref", "e"));
  write("api/x.env.yaml", "id: e\nname: X\nvariables:\n- key: k\n  secret: true\n  reference: env-ref\n");
  write("api/x.examples.yaml", "examples: []\n");

  // Another workspace, reached through a link inside this folder.
  test::TempDir other;
  const fs::path other_ws = other.path();
  std::ofstream(other_ws / "orvanel.workspace.yaml") << "name: Other\n";
  auto other_req = fs::path(create_stored_request(other_ws, "Theirs", "http", *vault).value());
  auto theirs = load_request(other_req).value();
  theirs.auth = Auth{Auth::Bearer{"their-token", "", true}};
  other_req = save_stored_request(other_req, theirs, *vault).value();
  // The link makes another workspace's request reachable from inside api.
  fs::create_directory_symlink(other_ws, root / "api" / "linked");

  const std::string ref = token_ref(req);
  // Deleting api removes the vault entries of its request token, its settings password and its
  // environment variable.
  delete_item(root / "api", *vault).value();
  EXPECT_FALSE(fs::exists(root / "api"));
  EXPECT_EQ(secret(ref), std::nullopt);
  EXPECT_EQ(secret(settings_ref), std::nullopt);
  EXPECT_EQ(secret("env-ref"), std::nullopt);
  // The linked workspace's request and its secret are left untouched.
  EXPECT_TRUE(fs::exists(other_req));
  EXPECT_EQ(secret(token_ref(other_req)), "their-token");

  // A request file goes with its examples; its name stays in the order list.
  auto one = request(root, "one");
  write("one.examples.yaml", "examples: []\n");
  write(".order.yaml", "- one\n");
  delete_item(one, *vault).value();
  // A deleted request takes its examples file with it.
  EXPECT_FALSE(fs::exists(root / "one.examples.yaml"));
  // The order list keeps the deleted name; it is not rewritten on delete.
  EXPECT_EQ(read(root / ".order.yaml"), "- one\n");
  // A second delete fails as Io at the request path with ENOENT text.
  EXPECT_EQ(delete_item(one, *vault).error().text(), "io error at '" + one.string() + "': No such file or directory");
}

TEST_F(FoldersTest, LinksAreLeavesForDeleteMoveAndCopy) {
  test::TempDir other;
  std::ofstream(other.path() / "orvanel.workspace.yaml") << "name: Other\n";
  auto theirs = secret_request(other.path(), "Theirs", "their-token");
  fs::create_directory_symlink(other.path(), root / "shared");
  const std::string ref = token_ref(theirs);

  fs::create_directories(root / "dest");
  // The moved link stays a link instead of its target being copied.
  auto moved = move_entry(root / "shared", root / "dest", true).value();
  EXPECT_EQ(moved, (root / "dest/shared").string());
  EXPECT_TRUE(fs::is_symlink(root / "dest/shared"));

  EXPECT_EQ(clone_folder(root / "dest/shared", *vault).value(), (root / "dest/shared copy").string());
  EXPECT_TRUE(fs::is_symlink(root / "dest/shared copy"));
  // The other workspace still holds only its manifest and its request, so nothing was copied into
  // it.
  EXPECT_EQ(names_in(other.path()).size(), 2u);  // nothing was copied into the other workspace

  delete_item(root / "dest/shared copy", *vault).value();
  delete_item(root / "dest/shared", *vault).value();
  // Deleting the link removes only the link, so the target request and its secret remain.
  EXPECT_FALSE(entry_present_at(root / "dest/shared"));
  EXPECT_TRUE(fs::exists(theirs));
  EXPECT_EQ(secret(ref), "their-token");
}

TEST_F(FoldersTest, StaleNamesGoWhenTheListIsRebuilt) {
  auto a = request(root, "a");
  auto gone = request(root, "gone");
  write(".order.yaml", "- gone\n- a\n");
  delete_item(gone, *vault).value();
  // The delete leaves the stale name in the list.
  EXPECT_EQ(read(root / ".order.yaml"), "- gone\n- a\n");
  clone_request(a, *vault).value();
  // The clone rewrites the list, which drops "gone" and places a-copy right after a.
  EXPECT_EQ(read(root / ".order.yaml"), "- a\n- a-copy\n");
}

TEST_F(FoldersTest, CloneCopiesTheTreeWithNewIdsAndSecrets) {
  fs::create_directories(root / "Auth");
  auto req = secret_request(root / "Auth", "Login", "t-9");
  write("Auth/.order.yaml", "- login\n");
  write("Auth/login.examples.yaml", "examples: []\n");
  write("Auth/notes.bin", std::string("\0\1\2", 3));
  fs::create_symlink("../../outside", root / "Auth" / "link");
  write(".order.yaml", "- Auth\n- other\n");
  fs::create_directories(root / "other");

  // Folder clones use " copy", then " copy (2)" once that is taken.
  EXPECT_EQ(clone_folder(root / "Auth", *vault).value(), (root / "Auth copy").string());
  EXPECT_EQ(clone_folder(root / "Auth", *vault).value(), (root / "Auth copy (2)").string());
  // Each clone goes right after its source, so the newer copy comes before the older one.
  EXPECT_EQ(read(root / ".order.yaml"), "- Auth\n- Auth copy (2)\n- Auth copy\n- other\n");

  const fs::path copy = root / "Auth copy" / "login.request.yaml";
  auto a = load_request(req).value(), b = load_request(copy).value();
  EXPECT_EQ(b.name, "Login");
  // The copied request gets a new id and its own vault entry holding the same token.
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(token_ref(req), token_ref(copy));
  EXPECT_EQ(secret(token_ref(copy)), "t-9");
  EXPECT_EQ(read(root / "Auth copy/.order.yaml"), "- login\n");
  EXPECT_EQ(read(root / "Auth copy/login.examples.yaml"), "examples: []\n");
  // A file that is not YAML is copied byte for byte.
  EXPECT_EQ(read(root / "Auth copy/notes.bin"), std::string("\0\1\2", 3));
  EXPECT_TRUE(fs::is_symlink(root / "Auth copy" / "link"));
  // The relative link is copied as a link with the same target text, not resolved.
  EXPECT_EQ(fs::read_symlink(root / "Auth copy" / "link"), fs::path("../../outside"));

  // Deleting the copy leaves the source's secrets alone.
  delete_item(root / "Auth copy", *vault).value();
  // Deleting the copy removes only the copy's vault entries, so the source token remains.
  EXPECT_EQ(secret(token_ref(req)), "t-9");
}

}  // namespace
}  // namespace orvanel::store::testing
