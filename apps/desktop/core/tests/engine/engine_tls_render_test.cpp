// Client identities from a request's TlsConfig against an HTTPS server that asks
// for a client certificate, and the rendering of requests for copying as code.
#include <gtest/gtest.h>

#include "engine_test_support.hpp"
#include "support/support.hpp"
#include "test_pki.hpp"

namespace orvanel::engine {
namespace {

using workspace::KeyValue;
using workspace::MultipartField;
using workspace::RenderedRequest;
using workspace::TlsConfig;

// Sets up an HTTPS test server that asks for a client certificate and answers with the presented
// certificate's common name. Requests give their client identity as PEM files, an inline key, an
// encrypted PKCS#8 key or a PKCS#12 bundle, and bad setups are checked for refusals and
// configuration errors. A second test shows that a request with no CA for the server's certificate
// needs verification skipped, and that skipping leaves a warning in the logs. The last test
// renders request specs for copying as code without sending them.
TEST_F(EngineTest, ClientCertificatesFromEveryForm) {
  const auto& pki = test::test_pki();
  test::TempDir dir;
  TestServer srv([](const Received& in) { return Reply{200, "OK", {{"Content-Type", "text/plain"}}, in.client_cert_cn}; },
                 test::ServerTls{pki.server.cert_pem, pki.server.key_pem, pki.ca.cert_pem});
  const std::string ca = dir.write("ca.pem", pki.ca.cert_pem).string();
  const std::string cert = dir.write("client.pem", pki.client.cert_pem).string();
  const std::string key = dir.write("client.key", pki.client.key_pem).string();
  // The encrypted key and the bundle use the passwords the good cases give, so the wrong-password
  // cases below fail against them.
  const std::string enc_key = dir.write("enc.key", test::encrypted_pkcs8(pki.client.key_pem, "pw")).string();
  // The bundle file has an upper-case .PFX extension and is given where the certificate path goes.
  const std::string p12 = dir.write("client.PFX", test::make_pkcs12(pki.client.key_pem, pki.client.cert_pem,
                                                                    {pki.ca.cert_pem}, "bundle")).string();
  struct Case {
    std::string name;
    TlsConfig tls;
  } cases[] = {
      {"pem files", TlsConfig{ca, cert, key, "", "", "", "", false}},
      {"inline key wins", TlsConfig{ca, cert, "/nonexistent/key", "\n" + pki.client.key_pem + "  \n", "", "", "", false}},
      {"encrypted pkcs8", TlsConfig{ca, cert, enc_key, "", "", "pw", "", false}},
      {"pkcs12", TlsConfig{ca, p12, "", "", "", "bundle", "", false}},
  };
  for (const auto& c : cases) {
    auto spec = spec_for("GET", srv.url("/"));
    spec.tls = c.tls;
    auto r = execute_http(spec, true);
    ASSERT_TRUE(r) << c.name << ": " << err(r);
    // Every form presents the same client certificate, whose common name the server echoes.
    EXPECT_EQ(r->body, "test client") << c.name;
    // None of these setups leaves log lines.
    EXPECT_TRUE(r->logs.empty());
  }

  // Without an identity the server refuses the handshake.
  auto bare = spec_for("GET", srv.url("/"));
  bare.tls.ca_cert_path = ca;
  // The refused handshake is reported as a request failure, not a configuration error.
  EXPECT_TRUE(err(execute_http(bare, true)).starts_with("request failed: "));

  struct Bad {
    std::string name;
    TlsConfig tls;
    std::string text;
  } bad[] = {
      {"missing ca", TlsConfig{"/nonexistent/ca.pem", "", "", "", "", "", "", false},
       "failed to read file '/nonexistent/ca.pem': " + std::string(std::strerror(ENOENT))},
      {"key only", TlsConfig{ca, "", key, "", "", "", "", false},
       "TLS configuration error: mTLS requires both a client certificate and a private key"},
      {"encrypted without password", TlsConfig{ca, cert, enc_key, "", "", "", "", false},
       "TLS configuration error: this client key is encrypted \u2014 enter its password"},
      {"wrong key password", TlsConfig{ca, cert, enc_key, "", "", "nope", "", false},
       "TLS configuration error: incorrect client key password"},
      {"wrong bundle password", TlsConfig{ca, p12, "", "", "", "", "", false},
       "TLS configuration error: incorrect PKCS#12 password"},
  };
  // Each bad setup fails with its own message: an unreadable CA file, a key without a certificate,
  // an encrypted key with no password or the wrong one, and a bundle opened with an empty
  // password.
  for (const auto& b : bad) {
    auto spec = spec_for("GET", srv.url("/"));
    spec.tls = b.tls;
    EXPECT_EQ(err(execute_http(spec, true)), b.text) << b.name;
  }
}

TEST_F(EngineTest, SkippingVerificationWarnsInTheLogs) {
  const auto& pki = test::test_pki();
  // The server has no CA, so it asks for no client certificate, and the request has no CA for the
  // server's certificate.
  TestServer srv([](const Received&) { return Reply{}; }, test::ServerTls{pki.server.cert_pem, pki.server.key_pem, ""});
  auto spec = spec_for("GET", srv.url("/"));
  // Without that CA the default verification rejects the server.
  EXPECT_TRUE(err(execute_http(spec, true)).starts_with("request failed: "));
  spec.tls.insecure_skip_verify = true;
  auto r = execute_http(spec, true);
  ASSERT_TRUE(r) << err(r);
  // Skipping verification succeeds and logs kInsecureTlsWarning exactly once; the next check pins
  // its text.
  EXPECT_EQ(r->logs, std::vector<std::string>{kInsecureTlsWarning});
  EXPECT_EQ(r->logs[0],
            "\u26a0 TLS certificate verification is DISABLED for this request (insecure_skip_verify). The connection "
            "is not protected against interception \u2014 only use this for trusted dev servers.");
}

// render_request_spec works on the spec alone, so these URLs need no server.
TEST(RenderRequest, ShowsTheRequestWithoutSendingIt) {
  auto spec = [](std::string method, std::string url) {
    workspace::HttpRequestSpec s;
    s.method = std::move(method);
    s.url = std::move(url);
    return s;
  };
  struct Case {
    std::string name;
    workspace::HttpRequestSpec spec;
    RenderedRequest want;
  };
  std::vector<Case> cases;
  {
    auto s = spec("get", "https://api.test/a?x=1");
    // Rendering drops disabled and keyless query rows, appends after '&' and encodes the space as
    // %20, unlike the '+' used when sending.
    s.query = {{"q", "a b", true}, {"off", "1", false}, {"", "v", true}};
    s.headers = {{"X-A", "1", true}};
    s.auth = Auth{Auth::Bearer{"{{tok}}", "", false}};
    s.vars = {{"tok", "t0k"}};
    // Variables are substituted in the bearer token, and header names keep their written case.
    cases.push_back({"query after & with bearer", s,
                     {"GET", "https://api.test/a?x=1&q=a%20b", {{"X-A", "1", true}, {"Authorization", "Bearer t0k", true}},
                      ""}});
  }
  {
    auto s = spec("POST", "https://api.test/a");
    s.auth = Auth{Auth::ApiKey{"k", "v/w", "", false, workspace::ApiKeyLocation::Query}};
    s.body = RequestBody{RequestBody::Raw{"text", "text/plain"}};
    s.headers = {{"content-type", "application/json", true}};
    // The Content-Type row wins over the raw body's type, which is not added, and the query API
    // key escapes '/' as %2F.
    cases.push_back({"api key query, raw under a row type", s,
                     {"POST", "https://api.test/a?k=v%2Fw", {{"content-type", "application/json", true}}, "text"}});
  }
  {
    auto s = spec("put", "https://api.test/g");
    s.body = RequestBody{RequestBody::GraphQl{"{ me }", ""}};
    s.auth = Auth{Auth::Digest{"u", "p", "", false}};
    // GraphQL adds a JSON Content-Type and leaves out blank variables; digest auth adds no header.
    cases.push_back({"graphql, digest adds nothing", s,
                     {"PUT", "https://api.test/g", {{"Content-Type", "application/json", true}}, "{\"query\":\"{ me }\"}"}});
  }
  {
    auto s = spec("post", "https://api.test/f");
    s.body = RequestBody{RequestBody::FormUrlencoded{{{"a b", "x*", true}, {"off", "1", false}}}};
    // Forms use the same pair encoding as rendered queries, so '*' becomes %2A.
    cases.push_back({"form in the pair encoding", s,
                     {"POST", "https://api.test/f", {{"Content-Type", "application/x-www-form-urlencoded", true}},
                      "a%20b=x%2A"}});
  }
  {
    auto s = spec("post", "https://api.test/m");
    s.body = RequestBody{RequestBody::Multipart{{MultipartField{MultipartField::Text{"t", "v"}}}}};
    // Multipart and file bodies render with no body and no Content-Type.
    cases.push_back({"multipart not shown", s, {"POST", "https://api.test/m", {}, ""}});
    s.body = RequestBody{RequestBody::File{"/etc/hostname", "text/plain"}};
    cases.push_back({"file not shown", s, {"POST", "https://api.test/m", {}, ""}});
  }
  {
    auto s = spec("stra\xc3\x9f" "e", "not even a url");
    s.auth = Auth{Auth::SigV4{"A", "S", "", false, "", "r", "s"}};
    // The method is upper-cased by Unicode rules, as STRASSE shows. The URL is kept as written
    // without parsing, and SigV4 auth adds no header.
    cases.push_back({"unicode upper case, url as written", s, {"STRASSE", "not even a url", {}, ""}});
  }
  for (const auto& c : cases) EXPECT_EQ(render_request_spec(c.spec), c.want) << c.name;
}

}  // namespace
}  // namespace orvanel::engine
