#pragma once
// Expanding the records of a request just before it is sent (or shown): templates
// in every text field, secret fields filled from the vault, the per-host client
// certificate, and a stored OAuth2 access token. Nothing here fails: a missing
// variable leaves its reference, a missing or unreadable secret gives the inline
// value, a missing token gives an empty access token.
#include <string>
#include <string_view>

#include "vars/sources.hpp"
#include "vars/template.hpp"
#include "workspace/records.hpp"

namespace orvanel::vars {

// The vault value under `reference` when the reference is non-empty and has an
// entry; otherwise (no entry, empty reference, a failing store) the inline value.
std::string resolve_secret_field(std::string_view inline_value, std::string_view reference,
                                 const Sources& sources = process_sources());

// Paths expanded; client certificate password and key PEM from their references (or
// inline), then expanded. References and insecureSkipVerify unchanged.
workspace::TlsConfig resolve_tls_config(workspace::TlsConfig tls, VarLookup vars,
                                        const Sources& sources = process_sources());

// Client secret from its reference (or inline), then expanded; authUrl, tokenUrl,
// clientId and scope expanded; the rest unchanged.
workspace::OAuth2Config resolve_oauth_config(workspace::OAuth2Config config, VarLookup vars,
                                             const Sources& sources = process_sources());

// The spec ready to send, expanded against its own vars, which it no longer carries
// (the result's vars is empty; keep a copy first if you need them). When the spec
// has no TLS settings of its own (the password fields aside), the host rule matching
// the expanded URL replaces them. method, secretVars, scripts and the redirect and
// timeout settings are untouched.
workspace::HttpRequestSpec resolve_spec_templates(workspace::HttpRequestSpec spec,
                                                  const Sources& sources = process_sources());

// True when the TLS settings name nothing of their own: no CA or client certificate
// path, no key path or PEM or PEM reference, verification not skipped. The two
// password fields are not looked at.
bool tls_unset(const workspace::TlsConfig& tls);

// The TLS settings a connection to `target` (a URL or a bare "host[:port]") uses:
// its own when they name anything, else those of the matching host rule with their
// secret references read, else its own.
workspace::TlsConfig host_tls_for_url(const workspace::TlsConfig& own, std::string_view target,
                                      const Sources& sources = process_sources());

}  // namespace orvanel::vars
