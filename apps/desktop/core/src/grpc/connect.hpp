#pragma once
// One HTTP/2 channel per reflection or call: the target as a URI, plain or TLS,
// the client identity for mutual TLS, and an eager connect.
#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "grpc/error.hpp"
#include "workspace/tls_config.hpp"

namespace grpc {
class Channel;
}

namespace orvanel::grpc {

// "http://" or "https://" and the trimmed target (a target that names a scheme
// keeps it; a CA or client certificate makes it TLS).
std::string grpc_target_uri(std::string_view target, const workspace::TlsConfig& tls);

struct ClientIdentity {
  std::string cert_chain_pem;
  std::string private_key_pem;
};

// No identity without a client certificate; a PKCS#12 bundle (.p12 / .pfx) or a
// PEM certificate with its PEM key file.
std::expected<std::optional<ClientIdentity>, GrpcError> load_grpc_client_identity(const workspace::TlsConfig& tls);

// Opens and connects a channel of its own (never shared with another command).
// Fails at the channel's first connection failure. `stop`, when given, ends the
// wait early (the caller is being cancelled): the result is then an error the
// caller discards.
std::expected<std::shared_ptr<::grpc::Channel>, GrpcError> grpc_connect(std::string_view target,
                                                                        const workspace::TlsConfig& tls,
                                                                        const std::atomic<bool>* stop = nullptr);

}  // namespace orvanel::grpc
