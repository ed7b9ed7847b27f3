#pragma once
// The internal name-to-text store kept in one credential (service
// "com.orvanel.internal", account "store"), which holds the vault key.
#include <array>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "secrets/credential_store.hpp"
#include "secrets/error.hpp"

namespace orvanel::secrets {

inline constexpr const char* kMasterKeyName = "vault.master-key";

using InternalMap = std::map<std::string, std::string>;  // ordered by name
using VaultKey = std::array<unsigned char, 32>;

// Reads the "store" credential; when there is none, moves the older per-name
// credential of the master key into a new one.
std::expected<InternalMap, SecretsError> load_internal_store(CredentialStore& store);
// Writes the whole map as compact JSON with members in name order.
std::expected<void, SecretsError> save_internal_store(CredentialStore& store, const InternalMap& map);
// Puts `value` under `name` and saves, unless the map already holds exactly that.
std::expected<void, SecretsError> internal_store_insert(CredentialStore& store, InternalMap& map,
                                                        const std::string& name, const std::string& value);
// The 32 key bytes of the map; a new random key is stored first when there is none.
std::expected<VaultKey, SecretsError> vault_master_key(CredentialStore& store, InternalMap& map);

// Decodes standard base64 with canonical padding (nullopt when invalid).
std::optional<std::string> decode_base64(std::string_view text);
std::string encode_base64(const unsigned char* bytes, size_t size);

// The process's cache of the internal store.
class InternalStore {
 public:
  explicit InternalStore(std::shared_ptr<CredentialStore> store) : store_(std::move(store)) {}
  // Loads the map on first success and returns the vault key, under one lock.
  std::expected<VaultKey, SecretsError> master_key();
  CredentialStore& credentials() { return *store_; }

 private:
  std::mutex mutex_;
  std::optional<InternalMap> cache_;
  std::shared_ptr<CredentialStore> store_;
};

}  // namespace orvanel::secrets
