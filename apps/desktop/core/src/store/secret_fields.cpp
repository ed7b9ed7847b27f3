/*
 * Applies the save, copy and delete rules for the secret-bearing fields of variables,
 * authentications and TLS settings against a secrets vault. The stash functions run at save time,
 * moving typed values into the vault and keeping templated ones inline; the collect and refs
 * functions gather references so delete_orphan_secrets can drop the vault entries a record no
 * longer uses. The duplicate functions give a copy vault entries of its own, and
 * keep_missing_secrets keeps references with no stored value. Each multi-step operation stops at
 * the first vault failure and returns it, leaving the fields already handled changed.
 */
#include "store/secret_fields.hpp"

#include <type_traits>
#include <variant>

#include "base/uuid.hpp"
#include "vars/template.hpp"

namespace orvanel::store {

using namespace workspace;

StoreError secrets_failure(const secrets::SecretsError& error) { return StoreError::secrets(error.text()); }

std::expected<void, StoreError> stash_secret(std::string& value, std::string& reference, secrets::Secrets& vault) {
  if (value.empty()) return {};  // nothing typed: an empty value never overwrites a stored one
  // An existing reference is reused, so saving again overwrites the same vault entry; a new UUID
  // is made only for the first stash.
  if (reference.empty()) reference = base::new_uuid_v4();
  auto stored = vault.set_secret(reference, value);
  if (!stored) return std::unexpected(secrets_failure(stored.error()));
  // The value is cleared only after set_secret succeeds, so on failure the record still holds the
  // typed value.
  value.clear();
  return {};
}

std::expected<void, StoreError> stash_or_inline_secret(std::string& value, std::string& reference,
                                                       secrets::Secrets& vault) {
  // Example: value "", reference "r1", vault holding "{{token}}" gives value "{{token}}" and an
  // empty reference. A failed vault read or a missing value leaves both fields unchanged, and the
  // vault entry itself is not deleted here.
  if (value.empty() && !reference.empty()) {
    auto stored = vault.get_secret(reference);
    if (stored && *stored && vars::has_templates(**stored)) {
      value = **stored;
      reference.clear();
    }
  }
  // A templated value is never stored in the vault; its reference is emptied even when the value
  // was just typed.
  if (vars::has_templates(value)) {
    reference.clear();
    return {};
  }
  return stash_secret(value, reference, vault);
}

namespace {

// The rule of one flagged auth pair.
std::expected<void, StoreError> flagged_pair(bool secret, std::string& value, std::string& reference,
                                             secrets::Secrets& vault) {
  // With the flag off, a typed value drops the reference, while an empty value keeps it; the vault
  // entry is left in place either way.
  if (secret) return stash_or_inline_secret(value, reference, vault);
  if (!value.empty()) reference.clear();
  return {};
}

}  // namespace

std::expected<void, StoreError> stash_auth_secrets(Auth& auth, secrets::Secrets& vault) {
  return std::visit(
      [&](auto& a) -> std::expected<void, StoreError> {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Auth::Bearer>) {
          return flagged_pair(a.secret, a.token, a.token_ref, vault);
        } else if constexpr (std::is_same_v<T, Auth::Basic> || std::is_same_v<T, Auth::Digest>) {
          return flagged_pair(a.secret, a.password, a.password_ref, vault);
        } else if constexpr (std::is_same_v<T, Auth::SigV4>) {
          return flagged_pair(a.secret, a.secret_key, a.secret_key_ref, vault);
        } else if constexpr (std::is_same_v<T, Auth::ApiKey>) {
          return flagged_pair(a.secret, a.value, a.value_ref, vault);
        } else if constexpr (std::is_same_v<T, Auth::OAuth2>) {
          // The access token is cleared whatever the secret flag says, before the client secret is
          // handled.
          a.access_token.clear();
          return flagged_pair(a.secret, a.client_secret, a.client_secret_ref, vault);
        } else {
          // Variants without a secret field pass through unchanged.
          return {};
        }
      },
      auth.value);
}

std::expected<void, StoreError> stash_variable_secrets(std::vector<Variable>& variables, secrets::Secrets& vault) {
  for (auto& v : variables) {
    if (v.secret) {
      auto r = stash_secret(v.value, v.reference, vault);
      // Returns at the first failure; variables earlier in the list are already stashed.
      if (!r) return r;
    } else if (!v.reference.empty()) {
      // The non-secret value stays in the file; the vault entry is deleted before the reference is
      // cleared, so a failed delete keeps the reference.
      auto r = vault.delete_secret(v.reference);
      if (!r) return std::unexpected(secrets_failure(r.error()));
      v.reference.clear();
    }
  }
  return {};
}

std::expected<void, StoreError> stash_tls_secrets(TlsConfig& tls, secrets::Secrets& vault) {
  auto r = stash_or_inline_secret(tls.client_cert_password, tls.client_cert_password_ref, vault);
  if (!r) return r;
  // The key is stashed only after the password succeeds; a password failure leaves the key
  // untouched.
  return stash_or_inline_secret(tls.client_key_pem, tls.client_key_pem_ref, vault);
}

