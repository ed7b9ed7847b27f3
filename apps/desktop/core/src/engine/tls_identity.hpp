#pragma once
// TLS material of one request: extra trusted roots, the client identity (PEM,
// encrypted PKCS#8 or PKCS#12) and the switch that skips server verification.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine_error.hpp"
#include "workspace/tls_config.hpp"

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

// The newest entry of this thread's OpenSSL error queue as text, or `fallback`;
// the queue is cleared.
std::string ssl_error_text(const char* fallback);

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

// A TLS client context of its own, for connections that do not go through the
// HTTP transport (WebSocket sessions): TLS 1.2 and 1.3; the system's roots plus the
// CA file's certificates, or no verification at all when insecureSkipVerify is set
// (the CA file is then not read); the client identity when one is configured.
// Nothing when the settings name nothing (no CA, certificate, key, key PEM or key
// PEM reference, verification on): the caller keeps its defaults. The caller sets
// the server name to verify on each connection (SSL_set1_host). The context is
// shared; take a reference with SSL_CTX_up_ref to hand it on.
using SslContext = std::shared_ptr<SSL_CTX>;
std::expected<std::optional<SslContext>, EngineError> ws_tls_config(const workspace::TlsConfig& tls);

// The transport's TLS fields from a resolved TlsConfig.
TlsSettings tls_settings(const workspace::TlsConfig& tls);

}  // namespace orvanel::engine
