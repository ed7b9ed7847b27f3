// Secret access, the vault and its key, run against each credential backend:
// the fallback file here, the Secret Service in the keyring child.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "helpers.hpp"

namespace orvanel::secrets {
namespace {
namespace fs = std::filesystem;
using testing::in_keyring_child;
using testing::make_backend;
using testing::read_bytes;
using testing::UserFolder;
using testing::write_bytes;

// Base64 text of arbitrary bytes, passed to encode_base64 as unsigned chars.
std::string b64(const std::string& bytes) {
  return encode_base64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Decodes base64 into a vault key. Text that fails to decode, or decodes to anything but 32 bytes,
// leaves the key zero-filled instead of failing.
VaultKey key_from(const std::string& encoded) {
  auto raw = decode_base64(encoded);
  VaultKey k{};
  if (raw && raw->size() == 32) std::copy(raw->begin(), raw->end(), k.begin());
  return k;
}

class SecretsOn : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // sodium_init returns a negative value only on failure, and must succeed before
    // randombytes_buf is used.
    ASSERT_GE(sodium_init(), 0);
    if (GetParam() == "secret-service" && !in_keyring_child())
      GTEST_SKIP() << "runs in a child under its own session bus (KeyringBackend.RunsUnderARealKeyring)";
    store = make_backend(GetParam(), folder);
    ASSERT_TRUE(store) << "the Secret Service of the test bus did not answer";
  }
  // Each call gives a new Secrets over the same vault path and store, as a new start of the
  // program would.
  std::unique_ptr<Secrets> open() { return std::make_unique<Secrets>(folder.vault(), store); }

  // The "store" credential as a JSON object.
  nlohmann::json internal() {
    // get returns an expected holding an optional. The outer check is that the read worked, the
    // inner that the item exists; either failure records a test failure and returns JSON null.
    auto text = store->get(kInternalService, kInternalAccount);
    EXPECT_TRUE(text && *text);
    if (!text || !*text) return nullptr;
    return nlohmann::json::parse(**text);
  }
  void set_credential(const char* service, const std::string& account, const std::string& text) {
    ASSERT_TRUE(store->set(service, account, text));
  }
  // The item's text, or nullopt when it is absent. A failed read records a failure and also yields
  // nullopt.
  std::optional<std::string> credential(const char* service, const std::string& account) {
    auto v = store->get(service, account);
    EXPECT_TRUE(v);
    return v ? *v : std::nullopt;
  }

  UserFolder folder;
  std::shared_ptr<CredentialStore> store;
};

TEST_P(SecretsOn, FirstUseCreatesTheKeyButNoFile) {
  // Reading a missing reference creates the key but no vault file. The internal item holds one
  // compact JSON field whose 44 base64 characters decode to 32 bytes. Deleting a missing reference
  // writes no file either.
  auto s = open();
  auto got = s->get_secret("ref-a");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_FALSE(*got);
  EXPECT_FALSE(fs::exists(folder.vault()));
  auto map = internal();
  ASSERT_TRUE(map.is_object());
  ASSERT_EQ(map.size(), 1u);
  std::string encoded = map.value("vault.master-key", "");
  EXPECT_EQ(encoded.size(), 44u);
  EXPECT_EQ(store->get(kInternalService, kInternalAccount).value(), "{\"vault.master-key\":\"" + encoded + "\"}");
  EXPECT_EQ(decode_base64(encoded).value_or("").size(), 32u);
  ASSERT_TRUE(s->delete_secret("ref-b"));
  EXPECT_FALSE(fs::exists(folder.vault()));
}

TEST_P(SecretsOn, SetGetDeleteAndReopen) {
  {
    auto s = open();
    ASSERT_TRUE(s->set_secret("ref-a", "pa$$word \xE2\x9C\x93"));
    ASSERT_TRUE(s->set_secret("ref-b", ""));
    EXPECT_EQ(s->get_secret("ref-a").value(), "pa$$word \xE2\x9C\x93");
  }
  // The file opens with the key of the credential store and nothing else.
  VaultKey key = key_from(internal().value("vault.master-key", ""));
  auto data = read_vault_file(folder.vault(), key);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->entries, (std::map<std::string, std::string>{{"ref-a", "pa$$word \xE2\x9C\x93"}, {"ref-b", ""}}));
  EXPECT_EQ(read_bytes(folder.vault()).find("pa$$word"), std::string::npos);

