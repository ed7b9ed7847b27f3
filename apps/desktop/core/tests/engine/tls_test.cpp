/*
 * Tests the transport's TLS handling over HTTPS against TestServer. Server verification is covered
 * with system roots, an extra CA file and SSL_CERT_FILE. Client identities are covered in PEM
 * files, inline keys, encrypted PKCS#8 and PKCS#12, along with the exact error texts from
 * load_client_identity and WireClient::build. The fixture writes the test CA to a temporary file,
 * and get builds a fresh client for each request, so settings never carry over between calls. Each
 * server records the client certificate CN it saw, which links a handshake to the identity that
 * was loaded.
 */
#include <gtest/gtest.h>

#include "engine/tls_identity.hpp"
#include "engine/transport.hpp"
#include "support/support.hpp"
#include "test_pki.hpp"
#include "test_server.hpp"

namespace orvanel::engine {
namespace {

using test::Received;
using test::Reply;
using test::TestServer;

std::string text_of(const EngineError& e) { return engine_error_message(e); }

// Member initialisers run in declaration order, so pki and dir exist before ca_path writes the CA
// file.
struct TlsTest : ::testing::Test {
  const test::Pki& pki = test::test_pki();
  test::TempDir dir;
  std::string ca_path = dir.write("ca.pem", pki.ca.cert_pem).string();

