#pragma once
// The MCP protocol layer: JSON-RPC 2.0 messages, newline-delimited framing, the
// handshake and the server side of a connection.
#include "mcp/framing.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/protocol.hpp"
#include "mcp/server_session.hpp"
