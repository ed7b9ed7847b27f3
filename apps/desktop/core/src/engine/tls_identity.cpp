/*
 * Turns TLS settings into OpenSSL objects. load_client_identity normalises a client identity into
 * one PEM text of certificates followed by an unencrypted key, whether it was given as PEM
 * certificate plus key, as an encrypted PKCS#8 key or as a PKCS#12 bundle. TlsMaterial::prepare
 * parses that text and the CA file once, and install copies the results into each SSL_CTX that
 * libcurl creates. ws_tls_config builds a complete SSL_CTX of its own from the same identity text.
 * Each step clears or drains OpenSSL's per-thread error queue before it reads, so ssl_error_text
 * reports the failure of that step and not an older one.
 */
#include "engine/tls_identity.hpp"

#include "base/ascii.hpp"
#include "base/files.hpp"
#include "engine/wire_text.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <vector>

namespace orvanel::engine {
namespace {

// Deleters that let std::unique_ptr release each OpenSSL object with its matching free function,
// so every early return frees what was already read.
struct BioFree { void operator()(BIO* b) const { BIO_free(b); } };
struct X509Free { void operator()(X509* x) const { X509_free(x); } };
struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct P12Free { void operator()(PKCS12* p) const { PKCS12_free(p); } };
struct SigFree { void operator()(X509_SIG* s) const { X509_SIG_free(s); } };
struct P8Free { void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); } };
using Bio = std::unique_ptr<BIO, BioFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// A read-only memory BIO that views `bytes` without copying them, so the viewed text must outlive
// the returned BIO.
Bio mem_bio(std::string_view bytes) {
  return Bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// Copies everything written so far to a memory BIO; an empty BIO yields an empty string.
std::string bio_text(BIO* b) {
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  return std::string(data, static_cast<size_t>(n));
}

// Strips ASCII whitespace from both ends, so a key field holding only blanks or newlines counts as
// unset in load_client_identity.
std::string trim_ws(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

bool ends_with(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

const char* kNeedBoth = "mTLS requires both a client certificate and a private key";

// Decrypts every "ENCRYPTED PRIVATE KEY" block of `text`; other blocks pass unchanged.
std::expected<std::string, EngineError> decrypt_pkcs8_blocks(const std::string& text, const std::string& password) {
  Bio in = mem_bio(text);
  Bio out(BIO_new(BIO_s_mem()));
  // `blocks` counts the PEM blocks read so far. Running out of BEGIN lines ends the loop only
  // after at least one block, so an input with no block at all is an error.
  int blocks = 0;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    // Cleared on each round so that ERR_peek_last_error below sees only this read's failure.
    ERR_clear_error();
    if (PEM_read_bio(in.get(), &name, &header, &data, &len) == 0) {
      unsigned long err = ERR_peek_last_error();
      if (blocks > 0 && ERR_GET_REASON(err) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        break;
      }
      return std::unexpected(EngineError::tls("client key: " + ssl_error_text("no PEM data found")));
    }
    ++blocks;
    // The name, header and data are copied into std::strings and the OpenSSL buffers are freed at
    // once, so no early return below leaks them.
    std::string label = name;
    std::string der(reinterpret_cast<char*>(data), static_cast<size_t>(len));
    std::string hdr = header ? header : "";
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (label == "ENCRYPTED PRIVATE KEY") {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
      // The DER of an encrypted key is parsed as an X509_SIG, which holds the algorithm and the
      // ciphertext; a block that does not parse this way is refused.
      std::unique_ptr<X509_SIG, SigFree> sig(d2i_X509_SIG(nullptr, &p, static_cast<long>(der.size())));
      if (!sig) return std::unexpected(EngineError::tls("client key: " + ssl_error_text("invalid encrypted key")));
      std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(
          PKCS8_decrypt(sig.get(), password.data(), static_cast<int>(password.size())));
      // A wrong password leaves entries on the queue; they are dropped so that the error returned
      // next is fixed text.
      ERR_clear_error();
      if (!p8) return std::unexpected(EngineError::tls("incorrect client key password"));
      // The decrypted key is written back unencrypted as a "PRIVATE KEY" block in place of the
      // encrypted one, keeping the order of the blocks.
      PEM_write_bio_PKCS8_PRIV_KEY_INFO(out.get(), p8.get());
    } else {
      // Certificates and any other blocks are written out again with their original label and
      // headers.
      PEM_write_bio(out.get(), label.c_str(), hdr.c_str(), reinterpret_cast<const unsigned char*>(der.data()),
                    static_cast<long>(der.size()));
    }
  }
  return bio_text(out.get());
}

// Every certificate of a PEM text, up to the end (no further BEGIN line). Nothing
// when a section does not read; OpenSSL's error queue then holds why.
std::optional<std::vector<Cert>> read_pem_certs(std::string_view pem) {
  // Reading stops at the first failure. A missing BEGIN line marks the end, so empty text gives an
  // empty vector; any other reason marks a broken section.
  std::vector<Cert> out;
  Bio in = mem_bio(pem);
  for (;;) {
    Cert c(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    if (!c) {
      if (ERR_GET_REASON(ERR_peek_last_error()) != PEM_R_NO_START_LINE) return std::nullopt;
      ERR_clear_error();
      return out;
    }
    out.push_back(std::move(c));
  }
}

// Appends one certificate to `out` as a PEM block.
void append_pem(std::string& out, X509* cert) {
  Bio b(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(b.get(), cert);
  out += bio_text(b.get());
}

}  // namespace

// Copies the six fields the transport uses from the resolved config.
TlsSettings tls_settings(const workspace::TlsConfig& tls) {
  TlsSettings s;
  s.ca_cert_path = tls.ca_cert_path;
  s.client_cert_path = tls.client_cert_path;
  s.client_key_path = tls.client_key_path;
  s.client_key_pem = tls.client_key_pem;
  s.client_cert_password = tls.client_cert_password;
  s.insecure_skip_verify = tls.insecure_skip_verify;
  return s;
}

std::expected<std::string, EngineError> read_pkcs12_identity(std::string_view bytes, std::string_view password) {
  ERR_clear_error();
  Bio in = mem_bio(bytes);
  std::unique_ptr<PKCS12, P12Free> p12(d2i_PKCS12_bio(in.get(), nullptr));
  if (!p12) return std::unexpected(EngineError::tls("invalid PKCS#12 file: " + ssl_error_text("not a PKCS#12 bundle")));
  std::string pass(password);
  // The MAC is checked before parsing so that a wrong password gets its own message; a bundle
  // without a MAC skips this check.
  if (PKCS12_mac_present(p12.get())) {
    bool ok = PKCS12_verify_mac(p12.get(), pass.c_str(), static_cast<int>(pass.size())) == 1;
    // An empty password is also tried as no password at all, because PKCS#12 treats an empty
    // password and an absent one differently.
    if (!ok && pass.empty()) ok = PKCS12_verify_mac(p12.get(), nullptr, 0) == 1;
    ERR_clear_error();
    if (!ok) return std::unexpected(EngineError::tls("incorrect PKCS#12 password"));
  }
  EVP_PKEY* key_raw = nullptr;
  X509* cert_raw = nullptr;
  STACK_OF(X509)* ca = nullptr;
  // PKCS12_parse hands back the key, the leaf certificate and any extra certificates in `ca`, and
  // the caller owns all three.
  if (PKCS12_parse(p12.get(), pass.c_str(), &key_raw, &cert_raw, &ca) != 1)
    return std::unexpected(EngineError::tls("invalid PKCS#12 file: " + ssl_error_text("cannot be opened")));
  Key key(key_raw);
  Cert cert(cert_raw);
  std::vector<Cert> chain;
  // Ownership of each certificate in the stack moves into `chain`, so only the stack itself is
  // freed next and not the certificates.
  for (int i = 0; ca && i < sk_X509_num(ca); ++i) chain.emplace_back(sk_X509_value(ca, i));
  sk_X509_free(ca);
  if (!key) return std::unexpected(EngineError::tls("no private key in PKCS#12"));
  // A bundle with extra certificates but no leaf is accepted. Its first extra certificate then
  // comes first in the output, and readers of this text take it as the leaf.
  if (!cert && chain.empty()) return std::unexpected(EngineError::tls("no certificate in PKCS#12"));
  std::string out;
  if (cert) append_pem(out, cert.get());
  for (auto& c : chain) append_pem(out, c.get());
  Bio kb(BIO_new(BIO_s_mem()));
  // With no cipher given, the key is written unencrypted as a "PRIVATE KEY" block after the
  // certificates, the same form decrypt_pkcs8_blocks produces.
  PEM_write_bio_PKCS8PrivateKey(kb.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  out += bio_text(kb.get());
  return out;
}

std::expected<std::optional<std::string>, EngineError> load_client_identity(const TlsSettings& tls) {
  const std::string k = trim_ws(tls.client_key_pem);
  // Without a certificate path, an empty key setting means "no identity", but a key given alone is
  // refused.
  if (tls.client_cert_path.empty()) {
    if (k.empty() && tls.client_key_path.empty()) return std::optional<std::string>{};
    return std::unexpected(EngineError::tls(kNeedBoth));
  }
  const std::string lower_path = base::ascii_lower(tls.client_cert_path);
  // The extension is matched without regard to case; for example "Client.PFX" is read as PKCS#12,
  // and the key fields are then ignored.
  if (lower_path.size() >= 4 && (ends_with(lower_path, ".p12") || ends_with(lower_path, ".pfx"))) {
    auto bytes = base::read_file_reason(tls.client_cert_path);
    if (!bytes) return std::unexpected(EngineError::file_read(tls.client_cert_path, bytes.error()));
    auto id = read_pkcs12_identity(*bytes, tls.client_cert_password);
    if (!id) return std::unexpected(id.error());
    return std::optional<std::string>(std::move(*id));
  }
  std::string key;
  // The inline key wins over the key file.
  if (!k.empty()) {
    key = k;
  } else if (!tls.client_key_path.empty()) {
    auto bytes = base::read_file_reason(tls.client_key_path);
    if (!bytes) return std::unexpected(EngineError::file_read(tls.client_key_path, bytes.error()));
    key = std::move(*bytes);
  } else {
    return std::unexpected(EngineError::tls(kNeedBoth));
  }
  // These text checks run only on valid UTF-8; a key that is binary DER passes through unchanged.
  if (is_valid_utf8(key)) {
    if (key.find("Proc-Type: 4,ENCRYPTED") != std::string::npos)
      return std::unexpected(EngineError::tls(
          "this client key uses OpenSSL's legacy PEM encryption, which isn't supported. Convert it with: openssl "
          "pkcs8 -topk8 -in key.pem -out key-pkcs8.pem"));
    // A plain PEM key skips decryption, while an encrypted PKCS#8 key needs the password.
    if (key.find("ENCRYPTED PRIVATE KEY") != std::string::npos) {
      if (tls.client_cert_password.empty())
        return std::unexpected(EngineError::tls("this client key is encrypted \u2014 enter its password"));
      auto plain = decrypt_pkcs8_blocks(key, tls.client_cert_password);
      if (!plain) return std::unexpected(plain.error());
      key = std::move(*plain);
    }
  }
  auto cert = base::read_file_reason(tls.client_cert_path);
  if (!cert) return std::unexpected(EngineError::file_read(tls.client_cert_path, cert.error()));
  // The newline keeps the key's BEGIN line on a line of its own when the certificate file has no
  // trailing newline.
  return std::optional<std::string>(*cert + "\n" + key);
}

// The parsed pieces the material owns: the roots to trust, the leaf, the rest of the client chain
// and the leaf's private key.
struct TlsMaterial::Impl {
  std::vector<Cert> roots;
  Cert leaf;
  std::vector<Cert> chain;
  Key key;
};

TlsMaterial::~TlsMaterial() = default;

std::expected<std::shared_ptr<const TlsMaterial>, EngineError> TlsMaterial::prepare(const TlsSettings& tls) {
  std::shared_ptr<TlsMaterial> m(new TlsMaterial());
  m->impl_ = std::make_unique<Impl>();
  m->insecure_ = tls.insecure_skip_verify;
  // Without a CA path the root list stays empty, and install then adds no roots.
  if (!tls.ca_cert_path.empty()) {
    auto bytes = base::read_file_reason(tls.ca_cert_path);
    if (!bytes) return std::unexpected(EngineError::file_read(tls.ca_cert_path, bytes.error()));
    ERR_clear_error();
    Bio in = mem_bio(*bytes);
    for (;;) {
      X509* c = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr);
      if (!c) {
        unsigned long err = ERR_peek_last_error();
        // A missing BEGIN line after at least one certificate is the end of the file. Reaching it
        // with none read means the file held no certificate, and any other failure means a bad PEM
        // section.
        if (ERR_GET_REASON(err) == PEM_R_NO_START_LINE && !m->impl_->roots.empty()) {
          ERR_clear_error();
          break;
        }
        if (m->impl_->roots.empty())
          return std::unexpected(EngineError::request("no CA certificate found in " + tls.ca_cert_path));
        return std::unexpected(
            EngineError::request("invalid CA certificate in " + tls.ca_cert_path + ": " + ssl_error_text("bad PEM")));
      }
      m->impl_->roots.emplace_back(c);
    }
  }
  auto identity = load_client_identity(tls);
  if (!identity) return std::unexpected(identity.error());
  if (*identity) {
    ERR_clear_error();
    Bio in = mem_bio(**identity);
    for (;;) {
      // Certificates are read in order: the first becomes the leaf and the rest form the chain.
      // The loop ends at the first failed read, whatever its cause.
      X509* c = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr);
      if (!c) break;
      if (!m->impl_->leaf) m->impl_->leaf.reset(c);
      else m->impl_->chain.emplace_back(c);
    }
    ERR_clear_error();
    // A second BIO is needed because the first one is used up. PEM_read_bio_PrivateKey skips
    // certificate blocks until it finds a key.
    Bio kin = mem_bio(**identity);
    m->impl_->key.reset(PEM_read_bio_PrivateKey(kin.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    if (!m->impl_->leaf) return std::unexpected(EngineError::request("no certificate found in the client identity"));
    if (!m->impl_->key) return std::unexpected(EngineError::request("no private key found in the client identity"));
    // A key that does not belong to the leaf is refused here, before any connection is made.
    if (X509_check_private_key(m->impl_->leaf.get(), m->impl_->key.get()) != 1) {
      ERR_clear_error();
      return std::unexpected(EngineError::request("the client key does not match the client certificate"));
    }
  }
  return std::shared_ptr<const TlsMaterial>(std::move(m));
}

// Called from libcurl's SSL context callback for each new context, so it may run many times on the
// same material; it only reads impl_.
bool TlsMaterial::install(SSL_CTX* ctx) const {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (const auto& r : impl_->roots) {
    if (X509_STORE_add_cert(store, r.get()) != 1) ERR_clear_error();  // already present is fine
  }
  if (impl_->leaf) {
    // Each set call takes its own reference, so the material keeps its certificates and key for
    // later contexts.
    if (SSL_CTX_use_certificate(ctx, impl_->leaf.get()) != 1) return false;
    for (const auto& c : impl_->chain)
      if (SSL_CTX_add1_chain_cert(ctx, c.get()) != 1) return false;
    if (SSL_CTX_use_PrivateKey(ctx, impl_->key.get()) != 1) return false;
  }
  return true;
}

std::expected<std::optional<SslContext>, EngineError> ws_tls_config(const workspace::TlsConfig& tls) {
  // Nothing configured means no context of its own; client_key_pem_ref counts as configured here.
  if (tls.ca_cert_path.empty() && tls.client_cert_path.empty() && tls.client_key_path.empty() &&
      tls.client_key_pem.empty() && tls.client_key_pem_ref.empty() && !tls.insecure_skip_verify)
    return std::optional<SslContext>();
  ERR_clear_error();
  SslContext ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!ctx) return std::unexpected(EngineError::tls(ssl_error_text("cannot create a TLS context")));
  // Only TLS 1.2 and TLS 1.3 are offered.
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION);

  if (tls.insecure_skip_verify) {
    // Any server certificate is accepted; the handshake's own signatures are still checked.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  } else {
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    // The system's roots (or those SSL_CERT_FILE / SSL_CERT_DIR name); what fails to load is skipped.
    SSL_CTX_set_default_verify_paths(ctx.get());
    ERR_clear_error();
    // The CA file is read only in this branch, so it is never opened when verification is off.
    if (!tls.ca_cert_path.empty()) {
      auto bytes = base::read_file_reason(tls.ca_cert_path);
      if (!bytes) return std::unexpected(EngineError::file_read(tls.ca_cert_path, bytes.error()));
      X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
      auto roots = read_pem_certs(*bytes);
      if (!roots) return std::unexpected(EngineError::tls(tls.ca_cert_path + ": " + ssl_error_text("invalid PEM section")));
      for (const Cert& c : *roots)
        if (X509_STORE_add_cert(store, c.get()) != 1)
          return std::unexpected(EngineError::tls(ssl_error_text("certificate refused")));
    }
  }

  auto identity = load_client_identity(tls_settings(tls));
  if (!identity) return std::unexpected(identity.error());
  if (*identity) {
    ERR_clear_error();
    // Reads every certificate of the identity text in order; the first one is installed as the
    // leaf.
    auto read = read_pem_certs(**identity);
    if (!read) return std::unexpected(EngineError::tls("client certificate: " + ssl_error_text("invalid PEM section")));
    std::vector<Cert> certs = std::move(*read);
    if (certs.empty()) return std::unexpected(EngineError::tls("client certificate: no certificate found"));
    // A fresh BIO over the same text is used to read the key, which follows the certificates.
    Bio kin = mem_bio(**identity);
    Key key(PEM_read_bio_PrivateKey(kin.get(), nullptr, nullptr, nullptr));
    if (!key) return std::unexpected(EngineError::tls("client key: " + ssl_error_text("no private key found")));
    ERR_clear_error();
    if (SSL_CTX_use_certificate(ctx.get(), certs[0].get()) != 1)
      return std::unexpected(EngineError::tls(ssl_error_text("client certificate refused")));
    for (size_t i = 1; i < certs.size(); ++i)
      if (SSL_CTX_add1_chain_cert(ctx.get(), certs[i].get()) != 1)
        return std::unexpected(EngineError::tls(ssl_error_text("client certificate chain refused")));
    // SSL_CTX_check_private_key confirms that the key matches the leaf just installed.
    if (SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1 || SSL_CTX_check_private_key(ctx.get()) != 1)
      return std::unexpected(EngineError::tls(ssl_error_text("the client key does not fit the certificate")));
  }
  return std::optional<SslContext>(std::move(ctx));
}

std::string ssl_error_text(const char* fallback) {
  // Drains the whole queue and keeps the code pulled last. For example, with entries A then B
  // queued, it reports B's reason and leaves the queue empty.
  unsigned long code = 0, last = 0;
  while ((code = ERR_get_error()) != 0) last = code;
  if (last == 0) return fallback;
  const char* reason = ERR_reason_error_string(last);
  // A code without a registered reason string falls back as well.
  return reason ? std::string(reason) : std::string(fallback);
}

}  // namespace orvanel::engine
