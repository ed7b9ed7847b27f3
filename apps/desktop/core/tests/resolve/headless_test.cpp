// Headless resolution of stored requests and the effective TLS of connections.
#include "resolve/headless.hpp"

#include <gtest/gtest.h>

#include "vars/expand.hpp"
#include "vars/redact_records.hpp"
#include "workspace_fixture.hpp"

namespace orvanel::resolve {
namespace {
using namespace testing;
namespace w = workspace;

// Records every expression it is asked to evaluate and fails each one with the same SyntaxError.
// This shows which value scripts reach a host and how a failure is reported.
struct CountingHost : ValueScriptHost {
  std::vector<std::string> expressions;
  std::expected<std::string, std::string> eval_value(std::string_view expression, const vars::VarMap&,
                                                     std::uint64_t) override {
    expressions.emplace_back(expression);
    return std::unexpected(std::string("SyntaxError: unexpected token"));
  }
};

// A workspace with globals, two environments, folder settings and one request.
struct Headless : ::testing::Test {
  Workspace ws;
  std::filesystem::path path;
  // The vault holds both secrets. The "users" folder overrides the global base and adds a header
  // that uses {{apiKey}}. Only Dev has the secret password, while both environments set user.
  void SetUp() override {
    ws.set_secret("ref-pw", "pw-from-vault");
    ws.set_secret("ref-key", "key-from-vault");
    ws.manifest({plain("base", "https://global.test"), secret("apiKey", "ref-key")});
    w::FolderSettings folder;
    folder.variables = {plain("base", "https://folder.test")};
    folder.headers = {{"X-Api-Key", "{{apiKey}}", true}};
    ws.settings("users", folder);
    ws.environment("dev.env.yaml", w::Environment{"e-dev", "Dev", "", {secret("password", "ref-pw"),
                                                                     plain("user", "dev-user")}});
    ws.environment("prod.env.yaml", w::Environment{"e-prod", "Prod", "", {plain("user", "prod-user")}});
    auto request = make_request("Login", "POST", "{{base}}/login");
    request.body = w::RequestBody{w::RequestBody::Raw{"{{user}}:{{password}}", "text/plain"}};
    // nonce has a real expression and blank has only a space; the script test shows which of them
    // reaches the host.
    request.variables = {script("nonce", "Date.now()"), script("blank", " ")};
    request.pre_script = "pm.test('x', () => {})";
    path = ws.request("users/login.request.yaml", request);
  }
  // `blank` asks for secret values to be blanked, and `host`, when given, is the value-script host
  // handed to the services.
  std::expected<BuiltSpec, store::StoreError> run(std::optional<std::string> env,
                                                  std::map<std::string, std::string> overrides, bool blank,
                                                  ValueScriptHost* host = nullptr) {
    return resolve_stored_request(ws.root(), path, env, overrides, blank, ws.services(host));
  }
};

TEST_F(Headless, ResolvesWithEnvironmentAndSecrets) {
  auto got = run("Dev", {}, false);
  ASSERT_TRUE(got) << got.error().text();
  const auto& spec = got->spec;
  // The folder's base beats the global one, secrets come from the vault, both value scripts give
  // "", and workspaceDir is added.
  EXPECT_EQ(spec.vars, (std::map<std::string, std::string>{{"base", "https://folder.test"},
                                                           {"apiKey", "key-from-vault"},
                                                           {"password", "pw-from-vault"},
                                                           {"user", "dev-user"},
                                                           {"nonce", ""},
                                                           {"blank", ""},
                                                           {"workspaceDir", ws.root().string()}}));
  EXPECT_EQ(spec.secret_vars, (std::vector<std::string>{"apiKey", "password"}));
  EXPECT_TRUE(got->blanked.empty());
  // The spec keeps templates unexpanded; resolve_spec_templates does the expansion afterwards.
  EXPECT_EQ(spec.headers, (std::vector<w::KeyValue>{{"X-Api-Key", "{{apiKey}}", true}}));
  EXPECT_EQ(spec.pre_script, "pm.test('x', () => {})");  // the caller does not run it
  auto sent = vars::resolve_spec_templates(spec, ws.sources);
  EXPECT_EQ(sent.url, "https://folder.test/login");
  EXPECT_EQ(sent.body, (w::RequestBody{w::RequestBody::Raw{"dev-user:pw-from-vault", "text/plain"}}));
}

TEST_F(Headless, NoSecretsBlanksEverySecretValue) {
  auto got = run("Dev", {}, true);
  ASSERT_TRUE(got);
  // With blanking on, the secret names are still listed in secret_vars and blanked, but their
  // values are "".
  EXPECT_EQ(got->blanked, (std::vector<std::string>{"apiKey", "password"}));
  EXPECT_EQ(got->spec.secret_vars, (std::vector<std::string>{"apiKey", "password"}));
  EXPECT_EQ(got->spec.vars.at("apiKey"), "");
  EXPECT_EQ(got->spec.vars.at("password"), "");
  auto sent = vars::resolve_spec_templates(got->spec, ws.sources);
  EXPECT_EQ(sent.headers, (std::vector<w::KeyValue>{{"X-Api-Key", "", true}}));
  EXPECT_EQ(sent.body, (w::RequestBody{w::RequestBody::Raw{"dev-user:", "text/plain"}}));
  const auto text = codec::to_json(got->spec);
  // Both vault values contain "vault", so this one search finds a leak of either in the spec's
  // JSON.
  EXPECT_EQ(text.find("vault"), std::string::npos) << text;
}

TEST_F(Headless, OverridesWinAndAreNeverSecret) {
  // Overrides replace values, including the secret password and the folder's base.
  auto got = run("Dev", {{"password", "typed"}, {"user", "cli-user"}, {"base", "http://127.0.0.1:9"}}, true);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->spec.vars.at("password"), "typed");
  EXPECT_EQ(got->spec.vars.at("user"), "cli-user");
  EXPECT_EQ(got->spec.vars.at("base"), "http://127.0.0.1:9");
  // The overridden password drops out of secret_vars and blanked, while apiKey stays blanked.
  EXPECT_EQ(got->spec.secret_vars, std::vector<std::string>{"apiKey"});
  EXPECT_EQ(got->blanked, std::vector<std::string>{"apiKey"});
}

TEST_F(Headless, EnvironmentByExactName) {
  auto prod = run("Prod", {}, false);
  ASSERT_TRUE(prod);
  EXPECT_EQ(prod->spec.vars.at("user"), "prod-user");
  EXPECT_FALSE(prod->spec.vars.contains("password"));
  // No environment name means no environment, so user, which only environments define, is missing.
  auto none = run(std::nullopt, {}, false);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->spec.vars.contains("user"));
  // Names match case-sensitively, so "dev" does not find Dev and fails with a Message error.
  auto wrong = run("dev", {}, false);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), store::StoreError::Kind::Message);
  EXPECT_EQ(wrong.error().text(), "environment not found: dev");
}