namespace {

// The reference fields of an authentication, in their fixed order.
template <class AuthT, class F>
void for_each_auth_ref(AuthT& auth, F&& f) {
  // A template over AuthT, so the same walk serves const readers and callers that rewrite
  // references; variants without a reference call f zero times, and oauth2 calls it twice.
  std::visit(
      [&](auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Auth::Bearer>) {
          f(a.token_ref);
        } else if constexpr (std::is_same_v<T, Auth::Basic> || std::is_same_v<T, Auth::Digest>) {
          f(a.password_ref);
        } else if constexpr (std::is_same_v<T, Auth::SigV4>) {
          f(a.secret_key_ref);
        } else if constexpr (std::is_same_v<T, Auth::ApiKey>) {
          f(a.value_ref);
        } else if constexpr (std::is_same_v<T, Auth::OAuth2>) {
          f(a.client_secret_ref);
          f(a.token_ref);
        }
      },
      auth.value);
}

}  // namespace

std::vector<std::string> auth_secret_refs(const Auth& auth) {
  std::vector<std::string> out;
  for_each_auth_ref(auth, [&](const std::string& r) {
    // Empty references are skipped, so the result lists only entries that can exist in the vault.
    if (!r.empty()) out.push_back(r);
  });
  return out;
}

std::vector<std::string> tls_secret_refs(const TlsConfig& tls) {
  std::vector<std::string> out;
  if (!tls.client_cert_password_ref.empty()) out.push_back(tls.client_cert_password_ref);
  if (!tls.client_key_pem_ref.empty()) out.push_back(tls.client_key_pem_ref);
  return out;
}

void collect_variable_secret_refs(const std::vector<Variable>& variables, SecretRefs& out) {
  for (const auto& v : variables)
    if (v.secret && !v.reference.empty()) out.insert(v.reference);
}

void collect_secret_refs(const std::vector<Variable>& variables, const Auth* auth, const TlsConfig* tls,
                         SecretRefs& out) {
  collect_variable_secret_refs(variables, out);
  if (auth)
    for (auto& r : auth_secret_refs(*auth)) out.insert(std::move(r));
  if (tls)
    for (auto& r : tls_secret_refs(*tls)) out.insert(std::move(r));
}

std::expected<void, StoreError> delete_orphan_secrets(const SecretRefs& old_refs, const SecretRefs& new_refs,
                                                      secrets::Secrets& vault) {
  // Goes through old_refs in set order; after a failure, later orphans stay in the vault.
  for (const auto& r : old_refs) {
    if (new_refs.contains(r)) continue;
    auto d = vault.delete_secret(r);
    if (!d) return std::unexpected(secrets_failure(d.error()));
  }
  return {};
}

std::expected<void, StoreError> delete_request_secrets(const std::vector<Variable>& variables, const Auth* auth,
                                                       const TlsConfig* tls, secrets::Secrets& vault) {
  // A list rather than a set, filled in the order variables, auth, then TLS, and deleted in that
  // order.
  std::vector<std::string> refs;
  for (const auto& v : variables)
    if (v.secret && !v.reference.empty()) refs.push_back(v.reference);
  if (auth)
    for (auto& r : auth_secret_refs(*auth)) refs.push_back(std::move(r));
  if (tls)
    for (auto& r : tls_secret_refs(*tls)) refs.push_back(std::move(r));
  for (const auto& r : refs) {
    auto d = vault.delete_secret(r);
    if (!d) return std::unexpected(secrets_failure(d.error()));
  }
  return {};
}

std::expected<void, StoreError> duplicate_secret(std::string& reference, secrets::Secrets& vault) {
  if (reference.empty()) return {};
  auto value = vault.get_secret(reference);
  // A failed vault read is returned and the reference is left as it was.
  if (!value) return std::unexpected(secrets_failure(value.error()));
  // A reference with no stored value is emptied, so the copy never shares it with the original.
  if (!*value) {
    reference.clear();
    return {};
  }
  std::string fresh = base::new_uuid_v4();
  // The original entry is untouched; the reference changes only after the new entry is stored.
  auto stored = vault.set_secret(fresh, **value);
  if (!stored) return std::unexpected(secrets_failure(stored.error()));
  reference = std::move(fresh);
  return {};
}

std::expected<void, StoreError> duplicate_request_secrets(std::vector<Variable>& variables, Auth* auth,
                                                          TlsConfig* tls, secrets::Secrets& vault) {
  for (auto& v : variables) {
    // Non-secret variables keep their references as they are.
    if (!v.secret) continue;
    auto r = duplicate_secret(v.reference, vault);
    if (!r) return r;
  }
  if (auth) {
    std::expected<void, StoreError> result;
    for_each_auth_ref(*auth, [&](std::string& ref) {
      // The visitor cannot stop early, so after a failure result holds the error and the remaining
      // references are skipped.
      if (result) result = duplicate_secret(ref, vault);
    });
    if (!result) return result;
  }
  if (tls) {
    auto r = duplicate_secret(tls->client_cert_password_ref, vault);
    if (!r) return r;
    r = duplicate_secret(tls->client_key_pem_ref, vault);
    if (!r) return r;
  }
  return {};
}

std::expected<std::vector<MissingSecret>, StoreError> keep_missing_secrets(const std::vector<MissingSecret>& found,
                                                                           secrets::Secrets& vault) {
  std::vector<MissingSecret> kept;
  std::set<std::string> seen;
  for (const auto& entry : found) {
    // Empty references are skipped, and the seen set keeps only the first entry for each
    // reference, with its label.
    if (entry.reference.empty() || !seen.insert(entry.reference).second) continue;
    auto value = vault.get_secret(entry.reference);
    if (!value) return std::unexpected(secrets_failure(value.error()));
    // A successful read with no value means the reference is missing from the vault.
    if (!*value) kept.push_back(entry);
  }
  return kept;
}

}  // namespace orvanel::store
