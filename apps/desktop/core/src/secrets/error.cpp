/*
 * Turns each error into its user-facing text. Encryption and Reserved carry no detail, so their
 * texts are fixed, and a Vault error without its VaultError gives an empty I/O text.
 */
#include "secrets/error.hpp"

namespace orvanel::secrets {

std::string VaultError::text() const {
  switch (kind) {
    case Kind::Io: return "vault I/O error: " + detail;
    case Kind::Serialization: return "vault serialization error: " + detail;
    case Kind::Encryption: return "vault encryption error";
  }
  // Reached only for a value outside the listed kinds.
  return "vault encryption error";
}

std::string SecretsError::text() const {
  switch (kind) {
    case Kind::Keychain: return "keychain error: " + detail;
    case Kind::Vault: return vault ? vault->text() : std::string("vault I/O error: ");
    case Kind::Unavailable: return "secrets unavailable: " + detail;
    case Kind::Reserved: return "reserved reference";
  }
  return "reserved reference";
}

}  // namespace orvanel::secrets
