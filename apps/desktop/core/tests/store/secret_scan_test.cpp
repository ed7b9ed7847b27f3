/*
 * Checks the search for secret references that the vault does not hold: a full walk of a
 * workspace, filtering a list already found, and the label given to the root settings file. Every
 * test runs in the OpsTest fixture, which supplies root, write, vault and broken_vault.
 */
#include "store/secret_scan.hpp"

#include "ops_fixture.hpp"
#include "store/secret_fields.hpp"

namespace orvanel::store::testing {
namespace {

using workspace::MissingSecret;

class SecretScanTest : public OpsTest {};

TEST_F(SecretScanTest, ReportsEachMissingReferenceOnceWithItsFirstLabel) {
  // Stored, so the reference "present" is never reported.
  ASSERT_TRUE(vault->set_secret("present", "v"));
  write("login.request.yaml",
        "id: a\nname: Login\nmethod: GET\nauth:\n  type: bearer\n  token: ''\n  tokenRef: missing-1\n");
  write("again.request.yaml",
        "id: b\nname: Again\nmethod: GET\nauth:\n  type: bearer\n  token: ''\n  tokenRef: missing-1\n");
  write("ok.request.yaml", "id: c\nname: Ok\nmethod: GET\nauth:\n  type: bearer\n  token: ''\n  tokenRef: present\n");
  write("api/settings.yaml", "variables:\n- key: apiKey\n  secret: true\n  reference: missing-2\n");
  write(".env/Local.env.yaml", "id: e\nname: Local\nvariables:\n- key: token\n  secret: true\n  reference: missing-3\n");
  write(".orvanel/x.request.yaml", "id: d\nname: Hidden\nmethod: GET\nvariables:\n- key: k\n  secret: true\n  reference: missing-4\n");
  write("broken.request.yaml", "id: [\n");

  // A linked folder outside the workspace is not walked.
  test::TempDir outside;
  std::ofstream(outside.path() / "far.request.yaml")
      << "id: f\nname: Far\nmethod: GET\nvariables:\n- key: k\n  secret: true\n  reference: missing-5\n";
  fs::create_directory_symlink(outside.path(), root / "linked");

  auto missing = scan_missing_secrets(root, *vault).value();
  // missing-1 is reported once, labelled from Again rather than Login. The hidden .orvanel
  // request, the broken file and the linked outside folder add nothing, and the broken file does
  // not fail the scan.
  EXPECT_EQ(missing, (std::vector<MissingSecret>{{"missing-3", "env Local · variable token"},
                                                  {"missing-1", "Again · Bearer token"},
                                                  {"missing-2", "api settings · variable apiKey"}}));
}

TEST_F(SecretScanTest, KeepingMissingEntriesAndAVaultThatCannotOpen) {
  std::vector<MissingSecret> found{{"", "empty"}, {"r1", "first"}, {"r1", "second"}, {"r2", "two"}};
  ASSERT_TRUE(vault->set_secret("r2", "x"));
  // The empty reference is dropped, r1 keeps only its first label, and r2 goes because the vault
  // now holds it.
  EXPECT_EQ(keep_missing_secrets(found, *vault).value(), (std::vector<MissingSecret>{{"r1", "first"}}));

  auto broken = broken_vault();
  auto failed = keep_missing_secrets(found, *broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StoreError::Kind::Secrets);
  EXPECT_EQ(keep_missing_secrets({}, *broken).value(), std::vector<MissingSecret>{});  // no reference, no vault access

  workspace::LoadedWorkspace loaded;
  // When the vault fails, missing_secrets is left unset; on success it holds the filtered list.
  filter_missing_secrets(loaded, found, *broken);
  EXPECT_FALSE(loaded.missing_secrets.has_value());
  filter_missing_secrets(loaded, found, *vault);
  EXPECT_EQ(loaded.missing_secrets, (std::vector<MissingSecret>{{"r1", "first"}}));
}

TEST_F(SecretScanTest, RootSettingsAreNamedAfterTheRootFolder) {
  std::vector<MissingSecret> out;
  write("settings.yaml", "auth:\n  type: bearer\n  token: ''\n  tokenRef: rr\n");
  walk_secret_refs(root / "settings.yaml", out).value();
  ASSERT_EQ(out.size(), 1u);
  // The label takes the root folder's name, here "ws".
  EXPECT_EQ(out[0].label, "ws settings · Bearer token");
}

}  // namespace
}  // namespace orvanel::store::testing
