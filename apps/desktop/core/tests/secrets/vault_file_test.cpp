// The vault file on real files: layout, encryption, writes and unreadable input.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <sys/stat.h>

#include "helpers.hpp"

namespace orvanel::secrets {
namespace {
namespace fs = std::filesystem;
using testing::read_bytes;
using testing::UserFolder;
using testing::write_bytes;

// Byte i of the key is seed + i, wrapped to 0–255 by the cast, so key_of(7) starts 7, 8, 9 and
// key_of(8) is a different key that serves as the wrong one.
VaultKey key_of(unsigned char seed) {
  VaultKey k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<unsigned char>(seed + i);
  return k;
}

VaultData data_at(const fs::path& path, const VaultKey& key, std::map<std::string, std::string> entries) {
  VaultData d;
  d.path = path;
  d.key = key;
  d.entries = std::move(entries);
  return d;
}

// Decrypts a vault file by hand, from the published layout only.
std::optional<std::string> open_by_hand(const std::string& bytes, const VaultKey& key) {
  // The layout has 5 header bytes (the "ORVL" magic and version 1), a 24-byte nonce, then the
  // ciphertext with its 16-byte tag: 5 + 24 + 16 = 45, so a shorter input cannot hold even an
  // empty payload and the plaintext is the size minus 45.
  if (bytes.size() < 45) return std::nullopt;
  std::string plain(bytes.size() - 45, '\0');
  unsigned long long len = 0;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  // The header is passed as associated data, so it is authenticated with the payload but stays
  // readable.
  const unsigned char ad[5] = {'O', 'R', 'V', 'L', 1};
  // Ciphertext and tag start at offset 29 (header plus nonce) and the nonce at offset 5; a nonzero
  // return means the tag did not match, e.g. under another key or header.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &len, nullptr,
                                                 b + 29, bytes.size() - 29, ad, 5, b + 5, key.data()) != 0)
    return std::nullopt;
  return plain;
}

TEST(VaultFile, HasTheExactLayoutAndIsSealed) {
  ASSERT_GE(sodium_init(), 0);
  UserFolder folder;
  auto key = key_of(7);
  // One key is not ASCII and one value holds a space and quotes, to check how UTF-8 and escaping
  // come out in the stored JSON.
  auto data = data_at(folder.vault(), key, {{"ref-1", "hunter2-secret"}, {"ref-\xC3\xA9", "caf\xC3\xA9 \"q\""}});
  ASSERT_TRUE(write_vault_file(data));
  std::string bytes = read_bytes(folder.vault());
  // dump(-1, ' ', false) means no indentation and no ensure_ascii, so the two UTF-8 bytes of é
  // stay as they are; this is the exact plaintext the writer must produce.
  std::string plain = nlohmann::json(data.entries).dump(-1, ' ', false);
  // The size must be exactly the 45 bytes of overhead plus the plaintext, so there is no padding
  // or compression.
  ASSERT_EQ(bytes.size(), 45 + plain.size());
  EXPECT_EQ(bytes.substr(0, 5), std::string("ORVL\x01", 5));
  // Neither a secret value nor a key name may appear in the file's bytes.
  EXPECT_EQ(bytes.find("hunter2"), std::string::npos);
  EXPECT_EQ(bytes.find("ref-1"), std::string::npos);

  auto opened = open_by_hand(bytes, key);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, plain);  // compact JSON, UTF-8 kept as is
  // Compact JSON has no spaces after ':' or ',', so the first space must be the one inside "café
  // "; "café" is 5 bytes in UTF-8, so that space sits 5 bytes after its match.
  EXPECT_EQ(opened->find(' '), opened->find("caf\xC3\xA9 ") + 5);
  EXPECT_FALSE(open_by_hand(bytes, key_of(8)));

  // Header bytes are authenticated: another version byte fails even with the key.
  const unsigned char ad2[5] = {'O', 'R', 'V', 'L', 2};
  // Same ciphertext and nonce, but version byte 2 as associated data; the tag was computed over
  // version 1, so this must fail.
  std::string out(bytes.size() - 45, '\0');
  unsigned long long len = 0;
  EXPECT_NE(crypto_aead_xchacha20poly1305_ietf_decrypt(
                reinterpret_cast<unsigned char*>(out.data()), &len, nullptr,
                reinterpret_cast<const unsigned char*>(bytes.data()) + 29, bytes.size() - 29, ad2, 5,
                reinterpret_cast<const unsigned char*>(bytes.data()) + 5, key.data()),
            0);

  // The real reader must return the same entries the writer stored.
  auto back = read_vault_file(folder.vault(), key);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->entries, data.entries);
}

