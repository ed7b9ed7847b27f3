/*
 * Reads and writes the sealed vault file and keeps one process's decrypted copy of it in step with
 * that file across processes. read_vault_file and write_vault_file handle the format: header,
 * random nonce, then the authenticated ciphertext of a JSON map, with writes going through a
 * temporary file and a rename. SecretsVault opens once through opened and open_once, which take
 * the lock file, fetch the master key from the internal store and load the file into data_. Each
 * get, set and remove then, under mutex_, compares the file's identity with data_.file and
 * re-reads it when another process replaced it, taking a shared lock to read and an exclusive one
 * to write.
 */
#include "secrets/vault.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <span>
#include <vector>

#include "base/file_lock.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "codec/codec.hpp"

namespace orvanel::secrets {
namespace fs = std::filesystem;
using base::ensure_private_folder;
using base::FileLock;
using base::LockError;

namespace {

// These bytes start every file and are also the associated data of the cipher, so a file whose
// header was altered fails authentication.
constexpr unsigned char kHeader[kVaultHeaderSize] = {'O', 'R', 'V', 'L', 1};

void sodium_ready() {
  // The function-local static runs sodium_init once, even with concurrent first callers; every
  // entry point that uses libsodium calls this first.
  static const int ready = sodium_init();
  (void)ready;
}

std::string sys_text(int err) { return std::strerror(err); }

FileId file_id(const struct stat& st) {
  // Device and inode change when another process renames a new file into place, while size and
  // mtime catch a rewrite in place; tv_sec 10 and tv_nsec 5 give 10000000005.
  return {st.st_dev, st.st_ino, st.st_size, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// The identity of the file at `path`; none when there is no file.
std::expected<std::optional<FileId>, VaultError> stat_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // A missing file is an identity of none, which equals data_.file only when no file was known
    // either.
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(VaultError::io(sys_text(errno)));
  }
  return file_id(st);
}

bool write_all(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      // A write interrupted by a signal is retried, and a short write continues from where it
      // stopped.
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Decrypts and parses a whole vault file; nullopt when it is unreadable.
std::optional<std::map<std::string, std::string>> open_sealed(std::string_view file,
                                                              const VaultKey& vault_key) {
  std::span bytes(reinterpret_cast<const unsigned char*>(file.data()), file.size());
  // Bytes 0 to 3 must match the header's name and byte 4 its version, and there must be room for
  // the nonce.
  if (bytes.size() < kVaultHeaderSize || std::memcmp(bytes.data(), kHeader, 4) != 0 || bytes[4] != 1 ||
      bytes.size() < kVaultHeaderSize + kVaultNonceSize)
    return std::nullopt;
  size_t sealed = bytes.size() - kVaultHeaderSize - kVaultNonceSize;
  // A file of 45 bytes leaves sealed = 45 - 5 - 24 = 16, just the tag and an empty plaintext,
  // which then fails to parse; the smallest valid file holds "{}" and is 47 bytes.
  if (sealed < kVaultTagSize) return std::nullopt;
  // The key is copied so the copy can be wiped below without touching the caller's key.
  VaultKey key = vault_key;
  std::string plain(sealed - kVaultTagSize, '\0');
  unsigned long long plain_len = 0;
  int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
      reinterpret_cast<unsigned char*>(plain.data()), &plain_len, nullptr,
      bytes.data() + kVaultHeaderSize + kVaultNonceSize, sealed, kHeader, kVaultHeaderSize,
      bytes.data() + kVaultHeaderSize, key.data());
  std::optional<std::map<std::string, std::string>> out;
  if (rc == 0) {
    plain.resize(plain_len);
    if (auto doc = codec::json_document(plain)) {
      if (doc->is_object()) {
        std::map<std::string, std::string> entries;
        bool all_strings = true;
        for (auto& [name, value] : doc->items()) {
          // A single non-string value rejects the whole file, which the caller then treats as
          // corrupt.
          if (!value.is_string()) {
            all_strings = false;
            break;
          }
          entries[name] = value.get<std::string>();
        }
        if (all_strings) out = std::move(entries);
      }
    }
  }
  // The plaintext and key copy are wiped on every path, including a failed decryption or parse.
  sodium_memzero(plain.data(), plain.size());
  sodium_memzero(key.data(), key.size());
  return out;
}

void move_aside(const fs::path& path) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  long long secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  if (secs < 0) secs = 0;
  fs::path aside = path;
  aside += ".corrupt-" + std::to_string(secs);
  // When the rename fails the file is unlinked instead, so the vault still starts fresh; a clock
  // before the epoch is clamped to 0 seconds.
  if (::rename(path.c_str(), aside.c_str()) != 0) ::unlink(path.c_str());
  std::string line = "[orvanel] secrets vault at " + path.string() + " could not be decrypted; moved aside to " +
                     aside.string() + " and starting fresh\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// The lock file of the vault at `vault`, taken once its folder has passed the
// private-folder check (made first for a writer), so that a folder replaced
// since the last access has nothing opened in it.
std::expected<FileLock, LockError> lock_vault(const fs::path& vault, bool shared) {
  const fs::path dir = vault.parent_path();
  // A reader only checks the folder, while a writer creates it if needed before its lock file is
  // opened.
  auto usable = shared ? base::check_private_folder(dir) : ensure_private_folder(dir);
  if (!usable) return std::unexpected(LockError{LockError::Kind::System, usable.error()});
  return shared ? FileLock::acquire_shared(vault_lock_path(vault)) : FileLock::acquire(vault_lock_path(vault));
}

}  // namespace

fs::path vault_temp_path(const fs::path& vault) {
  fs::path p = vault;
  // "dir/secrets.vault" becomes "dir/secrets.vault.tmp"; a path without an extension, such as
  // "dir/x", becomes "dir/x.vault.tmp".
  return p.replace_extension("vault.tmp");
}

fs::path vault_lock_path(const fs::path& vault) {
  fs::path p = vault;
  // Appending rather than replacing the extension gives "secrets.vault.lock".
  p += ".lock";
  return p;
}

std::expected<VaultData, VaultError> read_vault_file(const fs::path& path, const VaultKey& key) {
  sodium_ready();
  VaultData data;
  data.path = path;
  data.key = key;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // No file is not an error: the data has no entries and no identity.
    if (errno == ENOENT) return data;
    return std::unexpected(VaultError::io(sys_text(errno)));
  }
  auto bytes = base::read_rest(fd);
  if (!bytes) {
    ::close(fd);
    return std::unexpected(VaultError::io(sys_text(bytes.error())));
  }
  struct stat st {};
  // The identity comes from the descriptor just read, so it describes these bytes even if the path
  // is replaced right after.
  bool have_id = ::fstat(fd, &st) == 0;
  ::close(fd);
  auto entries = open_sealed(*bytes, key);
  if (!entries) {
    // The returned data has no entries and no identity, which matches the now-missing file, so a
    // later refresh does not read it again.
    move_aside(path);
    return data;
  }
  data.entries = std::move(*entries);
  if (have_id) data.file = file_id(st);
  return data;
}