  auto s = open();
  EXPECT_EQ(s->get_secret("ref-b").value(), "");
  std::string before = read_bytes(folder.vault());
  ASSERT_TRUE(s->set_secret("ref-b", ""));  // same value: rewritten with a new nonce
  std::string after = read_bytes(folder.vault());
  // A rewrite of the same value keeps the file size, but the 24 bytes starting at offset 5 must
  // change.
  EXPECT_EQ(before.size(), after.size());
  EXPECT_NE(before.substr(5, 24), after.substr(5, 24));
  ASSERT_TRUE(s->delete_secret("ref-a"));
  EXPECT_FALSE(s->get_secret("ref-a").value());
  std::string deleted = read_bytes(folder.vault());
  ASSERT_TRUE(s->delete_secret("ref-a"));  // nothing there: nothing written
  EXPECT_EQ(read_bytes(folder.vault()), deleted);
  EXPECT_FALSE(open()->get_secret("ref-a").value());
  EXPECT_EQ(open()->get_secret("ref-b").value(), "");
}

TEST_P(SecretsOn, OlderCredentialIsMovedIntoTheVaultOnFirstRead) {
  // An item under kAppService stands for a value saved outside the vault. The first read returns
  // it, deletes the item and keeps the value, so later reads and a new Secrets still find it. A
  // reference found in neither place leaves the vault bytes unchanged.
  set_credential(kAppService, "legacy", "old-value");
  {
    auto s = open();
    EXPECT_EQ(s->get_secret("legacy").value(), "old-value");
    EXPECT_FALSE(credential(kAppService, "legacy"));
    EXPECT_EQ(s->get_secret("legacy").value(), "old-value");
  }
  EXPECT_EQ(open()->get_secret("legacy").value(), "old-value");
  std::string bytes = read_bytes(folder.vault());
  EXPECT_FALSE(open()->get_secret("gone").value());
  EXPECT_EQ(read_bytes(folder.vault()), bytes);
}

TEST_P(SecretsOn, SetReplacesTheVaultValueAndDropsOnlyANewReferencesCredential) {
  auto s = open();
  ASSERT_TRUE(s->set_secret("both", "vault-value"));
  set_credential(kAppService, "both", "credential-value");
  // A reference already in the vault keeps its kAppService item when set again. Setting a
  // reference that is new to the vault deletes its item.
  ASSERT_TRUE(s->set_secret("both", "newer"));
  EXPECT_EQ(s->get_secret("both").value(), "newer");
  EXPECT_EQ(credential(kAppService, "both"), "credential-value");

  set_credential(kAppService, "ref-b", "credential-value");
  ASSERT_TRUE(s->set_secret("ref-b", "fresh"));
  EXPECT_FALSE(credential(kAppService, "ref-b"));
  EXPECT_EQ(open()->get_secret("ref-b").value(), "fresh");
}

TEST_P(SecretsOn, DeleteRemovesTheEntryAndTheOlderCredential) {
  auto s = open();
  ASSERT_TRUE(s->set_secret("k", "v"));
  set_credential(kAppService, "k", "old");
  // Deleting removes the older item as well as the vault entry. Deleting a reference that exists
  // nowhere still succeeds.
  ASSERT_TRUE(s->delete_secret("k"));
  EXPECT_FALSE(credential(kAppService, "k"));
  EXPECT_FALSE(s->get_secret("k").value());
  ASSERT_TRUE(s->delete_secret("gone"));
}

TEST_P(SecretsOn, ReservedReferencesAreRefusedBeforeAnythingIsTouched) {
  auto s = open();
  // The refused and accepted names fit a case-sensitive prefix "vault.". The refusal comes before
  // the vault opens, so no internal item is ever created.
  for (const char* ref : {"vault.master-key", "vault.", "vault.other"}) {
    auto g = s->get_secret(ref);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().text(), "reserved reference");
    EXPECT_EQ(s->set_secret(ref, "x").error().text(), "reserved reference");
    EXPECT_EQ(s->delete_secret(ref).error().text(), "reserved reference");
  }
  EXPECT_FALSE(credential(kInternalService, kInternalAccount));  // the vault never opened
  for (const char* ref : {"my.vault.key", "vault", "Vault.x"}) {
    ASSERT_TRUE(s->set_secret(ref, "ordinary")) << ref;
    EXPECT_EQ(s->get_secret(ref).value(), "ordinary");
    ASSERT_TRUE(s->delete_secret(ref));
  }
}

