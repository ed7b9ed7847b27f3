// Host rules through the real orvanel-bridge and orvanel run: set_host_certs and
// get_host_certs, the secrets they move into the vault, and requests to an HTTPS
// server on 127.0.0.1 that requires a client certificate.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/files.hpp"
#include "support/bridge.hpp"
#include "support/support.hpp"
#include "test_pki.hpp"
#include "test_server.hpp"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Reads a whole file, giving an empty string when it cannot be read.
std::string slurp(const fs::path& p) { return base::read_file(p).value_or(""); }

// Creates the parent folders, then writes the text in binary mode, replacing any earlier content.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The fixture joins a bridge with its own scratch and user folders to an HTTPS server on loopback.
// The server requires a client certificate from the test CA and echoes that certificate's common
// name in the body. files, host and url are declared after bridge and server because members are
// initialized in declaration order, and these read bridge.scratch() and server.port().
struct HostRulesBridge : ::testing::Test {
  Bridge bridge;
  TestServer server{[](const Received& in) { return Reply{200, "OK", {}, "cn=" + in.client_cert_cn}; },
                    ServerTls{test_pki().server.cert_pem, test_pki().server.key_pem, test_pki().ca.cert_pem}};
  fs::path files = bridge.scratch() / "pki";
  std::string host = "127.0.0.1:" + std::to_string(server.port());
  std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";

  // Writes the CA and the client certificate and key. Then, with the openssl command, it makes an
  // encrypted PKCS#8 key and a PKCS#12 bundle, protected by the passwords key-pass and p12-pass
  // that the cases below reuse.
  void SetUp() override {
    put(files / "ca.pem", test_pki().ca.cert_pem);
    put(files / "client.pem", test_pki().client.cert_pem);
    put(files / "client.key", test_pki().client.key_pem);
    // The protected forms are made with the openssl command line.
    auto pk8 = run_process({"openssl", "pkcs8", "-topk8", "-v2", "aes-256-cbc", "-in", (files / "client.key").string(),
                            "-out", (files / "client.enc.key").string(), "-passout", "pass:key-pass"});
    // Without these files the encrypted-key and PKCS#12 cases cannot run, so setup stops here on
    // failure.
    ASSERT_EQ(pk8.code, 0) << pk8.err;
    auto p12 = run_process({"openssl", "pkcs12", "-export", "-in", (files / "client.pem").string(), "-inkey",
                            (files / "client.key").string(), "-out", (files / "client.p12").string(), "-passout",
                            "pass:p12-pass"});
    ASSERT_EQ(p12.code, 0) << p12.err;
  }

  // Every rule carries the test CA, so the server's certificate verifies. The empty id leaves
  // set_host_certs to assign one; stored ids come back 36 characters long.
  Json rule(const std::string& host_text, Json tls) {
    tls["caCertPath"] = (files / "ca.pem").string();
    return Json{{"id", ""}, {"host", host_text}, {"enabled", true}, {"tls", tls}};
  }
  CommandAnswer set(const Json& entries) { return bridge.invoke("set_host_certs", {{"certs", {{"entries", entries}}}}); }
  // A plain GET to the server's root with no request id. A successful answer carries status and
  // body.
  CommandAnswer send() {
    return bridge.invoke("execute_request", {{"spec", {{"method", "GET"}, {"url", url}}}, {"requestId", nullptr}});
  }
  // "(none)" covers both a secret that is absent and a lookup that fails.
  std::string vault_value(const std::string& ref) {
    auto r = bridge.invoke("get_secret", {{"reference", ref}});
    return r.ok && r.value.is_string() ? r.value.get<std::string>() : "(none)";
  }
};

// Each case replaces the whole rule list with a single rule for this server. A 200 whose body
// names the test client shows that the certificate was presented and accepted.
TEST_F(HostRulesBridge, EachClientCertificateFormReachesTheServer) {
  const std::string enc_key = slurp(files / "client.enc.key");
  struct Case {
    const char* what;
    Json tls;
  } cases[] = {
      {"PEM files", {{"clientCertPath", (files / "client.pem").string()}, {"clientKeyPath", (files / "client.key").string()}}},
      {"encrypted PKCS#8 key text",
       {{"clientCertPath", (files / "client.pem").string()}, {"clientKeyPem", enc_key}, {"clientCertPassword", "key-pass"}}},
      {"PKCS#12 bundle", {{"clientCertPath", (files / "client.p12").string()}, {"clientCertPassword", "p12-pass"}}},
  };
  for (const auto& c : cases) {
    // set replaces every rule, so each case runs with only its own rule in force.
    ASSERT_TRUE(set(Json::array({rule(host, c.tls)})).ok) << c.what;
    auto r = send();
    ASSERT_TRUE(r.ok) << c.what << ": " << r.error();
    EXPECT_EQ(r.value["status"], 200) << c.what;
    EXPECT_EQ(r.value["body"], "cn=test client") << c.what;
  }
  // Without a rule the request has neither the CA nor a certificate.
  ASSERT_TRUE(set(Json::array()).ok);
  EXPECT_FALSE(send().ok);
}