std::expected<FileId, VaultError> write_vault_file(const VaultData& data) {
  sodium_ready();
  std::string plain;
  try {
    // Dumping throws when a value is not valid UTF-8.
    plain = nlohmann::json(data.entries).dump();
  } catch (const nlohmann::json::exception& e) {
    // The reader's message names the offending byte; keep only what went wrong.
    std::string what = e.what();
    // The message is cut at " at index" so no position within a secret value reaches the error
    // text.
    if (auto at = what.find(" at index"); at != std::string::npos) what.resize(at);
    return std::unexpected(VaultError::serialization(what));
  }
  // Sized for header, nonce, plaintext and tag: a plaintext of "{}" gives 5 + 24 + 2 + 16 = 47
  // bytes.
  std::vector<unsigned char> bytes(kVaultHeaderSize + kVaultNonceSize + plain.size() + kVaultTagSize);
  std::memcpy(bytes.data(), kHeader, kVaultHeaderSize);
  // A fresh random nonce per write means no two writes under the same key reuse one.
  randombytes_buf(bytes.data() + kVaultHeaderSize, kVaultNonceSize);
  VaultKey key = data.key;
  unsigned long long sealed_len = 0;
  int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(
      bytes.data() + kVaultHeaderSize + kVaultNonceSize, &sealed_len,
      reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), kHeader, kVaultHeaderSize, nullptr,
      bytes.data() + kVaultHeaderSize, key.data());
  sodium_memzero(key.data(), key.size());
  sodium_memzero(plain.data(), plain.size());
  if (rc != 0) return std::unexpected(VaultError::encryption());
  bytes.resize(kVaultHeaderSize + kVaultNonceSize + sealed_len);

  if (auto dir = ensure_private_folder(data.path.parent_path()); !dir)
    return std::unexpected(VaultError::io(dir.error()));
  fs::path tmp = vault_temp_path(data.path);
  // O_TRUNC discards a temporary file left by an interrupted write, and O_NOFOLLOW refuses a
  // symbolic link placed at that path.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(VaultError::io(sys_text(errno)));
  // fchmod is needed because the mode given to open applies only when the file is created, not to
  // a leftover one; fsync makes the bytes durable before the rename.
  if (::fchmod(fd, 0600) != 0 || !write_all(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(VaultError::io(sys_text(err)));
  }
  // A failing close can report a deferred write error, so it is checked.
  if (::close(fd) != 0) return std::unexpected(VaultError::io(sys_text(errno)));
  // The rename replaces the vault in one step, so readers see either the old file or the new one.
  if (::rename(tmp.c_str(), data.path.c_str()) != 0) return std::unexpected(VaultError::io(sys_text(errno)));
  // Syncing the folder makes the rename itself durable; a failure here is ignored because the file
  // is already in place.
  fs::path dir = data.path.parent_path().empty() ? fs::path(".") : data.path.parent_path();
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  // The caller stores this identity, so its own write is not later taken for another process's
  // change.
  auto id = stat_file(data.path);
  if (!id) return std::unexpected(id.error());
  return id->value_or(FileId{});
}