TEST(VaultFile, EmptyVaultIsTwoCharactersAndEachWriteHasANewNonce) {
  UserFolder folder;
  auto key = key_of(1);
  auto data = data_at(folder.vault(), key, {});
  ASSERT_TRUE(write_vault_file(data));
  std::string first = read_bytes(folder.vault());
  // 47 is the 45 bytes of overhead plus the 2 bytes of "{}".
  EXPECT_EQ(first.size(), 47u);
  EXPECT_EQ(open_by_hand(first, key), "{}");
  ASSERT_TRUE(write_vault_file(data));
  std::string second = read_bytes(folder.vault());
  // Bytes 5 to 28 are the nonce; writing the same data twice must give different nonces, so the
  // nonce is not derived from the content or the key.
  EXPECT_NE(first.substr(5, 24), second.substr(5, 24));
}

TEST(VaultFile, WritesPrivateFilesThroughTheTemporarySibling) {
  UserFolder folder;
  auto data = data_at(folder.vault(), key_of(3), {{"a", "b"}});
  ASSERT_TRUE(write_vault_file(data));
  // After the write, the file must be readable only by its owner (0600) and the folder it created
  // only by its owner (0700).
  struct stat st {};
  ASSERT_EQ(::stat(folder.vault().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The temporary file is a sibling in the same folder; after a successful write it must be gone.
  EXPECT_EQ(vault_temp_path(folder.vault()), folder.dir() / "secrets.vault.tmp");
  EXPECT_FALSE(fs::exists(folder.dir() / "secrets.vault.tmp"));

  // The write goes through secrets.vault.tmp: when that name is taken by a
  // folder, the write fails and the old vault stays as it was.
  std::string before = read_bytes(folder.vault());
  // A folder under the temporary name makes opening it fail with EISDIR, whose system text appears
  // in the error.
  fs::create_directory(folder.dir() / "secrets.vault.tmp");
  data.entries["c"] = "d";
  auto failed = write_vault_file(data);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, VaultError::Kind::Io);
  EXPECT_EQ(failed.error().text(), "vault I/O error: Is a directory");
  // The old vault must stay byte for byte the same, so a failed write never reached the
  // destination.
  EXPECT_EQ(read_bytes(folder.vault()), before);
}

TEST(VaultFile, AValueThatIsNotUtf8IsASerializationErrorWithoutTheValue) {
  UserFolder folder;
  // Bytes 0xFF 0xFE are not valid UTF-8, so the JSON serializer rejects the value.
  auto data = data_at(folder.vault(), key_of(2), {{"a", "secret\xFF\xFEtail"}});
  auto failed = write_vault_file(data);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, VaultError::Kind::Serialization);
  EXPECT_TRUE(failed.error().text().starts_with("vault serialization error: ")) << failed.error().text();
  // The error text must carry neither the value nor its bytes written out in hex.
  EXPECT_EQ(failed.error().text().find("FF"), std::string::npos);
  EXPECT_EQ(failed.error().text().find("secret"), std::string::npos);
  // A failed serialization must leave no file behind at all.
  EXPECT_FALSE(fs::exists(folder.vault()));
}

TEST(VaultFile, MissingFileReadsEmptyAndCreatesNothing) {
  UserFolder folder;
  auto data = read_vault_file(folder.vault(), key_of(1));
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->entries.empty());
  // Reading a vault that is not there must not create its folder either.
  EXPECT_FALSE(fs::exists(folder.dir()));
}

TEST(VaultFile, AFolderInPlaceOfTheFileIsAnIoErrorAndLeftAlone) {
  UserFolder folder;
  // The vault path itself becomes a directory.
  fs::create_directories(folder.vault());
  auto data = read_vault_file(folder.vault(), key_of(1));
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().text(), "vault I/O error: Is a directory");
  // Unlike an undecryptable file, a directory is reported as an I/O error and is not moved aside.
  EXPECT_TRUE(fs::is_directory(folder.vault()));
}

// Seals any plaintext in the writer's layout, with a random nonce and the header as associated
// data, so the reader can be given JSON the writer would never produce; the result is 5 + 24 +
// plaintext + 16 bytes.
std::string seal(const std::string& plain, const VaultKey& key) {
  std::string out("ORVL\x01", 5);
  unsigned char nonce[24];
  randombytes_buf(nonce, sizeof nonce);
  out.append(reinterpret_cast<char*>(nonce), 24);
  std::string sealed(plain.size() + 16, '\0');
  unsigned long long len = 0;
  const unsigned char ad[5] = {'O', 'R', 'V', 'L', 1};
  crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(sealed.data()), &len,
                                             reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), ad,
                                             5, nullptr, nonce, key.data());
  return out + sealed;
}

