#pragma once
// What saves, copies and deletes do to secret-bearing fields: typed values move
// into the vault and leave a reference in the file, templated values stay
// inline, references a record no longer uses are deleted, a copy gets vault
// entries of its own, and a delete forgets the vault entries of what it removes.
//
// Every operation takes the secrets to work on; by default the process's own.
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "secrets/secrets.hpp"
#include "store/error.hpp"
#include "workspace/records.hpp"

namespace orvanel::store {

using SecretRefs = std::set<std::string>;

// A secrets failure, carried with the secrets error's own text.
StoreError secrets_failure(const secrets::SecretsError& error);

// Moves a non-empty value into the vault under `reference` (a new UUID when it
// is empty) and empties the value; an empty value never overwrites a stored one.
std::expected<void, StoreError> stash_secret(std::string& value, std::string& reference,
                                             secrets::Secrets& vault = secrets::process_secrets());

// As stash_secret, but a templated value stays in the file (its reference is
// emptied), and a templated value found in the vault for an empty field moves
// back into the file.
std::expected<void, StoreError> stash_or_inline_secret(std::string& value, std::string& reference,
                                                       secrets::Secrets& vault = secrets::process_secrets());

// The save rule of an authentication's secret field; oauth2 also always loses
// its access token.
std::expected<void, StoreError> stash_auth_secrets(workspace::Auth& auth,
                                                   secrets::Secrets& vault = secrets::process_secrets());

// The variable rule, in list order: a secret variable's value goes to the vault;
// a plain variable that still has a reference loses it and its vault entry.
std::expected<void, StoreError> stash_variable_secrets(std::vector<workspace::Variable>& variables,
                                                       secrets::Secrets& vault = secrets::process_secrets());

// The TLS pairs of a request's own settings: the password first, then the key.
std::expected<void, StoreError> stash_tls_secrets(workspace::TlsConfig& tls,
                                                  secrets::Secrets& vault = secrets::process_secrets());

// The non-empty references of an authentication, whatever its secret flag
// (oauth2: clientSecretRef, then tokenRef).
std::vector<std::string> auth_secret_refs(const workspace::Auth& auth);
// The non-empty TLS references: clientCertPasswordRef, then clientKeyPemRef.
std::vector<std::string> tls_secret_refs(const workspace::TlsConfig& tls);

// Adds a record's references: secret variables with a reference, every auth
// reference, and the TLS references when `tls` is given.
void collect_secret_refs(const std::vector<workspace::Variable>& variables, const workspace::Auth* auth,
                         const workspace::TlsConfig* tls, SecretRefs& out);
void collect_variable_secret_refs(const std::vector<workspace::Variable>& variables, SecretRefs& out);

// Deletes every reference of `old_refs` that `new_refs` lacks; the first failure ends it.
std::expected<void, StoreError> delete_orphan_secrets(const SecretRefs& old_refs, const SecretRefs& new_refs,
                                                      secrets::Secrets& vault = secrets::process_secrets());

// Deletes a record's vault entries (variables, auth, then TLS when given).
std::expected<void, StoreError> delete_request_secrets(const std::vector<workspace::Variable>& variables,
                                                       const workspace::Auth* auth,
                                                       const workspace::TlsConfig* tls,
                                                       secrets::Secrets& vault = secrets::process_secrets());

// Gives `reference` an entry of its own holding the same value (a new UUID);
// a reference without a value is emptied.
std::expected<void, StoreError> duplicate_secret(std::string& reference,
                                                 secrets::Secrets& vault = secrets::process_secrets());
std::expected<void, StoreError> duplicate_request_secrets(std::vector<workspace::Variable>& variables,
                                                          workspace::Auth* auth, workspace::TlsConfig* tls,
                                                          secrets::Secrets& vault = secrets::process_secrets());

// The entries whose reference has no vault entry, each reference once (its
// first label), in the order given. A vault failure ends the call.
std::expected<std::vector<workspace::MissingSecret>, StoreError> keep_missing_secrets(
    const std::vector<workspace::MissingSecret>& found, secrets::Secrets& vault = secrets::process_secrets());

}  // namespace orvanel::store
