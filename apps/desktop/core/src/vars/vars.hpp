#pragma once
// Variables: the "{{name}}" template syntax, its expansion, and the masking of secret
// values in what is stored. This is the unit's front door.
//
// Text level:
//   template.hpp        substitute_template, has_templates, trim_white_space, VarLookup
//   redact.hpp          collect_secret_values (names + map), SecretMasker, mask_secrets,
//                       mask_if_set, is_sensitive_header, redact_header_value, redact_url
// Record level:
//   sources.hpp         Sources: secrets, host client-certificate rules, stored tokens
//   expand.hpp          resolve_secret_field, resolve_tls_config, resolve_oauth_config,
//                       resolve_spec_templates
//   redact_records.hpp  collect_secret_values (spec), api_key_query_name,
//                       api_key_header_name, redact_auth, redact_tls_config,
//                       redact_header_rows, redact_spec, redact_response,
//                       redact_history_entry, redact_example
//   graphql.hpp         graphql_body_json
#include "vars/expand.hpp"
#include "vars/graphql.hpp"
#include "vars/redact.hpp"
#include "vars/redact_records.hpp"
#include "vars/sources.hpp"
#include "vars/template.hpp"