TEST_P(SecretsOn, OlderKeyCredentialIsMovedIntoTheStore) {
  // Each round puts the key under kMasterKeyName in one service, next to a vault written with it.
  // Reading must open that vault, move the key into the internal JSON item and delete the separate
  // items in both services. A new folder and backend per round keep the rounds apart.
  for (const char* service : {kInternalService, kAppService}) {
    UserFolder local;
    store = make_backend(GetParam(), local);
    std::string raw(32, '\0');
    randombytes_buf(raw.data(), raw.size());
    VaultData d;
    d.path = local.vault();
    d.key = key_from(b64(raw));
    d.entries = {{"ref-a", "kept"}};
    ASSERT_TRUE(write_vault_file(d));
    set_credential(service, kMasterKeyName, b64(raw));
    Secrets s(local.vault(), store);
    EXPECT_EQ(s.get_secret("ref-a").value(), "kept") << service;
    EXPECT_EQ(internal(), (nlohmann::json{{"vault.master-key", b64(raw)}}));
    EXPECT_FALSE(credential(kInternalService, kMasterKeyName));
    EXPECT_FALSE(credential(kAppService, kMasterKeyName));
  }
}

TEST_P(SecretsOn, LostKeyMovesTheOldVaultAsideAndStartsFresh) {
  ASSERT_TRUE(open()->set_secret("ref-a", "written-under-the-old-key"));
  std::string old_key = internal().value("vault.master-key", "");
  // Removing the internal item loses the key the vault was written with.
  ASSERT_TRUE(store->remove(kInternalService, kInternalAccount));

  auto s = open();
  ::testing::internal::CaptureStderr();
  // The read finds a vault it cannot decrypt and moves it aside under a corrupt- suffix. It prints
  // a notice that quotes no vault content, creates a new key and returns no value. Exactly one
  // such file must remain, and new writes must work.
  auto got = s->get_secret("ref-a");
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_FALSE(*got);
  EXPECT_NE(internal().value("vault.master-key", ""), old_key);
  ASSERT_TRUE(err.starts_with("[orvanel] secrets vault at " + folder.vault().string() +
                              " could not be decrypted; moved aside to " + folder.vault().string() + ".corrupt-"))
      << err;
  EXPECT_TRUE(err.ends_with(" and starting fresh\n"));
  EXPECT_EQ(err.find("written-under"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder.vault()));
  ASSERT_TRUE(s->set_secret("ref-b", "new"));
  EXPECT_EQ(open()->get_secret("ref-b").value(), "new");
  int aside = 0;
  for (auto& e : fs::directory_iterator(folder.dir()))
    aside += e.path().filename().string().starts_with("secrets.vault.corrupt-");
  EXPECT_EQ(aside, 1);
}

TEST_P(SecretsOn, UnusableInternalStoreFailsEveryAccessAndTouchesNothing) {
  std::string key16 = b64(std::string(16, 'k'));
  std::string key32 = b64(std::string(32, 'k'));
  // key32 is 44 characters. Dropping the last one gives unpadded text, appending "=" gives excess
  // padding, and swapping the last two for "l=" keeps the length while setting bits the final
  // character must leave zero.
  std::string unpadded = key32.substr(0, 43);
  std::string bad_bits = key32.substr(0, 42) + "l=";  // trailing bits not zero
  struct Case { std::string secret, text; } cases[] = {
      {"not json", "internal secret store is unreadable"},
      {"[\"vault.master-key\"]", "internal secret store is unreadable"},
      {"{\"vault.master-key\":1}", "internal secret store is unreadable"},
      {nlohmann::json{{"vault.master-key", "!!not base64!!"}}.dump(), "vault master key is malformed"},
      {nlohmann::json{{"vault.master-key", unpadded}}.dump(), "vault master key is malformed"},
      {nlohmann::json{{"vault.master-key", key32 + "="}}.dump(), "vault master key is malformed"},
      {nlohmann::json{{"vault.master-key", bad_bits}}.dump(), "vault master key is malformed"},
      {nlohmann::json{{"vault.master-key", key16}}.dump(), "vault master key has the wrong length"},
  };
  // Each bad internal item must fail get, set and delete with one message. Both the item and the
  // vault bytes must be left as they were, so nothing is repaired or overwritten.
  for (const auto& c : cases) {
    UserFolder local;
    store = make_backend(GetParam(), local);
    write_bytes(local.vault(), "untouched");
    set_credential(kInternalService, kInternalAccount, c.secret);
    Secrets s(local.vault(), store);
    std::string want = "secrets unavailable: " + c.text;
    auto g = s.get_secret("ref-a");
    ASSERT_FALSE(g) << c.secret;
    EXPECT_EQ(g.error().text(), want);
    EXPECT_EQ(s.set_secret("ref-a", "x").error().text(), want);
    EXPECT_EQ(s.delete_secret("ref-a").error().text(), want);
    EXPECT_EQ(credential(kInternalService, kInternalAccount), c.secret);
    EXPECT_EQ(read_bytes(local.vault()), "untouched");
  }
}