TEST(VaultFile, ReaderAcceptsAnyObjectOfStrings) {
  auto key = key_of(9);
  struct Case { std::string plain; std::map<std::string, std::string> entries; } cases[] = {
      {"{}", {}},
      {" \n{ \"b\" : \"2\", \"a\":\"1\" }\t", {{"a", "1"}, {"b", "2"}}},
      {"{\"a\":\"1\",\"a\":\"last\"}", {{"a", "last"}}},
      {"{\"u\":\"\\u00e9\\n\"}", {{"u", "\xC3\xA9\n"}}},
  };
  for (const auto& c : cases) {
    UserFolder folder;
    write_bytes(folder.vault(), seal(c.plain, key));
    auto data = read_vault_file(folder.vault(), key);
    ASSERT_TRUE(data) << c.plain;
    EXPECT_EQ(data->entries, c.entries) << c.plain;
    // A file that reads successfully stays where it is.
    EXPECT_TRUE(fs::exists(folder.vault()));
  }
}

// Every unreadable file is moved aside under its name, ".corrupt-" and the
// seconds, announced by one line, and the vault reads as empty.
TEST(VaultFile, UnreadableFilesAreMovedAsideWithOneLine) {
  auto key = key_of(5);
  std::string good = seal("{\"a\":\"b\"}", key);
  // Each case fails at a different step: too short for 45 bytes (0, 5, 29 and 44 bytes), a bad
  // header, a failed tag (cut, flipped, other key), or JSON that is not an object of strings or
  // that is not valid UTF-8.
  struct Case { const char* name; std::string bytes; } cases[] = {
      {"zero length", ""},
      {"header only", std::string("ORVL\x01", 5)},
      {"version 2", std::string("ORVL\x02", 5) + good.substr(5)},
      {"wrong magic", "ORVX" + good.substr(4)},
      {"exactly 29 bytes", good.substr(0, 29)},
      {"tag cut short", good.substr(0, 44)},
      {"truncated", good.substr(0, good.size() - 1)},
      {"flipped byte", good.substr(0, 30) + char(good[30] ^ 1) + good.substr(31)},
      {"other key", seal("{\"a\":\"b\"}", key_of(6))},
      {"number value", seal("{\"a\":1}", key)},
      {"array", seal("[\"a\"]", key)},
      {"trailing text", seal("{\"a\":\"b\"} x", key)},
      {"invalid UTF-8", seal("{\"a\":\"\xFF\"}", key)},
  };
  for (const auto& c : cases) {
    UserFolder folder;
    write_bytes(folder.vault(), c.bytes);
    // The seconds in the moved-aside name must fall between these two clock readings.
    auto before = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
    ::testing::internal::CaptureStderr();
    // stderr is captured around the read, so the announcement line can be compared exactly.
    auto data = read_vault_file(folder.vault(), key);
    std::string err = ::testing::internal::GetCapturedStderr();
    auto after = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(data) << c.name;
    EXPECT_TRUE(data->entries.empty()) << c.name;
    EXPECT_FALSE(fs::exists(folder.vault())) << c.name;
    std::vector<fs::path> aside;
    // The folder must hold only the moved file, so the reader does not write a fresh vault in its
    // place.
    for (auto& e : fs::directory_iterator(folder.dir())) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u) << c.name;
    std::string name = aside[0].filename().string();
    ASSERT_TRUE(name.starts_with("secrets.vault.corrupt-")) << name;
    // The suffix after "secrets.vault.corrupt-" is parsed as whole seconds since the epoch.
    long long secs = std::stoll(name.substr(std::string("secrets.vault.corrupt-").size()));
    EXPECT_GE(secs, before);
    EXPECT_LE(secs, after);
    // The moved file keeps its bytes exactly; it is renamed, not rewritten.
    EXPECT_EQ(read_bytes(aside[0]), c.bytes) << c.name;
    EXPECT_EQ(err, "[orvanel] secrets vault at " + folder.vault().string() + " could not be decrypted; moved aside to " +
                       aside[0].string() + " and starting fresh\n")
        << c.name;
    // The announcement must not leak the decrypted value.
    EXPECT_EQ(err.find("\"b\""), std::string::npos);
  }
}

}  // namespace
}  // namespace orvanel::secrets