SecretsVault::SecretsVault(std::optional<fs::path> path, InternalStore& internal)
    : path_(std::move(path)), internal_(internal) {}

// The key held in data_ is wiped when the vault goes away.
SecretsVault::~SecretsVault() { sodium_memzero(data_.key.data(), data_.key.size()); }

void SecretsVault::open() { (void)opened(); }

std::optional<std::string> SecretsVault::failure() {
  // Asking for the failure opens the vault first if that has not happened.
  auto outcome = opened();
  if (outcome) return std::nullopt;
  return outcome.error();
}

std::expected<void, std::string> SecretsVault::opened() {
  std::unique_lock guard(open_mutex_);
  if (opening_) {
    // Another caller is opening: its outcome is this one's, a lock another
    // process held too, so that no caller waits for that lock twice.
    open_done_.wait(guard, [&] { return !opening_; });
  } else if (!settled_) {
    opening_ = true;
    // open_mutex_ is released while opening, so other callers can enter, see opening_ and wait on
    // open_done_ instead of blocking on the mutex.
    guard.unlock();
    auto outcome = open_once();
    guard.lock();
    opening_ = false;
    // A busy lock leaves settled_ false, so the next call opens again; failure_ keeps that text
    // until then.
    settled_ = outcome.settled;
    failure_ = std::move(outcome.failure);
    open_done_.notify_all();
  }
  if (failure_) return std::unexpected(*failure_);
  return {};
}

SecretsVault::Opening SecretsVault::open_once() {
  sodium_ready();
  // A missing path is a settled failure, since settled defaults to true.
  if (!path_) return {"cannot locate the per-user folder (set LOCALAPPDATA, XDG_DATA_HOME or HOME)"};
  // The lock orders this opening against other processes, so that two first
  // starts cannot each create a key of their own. A per-user folder that
  // cannot be written can still be read: a vault and a key that are there open
  // under a shared lock; only a write fails. A lock another process holds
  // fails this opening only: the next access opens again.
  if (auto dir = ensure_private_folder(path_->parent_path()); !dir) return {VaultError::io(dir.error()).text()};
  std::optional<FileLock> lock;
  // The exclusive lock is tried first; when the lock is unavailable for a reason other than being
  // busy, a shared lock is tried so a read-only folder can still be opened.
  auto exclusive = FileLock::acquire(vault_lock_path(*path_));
  if (exclusive) {
    lock.emplace(std::move(*exclusive));
  } else if (exclusive.error().kind == LockError::Kind::Busy) {
    return {VaultError::io(exclusive.error().text).text(), false};
  } else if (auto shared = FileLock::acquire_shared(vault_lock_path(*path_))) {
    lock.emplace(std::move(*shared));
  } else {
    // A busy shared lock leaves the opening unsettled, while any other lock failure fails the
    // vault for the process.
    return {VaultError::io(shared.error().text).text(), shared.error().kind != LockError::Kind::Busy};
  }
  auto key = internal_.master_key();
  // An unavailable key reports only its detail, since ready wraps the text as unavailable again.
  if (!key) return {key.error().kind == SecretsError::Kind::Unavailable ? key.error().detail : key.error().text()};
  auto data = read_vault_file(*path_, *key);
  sodium_memzero(key->data(), key->size());
  if (!data) return {data.error().text()};
  // The lock file is still held here and is released on return, so the key and the file were read
  // as one consistent pair.
  std::lock_guard guard(mutex_);
  data_ = std::move(*data);
  return {std::nullopt};
}

