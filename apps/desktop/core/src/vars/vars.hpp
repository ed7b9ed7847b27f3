#pragma once
// Variables: the "{{name}}" template syntax, its expansion, and the masking of secret
// values in what is stored. This is the unit's front door.
//
// Built so far (text level, no records involved):
//   template.hpp  substitute_template, has_templates, trim_white_space, VarLookup
//   redact.hpp    collect_secret_values (names + map), SecretMasker, mask_secrets,
//                 mask_if_set, is_sensitive_header, redact_header_value, redact_url
//
// Still to come, on top of these, once the request records and HttpRequestSpec exist:
//   resolve_secret_field(inline, ref)   get_secret(ref) when ref is non-empty and has an
//                                       entry, else the inline value; never fails
//   resolve_tls_config(TlsConfig, vars) paths through substitute_template; password and
//                                       key PEM = substitute_template(resolve_secret_field)
//   resolve_oauth_config(OAuth2Config, vars)
//   resolve_spec_templates(HttpRequestSpec)  moves spec.vars out (VarLookup over it),
//                                       expands url, host TLS rule via merge_host_tls,
//                                       header/query rows, body, auth, tls; loads the
//                                       stored OAuth2 token
//   collect_secret_values(HttpRequestSpec)   = collect_secret_values(secretVars, vars)
//   redact_auth(Auth), redact_tls_config(TlsConfig)  credential fields via mask_if_set
//   redact_spec, redact_response, redact_history_entry, redact_example
//                                       build one SecretMasker and the API-key query name
//                                       from the spec, then redact_url for URLs,
//                                       redact_header_value for header rows and
//                                       SecretMasker::mask for every other text
#include "vars/redact.hpp"
#include "vars/template.hpp"
