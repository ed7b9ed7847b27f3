// Fallback credential store: a JSON object {service: {account: secret}} in one
// private file, for machines where no system keyring answers.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "base/file_lock.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "codec/codec.hpp"
#include "secrets/credential_store.hpp"

namespace orvanel::secrets {
namespace fs = std::filesystem;
using base::ensure_private_folder;
using base::FileLock;

namespace {

using Entries = std::map<std::string, std::map<std::string, std::string>>;

// Each operation takes the in-process mutex and then the lock file beside the credential file, and
// re-reads the file every time with nothing cached. Threads of this process and other processes
// therefore see whole read-modify-write cycles.
class FileCredentialStore final : public CredentialStore {
 public:
  explicit FileCredentialStore(fs::path file) : file_(std::move(file)) {}

  std::expected<std::optional<std::string>, CredentialError> get(std::string_view service,
                                                                 std::string_view account) override {
    std::lock_guard lock(mutex_);
    // The shared lock lets readers run together while still excluding a writer in the middle of
    // replacing the file.
    auto held = lock_file(/*shared=*/true);
    if (!held) return std::unexpected(held.error());
    auto entries = read();
    if (!entries) return std::unexpected(entries.error());
    auto s = entries->find(std::string(service));
    // A missing service or account is nullopt, not an error.
    if (s == entries->end()) return std::nullopt;
    auto a = s->second.find(std::string(account));
    if (a == s->second.end()) return std::nullopt;
    return a->second;
  }

  std::expected<void, CredentialError> set(std::string_view service, std::string_view account,
                                           std::string_view secret) override {
    return change([&](Entries& e) {
      // operator[] creates the service object when it is absent. Returning true rewrites the file
      // even when the secret is unchanged.
      e[std::string(service)][std::string(account)] = std::string(secret);
      return true;
    });
  }

  std::expected<void, CredentialError> remove(std::string_view service, std::string_view account) override {
    return change([&](Entries& e) {
      auto s = e.find(std::string(service));
      // Returning false means nothing to remove, so change writes nothing and still succeeds, as
      // the interface requires.
      if (s == e.end() || s->second.erase(std::string(account)) == 0) return false;
      // Drops a service left with no accounts, so removing its last account leaves no empty object
      // in the file.
      if (s->second.empty()) e.erase(s);
      return true;
    });
  }

  std::string_view backend() const override { return "file"; }

 private:
  // Messages name the file path and never a secret.
  CredentialError error(const std::string& what) const {
    return {what + " the credential file " + file_.string()};
  }

  // Reading takes the shared lock, which needs no write access to the folder.
  std::expected<FileLock, CredentialError> lock_file(bool shared = false) {
    // The folder must exist before the lock file beside the credential file can be created, so a
    // folder failure fails even a get.
    if (auto dir = ensure_private_folder(file_.parent_path()); !dir)
      return std::unexpected(CredentialError{dir.error()});
    // For example ".../credentials.json" is locked through ".../credentials.json.lock".
    const fs::path lock_path(file_.string() + ".lock");
    auto lock = shared ? FileLock::acquire_shared(lock_path) : FileLock::acquire(lock_path);
    if (!lock) return std::unexpected(CredentialError{error("cannot lock").text + ": " + lock.error().text});
    return std::move(*lock);
  }

  std::expected<Entries, CredentialError> read() const {
    // Opened only to tell a missing file from an unreadable one. ENOENT means nothing stored yet
    // and gives an empty map; any other failure reports the system's text.
    int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return Entries{};
      return std::unexpected(CredentialError{error("cannot read").text + ": " + std::strerror(errno)});
    }
    ::close(fd);
    auto text = base::read_file(file_);
    if (!text) return std::unexpected(CredentialError{text.error()});
    // The reader's own message may quote the file; it never reaches the error text.
    auto unreadable = [&] {
      return std::unexpected(CredentialError{"the credential file " + file_.string() + " is unreadable"});
    };
    auto doc = codec::json_document(*text);
    // Any malformed part fails the whole read instead of being skipped: a non-object top level, a
    // service that is not an object, or a secret that is not a string. A later change therefore
    // cannot rewrite the file without those entries.
    if (!doc || !doc->is_object()) return unreadable();
    Entries out;
    for (auto& [service, accounts] : doc->items()) {
      if (!accounts.is_object()) return unreadable();
      for (auto& [account, secret] : accounts.items()) {
        if (!secret.is_string()) return unreadable();
        out[service][account] = secret.get<std::string>();
      }
    }
    return out;
  }

  // The order is mutex, exclusive lock, fresh read, apply, write. Reading under the lock is what
  // keeps another process's entries from being lost. `apply` returns whether the map changed;
  // false skips the write.
  template <class F>
  std::expected<void, CredentialError> change(F&& apply) {
    std::lock_guard lock(mutex_);
    auto held = lock_file();
    if (!held) return std::unexpected(held.error());
    auto entries = read();
    if (!entries) return std::unexpected(entries.error());
    if (!apply(*entries)) return {};
    std::string text;
    try {
      // dump throws when any service, account or secret is not valid UTF-8.
      text = nlohmann::json(*entries).dump();
    } catch (const nlohmann::json::exception&) {
      return std::unexpected(CredentialError{"a credential is not valid UTF-8"});
    }
    if (auto w = base::write_file_atomic(file_, text, 0600); !w) return std::unexpected(CredentialError{w.error()});
    return {};
  }

  fs::path file_;
  std::mutex mutex_;
};

// Used when there is neither a keyring nor a per-user folder. Each call fails with the same text.
class NoCredentialStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, CredentialError> get(std::string_view, std::string_view) override {
    return std::unexpected(error());
  }
  std::expected<void, CredentialError> set(std::string_view, std::string_view, std::string_view) override {
    return std::unexpected(error());
  }
  std::expected<void, CredentialError> remove(std::string_view, std::string_view) override {
    return std::unexpected(error());
  }
  std::string_view backend() const override { return "none"; }

 private:
  static CredentialError error() {
    return {"no system keyring answered and the per-user folder cannot be found (set HOME or LOCALAPPDATA)"};
  }
};

}  // namespace

std::shared_ptr<CredentialStore> open_file_credential_store(fs::path file) {
  return std::make_shared<FileCredentialStore>(std::move(file));
}

// The keyring is tried first. Without a per-user folder every call fails, and otherwise the
// fallback file is used.
std::shared_ptr<CredentialStore> open_credential_store(const std::optional<fs::path>& user_dir) {
  if (auto keyring = connect_secret_service()) return keyring;
  if (!user_dir) return std::make_shared<NoCredentialStore>();
  fs::path file = *user_dir / kCredentialFile;
  // The line names only the file path, never its contents.
  std::string line = "[orvanel] no system keyring answered; keeping the vault key in " + file.string() + "\n";
  ::fputs(line.c_str(), stderr);
  return open_file_credential_store(std::move(file));
}

}  // namespace orvanel::secrets
