#pragma once
// Certificates made for a test run: a CA, a server certificate for 127.0.0.1 and
// localhost, and a client certificate, all signed by the CA (EC P-256 keys).
#include <string>
#include <vector>

namespace orvanel::test {

struct KeyPair {
  std::string cert_pem;
  std::string key_pem;  // unencrypted PKCS#8
};

struct Pki {
  KeyPair ca;
  KeyPair server;
  KeyPair client;
  KeyPair other_ca;  // a CA nobody trusts
};

const Pki& test_pki();  // made once per process

// A certificate signed by `issuer` for `common_name`.
KeyPair issue_cert(const KeyPair& issuer, const std::string& common_name, bool is_ca);

std::string encrypted_pkcs8(const std::string& key_pem, const std::string& password);
std::string legacy_encrypted_key(const std::string& key_pem, const std::string& password);
// A PKCS#12 bundle of the key, its certificate and the extra certificates.
std::string make_pkcs12(const std::string& key_pem, const std::string& cert_pem,
                        const std::vector<std::string>& extra_certs_pem, const std::string& password);

}  // namespace orvanel::test
