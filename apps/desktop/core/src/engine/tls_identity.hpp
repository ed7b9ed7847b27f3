#pragma once
// TLS material of one request: extra trusted roots, the client identity (PEM,
// encrypted PKCS#8 or PKCS#12) and the switch that skips server verification.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine_error.hpp"

typedef struct ssl_ctx_st SSL_CTX;

namespace orvanel::engine {

// The TLS fields the transport reads, already resolved (secrets filled in, host
// rule chosen). An empty text means "not set". Maps one to one onto TlsConfig.
struct TlsSettings {
  std::string ca_cert_path;          // PEM bundle of extra roots, added to the system's
  std::string client_cert_path;      // PEM, or PKCS#12 when it ends in .p12 / .pfx
  std::string client_key_path;       // PEM key file
  std::string client_key_pem;        // inline PEM key; wins over client_key_path
  std::string client_cert_password;  // of an encrypted PKCS#8 key or a PKCS#12 bundle
  bool insecure_skip_verify = false;
};

// One PEM text holding the certificate chain and the private key, or nothing when
// no client identity is configured.
std::expected<std::optional<std::string>, EngineError> load_client_identity(const TlsSettings& tls);

// The certificates of a PKCS#12 bundle, then its key as one "PRIVATE KEY" block.
std::expected<std::string, EngineError> read_pkcs12_identity(std::string_view bytes, std::string_view password);

// Parsed, ready-to-install TLS material; built once per client, installed into
// every TLS context the client makes.
class TlsMaterial {
 public:
  static std::expected<std::shared_ptr<const TlsMaterial>, EngineError> prepare(const TlsSettings& tls);
  ~TlsMaterial();
  bool insecure() const { return insecure_; }
  // Adds the extra roots to the context's store and installs the client identity.
  bool install(SSL_CTX* ctx) const;

  struct Impl;

 private:
  TlsMaterial() = default;
  bool insecure_ = false;
  std::unique_ptr<Impl> impl_;
};

// Reads a whole file; the error is the operating system's text.
std::expected<std::string, std::string> read_whole_file(const std::string& path);

}  // namespace orvanel::engine
