#pragma once
// The MCP protocol layer: JSON-RPC 2.0 messages, newline-delimited framing, the
// handshake, and both sides of a connection.
#include "mcp/client_session.hpp"
#include "mcp/framing.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/protocol.hpp"
#include "mcp/server_session.hpp"
