#pragma once
// The TLS settings of one connection. Every field has a default, so any
// mapping (an empty one, a blank value) reads as a TlsConfig.
#include <string>

#include "codec/codec.hpp"

namespace orvanel::workspace {

struct TlsConfig {
  std::string ca_cert_path;
  std::string client_cert_path;
  std::string client_key_path;
  std::string client_key_pem;
  std::string client_key_pem_ref;
  std::string client_cert_password;
  std::string client_cert_password_ref;
  bool insecure_skip_verify = false;
  bool operator==(const TlsConfig&) const = default;
};

inline const codec::Record& describe(codec::Tag<TlsConfig>) {
  static const codec::Record r = codec::record<TlsConfig>(
      "TlsConfig",
      codec::field<&TlsConfig::ca_cert_path>("caCertPath"),
      codec::field<&TlsConfig::client_cert_path>("clientCertPath"),
      codec::field<&TlsConfig::client_key_path>("clientKeyPath"),
      codec::field<&TlsConfig::client_key_pem>("clientKeyPem").omit_empty(),
      codec::field<&TlsConfig::client_key_pem_ref>("clientKeyPemRef").omit_empty(),
      codec::field<&TlsConfig::client_cert_password>("clientCertPassword"),
      codec::field<&TlsConfig::client_cert_password_ref>("clientCertPasswordRef").omit_empty(),
      codec::field<&TlsConfig::insecure_skip_verify>("insecureSkipVerify"));
  return r;
}

}  // namespace orvanel::workspace
