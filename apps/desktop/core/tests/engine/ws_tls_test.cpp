// TLS client contexts for connections outside the HTTP transport, used for a real
// handshake with the test server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "engine/tls_identity.hpp"
#include "support/support.hpp"
#include "test_pki.hpp"
#include "test_server.hpp"

namespace orvanel::engine {
namespace {

using test::Received;
using test::Reply;
using test::TestServer;
using workspace::TlsConfig;

// One GET over a TLS connection made with `ctx`; the response text, or "" when the
// handshake fails.
std::string https_get(SSL_CTX* ctx, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "";
  }
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  SSL_set1_host(ssl, "127.0.0.1");
  std::string out;
  if (SSL_connect(ssl) == 1) {
    const std::string req = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    SSL_write(ssl, req.data(), static_cast<int>(req.size()));
    char buf[4096];
    int n;
    while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) {
      out.append(buf, static_cast<size_t>(n));
      if (out.find("\r\n\r\n") != std::string::npos && out.size() > out.find("\r\n\r\n") + 4) break;
    }
  }
  ERR_clear_error();
  SSL_free(ssl);
  ::close(fd);
  return out;
}

TEST(WsTlsConfig, ContextsVerifyAndPresentTheIdentity) {
  const auto& pki = test::test_pki();
  test::TempDir dir;
  const std::string ca = dir.write("ca.pem", pki.ca.cert_pem).string();
  const std::string cert = dir.write("client.pem", pki.client.cert_pem).string();
  const std::string key = dir.write("client.key", pki.client.key_pem).string();
  TestServer mutual([](const Received& in) { return Reply{200, "OK", {}, "cn=" + in.client_cert_cn}; },
                    test::ServerTls{pki.server.cert_pem, pki.server.key_pem, pki.ca.cert_pem});
  TestServer plain([](const Received&) { return Reply{200, "OK", {}, "plain"}; },
                   test::ServerTls{pki.server.cert_pem, pki.server.key_pem, ""});

  // Nothing set: no context of its own.
  auto none = ws_tls_config(TlsConfig{});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // CA and identity: verified server, client certificate presented.
  auto full = ws_tls_config(TlsConfig{ca, cert, key, "", "", "", "", false});
  ASSERT_TRUE(full) << engine_error_message(full.error());
  ASSERT_TRUE(*full);
  EXPECT_NE(https_get(full->value().get(), mutual.port()).find("cn=test client"), std::string::npos);

  // CA only: the plain server is trusted, the one asking for a certificate refuses.
  auto ca_only = ws_tls_config(TlsConfig{ca, "", "", "", "", "", "", false});
  ASSERT_TRUE(ca_only && *ca_only);
  EXPECT_NE(https_get(ca_only->value().get(), plain.port()).find("plain"), std::string::npos);
  EXPECT_EQ(https_get(ca_only->value().get(), mutual.port()).find("cn="), std::string::npos);

  // A key reference alone counts as set; without the CA the server is not trusted.
  auto ref_only = ws_tls_config(TlsConfig{"", "", "", "", "ref-1", "", "", false});
  ASSERT_TRUE(ref_only && *ref_only);
  EXPECT_EQ(https_get(ref_only->value().get(), plain.port()), "");

  // Skipping verification accepts the server and never reads the CA file.
  auto insecure = ws_tls_config(TlsConfig{"/nonexistent/ca.pem", "", "", "", "", "", "", true});
  ASSERT_TRUE(insecure && *insecure) << (insecure ? "" : engine_error_message(insecure.error()));
  EXPECT_NE(https_get(insecure->value().get(), plain.port()).find("plain"), std::string::npos);
}

TEST(WsTlsConfig, ErrorTexts) {
  const auto& pki = test::test_pki();
  test::TempDir dir;
  const std::string ca = dir.write("ca.pem", pki.ca.cert_pem).string();
  const std::string broken = dir.write("broken.pem", "-----BEGIN CERTIFICATE-----\nnot base64 !!\n-----END CERTIFICATE-----\n").string();
  const std::string cert = dir.write("client.pem", pki.client.cert_pem).string();
  const std::string other_key = dir.write("other.key", pki.server.key_pem).string();
  auto text = [](const TlsConfig& t) {
    auto r = ws_tls_config(t);
    return r ? std::string("<ok>") : engine_error_message(r.error());
  };
  EXPECT_EQ(text(TlsConfig{"/nonexistent/ca.pem", "", "", "", "", "", "", false}),
            "failed to read file '/nonexistent/ca.pem': " + std::string(std::strerror(ENOENT)));
  EXPECT_TRUE(text(TlsConfig{broken, "", "", "", "", "", "", false}).starts_with("TLS configuration error: " + broken + ": "));
  EXPECT_EQ(text(TlsConfig{ca, "", other_key, "", "", "", "", false}),
            "TLS configuration error: mTLS requires both a client certificate and a private key");
  EXPECT_TRUE(text(TlsConfig{ca, cert, other_key, "", "", "", "", false}).starts_with("TLS configuration error: "));
}

}  // namespace
}  // namespace orvanel::engine