std::expected<void, SecretsError> SecretsVault::ready() {
  // Every vault operation first waits for the opening and fails with its stored text when it
  // failed.
  if (auto outcome = opened(); !outcome) return std::unexpected(SecretsError::unavailable(outcome.error()));
  return {};
}

// Brings the map up to the file on disk when another process has replaced it.
// The caller holds mutex_ and the lock file.
std::expected<void, VaultError> SecretsVault::refresh_locked() {
  auto id = stat_file(data_.path);
  if (!id) return std::unexpected(id.error());
  // An unchanged identity skips the read; a file that was deleted reads as no entries, emptying
  // the map.
  if (*id == data_.file) return {};
  auto fresh = read_vault_file(data_.path, data_.key);
  if (!fresh) return std::unexpected(fresh.error());
  // Only entries and identity are replaced; the path and key of the opening stay.
  data_.entries = std::move(fresh->entries);
  data_.file = fresh->file;
  return {};
}

std::expected<std::optional<std::string>, SecretsError> SecretsVault::get(std::string_view reference) {
  if (auto r = ready(); !r) return std::unexpected(r.error());
  std::lock_guard guard(mutex_);
  auto id = stat_file(data_.path);
  // The check without the lock lets an unchanged file be read with no lock file taken; a failed
  // stat still takes the lock, and refresh_locked then returns that error.
  if (!id || *id != data_.file) {
    auto lock = lock_vault(data_.path, /*shared=*/true);
    if (!lock) return std::unexpected(SecretsError::vault_error(VaultError::io(lock.error().text)));
    if (auto r = refresh_locked(); !r) return std::unexpected(SecretsError::vault_error(r.error()));
  }
  auto it = data_.entries.find(std::string(reference));
  if (it == data_.entries.end()) return std::nullopt;
  return it->second;
}

std::expected<void, SecretsError> SecretsVault::set(std::string_view reference, std::string_view value) {
  if (auto r = ready(); !r) return std::unexpected(r.error());
  std::lock_guard guard(mutex_);
  // The exclusive lock is taken and the map refreshed before changing it, so entries another
  // process wrote meanwhile are kept in the file written here.
  auto lock = lock_vault(data_.path, /*shared=*/false);
  if (!lock) return std::unexpected(SecretsError::vault_error(VaultError::io(lock.error().text)));
  if (auto r = refresh_locked(); !r) return std::unexpected(SecretsError::vault_error(r.error()));
  std::string ref(reference);
  std::optional<std::string> previous;
  if (auto it = data_.entries.find(ref); it != data_.entries.end()) previous = it->second;
  data_.entries[ref] = std::string(value);
  auto written = write_vault_file(data_);
  if (!written) {
    // On a failed write the map is put back to its previous value, or the new entry dropped, so it
    // still matches the file on disk.
    if (previous) data_.entries[ref] = std::move(*previous);
    else data_.entries.erase(ref);
    return std::unexpected(SecretsError::vault_error(written.error()));
  }
  data_.file = *written;
  return {};
}

std::expected<void, SecretsError> SecretsVault::remove(std::string_view reference) {
  if (auto r = ready(); !r) return std::unexpected(r.error());
  std::lock_guard guard(mutex_);
  auto lock = lock_vault(data_.path, /*shared=*/false);
  if (!lock) return std::unexpected(SecretsError::vault_error(VaultError::io(lock.error().text)));
  if (auto r = refresh_locked(); !r) return std::unexpected(SecretsError::vault_error(r.error()));
  auto it = data_.entries.find(std::string(reference));
  // Removing an absent reference succeeds without writing the file.
  if (it == data_.entries.end()) return {};
  // The key and value are moved out before erasing, since the erase invalidates the iterator and
  // the value is needed to restore the map if the write fails.
  std::string ref = it->first, removed = std::move(it->second);
  data_.entries.erase(it);
  auto written = write_vault_file(data_);
  if (!written) {
    data_.entries[ref] = std::move(removed);
    return std::unexpected(SecretsError::vault_error(written.error()));
  }
  data_.file = *written;
  return {};
}

}  // namespace orvanel::secrets