TEST_F(HostRulesBridge, SecretsMoveToTheVaultAndFollowTheRules) {
  const std::string enc_key = slurp(files / "client.enc.key");
  // This rule names a port nothing listens on, so it never applies. Later it is the entry that is
  // kept when the server's rule is removed.
  auto wrong_port = rule("127.0.0.1:1", {{"clientCertPath", "/nowhere.pem"}});
  auto ours = rule("  127.0.0.1:" + std::to_string(server.port()) + " ",
                   {{"clientCertPath", (files / "client.pem").string()},
                    {"clientKeyPem", enc_key},
                    {"clientCertPassword", "key-pass"}});
  ours["host"] = "  127.0.0.1:" + std::to_string(server.port()) + " ";
  ASSERT_TRUE(set(Json::array({wrong_port, ours})).ok);

  auto got = bridge.invoke("get_host_certs");
  ASSERT_TRUE(got.ok);
  ASSERT_EQ(got.value["entries"].size(), 2u);
  // Entries keep the order they were given, so index 1 is the server's rule.
  const auto& stored = got.value["entries"][1];
  EXPECT_EQ(stored["id"].get<std::string>().size(), 36u);
  EXPECT_NE(stored["id"], got.value["entries"][0]["id"]);
  EXPECT_EQ(stored["host"], host);
  // The inline key text and password are gone from the stored rule. In their place are vault
  // references whose values equal the originals.
  EXPECT_EQ(stored["tls"].value("clientKeyPem", ""), "");
  EXPECT_EQ(stored["tls"].value("clientCertPassword", ""), "");
  const std::string key_ref = stored["tls"]["clientKeyPemRef"];
  const std::string pass_ref = stored["tls"]["clientCertPasswordRef"];
  EXPECT_EQ(vault_value(key_ref), enc_key);
  EXPECT_EQ(vault_value(pass_ref), "key-pass");

  // certificates.json in the user folder holds exactly what get_host_certs returns, contains no
  // password or key text, and is indented by two spaces.
  const fs::path file = bridge.user_dir() / "certificates.json";
  const std::string on_disk = slurp(file);
  EXPECT_EQ(Json::parse(on_disk), got.value);
  EXPECT_EQ(on_disk.find("key-pass"), std::string::npos);
  EXPECT_EQ(on_disk.find("PRIVATE KEY"), std::string::npos);
  EXPECT_NE(on_disk.find("\n  \"entries\""), std::string::npos);

  // orvanel run reads the same rules and vault.
  fs::path ws = bridge.scratch() / "ws";
  // A minimal workspace with one request aimed at the server, so that orvanel run, given the
  // bridge's user environment, must find the same rules and vault.
  put(ws / "orvanel.workspace.yaml", "name: WS\n");
  put(ws / "mtls.request.yaml", "id: r1\nname: Mtls\nmethod: GET\nurl: " + url + "\n");
  ProcOptions opts;
  opts.env = bridge.user_env();
  opts.timeout_seconds = 30;
  auto run = run_orvanel({"run", "Mtls", "--workspace", ws.string()}, opts);
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("cn=test client"), std::string::npos) << run.out;
  // The password must not leak into the command's error output either.
  EXPECT_EQ(run.err.find("key-pass"), std::string::npos);

  // A write that fails deletes no secret and keeps the rules in force.
  fs::remove(file);
  // A folder now stands where the file was, so the rename that writes the rules fails.
  put(file / "blocker", "x");
  auto failed = set(Json::array());
  EXPECT_EQ(failed.error().rfind("rename into " + file.string() + ": ", 0), 0u) << failed.error();
  // After the failed write, the secret is still in the vault, the listed rules are unchanged, and
  // requests still present the certificate.
  EXPECT_EQ(vault_value(key_ref), enc_key);
  EXPECT_EQ(bridge.invoke("get_host_certs").value, got.value);
  EXPECT_EQ(send().value["body"], "cn=test client");

  // Once written, the rules that went take their secrets with them.
  fs::remove_all(file);
  // Only the port-1 rule is kept. Removing the server's rule deletes both of its vault references.
  ASSERT_TRUE(set(Json::array({got.value["entries"][0]})).ok);
  EXPECT_EQ(vault_value(key_ref), "(none)");
  EXPECT_EQ(vault_value(pass_ref), "(none)");
  EXPECT_EQ(bridge.invoke("get_host_certs").value["entries"].size(), 1u);
}

}  // namespace
}  // namespace orvanel::test
