/*
 * Turns a GrpcError into the text the user sees, joining each kind's fixed prefix with the error's
 * inner text for the kinds that carry one.
 */
#include "grpc/error.hpp"

namespace orvanel::grpc {

std::string grpc_error_message(const GrpcError& e) {
  switch (e.kind) {
    case GrpcErrorKind::UnknownSchema: return "unknown schema id (reflect or load a .proto first)";
    case GrpcErrorKind::ServiceNotFound: return "service not found: " + e.inner;
    case GrpcErrorKind::MethodNotFound: return "method not found: " + e.inner;
    case GrpcErrorKind::NoSuchCall: return "no such call";
    case GrpcErrorKind::NotClientStreaming: return "this call is not client-streaming";
    case GrpcErrorKind::InvalidRequestJson: return "invalid request JSON: " + e.inner;
    case GrpcErrorKind::InvalidTargetUri: return "invalid target URI: " + e.inner;
    case GrpcErrorKind::ReflectionFailed: return "reflection failed: " + e.inner;
    case GrpcErrorKind::NoReflectionService: return "server has no gRPC reflection service";
    case GrpcErrorKind::CompileFailed: return "proto compile failed: " + e.inner;
    case GrpcErrorKind::DescriptorError: return "descriptor error: " + e.inner;
    case GrpcErrorKind::ConnectionFailed: return "connection failed: " + e.inner;
    case GrpcErrorKind::Tls: return "TLS error: " + e.inner;
    case GrpcErrorKind::Io: return "io error: " + e.inner;
  }
  // Every enumerator returns inside the switch, so this is reached only for a kind value outside
  // the enumeration, such as one cast from an integer; the inner text is then shown on its own.
  return e.inner;
}

}  // namespace orvanel::grpc
