#pragma once
// Request resolution: the unit's front door.
//
//   prefs.hpp           load_app_prefs and the preferences file (request defaults)
//   scopes.hpp          collect_scopes, resolve_vars, resolve_scope_vars, secret_names,
//                       "workspaceDir", Services, and ValueScriptHost: the seam where the
//                       script host plugs in (install_value_script_host)
//   request_spec.hpp    settings_chain, join_scripts, build_request_spec
//   headless.hpp        resolve_stored_request (command line, MCP server),
//                       resolve_effective_tls (connections)
//   openapi_values.hpp  openapi_server_variables, openapi_form_row (for the importer)
#include "resolve/headless.hpp"
#include "resolve/openapi_values.hpp"
#include "resolve/prefs.hpp"
#include "resolve/request_spec.hpp"
#include "resolve/scopes.hpp"
