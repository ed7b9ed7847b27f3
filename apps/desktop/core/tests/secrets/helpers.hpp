#pragma once
// Shared pieces of the secrets tests: a temporary per-user folder, the two
// credential backends, and a real keyring for the Secret Service runs.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "secrets/secrets.hpp"
#include "support/support.hpp"

namespace orvanel::secrets::testing {

// Set in the child process that runs under its own session bus and keyring.
inline constexpr const char* kKeyringChildVar = "ORVANEL_TEST_KEYRING_CHILD";
bool in_keyring_child();

// This test program, for re-running parts of it in a child process.
std::string self_exe();

// The per-user folder below a temporary folder, as the process would use it.
struct UserFolder {
  orvanel::test::TempDir root;
  std::filesystem::path dir() const { return root.path() / "com.orvanel.app"; }
  std::filesystem::path vault() const { return dir() / kVaultFile; }
};

// The credential backend of a parametrised test: "file" or "secret-service".
// The keyring one exists only in the keyring child; its entries used by the
// tests are removed first.
std::shared_ptr<CredentialStore> make_backend(const std::string& name, const UserFolder& folder);

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

// Environment overrides that keep a child away from any real bus or user folder.
std::map<std::string, std::optional<std::string>> isolated_env(const std::filesystem::path& root);

}  // namespace orvanel::secrets::testing