  // A failure to build the client is returned in the same form as a send failure, so both can be
  // checked the same way.
  std::expected<WireResponse, EngineError> get(const TestServer& srv, TlsSettings tls) {
    WireClientConfig cfg;
    cfg.tls = std::move(tls);
    auto client = WireClient::build(std::move(cfg));
    if (!client) return std::unexpected(client.error());
    return client->send(WireRequest{"GET", srv.url("/"), {}, std::nullopt});
  }
  // On success this yields "<ok>" instead of a message, so any result can be compared and printed.
  static std::string err(const std::expected<WireResponse, EngineError>& r) {
    return r ? std::string("<ok>") : text_of(r.error());
  }
};

TEST_F(TlsTest, ServerVerificationWithExtraRoots) {
  TestServer srv([](const Received&) { return Reply{200, "OK", {}, "secure"}; },
                 test::ServerTls{pki.server.cert_pem, pki.server.key_pem, ""});
  // Not trusted by the system's roots alone.
  auto plain = get(srv, {});
  // Only the "request failed: " prefix is checked, not the rest of the message.
  EXPECT_EQ(err(plain).rfind("request failed: ", 0), 0u) << err(plain);
  // The extra CA is added to the system's roots.
  TlsSettings with_ca;
  with_ca.ca_cert_path = ca_path;
  auto ok = get(srv, with_ca);
  ASSERT_TRUE(ok) << err(ok);
  EXPECT_EQ(ok->body, "secure");
  // Another CA does not help.
  TlsSettings wrong;
  wrong.ca_cert_path = dir.write("other.pem", pki.other_ca.cert_pem).string();
  // Trusting other_ca does not cover the server certificate, which the test CA signed.
  EXPECT_FALSE(get(srv, wrong));
  // Skipping verification accepts the server.
  TlsSettings insecure;
  insecure.insecure_skip_verify = true;
  // With verification skipped, the handshake succeeds without any CA configured.
  EXPECT_TRUE(get(srv, insecure));
}

TEST_F(TlsTest, SystemRootsFollowSslCertFile) {
  TestServer srv([](const Received&) { return Reply{}; },
                 test::ServerTls{pki.server.cert_pem, pki.server.key_pem, ""});
  ::setenv("SSL_CERT_FILE", ca_path.c_str(), 1);
  auto r = get(srv, {});
  ::unsetenv("SSL_CERT_FILE");
  EXPECT_TRUE(r) << err(r);
  EXPECT_FALSE(get(srv, {}));
}

// The request's CA file is added to the system's roots, never in their place:
// with SSL_CERT_FILE standing in for the system's roots, servers under either CA
// are trusted by one and the same client settings.
TEST_F(TlsTest, ExtraRootsAddToTheSystemRoots) {
  // A server certificate under other_ca, which is the only system root in this test.
  auto system_server = test::issue_cert(pki.other_ca, "127.0.0.1", false);
  TestServer by_system([](const Received&) { return Reply{200, "OK", {}, "system"}; },
                       test::ServerTls{system_server.cert_pem, system_server.key_pem, ""});
  TestServer by_extra([](const Received&) { return Reply{200, "OK", {}, "extra"}; },
                      test::ServerTls{pki.server.cert_pem, pki.server.key_pem, ""});
  auto system_roots = dir.write("system.pem", pki.other_ca.cert_pem).string();
  ::setenv("SSL_CERT_FILE", system_roots.c_str(), 1);
  TlsSettings tls;
  tls.ca_cert_path = ca_path;
  // Both requests use the same settings. a relies on the system roots, while b relies on the extra
  // CA file.
  auto a = get(by_system, tls);
  auto b = get(by_extra, tls);
  ::unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(a) << err(a);
  ASSERT_TRUE(b) << err(b);
  EXPECT_EQ(a->body, "system");
  EXPECT_EQ(b->body, "extra");
}

TEST_F(TlsTest, UnusableCaFiles) {
  TestServer srv([](const Received&) { return Reply{}; },
                 test::ServerTls{pki.server.cert_pem, pki.server.key_pem, ""});
  TlsSettings missing;
  missing.ca_cert_path = (dir.path() / "nope.pem").string();
  // A missing CA file is reported as a plain read error, without the "request failed: " prefix.
  EXPECT_EQ(err(get(srv, missing)), "failed to read file '" + missing.ca_cert_path + "': No such file or directory");
  TlsSettings junk;
  junk.ca_cert_path = dir.write("junk.pem", "not a certificate\n").string();
  EXPECT_EQ(err(get(srv, junk)), "request failed: no CA certificate found in " + junk.ca_cert_path);
  // Neither unusable CA file lets a request reach the server.
  EXPECT_TRUE(srv.requests().empty());
}

TEST_F(TlsTest, ClientIdentityFormsReachTheServer) {
  TestServer srv([](const Received&) { return Reply{}; },
                 test::ServerTls{pki.server.cert_pem, pki.server.key_pem, pki.ca.cert_pem});
  auto cert = dir.write("client.pem", pki.client.cert_pem).string();
  auto key = dir.write("client.key", pki.client.key_pem).string();
  auto enc = dir.write("client-enc.key", test::encrypted_pkcs8(pki.client.key_pem, "s3cret")).string();
  // The bundle holds the client key, the client certificate and the CA under the password "pw".
  // The PKCS#12 case passes it alone as the certificate, with no key.
  auto p12 = dir.write("client.P12", test::make_pkcs12(pki.client.key_pem, pki.client.cert_pem, {pki.ca.cert_pem},
                                                        "pw")).string();
  // Settings are listed in this order: CA path, certificate, key file, inline key, password, skip
  // verification. The inline case surrounds the key with whitespace and names a key file that does
  // not exist, so it passes only if the inline text is used.
  struct Case {
    const char* what;
    TlsSettings tls;
  } cases[] = {
      {"PEM files", {ca_path, cert, key, "", "", false}},
      {"inline key wins over key file", {ca_path, cert, "/nonexistent.key", "\n  " + pki.client.key_pem + "  \n", "",
                                         false}},
      {"blank inline key falls back to the file", {ca_path, cert, key, " \n\t", "", false}},
      {"encrypted PKCS#8", {ca_path, cert, enc, "", "s3cret", false}},
      {"PKCS#12", {ca_path, p12, "", "", "pw", false}},
  };
  for (const auto& c : cases) {
    auto r = get(srv, c.tls);
    ASSERT_TRUE(r) << c.what << ": " << err(r);
    // The CN recorded for the most recent request shows that this case's identity reached the
    // server.
    EXPECT_EQ(srv.requests().back().client_cert_cn, "test client") << c.what;
  }
  // Without an identity the server refuses the handshake.
  TlsSettings none;
  none.ca_cert_path = ca_path;
  // The server requires a client certificate, so without one the handshake fails.
  auto refused = get(srv, none);
  EXPECT_EQ(err(refused).rfind("request failed: ", 0), 0u) << err(refused);
}

TEST_F(TlsTest, IdentityErrors) {
  auto cert = dir.write("client.pem", pki.client.cert_pem).string();
  auto key = dir.write("client.key", pki.client.key_pem).string();
  auto enc = dir.write("enc.key", test::encrypted_pkcs8(pki.client.key_pem, "right")).string();
  auto legacy = dir.write("legacy.key", test::legacy_encrypted_key(pki.client.key_pem, "pw")).string();
  auto p12 = dir.write("id.PFX", test::make_pkcs12(pki.client.key_pem, pki.client.cert_pem, {}, "pw")).string();
  auto junk12 = dir.write("junk.p12", "not pkcs12").string();
  auto missing_cert = (dir.path() / "missing.pem").string();
  auto missing_key = (dir.path() / "missing.key").string();
  const std::string pre = "TLS configuration error: ";
  // In order, the cases check the following. A key file alone, an inline key alone or a
  // certificate alone each fail with the "both" message. A missing certificate with a good key
  // reports the certificate. A missing certificate with a missing key reports the key, so the key
  // file is read first. An empty and a wrong PKCS#12 password give the same message.
  struct Case {
    TlsSettings tls;
    std::string want;
  } cases[] = {
      {{"", "", key, "", "", false}, pre + "mTLS requires both a client certificate and a private key"},
      {{"", "", "", "inline", "", false}, pre + "mTLS requires both a client certificate and a private key"},
      {{"", cert, "", "", "", false}, pre + "mTLS requires both a client certificate and a private key"},
      {{"", cert, legacy, "", "pw", false},
       pre + "this client key uses OpenSSL's legacy PEM encryption, which isn't supported. Convert it with: openssl "
             "pkcs8 -topk8 -in key.pem -out key-pkcs8.pem"},
      {{"", cert, enc, "", "", false}, pre + "this client key is encrypted \u2014 enter its password"},
      {{"", cert, enc, "", "wrong", false}, pre + "incorrect client key password"},
      {{"", p12, "", "", "", false}, pre + "incorrect PKCS#12 password"},
      {{"", p12, "", "", "nope", false}, pre + "incorrect PKCS#12 password"},
      {{"", missing_cert, key, "", "", false}, "failed to read file '" + missing_cert + "': No such file or directory"},
      {{"", missing_cert, missing_key, "", "", false},
       "failed to read file '" + missing_key + "': No such file or directory"},
      {{"", missing_cert + ".p12", "", "", "", false},
       "failed to read file '" + missing_cert + ".p12': No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = load_client_identity(c.tls);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(text_of(r.error()), c.want);
  }
  // Only the prefix is fixed. The text after it describes the parse failure.
  auto bad = load_client_identity({"", junk12, "", "", "", false});
  ASSERT_FALSE(bad);
  EXPECT_EQ(text_of(bad.error()).rfind(pre + "invalid PKCS#12 file: ", 0), 0u) << text_of(bad.error());

  // Nothing configured: no identity, no error.
  auto nothing = load_client_identity({});
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  // A key that does not fit the certificate is refused before anything is sent.
  auto other_key = dir.write("other.key", test::issue_cert(pki.ca, "x", false).key_pem).string();
  // The mismatch is refused while the client is being built, before any connection is made.
  auto mismatch = WireClient::build(WireClientConfig{true, 10, 0, {"", cert, other_key, "", "", false}});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(text_of(mismatch.error()), "request failed: the client key does not match the client certificate");
}

TEST_F(TlsTest, IdentityTexts) {
  auto cert = dir.write("client.pem", pki.client.cert_pem).string();
  auto key = dir.write("client.key", pki.client.key_pem).string();
  auto pem = load_client_identity({"", cert, key, "", "", false});
  ASSERT_TRUE(pem && *pem);
  // A PEM identity is the certificate PEM, a newline, then the key PEM.
  EXPECT_EQ(**pem, pki.client.cert_pem + "\n" + pki.client.key_pem);

  auto enc = dir.write("enc.key", test::encrypted_pkcs8(pki.client.key_pem, "pw")).string();
  auto dec = load_client_identity({"", cert, enc, "", "pw", false});
  ASSERT_TRUE(dec && *dec);
  // The decrypted key comes back as the same unencrypted PKCS#8 PEM that was first encrypted.
  EXPECT_EQ(**dec, pki.client.cert_pem + "\n" + pki.client.key_pem);

  // A bundle with a key and three certificates: three blocks in bundle order, then the key.
  auto ca2 = test::issue_cert(pki.ca, "intermediate", true);
  auto bundle = test::make_pkcs12(pki.client.key_pem, pki.client.cert_pem, {ca2.cert_pem, pki.ca.cert_pem}, "");
  auto id = read_pkcs12_identity(bundle, "");
  ASSERT_TRUE(id) << text_of(id.error());
  // The PKCS#12 text joins the blocks with no separator, unlike the newline in the PEM-file form.
  EXPECT_EQ(*id, pki.client.cert_pem + ca2.cert_pem + pki.ca.cert_pem + pki.client.key_pem);
}

}  // namespace
}  // namespace orvanel::engine
