/*
 * Builds the list of vault references that one workspace record names, each with a label for the
 * user, by reading the record's variables, its authentication variant and its optional TLS
 * settings. auth_reference and auth_secret_kind_label switch on the same alternatives of the Auth
 * variant, so the reference picked and the kind named in its label always match.
 * collect_missing_secret_refs appends to a vector the caller owns, in a fixed order. The owner
 * texts from folder_settings_owner and environment_owner form the left half of each label, joined
 * to the use by kSep.
 */
#include "store/secret_refs.hpp"

#include <type_traits>
#include <variant>

namespace orvanel::store {

namespace ws = orvanel::workspace;

namespace {

// The text between owner and use in every label: four bytes in UTF-8, a space, the two-byte middle
// dot and a space.
constexpr std::string_view kSep = " \u00b7 ";

std::string label(std::string_view owner, std::string_view use) {
  std::string out;
  // Reserving the exact size lets both appends run without reallocating; for owner "Login" and use
  // "client key" that is 5 + 4 + 10 = 19 bytes.
  out.reserve(owner.size() + kSep.size() + use.size());
  out.append(owner).append(kSep).append(use);
  return out;
}

// The reference of the authentication's one labelled secret field.
const std::string* auth_reference(const ws::Auth& auth) {
  // The pointer aims into `auth` itself, so it is valid only while the caller's Auth lives; Basic
  // and Digest share password_ref, and alternatives outside the list give nullptr.
  return std::visit(
      [](const auto& a) -> const std::string* {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, ws::Auth::Bearer>) return &a.token_ref;
        else if constexpr (std::is_same_v<A, ws::Auth::Basic> || std::is_same_v<A, ws::Auth::Digest>)
          return &a.password_ref;
        else if constexpr (std::is_same_v<A, ws::Auth::SigV4>) return &a.secret_key_ref;
        else if constexpr (std::is_same_v<A, ws::Auth::ApiKey>) return &a.value_ref;
        else if constexpr (std::is_same_v<A, ws::Auth::OAuth2>) return &a.client_secret_ref;
        else return nullptr;
      },
      auth.value);
}

}  // namespace

std::string_view auth_secret_kind_label(const ws::Auth& auth) {
  // The empty fallback never reaches a label through collect_missing_secret_refs, because
  // auth_reference returns nullptr for exactly the same alternatives.
  return std::visit(
      [](const auto& a) -> std::string_view {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, ws::Auth::Bearer>) return "Bearer token";
        else if constexpr (std::is_same_v<A, ws::Auth::Basic>) return "Basic password";
        else if constexpr (std::is_same_v<A, ws::Auth::Digest>) return "Digest password";
        else if constexpr (std::is_same_v<A, ws::Auth::SigV4>) return "AWS secret key";
        else if constexpr (std::is_same_v<A, ws::Auth::ApiKey>) return "API key value";
        else if constexpr (std::is_same_v<A, ws::Auth::OAuth2>) return "OAuth client secret";
        else return "";
      },
      auth.value);
}

void collect_missing_secret_refs(std::string_view owner, const std::vector<ws::Variable>& variables,
                                 const ws::Auth& auth, const ws::TlsConfig* tls,
                                 std::vector<ws::MissingSecret>& out) {
  for (const auto& v : variables) {
    if (!v.secret || v.reference.empty()) continue;
    // The temporary "variable " + v.key lives until the end of the full expression, so the view
    // that label receives stays valid while it is copied.
    out.push_back({v.reference, label(owner, "variable " + v.key)});
  }
  // A null pointer (no secret field) and an empty reference both add nothing.
  if (const std::string* ref = auth_reference(auth); ref && !ref->empty())
    out.push_back({*ref, label(owner, auth_secret_kind_label(auth))});
  // Environments and folder settings pass nullptr here, so only requests add TLS references.
  if (tls) {
    if (!tls->client_cert_password_ref.empty())
      out.push_back({tls->client_cert_password_ref, label(owner, "client-key password")});
    if (!tls->client_key_pem_ref.empty()) out.push_back({tls->client_key_pem_ref, label(owner, "client key")});
  }
}

std::vector<std::string> host_cert_secret_refs(const std::vector<ws::HostCert>& rules) {
  std::vector<std::string> out;
  // Two rules naming the same reference both add it; callers must deduplicate if they need to.
  for (const auto& r : rules) {
    if (!r.tls.client_cert_password_ref.empty()) out.push_back(r.tls.client_cert_password_ref);
    if (!r.tls.client_key_pem_ref.empty()) out.push_back(r.tls.client_key_pem_ref);
  }
  return out;
}

// For example "Auth" gives "Auth settings".
std::string folder_settings_owner(std::string_view folder_name) {
  std::string out(folder_name);
  out.append(" settings");
  return out;
}

// For example "staging" gives "env staging".
std::string environment_owner(std::string_view environment_name) {
  std::string out("env ");
  out.append(environment_name);
  return out;
}

}  // namespace orvanel::store
