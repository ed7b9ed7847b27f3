#pragma once
// The vault references a workspace record names, labelled for the user.
//
// Every secret-bearing field of a record has a partner field holding a
// reference to a vault entry; the empty text means "no reference". These
// functions only read the record: no vault, no disk, no failure.
#include <string>
#include <string_view>
#include <vector>

#include "workspace/records.hpp"

namespace orvanel::store {

// The use named in the label of an authentication's reference, or empty for
// the kinds without a secret field ("none", "inherit").
std::string_view auth_secret_kind_label(const workspace::Auth& auth);

// Appends to `out`, in this order: each variable whose secret flag is set and
// whose reference is not empty (enabled or not), labelled
// "{owner} · variable {key}"; the reference of the authentication's secret
// field when not empty, whatever its secret flag, labelled "{owner} · {kind}"
// (the OAuth2 tokenRef never counts); then, when `tls` is given, a non-empty
// clientCertPasswordRef ("{owner} · client-key password") and a non-empty
// clientKeyPemRef ("{owner} · client key"). Nothing is merged or removed.
void collect_missing_secret_refs(std::string_view owner, const std::vector<workspace::Variable>& variables,
                                 const workspace::Auth& auth, const workspace::TlsConfig* tls,
                                 std::vector<workspace::MissingSecret>& out);

// The TLS references of the host rules, in rule order: clientCertPasswordRef
// then clientKeyPemRef of each, empty ones left out, repeats kept.
std::vector<std::string> host_cert_secret_refs(const std::vector<workspace::HostCert>& rules);

// Owner texts of labels.
std::string folder_settings_owner(std::string_view folder_name);      // "{} settings"
std::string environment_owner(std::string_view environment_name);    // "env {}"

}  // namespace orvanel::store
