#pragma once
// Errors of the secrets service. Their texts go to the user unchanged and
// never hold a secret value.
#include <optional>
#include <string>

namespace orvanel::secrets {

// A failure reported by the credential store (Secret Service or the fallback file).
struct CredentialError {
  std::string text;
};

// A failure of the vault file operations.
struct VaultError {
  enum class Kind { Io, Serialization, Encryption };
  Kind kind = Kind::Io;
  std::string detail;  // the system's or the JSON reader's text; empty for Encryption

  static VaultError io(std::string system_text) { return {Kind::Io, std::move(system_text)}; }
  static VaultError serialization(std::string json_text) { return {Kind::Serialization, std::move(json_text)}; }
  static VaultError encryption() { return {Kind::Encryption, {}}; }

  std::string text() const;
};

// The error of every secrets operation.
struct SecretsError {
  enum class Kind { Keychain, Vault, Unavailable, Reserved };
  Kind kind = Kind::Unavailable;
  std::string detail;               // Keychain: the store's text; Unavailable: the reason
  std::optional<VaultError> vault;  // Vault only

  static SecretsError keychain(const CredentialError& e) { return {Kind::Keychain, e.text, std::nullopt}; }
  static SecretsError vault_error(VaultError e) { return {Kind::Vault, {}, std::move(e)}; }
  static SecretsError unavailable(std::string reason) { return {Kind::Unavailable, std::move(reason), std::nullopt}; }
  static SecretsError reserved() { return {Kind::Reserved, {}, std::nullopt}; }

  std::string text() const;
};

}  // namespace orvanel::secrets
