/*
 * Exercises the environment-file operations against a temporary workspace and the fixture's vault.
 * Tests create, save, clone, rename and retire files under the workspace's .env folder, then read
 * them back with read_yaml_file and query the vault through the fixture's secret helper. File
 * names come from the environment's name: a "/" becomes "_" and a clash adds " (2)", while the
 * stored name keeps the original text. Secret variables are kept out of the YAML and live in the
 * vault behind a reference that the saved environment carries.
 */
#include "store/environments.hpp"

#include <thread>

#include "ops_fixture.hpp"
#include "store/files.hpp"

namespace orvanel::store::testing {
namespace {

using workspace::Environment;
using workspace::Variable;

class EnvironmentsTest : public OpsTest {
 protected:
  // value() throws when the read fails, so a bad file fails the test with an exception instead of
  // yielding an empty Environment.
  Environment load(const fs::path& p) { return read_yaml_file<Environment>(p).value(); }
  fs::path env_dir() const { return root / ".env"; }
};

TEST_F(EnvironmentsTest, CreateNamesFilesAfterTheEnvironment) {
  auto a = create_environment_file(root, "Staging", *vault).value();
  // The same name a second time cannot reuse Staging.env.yaml, so it gets the " (2)" suffix
  // checked below.
  auto b = create_environment_file(root, "Staging", *vault).value();
  // The slash must not create a subfolder, so the file name uses "a_b" while the name inside stays
  // "a/b".
  auto c = create_environment_file(root, "a/b", *vault).value();
  EXPECT_EQ(a, (env_dir() / "Staging.env.yaml").string());
  EXPECT_EQ(b, (env_dir() / "Staging (2).env.yaml").string());
  EXPECT_EQ(c, (env_dir() / "a_b.env.yaml").string());
  EXPECT_EQ(load(b).name, "Staging");
  EXPECT_EQ(load(c).name, "a/b");
  // Each create makes a fresh id, even when the names are equal.
  EXPECT_NE(load(a).id, load(b).id);
  // The exact text pins the key order id, name, color, variables, and shows an empty color written
  // as '' and no variables as [].
  EXPECT_EQ(read(a), "id: " + load(a).id + "\nname: Staging\ncolor: ''\nvariables: []\n");
}

TEST_F(EnvironmentsTest, SavingUnderANewNameMovesTheFileAndTheSecretsFollowTheRules) {
  auto dev = fs::path(create_environment_file(root, "Dev", *vault).value());
  create_environment_file(root, "Prod", *vault).value();
  Environment e = load(dev);
  // The last field is an empty reference, so saving has to make a vault entry for this value.
  e.variables.push_back(Variable{"token", "s3cret", true, true, false, ""});
  e.variables.push_back(Variable{"old", "o", true, true, false, ""});
  auto saved = save_environment_file(dev, e, *vault).value();
  EXPECT_EQ(saved.path, dev.string());
  const std::string token_ref = saved.environment.variables[0].reference;
  const std::string old_ref = saved.environment.variables[1].reference;
  // After the save the returned variable no longer holds its value; only the vault entry behind
  // the reference does.
  EXPECT_EQ(saved.environment.variables[0].value, "");
  EXPECT_EQ(secret(token_ref), "s3cret");
  EXPECT_EQ(read(dev).find("s3cret"), std::string::npos);
  // Reading the file back gives exactly what the save returned, references included.
  EXPECT_EQ(load(dev), saved.environment);

  // Renamed to a taken name: next free name, old file gone; a removed secret
  // variable loses its entry, one turned plain too.
  Environment next = saved.environment;
  next.name = "Prod";
  // Drops "old", the second variable, so its vault entry must go.
  next.variables.pop_back();
  // Turning "token" plain must also delete its vault entry and clear its reference.
  next.variables[0].secret = false;
  next.variables[0].value = "visible";
  auto moved = save_environment_file(dev, next, *vault).value();
  // Prod.env.yaml is already taken by the Prod environment, so the moved file gets the next free
  // name.
  EXPECT_EQ(moved.path, (env_dir() / "Prod (2).env.yaml").string());
  EXPECT_FALSE(fs::exists(dev));
  EXPECT_EQ(moved.environment.variables[0].reference, "");
  EXPECT_EQ(load(moved.path).variables[0].value, "visible");
  EXPECT_EQ(secret(token_ref), std::nullopt);
  EXPECT_EQ(secret(old_ref), std::nullopt);
  // The id survives the move to a new file.
  EXPECT_EQ(load(moved.path).id, saved.environment.id);

  // Saving to the path of an existing name replaces that file (the given path counts as free).
  auto prod = env_dir() / "Prod.env.yaml";
  // prod already holds the Prod environment's file; because it is the path being saved to, the
  // save keeps it instead of moving to a free name.
  Environment imported{"imp", "Prod", "", {}};
  EXPECT_EQ(save_environment_file(prod, imported, *vault).value().path, prod.string());
  EXPECT_EQ(load(prod).id, "imp");
}

TEST_F(EnvironmentsTest, CloneAndRename) {
  auto dev = fs::path(create_environment_file(root, "Dev", *vault).value());
  Environment e = load(dev);
  e.color = "red";
  e.variables.push_back(Variable{"token", "tv", true, true, false, ""});
  // This reference has no vault entry, which the clone below has to cope with.
  e.variables.push_back(Variable{"gone", "", true, true, false, "no-such-ref"});
  e = save_environment_file(dev, e, *vault).value().environment;

  auto c1 = clone_environment_file(dev, *vault).value();
  auto c2 = clone_environment_file(dev, *vault).value();
  // The first clone takes "Dev copy"; the second finds it taken and adds " (2)".
  EXPECT_EQ(c1, (env_dir() / "Dev copy.env.yaml").string());
  EXPECT_EQ(c2, (env_dir() / "Dev copy (2).env.yaml").string());
  Environment copy = load(c1);
  EXPECT_EQ(copy.name, "Dev copy");
  // The clone does not carry the source's color.
  EXPECT_EQ(copy.color, "");
  EXPECT_NE(copy.id, e.id);
  // The clone gets its own vault entry with the same value, and the source's entry stays in place.
  EXPECT_NE(copy.variables[0].reference, e.variables[0].reference);
  EXPECT_EQ(secret(copy.variables[0].reference), "tv");
  EXPECT_EQ(secret(e.variables[0].reference), "tv");
  // A secret whose reference has no vault entry is copied with an empty value and no reference.
  EXPECT_EQ(copy.variables[1].value, "");
  EXPECT_EQ(copy.variables[1].reference, "");

  EXPECT_EQ(rename_environment_file(dev, "Live", *vault).value(), (env_dir() / "Live.env.yaml").string());
  EXPECT_FALSE(fs::exists(dev));
  EXPECT_EQ(secret(e.variables[0].reference), "tv");  // the renamed file still uses it
}

TEST_F(EnvironmentsTest, RetiringAReplacedFile) {
  auto a = write("a.yaml", "a"), b = write("b.yaml", "b");
  // remove_replaced_file(old, new) returns false and does nothing when both paths are the same
  // file.
  EXPECT_FALSE(remove_replaced_file(a, a).value());
  // A missing old file is not an error, just false.
  EXPECT_FALSE(remove_replaced_file(root / "none.yaml", b).value());
  fs::create_symlink(b, root / "link.yaml");
  // A link to the new file is the same file on disk, so it is kept and false comes back.
  EXPECT_FALSE(remove_replaced_file(root / "link.yaml", b).value());  // one file on disk
  EXPECT_TRUE(fs::exists(root / "link.yaml"));
  // Only a distinct existing file is removed, and that gives true.
  EXPECT_TRUE(remove_replaced_file(a, b).value());
  EXPECT_FALSE(fs::exists(a));
}

// Eight threads create "X" at once; every create must end in its own file.
TEST_F(EnvironmentsTest, ConcurrentCreatesNeverShareAFile) {
  std::vector<std::thread> threads;
  std::vector<std::string> paths(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { paths[i] = create_environment_file(root, "X", *vault).value(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), 8u);
  // Eight files on disk confirms that no create replaced another's file.
  EXPECT_EQ(names_in(env_dir()).size(), 8u);
}

}  // namespace
}  // namespace orvanel::store::testing
