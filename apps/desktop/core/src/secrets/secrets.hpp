#pragma once
// Secret values by reference: the encrypted per-user vault, its key in the
// credential store, and the move of older per-reference credentials into it.
//
// The process has one `Secrets` (see `process_secrets`), created on first use;
// tests and tools build their own over a folder of their choosing.
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "secrets/credential_store.hpp"
#include "secrets/error.hpp"
#include "secrets/internal_store.hpp"
#include "secrets/vault.hpp"

namespace orvanel::secrets {

// References that begin with "vault." belong to the system and are refused.
bool is_reserved_reference(std::string_view reference);

class Secrets {
 public:
  // `vault_path` none: the per-user folder cannot be found and every access fails.
  Secrets(std::optional<std::filesystem::path> vault_path, std::shared_ptr<CredentialStore> credentials);
  Secrets(const Secrets&) = delete;
  Secrets& operator=(const Secrets&) = delete;

  // The value under `reference`, or none; an older credential of the reference
  // is moved into the vault on the way.
  std::expected<std::optional<std::string>, SecretsError> get_secret(std::string_view reference);
  std::expected<void, SecretsError> set_secret(std::string_view reference, std::string_view value);
  std::expected<void, SecretsError> delete_secret(std::string_view reference);

  SecretsVault& vault() { return vault_; }
  CredentialStore& credentials() { return *credentials_; }

 private:
  std::shared_ptr<CredentialStore> credentials_;
  InternalStore internal_;
  SecretsVault vault_;
  std::mutex moves_;  // keeps a move of an older credential apart from sets and deletes
};

// "secrets.vault" in the per-user folder; none when that folder cannot be found
// (there is no fallback to the working folder).
std::optional<std::filesystem::path> user_vault_path();

// Records the vault file of the process before its first use (the window
// application's set-up); a later call, or one after first use, changes nothing.
void record_vault_path(std::filesystem::path path);

// The process's secrets: the recorded vault path or "secrets.vault" in the
// per-user folder, and the credential store chosen by `open_credential_store`.
Secrets& process_secrets();

// Opens the process's vault now (the start-up warm-up thread's work).
void warm_up_vault();

// Secret access on the process's secrets.
std::expected<std::optional<std::string>, SecretsError> get_secret(std::string_view reference);
std::expected<void, SecretsError> set_secret(std::string_view reference, std::string_view value);
std::expected<void, SecretsError> delete_secret(std::string_view reference);

}  // namespace orvanel::secrets
