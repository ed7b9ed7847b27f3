#pragma once
// The encrypted secrets vault: one file mapping references to secret values,
// sealed with XChaCha20-Poly1305 under the key of the internal store.
//
// File layout: "ORVL", the version byte 1, a 24-byte random nonce, then the
// ciphertext and 16-byte tag of a compact JSON object of strings, with the 5
// header bytes as associated data.
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "secrets/error.hpp"
#include "secrets/internal_store.hpp"

namespace orvanel::secrets {

inline constexpr const char* kVaultFile = "secrets.vault";
inline constexpr size_t kVaultHeaderSize = 5;
inline constexpr size_t kVaultNonceSize = 24;
inline constexpr size_t kVaultTagSize = 16;

// Which file a path named when it was last read or written.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long long mtime_ns = 0;
  bool operator==(const FileId&) const = default;
};

struct VaultData {
  std::filesystem::path path;
  VaultKey key{};
  std::map<std::string, std::string> entries;
  std::optional<FileId> file;  // none: no vault file
};

// The temporary sibling a write goes through ("secrets.vault.tmp") and the lock
// file that orders processes ("secrets.vault.lock").
std::filesystem::path vault_temp_path(const std::filesystem::path& vault);
std::filesystem::path vault_lock_path(const std::filesystem::path& vault);

// Reads and decrypts the file. No file: no entries. A file that cannot be
// decrypted or parsed is moved aside (".corrupt-" and the Unix seconds), with one
// line on standard error, and reads as no entries. Other read failures are Io.
std::expected<VaultData, VaultError> read_vault_file(const std::filesystem::path& path, const VaultKey& key);

// Encrypts the entries with a new nonce and replaces the file through its
// temporary sibling (0600, flushed, renamed); returns the new file's identity.
std::expected<FileId, VaultError> write_vault_file(const VaultData& data);

// The vault of one process: opened once, on first use; open or failed for good.
class SecretsVault {
 public:
  // Without a path (the per-user folder cannot be found) the vault fails at opening.
  SecretsVault(std::optional<std::filesystem::path> path, InternalStore& internal);
  SecretsVault(const SecretsVault&) = delete;
  SecretsVault& operator=(const SecretsVault&) = delete;
  ~SecretsVault();

  std::expected<std::optional<std::string>, SecretsError> get(std::string_view reference);
  std::expected<void, SecretsError> set(std::string_view reference, std::string_view value);
  std::expected<void, SecretsError> remove(std::string_view reference);

  // Opens the vault unless that has happened; concurrent callers wait for the
  // one opening and share its outcome. An opening that found the vault's lock
  // held by another process for the whole wait fails, and the next access
  // opens again; any other outcome stays for the process.
  void open();
  // The failure text of a failed vault, after opening.
  std::optional<std::string> failure();
  std::optional<std::filesystem::path> path() const { return path_; }

 private:
  struct Opening {
    std::optional<std::string> failure;
    bool settled = true;  // false: the lock was busy; open again on the next access
  };
  std::expected<void, std::string> opened();
  Opening open_once();
  std::expected<void, SecretsError> ready();
  std::expected<void, VaultError> refresh_locked();

  std::optional<std::filesystem::path> path_;
  InternalStore& internal_;
  std::mutex open_mutex_;  // guards the three below
  std::condition_variable open_done_;
  bool opening_ = false;
  bool settled_ = false;                // open or failed for good
  std::optional<std::string> failure_;  // of the last opening
  std::mutex mutex_;                    // guards data_
  VaultData data_;
};

}  // namespace orvanel::secrets
