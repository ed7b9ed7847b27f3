// Secrets, the secrets flag, script trust and terms through the real bridge,
// with the vault and per-user files of a temporary per-user folder.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

TEST(TrustCommands, SecretsRoundTripInTheClearAndStayOutOfStandardError) {
  Bridge bridge;
  const std::string value = "Zq9-very-secret-value";
  // A reference that was never set reads back as null, while one set to "" reads back as an empty
  // string.
  EXPECT_TRUE(bridge.invoke("get_secret", {{"reference", "r1"}}).value.is_null());
  EXPECT_TRUE(bridge.invoke("set_secret", {{"reference", "r1"}, {"value", value}}).ok);
  EXPECT_EQ(bridge.invoke("get_secret", {{"reference", "r1"}}).value, value);
  EXPECT_TRUE(bridge.invoke("set_secret", {{"reference", "r2"}, {"value", ""}}).ok);
  EXPECT_EQ(bridge.invoke("get_secret", {{"reference", "r2"}}).value, "");
  EXPECT_TRUE(bridge.invoke("delete_secret", {{"reference", "r1"}}).value.is_null());
  EXPECT_TRUE(bridge.invoke("get_secret", {{"reference", "r1"}}).value.is_null());
  // Deleting a reference that never existed still succeeds.
  EXPECT_TRUE(bridge.invoke("delete_secret", {{"reference", "never"}}).ok);
  // "vault.key" is refused by each of the three secret commands.
  for (const char* name : {"get_secret", "set_secret", "delete_secret"}) {
    auto r = bridge.invoke(name, {{"reference", "vault.key"}, {"value", "x"}});
    EXPECT_EQ(r.error(), "reserved reference") << name;
  }
  EXPECT_TRUE(fs::exists(bridge.user_dir() / "secrets.vault"));
  // The vault file exists on disk but does not hold the secret value as plain text.
  EXPECT_EQ(read_text(bridge.user_dir() / "secrets.vault").find(value), std::string::npos);
  bridge.stop();
  // The check runs after stop, over all the standard error the bridge collected.
  EXPECT_EQ(bridge.stderr_text().find(value), std::string::npos);
}

TEST(TrustCommands, SecretsFlagHoldsAndIsWritten) {
  Bridge bridge;
  // The flag is false until it is set. Once set, it is written as the bare text "true".
  EXPECT_EQ(bridge.invoke("scripts_can_read_secrets").value, false);
  EXPECT_TRUE(bridge.invoke("set_scripts_can_read_secrets", {{"allowed", true}}).ok);
  EXPECT_EQ(bridge.invoke("scripts_can_read_secrets").value, true);
  EXPECT_EQ(read_text(bridge.user_dir() / "script-secrets.json"), "true");
  // A string where a boolean is expected is rejected.
  EXPECT_TRUE(bridge.invoke("set_scripts_can_read_secrets", {{"allowed", "yes"}})
                  .error()
                  .starts_with("invalid args `allowed` for command `set_scripts_can_read_secrets`: "));
}

TEST(TrustCommands, ScriptTrustIsByExactText) {
  Bridge bridge;
  // Empty and blank-only entries are dropped, and the duplicate "x" is listed once.
  auto untrusted = bridge.invoke("untrusted_scripts", {{"scripts", {"x", "", "  ", "x"}}});
  EXPECT_EQ(untrusted.value, Json::array({"x"}));
  EXPECT_TRUE(bridge.invoke("trust_scripts", {{"scripts", {"x"}}}).ok);
  // Trust matches the exact text, so "x" with a trailing space is still untrusted after "x" was
  // trusted.
  EXPECT_EQ(bridge.invoke("untrusted_scripts", {{"scripts", {"x", "x "}}}).value, Json::array({"x "}));
  auto file = Json::parse(read_text(bridge.user_dir() / "script-trust.json"));
  // The trust file holds one 64-character hex string, not the script text itself.
  EXPECT_EQ(file, Json::array({"2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881"}));
  EXPECT_EQ(bridge.invoke("untrusted_scripts", {{"scripts", "x"}}).error().substr(0, 50),
            "invalid args `scripts` for command `untrusted_scri");
}