TEST_F(Headless, NoValueScriptRunsEvenWhenTrustedElsewhere) {
  // Only a blank expression counts as trusted here; it reaches the host, which
  // fails it, and the variable is empty like every other value script.
  CountingHost host;
  ::testing::internal::CaptureStderr();
  auto got = run("Dev", {}, false, &host);
  const auto err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got);
  // Only the blank expression reached the host; "Date.now()" never did.
  EXPECT_EQ(host.expressions, std::vector<std::string>{" "});
  // Each failed value script writes one line to stderr, naming the variable and the host's error.
  EXPECT_EQ(err, "value script for `blank` failed: SyntaxError: unexpected token\n");
  EXPECT_EQ(got->spec.vars.at("nonce"), "");
  EXPECT_EQ(got->spec.vars.at("blank"), "");
}

TEST_F(Headless, StoreErrors) {
  auto missing = resolve_stored_request(ws.root(), ws.root() / "users/none.request.yaml", std::nullopt, {}, false,
                                        ws.services());
  ASSERT_FALSE(missing);
  // A missing request file gives an Io error, while broken YAML only has to fail.
  EXPECT_EQ(missing.error().kind(), store::StoreError::Kind::Io);
  ws.write("users/broken.request.yaml", "id: [unclosed");
  auto broken = resolve_stored_request(ws.root(), ws.root() / "users/broken.request.yaml", std::nullopt, {}, false,
                                       ws.services());
  ASSERT_FALSE(broken);
  // The broken file is removed so that the later calls in this test see the workspace without it.
  std::filesystem::remove(ws.root() / "users/broken.request.yaml");
  orvanel::test::TempDir plain_folder;
  // The request path is valid, but the given root is not a workspace, so the kind is
  // NotAWorkspace.
  auto not_ws = resolve_stored_request(plain_folder.path(), path, std::nullopt, {}, false, ws.services());
  ASSERT_FALSE(not_ws);
  EXPECT_EQ(not_ws.error().kind(), store::StoreError::Kind::NotAWorkspace);
  // A secret the store cannot read fails the run, also with blanking.
  secrets::Secrets dead(std::nullopt, secrets::open_file_credential_store("/nonexistent/x/credentials.json"));
  vars::Sources src{[&](std::string_view ref) { return dead.get_secret(ref); }, {}, {}};
  auto services = ws.services();
  // Only this copy of the services reads secrets through the dead store.
  services.sources = &src;
  auto failed = resolve_stored_request(ws.root(), path, "Dev", {}, true, services);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), store::StoreError::Kind::Secrets);
}

