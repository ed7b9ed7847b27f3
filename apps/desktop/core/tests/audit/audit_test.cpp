/*
 * Tests the variable audit and the two removal commands in a temporary workspace that OpsTest
 * provides, with a root folder, file writing and a vault. The helpers build variable lists,
 * environment files and manifests in the text that the rewrite produces, so a rewritten file can
 * be compared byte for byte, and an unchanged hand-written file shows that nothing was written.
 * The tests cover which mentions count, the unset and duplicate rows, the scope selector and the
 * not-a-workspace error.
 */
#include "audit/audit.hpp"

#include <sys/stat.h>

#include "store/ops_fixture.hpp"

namespace orvanel::audit {
namespace {

using store::testing::OpsTest;
using workspace::VariableDuplicate;
using workspace::VariablesReport;
using workspace::VariableUse;
namespace fs = std::filesystem;

// One variable as the files hold it: key, value, then the flags.
// Texts are quoted where the writer quotes them (empty, or starting with a brace).
std::string scalar(const std::string& text) {
  // An empty value becomes '' and "{{x}}" becomes '{{x}}', matching how the writer quotes them;
  // every other text is left bare.
  return text.empty() || text.front() == '{' ? "'" + text + "'" : text;
}

std::string var(const std::string& key, const std::string& value, bool secret = false, const std::string& ref = "",
                bool enabled = true) {
  // The keys follow the Variable description's order, key, value, enabled, secret, script,
  // reference. Example: var("tok", "", true, "r1") gives "value: ''", "secret: true" and
  // "reference: r1".
  return "- key: " + key + "\n  value: " + scalar(value) + "\n  enabled: " + (enabled ? "true" : "false") +
         "\n  secret: " + (secret ? "true" : "false") + "\n  script: false\n  reference: " + scalar(ref) + "\n";
}

std::string env_file(const std::string& id, const std::string& name, const std::string& vars) {
  // An empty list is written inline as " []" after the key; otherwise the items start on the next
  // line. Color is always '' here.
  return "id: " + id + "\nname: " + name + "\ncolor: ''\nvariables:" + (vars.empty() ? " []\n" : "\n" + vars);
}

// The same list rule applies to the globals, under the fixed name Test.
std::string manifest(const std::string& vars) {
  return "name: Test\nglobals:" + (vars.empty() ? std::string(" []\n") : "\n" + vars);
}

// The inode identifies the file itself rather than its contents, so a new inode after a write
// shows the file was replaced, not written in place.
ino_t inode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

// Rows become "environment:key", so a single vector checks both the order and the scope; manifest
// variables carry the environment name Globals.
std::vector<std::string> keys(const std::vector<VariableUse>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.environment + ":" + r.key);
  return out;
}

class AuditTest : public OpsTest {
 protected:
  // Fails the test on error but returns an empty report, so the comparisons that follow still run.
  VariablesReport audit(const std::optional<std::string>& env = std::nullopt) {
    auto r = audit_workspace_variables(root, env);
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : VariablesReport{};
  }
};

// A mention of a variable that nobody defines yields no row: all three lists stay empty, and the
// JSON writes each as [] in the order unused, unset, duplicates.
TEST_F(AuditTest, NoVariablesGivesThreeEmptyLists) {
  write("a.request.yaml", "id: 1\nname: a\nmethod: GET\nurl: '{{x}}'\n");
  EXPECT_EQ(audit(), VariablesReport{});
  EXPECT_EQ(codec::to_json(audit()), R"({"unused":[],"unset":[],"duplicates":[]})");
}

TEST_F(AuditTest, OnlyExactMentionsInRequestAndSettingsFilesCount) {
  write("orvanel.workspace.yaml",
        manifest(var("host", "h") + var("spaced", "s") + var("token", "t") + var("single", "q") + var("api", "a") +
                 var("apiKey", "k") + var("Host2", "x") + var("inEnvOnly", "e") + var("hidden", "h") +
                 var("linked", "l") + var("latin1", "l") + var("folder", "f") + var("off", "o", false, "", false)));
  // The dev value mentions inEnvOnly, yet both definitions end up unused, so mentions inside
  // environment values do not count.
  write(".env/dev.env.yaml", env_file("e1", "dev", var("inEnvOnly", "{{inEnvOnly}}")));
  write("r.request.yaml",
        "id: 1\nname: r\nmethod: GET\nurl: '{{host}}/{{ spaced }}/{{apiKey}}/{{host2}}'\n"
        "preScript: |\n  ov.variables.get('single');\n  ov.variables.get(\"token\");\n");
  write("f/settings.yaml", "headers:\n- key: X\n  value: '{{folder}}'\n- key: Y\n  value: '{{off}}'\n");
  write(".hidden/h.request.yaml", "id: 2\nname: h\nmethod: GET\nurl: '{{hidden}}'\n");
  write("r.examples.yaml", "- '{{api}}'\n");
  write("notes.txt", "{{api}}");
  write("x.request.yaml.bak", "{{api}}");
  // Not UTF-8: skipped, so what it mentions counts for nothing.
  write("latin/settings.yaml", std::string("headers: '{{latin1}}' \xff\n"));
  test::TempDir outside;
  outside.write("elsewhere.request.yaml", "{{linked}}");
  // Mentions reached only through a symlinked file or folder do not count, so linked stays unused.
  fs::create_symlink(outside.path() / "elsewhere.request.yaml", root / "link.request.yaml");
  fs::create_directory_symlink(outside.path(), root / "linked-folder");

  auto report = audit();
  // Each of these is unused for its own reason: spaced is written with spaces inside the braces,
  // Host2 is mentioned only as host2, api appears only in the examples, .txt and .bak files,
  // latin1 sits in a file that is not UTF-8. The hidden folder, the folder settings, the disabled
  // off, and the quoted script lookups all count as used.
  EXPECT_EQ(keys(report.unused), (std::vector<std::string>{"Globals:spaced", "Globals:api", "Globals:Host2",
                                                           "Globals:inEnvOnly", "Globals:linked", "Globals:latin1",
                                                           "dev:inEnvOnly"}));
  EXPECT_TRUE(report.unset.empty());
}

TEST_F(AuditTest, UnsetRowsAndTheJsonForm) {
  write("orvanel.workspace.yaml",
        manifest(var("withRef", "", true, "ref-1") + var("noRef", "", true) + var("empty", "") +
                 var("", "") + var("used", "")));
  write("a.request.yaml", "id: 1\nname: a\nmethod: GET\nurl: '{{used}}{{withRef}}{{noRef}}{{empty}}'\n");
  auto report = audit();
  EXPECT_TRUE(report.unused.empty());
  // Unset means an empty value, except for a secret that has a reference: withRef is left out,
  // while noRef is listed. A mention does not matter, so used is listed. The empty key is in
  // neither list.
  EXPECT_EQ(keys(report.unset), (std::vector<std::string>{"Globals:noRef", "Globals:empty", "Globals:used"}));
  // The JSON row holds key, isSecret, reference, value and environment, in that order.
  EXPECT_EQ(codec::to_json(report.unset[0]),
            R"({"key":"noRef","isSecret":true,"reference":"","value":"","environment":"Globals"})");
}

TEST_F(AuditTest, DuplicatesAcrossScopesAndTheSelector) {
  write("orvanel.workspace.yaml", manifest(var("api", "x") + var("tok", "", true, "r1") + var("g", "1")));
  write(".env/dev.env.yaml", env_file("e1", "dev", var("api", "x") + var("tok", "", true, "r1") + var("g", "2")));
  write(".env/prod.env.yaml", env_file("e2", "prod", var("twice", "v") + var("twice", "v") + var("api", "y")));
  write("a.request.yaml", "id: 1\nname: a\nmethod: GET\nurl: '{{api}}{{tok}}{{g}}'\n");

  auto all = audit();
  // A duplicate groups the scopes that define a key with the same value, secret flag and
  // reference, including twice in one scope. g differs between Globals and dev, and prod's api has
  // another value, so neither is part of a group.
  EXPECT_EQ(all.duplicates, (std::vector<VariableDuplicate>{{"api", false, "", "x", {"Globals", "dev"}},
                                                            {"tok", true, "r1", "", {"Globals", "dev"}},
                                                            {"twice", false, "", "v", {"prod", "prod"}}}));
  // No request mentions twice, and each of its two definitions is a row of its own.
  EXPECT_EQ(keys(all.unused), (std::vector<std::string>{"prod:twice", "prod:twice"}));

  // The selector "globals" keeps only the scopes rows that include Globals: the two duplicate
  // groups that involve it, and no unused rows.
  auto globals = audit("globals");
  EXPECT_EQ(globals.duplicates.size(), 2u);
  EXPECT_TRUE(globals.unused.empty());
  auto prod = audit("e2");
  EXPECT_EQ(prod.duplicates, (std::vector<VariableDuplicate>{{"twice", false, "", "v", {"prod", "prod"}}}));
  EXPECT_EQ(keys(prod.unused), (std::vector<std::string>{"prod:twice", "prod:twice"}));
  // An environment is selected by its id, e2 for prod. The capitalised "Globals" and an unknown id
  // select nothing, giving an empty report rather than an error.
  EXPECT_EQ(audit("Globals"), VariablesReport{});
  EXPECT_EQ(audit("nope"), VariablesReport{});
}

TEST_F(AuditTest, NotAWorkspaceIsTheStoresError) {
  fs::remove(root / "orvanel.workspace.yaml");
  auto r = audit_workspace_variables(root, std::nullopt);
  ASSERT_FALSE(r);
  // Without the manifest, the audit fails with the store's error naming the root, and so does
  // removal.
  EXPECT_EQ(r.error().text(), "not a Orvanel workspace (no orvanel.workspace.yaml): " + root.string());
  EXPECT_FALSE(remove_unused_variables(root, std::nullopt, *vault));
}

// Only used and x are mentioned, so gone and secretGone are unused. x is empty in Globals and
// prod, and dev's two secrets each have a vault entry.
class AuditRemovalTest : public AuditTest {
 protected:
  void SetUp() override {
    AuditTest::SetUp();
    ASSERT_TRUE(vault->set_secret("r-used", "kept-secret"));
    ASSERT_TRUE(vault->set_secret("r-unused", "dropped-secret"));
    write("orvanel.workspace.yaml", manifest(var("used", "v1") + var("gone", "v2") + var("x", "")));
    write(".env/dev.env.yaml",
          env_file("e1", "dev", var("used", "", true, "r-used") + var("secretGone", "", true, "r-unused") +
                                    var("x", "has value")));
    write(".env/prod.env.yaml", env_file("e2", "prod", var("x", "") + var("used", "p")));
    write("a.request.yaml", "id: 1\nname: a\nmethod: GET\nurl: '{{used}}{{x}}'\n");
  }
  std::string file(const std::string& rel) { return read(root / rel); }
};

TEST_F(AuditRemovalTest, RemovingUnusedRewritesEveryScopeAndForgetsTheirSecrets) {
  // Prod holds nothing unused, yet it is rewritten too, as its new inode shows.
  const ino_t before = inode(root / ".env/prod.env.yaml");
  ASSERT_TRUE(remove_unused_variables(root, std::nullopt, *vault));
  EXPECT_EQ(file("orvanel.workspace.yaml"), manifest(var("used", "v1") + var("x", "")));
  EXPECT_EQ(file(".env/dev.env.yaml"),
            env_file("e1", "dev", var("used", "", true, "r-used") + var("x", "has value")));
  EXPECT_EQ(file(".env/prod.env.yaml"), env_file("e2", "prod", var("x", "") + var("used", "p")));
  EXPECT_NE(inode(root / ".env/prod.env.yaml"), before);  // replaced through a rename
  EXPECT_EQ(secret("r-used"), "kept-secret");
  EXPECT_EQ(secret("r-unused"), std::nullopt);
  // No temporary file from the replacement is left in the folder.
  EXPECT_EQ(OpsTest::names_in(root / ".env"), (std::set<std::string>{"dev.env.yaml", "prod.env.yaml"}));

  // Nothing unused any more: nothing is written.
  write(".env/prod.env.yaml", "id: e2\nname: prod\nvariables: [{key: x, value: ''}]\n");
  ASSERT_TRUE(remove_unused_variables(root, std::nullopt, *vault));
  // The hand-written flow form survives, whereas a rewrite would have produced the block form.
  EXPECT_EQ(file(".env/prod.env.yaml"), "id: e2\nname: prod\nvariables: [{key: x, value: ''}]\n");
}

TEST_F(AuditRemovalTest, RemovingUnsetTakesOnlyTheEmptyOnesOfTheSelectedScope) {
  // Only prod's empty x goes; the manifest's empty x lies outside the selected scope.
  ASSERT_TRUE(remove_unset_variables(root, "e2", *vault));
  EXPECT_EQ(file(".env/prod.env.yaml"), env_file("e2", "prod", var("used", "p")));
  EXPECT_EQ(file("orvanel.workspace.yaml"), manifest(var("used", "v1") + var("gone", "v2") + var("x", "")));

  // Without a selector the manifest's empty x goes too. Dev's secrets with references count as
  // set, so dev is unchanged and the r-unused entry stays in the vault.
  ASSERT_TRUE(remove_unset_variables(root, std::nullopt, *vault));
  EXPECT_EQ(file("orvanel.workspace.yaml"), manifest(var("used", "v1") + var("gone", "v2")));
  EXPECT_EQ(file(".env/dev.env.yaml"),
            env_file("e1", "dev", var("used", "", true, "r-used") + var("secretGone", "", true, "r-unused") +
                                      var("x", "has value")));
  EXPECT_EQ(secret("r-unused"), "dropped-secret");

  const std::string dev = file(".env/dev.env.yaml");
  // An unknown id, or globals with nothing unset left, succeeds and leaves dev as it was.
  ASSERT_TRUE(remove_unused_variables(root, "no-such-env", *vault));
  ASSERT_TRUE(remove_unset_variables(root, "globals", *vault));
  EXPECT_EQ(file(".env/dev.env.yaml"), dev);
}

}  // namespace
}  // namespace orvanel::audit
