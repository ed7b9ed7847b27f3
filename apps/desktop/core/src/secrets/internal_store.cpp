/*
 * Keeps the process's internal name-to-text map as one JSON credential and derives the vault
 * master key from it. load_internal_store reads that credential, or moves the older per-name
 * master-key credential into it. save_internal_store writes the whole map back, and
 * internal_store_insert skips the write when nothing changes. vault_master_key decodes the stored
 * base64 key, or creates a random one and returns it only after storing it. InternalStore keeps
 * the map loaded by its first successful call and looks up the key under its mutex.
 */
#include "secrets/internal_store.hpp"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "codec/codec.hpp"
#include "script_trust/white_space.hpp"

namespace orvanel::secrets {

std::optional<std::string> decode_base64(std::string_view text) {
  // Decoded output is never longer than its text, so a buffer of text.size() bytes suffices.
  // Passing nullptr as the ignore set rejects any white space.
  std::string out(text.size(), '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // Decoding stops at the first invalid character and reports where. Requiring that point to be
  // the end refuses trailing characters instead of dropping them.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}

std::string encode_base64(const unsigned char* bytes, size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  // For 32 bytes the encoded length is 4 * 11 + 1 = 45, so 44 characters remain.
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::expected<InternalMap, SecretsError> load_internal_store(CredentialStore& store) {
  auto current = store.get(kInternalService, kInternalAccount);
  if (!current) return std::unexpected(SecretsError::keychain(current.error()));
  // A single non-string member makes the whole store unreadable rather than partly loaded.
  if (*current) {
    auto doc = codec::json_document(**current);
    InternalMap map;
    bool readable = doc && doc->is_object();
    if (readable) {
      for (auto& [name, value] : doc->items()) {
        if (!value.is_string()) {
          readable = false;
          break;
        }
        map[name] = value.get<std::string>();
      }
    }
    if (!readable) return std::unexpected(SecretsError::unavailable("internal secret store is unreadable"));
    return map;
  }
  // No "store" credential yet: move the key of the older layout into one.
  InternalMap map;
  // The internal service is checked before the app service, and the first key found wins.
  for (const char* service : {kInternalService, kAppService}) {
    auto older = store.get(service, kMasterKeyName);
    if (!older) return std::unexpected(SecretsError::keychain(older.error()));
    if (*older) {
      map[kMasterKeyName] = **older;
      break;
    }
  }
  // With no older key there is nothing to move, and nothing is written.
  if (map.empty()) return map;
  // The new credential is saved before the old ones are removed, so a failed save leaves the older
  // layout to move on the next call. The removals' results are ignored.
  if (auto saved = save_internal_store(store, map); !saved) return std::unexpected(saved.error());
  (void)store.remove(kInternalService, kMasterKeyName);
  (void)store.remove(kAppService, kMasterKeyName);
  return map;
}

std::expected<void, SecretsError> save_internal_store(CredentialStore& store, const InternalMap& map) {
  std::string text;
  try {
    text = nlohmann::json(map).dump();
  } catch (const nlohmann::json::exception&) {
    // Fails before anything is written.
    return std::unexpected(SecretsError::unavailable("internal secret store holds a value that is not UTF-8"));
  }
  auto set = store.set(kInternalService, kInternalAccount, text);
  // The JSON holds the key text, so it is zeroed whether or not the write succeeded.
  sodium_memzero(text.data(), text.size());
  if (!set) return std::unexpected(SecretsError::keychain(set.error()));
  return {};
}

std::expected<void, SecretsError> internal_store_insert(CredentialStore& store, InternalMap& map,
                                                        const std::string& name, const std::string& value) {
  auto it = map.find(name);
  // An identical value costs no write to the credential store.
  if (it != map.end() && it->second == value) return {};
  map[name] = value;
  return save_internal_store(store, map);
}

std::expected<VaultKey, SecretsError> vault_master_key(CredentialStore& store, InternalMap& map) {
  VaultKey key{};
  auto it = map.find(kMasterKeyName);
  if (it != map.end()) {
    // White space around the stored text is trimmed first, because decode_base64 rejects it.
    auto decoded = decode_base64(script_trust::trim_white_space(it->second));
    if (!decoded) return std::unexpected(SecretsError::unavailable("vault master key is malformed"));
    // Only exactly 32 decoded bytes are accepted; the decoded copy is zeroed on both paths.
    if (decoded->size() != key.size()) {
      sodium_memzero(decoded->data(), decoded->size());
      return std::unexpected(SecretsError::unavailable("vault master key has the wrong length"));
    }
    std::copy(decoded->begin(), decoded->end(), key.begin());
    sodium_memzero(decoded->data(), decoded->size());
    return key;
  }
  randombytes_buf(key.data(), key.size());
  std::string encoded = encode_base64(key.data(), key.size());
  auto stored = internal_store_insert(store, map, kMasterKeyName, encoded);
  sodium_memzero(encoded.data(), encoded.size());
  if (!stored) {
    // The key must never be used unless it is stored.
    map.erase(kMasterKeyName);
    sodium_memzero(key.data(), key.size());
    return std::unexpected(stored.error());
  }
  return key;
}

std::expected<VaultKey, SecretsError> InternalStore::master_key() {
  std::lock_guard lock(mutex_);
  // The cache is filled only on success, so a failed load is retried on the next call.
  if (!cache_) {
    auto loaded = load_internal_store(*store_);
    if (!loaded) return std::unexpected(loaded.error());
    cache_ = std::move(*loaded);
  }
  // Runs under the same lock, so two threads cannot each generate and store a different new key.
  return vault_master_key(*store_, *cache_);
}

}  // namespace orvanel::secrets