TEST_F(Headless, HistoryOfTheRunKeepsNoSecret) {
  auto got = run("Dev", {}, false);
  ASSERT_TRUE(got);
  auto sent = vars::resolve_spec_templates(got->spec, ws.sources);
  // The entry holds the resolved spec, and the response below holds the real secret values as they
  // were sent.
  w::HistoryEntry entry{1, "Login", "POST", sent.url, 200, 3, got->spec, std::nullopt, path.string()};
  w::HttpResponseData response;
  response.status = 200;
  response.body = "welcome dev-user, your password is pw-from-vault";
  response.sent_request = w::SentRequest{"POST", sent.url, {{"X-Api-Key", "key-from-vault", true}},
                                         "dev-user:pw-from-vault"};
  entry.response = response;
  // After redaction, the vault values are gone from the history line, and the password in the body
  // becomes "***" while the plain user stays.
  const auto line = w::history_line(vars::redact_history_entry(entry));
  EXPECT_EQ(line.find("pw-from-vault"), std::string::npos) << line;
  EXPECT_EQ(line.find("key-from-vault"), std::string::npos) << line;
  EXPECT_NE(line.find("welcome dev-user, your password is ***"), std::string::npos) << line;
}

// Files as a user writes them: no "auth" in the request inherits the root's; the
// root's variables take no part.
TEST(HeadlessFiles, HandWrittenWorkspace) {
  Workspace ws;
  // The global host is the only host value that takes effect.
  ws.write("orvanel.workspace.yaml", "name: Hand\nglobals:\n- key: host\n  value: global.test\n");
  // The root's "root-ignored" host never appears in the result. Its bearer auth, header and
  // timeoutMs of 1500 are used.
  ws.write("settings.yaml",
           "variables:\n- key: host\n  value: root-ignored\n"
           "auth:\n  type: bearer\n  token: '{{tok}}'\n"
           "headers:\n- key: X-Root\n  value: r\n"
           "timeoutMs: 1500\n");
  // The stored value is empty; tok's real value comes from the vault through ref-tok.
  ws.write(".env/local.env.yaml",
           "id: e1\nname: local\nvariables:\n- key: tok\n  value: ''\n  secret: true\n  reference: ref-tok\n");
  ws.set_secret("ref-tok", "t0ken");
  // The request has no auth, so it takes the root's bearer auth.
  auto path = ws.write("ping.request.yaml", "id: r1\nname: Ping\nmethod: GET\nurl: https://{{host}}/ping\n");
  auto got = resolve_stored_request(ws.root(), path, "local", {}, false, ws.services());
  ASSERT_TRUE(got) << got.error().text();
  w::HttpRequestSpec expected;
  expected.method = "GET";
  expected.url = "https://{{host}}/ping";
  expected.headers = {{"X-Root", "r", true}};
  expected.timeout_ms = 1500;
  expected.vars = {{"host", "global.test"}, {"tok", "t0ken"}, {"workspaceDir", ws.root().string()}};
  expected.secret_vars = {"tok"};
  expected.auth = w::Auth{w::Auth::Bearer{"{{tok}}", "", false}};
  // The whole spec is compared, so any extra variable, header or field would fail here.
  EXPECT_EQ(got->spec, expected);
  auto sent = vars::resolve_spec_templates(got->spec, ws.sources);
  EXPECT_EQ(sent.url, "https://global.test/ping");
  EXPECT_EQ(sent.auth, (w::Auth{w::Auth::Bearer{"t0ken", "", false}}));
  auto blanked = resolve_stored_request(ws.root(), path, "local", {}, true, ws.services());
  ASSERT_TRUE(blanked);
  // With blanking on, the bearer token expands to "".
  EXPECT_EQ(vars::resolve_spec_templates(blanked->spec, ws.sources).auth, (w::Auth{w::Auth::Bearer{"", "", false}}));
}