TEST(TrustCommands, TermsAreAcceptedForTheCurrentVersionOnly) {
  Bridge fresh;
  EXPECT_EQ(fresh.invoke("terms_accepted").value, false);
  EXPECT_TRUE(fresh.invoke("accept_terms").value.is_null());
  EXPECT_EQ(fresh.invoke("terms_accepted").value, true);
  auto file = read_text(fresh.user_dir() / "terms-acceptance.json");
  auto doc = Json::parse(file);
  EXPECT_EQ(doc["version"], "2026-10-03");
  // The file is pretty-printed with the version first and has no trailing newline.
  EXPECT_TRUE(file.starts_with("{\n  \"version\": \"2026-10-03\",\n  \"accepted_at\": ")) << file;
  EXPECT_FALSE(file.ends_with("\n"));

  // Only the exact current version counts as accepted. An older version, a version with a leading
  // space, or text that is not JSON each read as not accepted rather than failing.
  for (auto [text, accepted] : std::vector<std::pair<std::string, bool>>{
           {R"({"version":"2026-10-03","accepted_at":5})", true},
           {R"({"version":"2025-01-01","accepted_at":5})", false},
           {R"({"version":" 2026-10-03","accepted_at":5})", false},
           {"not json", false}}) {
    // Each case gets its own temporary folder, passed as LOCALAPPDATA, so the bridge reads only
    // the file written for that case.
    TempDir local;
    fs::create_directories(local.path() / "com.orvanel.app");
    std::ofstream(local.path() / "com.orvanel.app" / "terms-acceptance.json") << text;
    Bridge bridge({.env = {{"LOCALAPPDATA", local.path().string()}}});
    EXPECT_EQ(bridge.invoke("terms_accepted").value, accepted) << text;
  }
}

TEST_F(OpenWorkspace, EnvironmentSecretsGoToTheVault) {
  auto env_path = ok("create_environment", {{"root", root_}, {"name", "Dev"}}).value.get<std::string>();
  EXPECT_TRUE(env_path.ends_with("/.env/Dev.env.yaml")) << env_path;
  auto loaded = ok("open_workspace", {{"root", root_}}).value;
  ASSERT_EQ(loaded["environments"].size(), 1u);
  auto env = loaded["environments"][0];
  env["variables"] = Json::array({{{"key", "token"}, {"value", "s3cr3t-Value"}, {"secret", true}, {"enabled", true}}});
  auto saved = ok("save_environment", {{"path", env_path}, {"environment", env}}).value;
  EXPECT_EQ(saved["path"], env_path);
  auto variable = saved["environment"]["variables"][0];
  // Saving strips the secret's value from the returned variable and gives it a reference in its
  // place. The file on disk does not hold the value either, and the vault does.
  EXPECT_EQ(variable["value"], "");
  auto reference = variable["reference"].get<std::string>();
  EXPECT_FALSE(reference.empty());
  EXPECT_EQ(read_text(env_path).find("s3cr3t-Value"), std::string::npos);
  EXPECT_EQ(ok("get_secret", {{"reference", reference}}).value, "s3cr3t-Value");

  auto copy = ok("clone_environment", {{"path", env_path}}).value.get<std::string>();
  EXPECT_NE(copy, env_path);
  auto renamed = ok("rename_environment", {{"path", copy}, {"newName", "Dev"}}).value.get<std::string>();
  // Renaming the copy to the original's name does not overwrite the original. The copy gets a
  // different path instead.
  EXPECT_NE(renamed, env_path) << "the next free name";

  auto globals = ok("save_globals", {{"root", root_}, {"globals", Json::array({{{"key", "base"}, {"value", "b"}}})}});
  EXPECT_EQ(globals.value[0]["key"], "base");
  // A relative root is refused here too.
  EXPECT_EQ(bridge_.invoke("save_globals", {{"root", "ws"}, {"globals", Json::array()}}).error(),
            "path is outside the open workspace");

  EXPECT_EQ(ok("scan_missing_secrets", {{"root", root_}}).value, Json::array());
  ok("delete_secret", {{"reference", reference}});
  auto missing = ok("scan_missing_secrets", {{"root", root_}}).value;
  // After its secret is deleted, only the original's reference is reported missing. The copy keeps
  // a reference of its own, which is still in the vault.
  ASSERT_EQ(missing.size(), 1u) << missing << " (the copy keeps a reference of its own)";
  EXPECT_EQ(missing[0]["reference"], reference);
}

}  // namespace
}  // namespace orvanel::test
