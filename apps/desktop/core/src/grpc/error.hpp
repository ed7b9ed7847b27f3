#pragma once
// The error kind of every gRPC operation: fourteen fixed texts, some carrying one
// inner text. Callers show grpc_error_message().
#include <string>

namespace orvanel::grpc {

enum class GrpcErrorKind {
  UnknownSchema,        // "unknown schema id (reflect or load a .proto first)"
  ServiceNotFound,      // "service not found: {}"
  MethodNotFound,       // "method not found: {}"
  NoSuchCall,           // "no such call"
  NotClientStreaming,   // "this call is not client-streaming"
  InvalidRequestJson,   // "invalid request JSON: {}"
  InvalidTargetUri,     // "invalid target URI: {}"
  ReflectionFailed,     // "reflection failed: {}"
  NoReflectionService,  // "server has no gRPC reflection service"
  CompileFailed,        // "proto compile failed: {}"
  DescriptorError,      // "descriptor error: {}"
  ConnectionFailed,     // "connection failed: {}"
  Tls,                  // "TLS error: {}"
  Io,                   // "io error: {}"
};

struct GrpcError {
  GrpcErrorKind kind;
  std::string inner;  // the "{}" of the kinds that carry one

  bool is(GrpcErrorKind k) const { return kind == k; }
  bool operator==(const GrpcError&) const = default;
};

inline GrpcError grpc_error(GrpcErrorKind kind, std::string inner = {}) { return {kind, std::move(inner)}; }

// The text the user sees, e.g. "connection failed: transport error".
std::string grpc_error_message(const GrpcError& e);

}  // namespace orvanel::grpc