TEST(EffectiveTls, ConnectionSettingsOrHostRule) {
  Workspace ws;
  ws.set_secret("rule-pass", "rule-password");
  ws.settings("svc", [] {
    w::FolderSettings s;
    s.variables = {plain("base", "https://rule.test")};
    return s;
  }());
  std::vector<std::string> asked;
  // Records each URL it is asked about and returns a rule only for rule.test. The rule holds a
  // {{dir}} path and a vault reference.
  ws.sources.host_tls = [&](std::string_view url) -> std::optional<w::TlsConfig> {
    asked.emplace_back(url);
    if (url.starts_with("https://rule.test/")) return w::TlsConfig{"{{dir}}/ca.pem", "", "", "", "", "", "rule-pass", false};
    return std::nullopt;
  };
  const script_trust::TrustStore trust(std::nullopt);
  const auto req = ws.root() / "svc/ws.request.yaml";
  const std::vector<w::Variable> local = {plain("dir", "/certs")};
  struct Row {
    std::string target;
    w::TlsConfig own, expected;
    std::vector<std::string> asked;
  };
  // A connection's own non-empty TLS is used with its templates expanded, and the host rule is not
  // asked for it.
  w::TlsConfig skip;
  skip.insecure_skip_verify = true;
  skip.client_cert_path = "{{dir}}/c.pem";
  w::TlsConfig skip_expanded = skip;
  skip_expanded.client_cert_path = "/certs/c.pem";
  // Row one expands the target, asks the rule, expands {{dir}} from the local variables, and fills
  // the field before the reference with the vault value. Row three finds no rule and gives an
  // empty config.
  const std::vector<Row> rows = {
      {"{{base}}/ws", {}, {"/certs/ca.pem", "", "", "", "", "rule-password", "rule-pass", false},
       {"https://rule.test/ws"}},
      {"{{base}}/ws", skip, skip_expanded, {}},
      {"https://other.test/ws", {}, {}, {"https://other.test/ws"}},
  };
  for (const auto& row : rows) {
    // Cleared before each row, so the expected list only covers that row's call.
    asked.clear();
    auto got = resolve_effective_tls(ws.root(), req, row.target, row.own, nullptr, {}, local, trust, false,
                                     ws.services());
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, row.expected) << row.target;
    EXPECT_EQ(asked, row.asked);
  }
}

}  // namespace
}  // namespace orvanel::resolve
