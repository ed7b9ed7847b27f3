/*
 * Builds an in-memory PKI with OpenSSL. Each certificate gets a fresh P-256 key, a CN subject and
 * a validity window from an hour ago to thirty days ahead. It is signed with SHA-256 by its
 * issuer's key, or by its own key when there is no issuer. test_pki makes the CA, the server and
 * client leaves and an unrelated CA once, then caches them. The other helpers re-encode a PEM key,
 * encrypted in modern or traditional form, or bundle a key and certificates into PKCS#12. All data
 * crosses the interface as PEM text, or DER for PKCS#12, so callers never hold OpenSSL objects.
 */
#include "test_pki.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace orvanel::test {
namespace {

// Copies the memory BIO's whole contents. The buffer still belongs to the BIO, so the string must
// be built before BIO_free.
std::string bio_text(BIO* b) {
  char* d = nullptr;
  long n = BIO_get_mem_data(b, &d);
  return std::string(d, static_cast<size_t>(n));
}

// Throws when the text does not parse. The caller owns the returned key and must free it.
EVP_PKEY* read_key(const std::string& pem) {
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  if (!k) throw std::runtime_error("bad key");
  return k;
}

X509* read_cert(const std::string& pem) {
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* c = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  if (!c) throw std::runtime_error("bad cert");
  return c;
}

// No cipher is passed, so the key is written as unencrypted PKCS#8.
std::string key_pem(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PKCS8PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  std::string s = bio_text(b);
  BIO_free(b);
  return s;
}

std::string cert_pem(X509* c) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, c);
  std::string s = bio_text(b);
  BIO_free(b);
  return s;
}

// The context hands the extension parser both the subject and the issuer certificate, which values
// such as "hash" draw on.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("bad extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

KeyPair make(const KeyPair* issuer, const std::string& cn, bool is_ca) {
  // One counter for every call in the process, so each certificate gets a distinct serial counting
  // up from 1.
  static long serial = 1;
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // The version value 2 means X.509 v3, which is required for the extensions added below.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  // notBefore is set one hour in the past, so a verifier whose clock runs slightly behind still
  // accepts the certificate. notAfter is 30 days (2,592,000 s) ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 30);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                             0);
  X509* issuer_cert = nullptr;
  // With no issuer the certificate is self-signed: its own key signs it and its issuer name equals
  // its subject.
  EVP_PKEY* issuer_key = key;
  if (issuer) {
    issuer_cert = read_cert(issuer->cert_pem);
    issuer_key = read_key(issuer->key_pem);
    X509_set_issuer_name(cert, X509_get_subject_name(issuer_cert));
  } else {
    X509_set_issuer_name(cert, name);
  }
  // For a self-signed certificate, the certificate itself stands in as the issuer in the extension
  // context.
  X509* ext_issuer = issuer_cert ? issuer_cert : cert;
  if (is_ca) {
    add_ext(cert, ext_issuer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, ext_issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(cert, ext_issuer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert, ext_issuer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_ext(cert, ext_issuer, NID_ext_key_usage, "serverAuth,clientAuth");
  }
  add_ext(cert, ext_issuer, NID_subject_key_identifier, "hash");
  X509_sign(cert, issuer_key, EVP_sha256());
  KeyPair out{cert_pem(cert), key_pem(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  // Only the issuer objects parsed above are freed here. When the certificate is self-signed,
  // issuer_key is the same object as key and has already been freed.
  if (issuer) {
    X509_free(issuer_cert);
    EVP_PKEY_free(issuer_key);
  }
  return out;
}

}  // namespace

KeyPair issue_cert(const KeyPair& issuer, const std::string& cn, bool is_ca) { return make(&issuer, cn, is_ca); }

const Pki& test_pki() {
  // A static local built on the first call, so every test in the process shares the same keys. The
  // language makes this initialisation thread-safe.
  static const Pki pki = [] {
    Pki p;
    p.ca = make(nullptr, "Orvanel Test CA", true);
    p.server = make(&p.ca, "127.0.0.1", false);
    p.client = make(&p.ca, "test client", false);
    p.other_ca = make(nullptr, "Untrusted CA", true);
    return p;
  }();
  return pki;
}

std::string encrypted_pkcs8(const std::string& pem, const std::string& password) {
  EVP_PKEY* k = read_key(pem);
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PKCS8PrivateKey(b, k, EVP_aes_256_cbc(), password.data(), static_cast<int>(password.size()), nullptr,
                                nullptr);
  std::string s = bio_text(b);
  BIO_free(b);
  EVP_PKEY_free(k);
  return s;
}

// Writes the traditional, pre-PKCS#8 PEM encryption with AES-128-CBC. This is the legacy form that
// the identity tests expect to be refused.
std::string legacy_encrypted_key(const std::string& pem, const std::string& password) {
  EVP_PKEY* k = read_key(pem);
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey_traditional(b, k, EVP_aes_128_cbc(),
                                       reinterpret_cast<unsigned char*>(const_cast<char*>(password.data())),
                                       static_cast<int>(password.size()), nullptr, nullptr);
  std::string s = bio_text(b);
  BIO_free(b);
  EVP_PKEY_free(k);
  return s;
}

std::string make_pkcs12(const std::string& kpem, const std::string& cpem, const std::vector<std::string>& extra,
                        const std::string& password) {
  EVP_PKEY* k = read_key(kpem);
  X509* c = read_cert(cpem);
  STACK_OF(X509)* ca = sk_X509_new_null();
  for (const auto& e : extra) sk_X509_push(ca, read_cert(e));
  // The friendly name is "test". The zeros select OpenSSL's default algorithms, iteration counts
  // and key type.
  PKCS12* p12 = PKCS12_create(password.c_str(), "test", k, c, ca, 0, 0, 0, 0, 0);
  if (!p12) throw std::runtime_error("PKCS12_create failed");
  BIO* b = BIO_new(BIO_s_mem());
  i2d_PKCS12_bio(b, p12);
  std::string s = bio_text(b);
  BIO_free(b);
  PKCS12_free(p12);
  // pop_free releases every extra certificate parsed above together with the stack.
  sk_X509_pop_free(ca, X509_free);
  X509_free(c);
  EVP_PKEY_free(k);
  return s;
}

}  // namespace orvanel::test