TEST_P(SecretsOn, KeyTextIsTrimmedOfWhiteSpace) {
  std::string raw(32, '\x5a');
  VaultData d;
  d.path = folder.vault();
  d.key = key_from(b64(raw));
  d.entries = {{"ref-a", "ok"}};
  ASSERT_TRUE(write_vault_file(d));
  // The key text has a space and tab before it and CR LF after it, and must still decode to the
  // key that wrote the vault.
  set_credential(kInternalService, kInternalAccount,
                 nlohmann::json{{"vault.master-key", " \t" + b64(raw) + "\r\n"}}.dump());
  EXPECT_EQ(open()->get_secret("ref-a").value(), "ok");
}

TEST_P(SecretsOn, FailedWritesKeepTheMapAndTheFile) {
  auto s = open();
  ASSERT_TRUE(s->set_secret("ref-a", "one"));
  std::string bytes = read_bytes(folder.vault());
  set_credential(kAppService, "legacy", "still-here");
  // A folder at the vault's temporary path makes the vault writes in this test fail with EISDIR.
  // Entries read afterwards stay as before, the older item is not moved and stays in the store,
  // and the vault file keeps its bytes.
  fs::create_directory(vault_temp_path(folder.vault()));

  auto set = s->set_secret("ref-a", "two-secret");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text(), "vault I/O error: Is a directory");
  EXPECT_EQ(s->get_secret("ref-a").value(), "one");
  ASSERT_FALSE(s->set_secret("ref-b", "new"));
  EXPECT_FALSE(s->get_secret("ref-b").value());
  ASSERT_FALSE(s->delete_secret("ref-a"));
  EXPECT_EQ(s->get_secret("ref-a").value(), "one");
  auto moved = s->get_secret("legacy");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().text(), "vault I/O error: Is a directory");
  EXPECT_EQ(credential(kAppService, "legacy"), "still-here");
  EXPECT_EQ(read_bytes(folder.vault()), bytes);
}

TEST_P(SecretsOn, TwoVaultsOnOneFileKeepEachOthersEntries) {
  // Two Secrets on one file in one process. A write from either must keep what the other wrote
  // since it opened, so both see all three entries, and a third instance reads them from the file.
  auto first = open();
  auto second = open();
  ASSERT_TRUE(first->set_secret("ref-a", "from-first"));
  ASSERT_TRUE(second->set_secret("ref-b", "from-second"));
  ASSERT_TRUE(first->set_secret("k", "again-first"));
  EXPECT_EQ(first->get_secret("ref-b").value(), "from-second");
  EXPECT_EQ(second->get_secret("k").value(), "again-first");
  auto third = open();
  EXPECT_EQ(third->get_secret("ref-a").value(), "from-first");
  EXPECT_EQ(third->get_secret("ref-b").value(), "from-second");
  EXPECT_EQ(third->get_secret("k").value(), "again-first");
}

INSTANTIATE_TEST_SUITE_P(Backends, SecretsOn, ::testing::Values("file", "secret-service"),
                         [](const auto& info) { return info.param == "file" ? "File" : "SecretService"; });

}  // namespace
}  // namespace orvanel::secrets
