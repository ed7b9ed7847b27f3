#pragma once
// The request part records: key-value rows, TLS settings, body and multipart
// fields, authentication, MCP transport. Each is read and written through the
// record engine (codec/codec.hpp): codec::from_yaml<T>, from_json<T>,
// from_json_value<T>, to_yaml, to_json, to_json_pretty, to_json_value.
#include "workspace/auth.hpp"
#include "workspace/key_value.hpp"
#include "workspace/mcp_transport.hpp"
#include "workspace/request_body.hpp"
#include "workspace/tls_config.hpp"
#include "workspace/variable.hpp"
#include "workspace/grpc_mcp.hpp"
#include "workspace/stored_request.hpp"
#include "workspace/folder_settings.hpp"
#include "workspace/workspace_meta.hpp"
#include "workspace/tree.hpp"
#include "workspace/command_args.hpp"
#include "workspace/exchange.hpp"
#include "workspace/examples.hpp"
#include "workspace/history.hpp"
#include "workspace/scan_cache.hpp"
#include "workspace/user_files.hpp"
#include "workspace/results.hpp"
