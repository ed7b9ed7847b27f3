/*
 * Support code shared by the secrets tests, so that a parent test can re-run this same program in
 * an isolated child process and the child can tell where it runs. It also builds either credential
 * backend for a test folder, with the keyring's test accounts emptied first, and reads or writes
 * files byte for byte.
 */
#include "helpers.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace orvanel::secrets::testing {
namespace fs = std::filesystem;

bool in_keyring_child() {
  const char* v = std::getenv(kKeyringChildVar);
  return v != nullptr && std::string(v) == "1";
}

// Resolves the running executable through /proc/self/exe, which exists on Linux. Parents pass the
// result to run_process to start the program again.
std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

// Any name other than "file" connects to the Secret Service. A failed connection yields nullptr,
// which the fixtures assert on.
std::shared_ptr<CredentialStore> make_backend(const std::string& name, const UserFolder& folder) {
  if (name == "file") return open_file_credential_store(folder.dir() / kCredentialFile);
  auto store = connect_secret_service();
  if (!store) return nullptr;
  // One keyring serves every test of the child: start each from no entries.
  const char* accounts[] = {"store", "vault.master-key", "ref-a", "ref-b", "legacy", "both", "gone", "k"};
  // Results are discarded because an item may simply not exist. Both services are cleared for
  // every account the tests touch.
  for (const char* service : {kInternalService, kAppService})
    for (const char* account : accounts) (void)store->remove(service, account);
  return store;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  // Creates missing parent folders first, so a test can put a file into a per-user folder that
  // does not exist yet. Existing content is truncated.
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

std::map<std::string, std::optional<std::string>> isolated_env(const fs::path& root) {
  fs::create_directories(root / "run");
  // The runtime folder is made owner-only. The home and XDG variables point below root, and the
  // nullopt entries clear the bus, display and keyring variables.
  fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
  return {
      {"HOME", (root / "home").string()},
      {"LOCALAPPDATA", (root / "local").string()},
      {"XDG_DATA_HOME", (root / "data").string()},
      {"XDG_CONFIG_HOME", (root / "config").string()},
      {"XDG_CACHE_HOME", (root / "cache").string()},
      {"XDG_RUNTIME_DIR", (root / "run").string()},
      {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
      {"DISPLAY", std::nullopt},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"GNOME_KEYRING_CONTROL", std::nullopt},
  };
}

}  // namespace orvanel::secrets::testing
