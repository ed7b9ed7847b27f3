#pragma once
// The credential store: small secret texts addressed by service and account.
// The system keyring (Secret Service) when a session bus and a keyring answer,
// otherwise a 0600 file in the per-user folder.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "secrets/error.hpp"

namespace orvanel::secrets {

inline constexpr const char* kInternalService = "com.orvanel.internal";
inline constexpr const char* kInternalAccount = "store";
inline constexpr const char* kAppService = "com.orvanel.app";
inline constexpr const char* kCredentialFile = "credentials.json";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret text, or nullopt when there is no such entry.
  virtual std::expected<std::optional<std::string>, CredentialError> get(std::string_view service,
                                                                         std::string_view account) = 0;
  // Creates or replaces the entry.
  virtual std::expected<void, CredentialError> set(std::string_view service, std::string_view account,
                                                   std::string_view secret) = 0;
  // Succeeds also when there is no such entry.
  virtual std::expected<void, CredentialError> remove(std::string_view service, std::string_view account) = 0;
  // "secret-service" or "file"; for diagnostics and tests.
  virtual std::string_view backend() const = 0;
};

// The Secret Service of the session bus, or nullptr when no bus or no keyring answers.
std::shared_ptr<CredentialStore> connect_secret_service();

// The fallback: one JSON file (mode 0600; its folder 0700), changed under a lock
// file beside it so that processes do not lose each other's entries.
std::shared_ptr<CredentialStore> open_file_credential_store(std::filesystem::path file);

// The Secret Service when it answers; otherwise the file `kCredentialFile` in
// `user_dir`, announced by one line on standard error. Without a per-user
// folder every operation of the fallback fails.
std::shared_ptr<CredentialStore> open_credential_store(const std::optional<std::filesystem::path>& user_dir);

}  // namespace orvanel::secrets
