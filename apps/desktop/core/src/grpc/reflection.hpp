#pragma once
// A schema from a running server's reflection service (v1, then v1alpha when
// the server does not implement v1).
#include <chrono>
#include <expected>
#include <string_view>

#include "grpc/error.hpp"
#include "grpc/records.hpp"
#include "workspace/tls_config.hpp"

namespace orvanel::grpc {

struct ReflectOptions {
  // How long one reflection exchange may wait for its answer: a server that
  // never answers cannot hold the command forever.
  std::chrono::milliseconds exchange_deadline{30000};
};

// Lists the server's services, fetches the files that define them, builds a
// pool of them and registers it.
std::expected<GrpcSchema, GrpcError> reflect_schema(std::string_view target, const workspace::TlsConfig& tls,
                                                    const ReflectOptions& options = {});

}  // namespace orvanel::grpc
