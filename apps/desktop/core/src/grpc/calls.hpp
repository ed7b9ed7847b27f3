#pragma once
// gRPC calls of the four kinds on a registered schema. Each call runs on its
// own channel; it reports only through its events, in order: zero or more
// "message", then one "end" or "error". Live calls are kept by the id the
// caller chose until they end, are cancelled or are replaced.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "grpc/error.hpp"
#include "grpc/records.hpp"
#include "workspace/key_value.hpp"
#include "workspace/tls_config.hpp"

namespace orvanel::grpc {

struct GrpcCallRequest {
  std::string id;
  std::string schema_id;
  std::string target;
  workspace::TlsConfig tls;
  std::string service;  // full name, package included
  std::string method;   // simple name
  std::vector<workspace::KeyValue> metadata;
  std::vector<std::string> messages;  // JSON texts; blank counts as "{}"
};

// Receives the call's events in order. It is released (the caller's event
// channel closes) once the call has ended and nothing can reach it any more;
// right away when grpc_invoke fails.
using GrpcEventSink = std::function<void(const GrpcEvent&)>;

// Checks the request, registers the call and starts it; the call goes on by
// itself. A failure starts nothing and sends no event.
std::expected<void, GrpcError> grpc_invoke(const GrpcCallRequest& request, GrpcEventSink sink);

// Queues one more request message on a client-streaming or bidirectional call.
std::expected<void, GrpcError> send_grpc_call_message(const std::string& id, std::string_view text);

// Half-closes the call's request stream after the messages already queued.
void end_grpc_call(const std::string& id);

// Stops a live call: its entry goes, its task stops and one "end" follows.
void cancel_grpc_call(const std::string& id);

// The metadata a call sends for these rows: enabled rows with a valid text key
// (lower-cased) and value, the last of one key winning.
std::vector<std::pair<std::string, std::string>> grpc_metadata(const std::vector<workspace::KeyValue>& rows);

}  // namespace orvanel::grpc
