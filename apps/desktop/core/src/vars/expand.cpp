/*
 * Expands a request's records just before sending. Plain text fields go through
 * substitute_template. Secret fields go through secret_text, which first swaps in the vault entry
 * via resolve_secret_field and then expands. Body and auth variants are visited per kind.
 * resolve_spec_templates fixes the order: the URL first, then the host TLS rule picked by the
 * expanded URL, then headers, query rows, body and auth, and the TLS config last. The resolve
 * functions take records by value and return the changed copy.
 */
#include "vars/expand.hpp"

#include <type_traits>
#include <variant>

namespace orvanel::vars {

namespace w = workspace;

// Both levels must hold: a false `got` is a failing store and an empty `*got` is a missing entry.
// Either case, like an empty reference or no reader, falls back to the inline text.
std::string resolve_secret_field(std::string_view inline_value, std::string_view reference, const Sources& sources) {
  if (!reference.empty() && sources.read_secret) {
    auto got = sources.read_secret(reference);
    if (got && *got) return std::move(**got);
  }
  return std::string(inline_value);
}

namespace {

// S(value, reference): the secret field's text, expanded.
std::string secret_text(std::string_view value, std::string_view reference, VarLookup vars, const Sources& sources) {
  // The vault lookup comes before expansion, so templates inside a stored secret are substituted
  // as well; with no reference the inline text is expanded.
  return substitute_template(resolve_secret_field(value, reference, sources), vars);
}

void expand(std::string& text, VarLookup vars) { text = substitute_template(text, vars); }

}  // namespace

bool tls_unset(const w::TlsConfig& tls) {
  return tls.ca_cert_path.empty() && tls.client_cert_path.empty() && tls.client_key_path.empty() &&
         tls.client_key_pem.empty() && tls.client_key_pem_ref.empty() && !tls.insecure_skip_verify;
}

// A host rule is consulted only when the spec's own TLS settings name nothing. Its secret
// references are read, but it is expanded against an empty map, so its variable references stay as
// written.
w::TlsConfig host_tls_for_url(const w::TlsConfig& own, std::string_view target, const Sources& sources) {
  if (!tls_unset(own) || !sources.host_tls) return own;
  auto rule = sources.host_tls(target);
  if (!rule) return own;
  // Static so that the lookup refers to a map that outlives this call.
  static const std::map<std::string, std::string> kNoVars;
  return resolve_tls_config(std::move(*rule), kNoVars, sources);
}

w::TlsConfig resolve_tls_config(w::TlsConfig tls, VarLookup vars, const Sources& sources) {
  expand(tls.ca_cert_path, vars);
  expand(tls.client_cert_path, vars);
  expand(tls.client_key_path, vars);
  tls.client_cert_password = secret_text(tls.client_cert_password, tls.client_cert_password_ref, vars, sources);
  tls.client_key_pem = secret_text(tls.client_key_pem, tls.client_key_pem_ref, vars, sources);
  return tls;
}

w::OAuth2Config resolve_oauth_config(w::OAuth2Config config, VarLookup vars, const Sources& sources) {
  config.client_secret = secret_text(config.client_secret, config.client_secret_ref, vars, sources);
  expand(config.auth_url, vars);
  expand(config.token_url, vars);
  expand(config.client_id, vars);
  expand(config.scope, vars);
  return config;
}

namespace {

// Each body kind expands only its own text fields; a multipart field that is neither Text nor
// File, and any other body kind, is left unchanged.
void expand_body(w::RequestBody& body, VarLookup vars) {
  std::visit(
      [&](auto& b) {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, w::RequestBody::Raw>) {
          expand(b.content, vars);
          expand(b.content_type, vars);
        } else if constexpr (std::is_same_v<T, w::RequestBody::FormUrlencoded>) {
          for (auto& f : b.fields) {
            expand(f.key, vars);
            expand(f.value, vars);
          }
        } else if constexpr (std::is_same_v<T, w::RequestBody::Multipart>) {
          for (auto& f : b.fields) {
            if (auto* text = std::get_if<w::MultipartField::Text>(&f.value)) {
              expand(text->key, vars);
              expand(text->value, vars);
            } else if (auto* file = std::get_if<w::MultipartField::File>(&f.value)) {
              expand(file->key, vars);
              expand(file->path, vars);
            }
          }
        } else if constexpr (std::is_same_v<T, w::RequestBody::File>) {
          expand(b.path, vars);
        } else if constexpr (std::is_same_v<T, w::RequestBody::GraphQl>) {
          expand(b.query, vars);
          expand(b.variables, vars);
        }
      },
      body.value);
}

void expand_auth(w::Auth& auth, VarLookup vars, const Sources& sources) {
  std::visit(
      [&](auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, w::Auth::Bearer>) {
          a.token = secret_text(a.token, a.token_ref, vars, sources);
        } else if constexpr (std::is_same_v<T, w::Auth::Basic> || std::is_same_v<T, w::Auth::Digest>) {
          expand(a.username, vars);
          a.password = secret_text(a.password, a.password_ref, vars, sources);
        } else if constexpr (std::is_same_v<T, w::Auth::SigV4>) {
          expand(a.access_key, vars);
          a.secret_key = secret_text(a.secret_key, a.secret_key_ref, vars, sources);
          expand(a.session_token, vars);
          expand(a.region, vars);
          expand(a.service, vars);
        } else if constexpr (std::is_same_v<T, w::Auth::ApiKey>) {
          expand(a.key, vars);
          a.value = secret_text(a.value, a.value_ref, vars, sources);
        } else if constexpr (std::is_same_v<T, w::Auth::OAuth2>) {
          expand(a.auth_url, vars);
          expand(a.token_url, vars);
          expand(a.client_id, vars);
          a.client_secret = secret_text(a.client_secret, a.client_secret_ref, vars, sources);
          expand(a.scope, vars);
          // The access token is never expanded; an empty one comes from the token storage.
          if (a.access_token.empty() && !a.token_ref.empty() && sources.stored_token) {
            auto token = sources.stored_token(a.token_ref);
            if (token && *token) a.access_token = (*token)->access_token;
          }
        }
      },
      auth.value);
}

}  // namespace

w::HttpRequestSpec resolve_spec_templates(w::HttpRequestSpec spec, const Sources& sources) {
  // The vars are moved into a local map before the lookup is built, so the lookup stays valid
  // while `spec` changes. clear() then leaves the moved-from member empty, as callers expect.
  const auto vars_map = std::move(spec.vars);
  spec.vars.clear();
  const VarLookup vars(vars_map);
  expand(spec.url, vars);
  // The rule is taken raw here, unlike in host_tls_for_url. Its paths and secrets are resolved by
  // the resolve_tls_config call at the end, with this spec's vars.
  if (tls_unset(spec.tls) && sources.host_tls) {
    if (auto rule = sources.host_tls(spec.url)) spec.tls = std::move(*rule);
  }
  for (auto& row : spec.headers) {
    expand(row.key, vars);
    expand(row.value, vars);
  }
  for (auto& row : spec.query) {
    expand(row.key, vars);
    expand(row.value, vars);
  }
  expand_body(spec.body, vars);
  expand_auth(spec.auth, vars, sources);
  // TLS comes last so that a rule swapped in above is expanded and has its secrets read too.
  spec.tls = resolve_tls_config(std::move(spec.tls), vars, sources);
  return spec;
}

}  // namespace orvanel::vars
