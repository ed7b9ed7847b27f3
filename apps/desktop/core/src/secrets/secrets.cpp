/*
 * Routes reads, writes and deletes of secrets by reference to the vault, and moves a value still
 * kept as a separate credential into the vault the first time it is read. Secrets owns the
 * credential store, the internal store built on it and the vault built on that; the mutex moves_
 * orders each move against sets and deletes. The free functions act on one process-wide Secrets,
 * built lazily from a recorded vault path or the per-user one.
 */
#include "secrets/secrets.hpp"

#include "base/paths.hpp"

namespace orvanel::secrets {
namespace fs = std::filesystem;

bool is_reserved_reference(std::string_view reference) { return reference.starts_with("vault."); }

// Members are built in declaration order: internal_ wraps credentials_ after it has been moved in,
// and vault_ keeps a reference to internal_, so reordering the fields in the class would hand them
// unset objects.
Secrets::Secrets(std::optional<fs::path> vault_path, std::shared_ptr<CredentialStore> credentials)
    : credentials_(std::move(credentials)), internal_(credentials_), vault_(std::move(vault_path), internal_) {}

std::expected<std::optional<std::string>, SecretsError> Secrets::get_secret(std::string_view reference) {
  if (is_reserved_reference(reference)) return std::unexpected(SecretsError::reserved());
  auto held = vault_.get(reference);
  // An error or a value found in the vault returns here without taking moves_; only a miss goes on
  // to the older credential.
  if (!held || *held) return held;
  std::lock_guard lock(moves_);
  // A set or delete may have finished while we waited.
  held = vault_.get(reference);
  if (!held || *held) return held;
  // Reading, storing and removing the older credential all happen under moves_, so a delete_secret
  // cannot run between them and leave a deleted value copied back into the vault.
  auto older = credentials_->get(kAppService, reference);
  if (!older) return std::unexpected(SecretsError::keychain(older.error()));
  if (!*older) return std::nullopt;
  if (auto stored = vault_.set(reference, **older); !stored) return std::unexpected(stored.error());
  (void)credentials_->remove(kAppService, reference);
  return *older;
}

std::expected<void, SecretsError> Secrets::set_secret(std::string_view reference, std::string_view value) {
  if (is_reserved_reference(reference)) return std::unexpected(SecretsError::reserved());
  std::lock_guard lock(moves_);
  auto held = vault_.get(reference);
  if (!held) return std::unexpected(held.error());
  if (auto stored = vault_.set(reference, value); !stored) return stored;
  // An older credential can only still exist when the vault had no entry; it is removed so a later
  // delete leaves nothing behind.
  if (!*held) (void)credentials_->remove(kAppService, reference);
  return {};
}

std::expected<void, SecretsError> Secrets::delete_secret(std::string_view reference) {
  if (is_reserved_reference(reference)) return std::unexpected(SecretsError::reserved());
  std::lock_guard lock(moves_);
  if (auto removed = vault_.remove(reference); !removed) return removed;
  if (auto gone = credentials_->remove(kAppService, reference); !gone)
    return std::unexpected(SecretsError::keychain(gone.error()));
  return {};
}

namespace {

std::mutex& vault_path_mutex() {
  static std::mutex m;
  return m;
}
std::optional<fs::path>& recorded_vault_path() {
  static std::optional<fs::path> p;
  return p;
}

}  // namespace

std::optional<fs::path> user_vault_path() { return base::user_file(kVaultFile); }

void record_vault_path(fs::path path) {
  std::lock_guard lock(vault_path_mutex());
  // Only the first recorded path is kept, and process_secrets reads it just once.
  if (!recorded_vault_path()) recorded_vault_path() = std::move(path);
}

Secrets& process_secrets() {
  static Secrets* secrets = [] {
    std::optional<fs::path> path;
    {
      std::lock_guard lock(vault_path_mutex());
      path = recorded_vault_path();
    }
    if (!path) path = user_vault_path();
    // Kept until the process ends; never destroyed, so that detached threads
    // and exit handlers may still use it.
    return new Secrets(path, open_credential_store(base::user_data_dir()));
  }();
  return *secrets;
}

void warm_up_vault() { process_secrets().vault().open(); }

std::expected<std::optional<std::string>, SecretsError> get_secret(std::string_view reference) {
  // Checking first means a refused reference never creates the process's Secrets.
  if (is_reserved_reference(reference)) return std::unexpected(SecretsError::reserved());
  return process_secrets().get_secret(reference);
}

std::expected<void, SecretsError> set_secret(std::string_view reference, std::string_view value) {
  if (is_reserved_reference(reference)) return std::unexpected(SecretsError::reserved());
  return process_secrets().set_secret(reference, value);
}

std::expected<void, SecretsError> delete_secret(std::string_view reference) {
  if (is_reserved_reference(reference)) return std::unexpected(SecretsError::reserved());
  return process_secrets().delete_secret(reference);
}

}  // namespace orvanel::secrets
