// Expanding request records against variables, the vault, host rules and stored tokens.
#include "vars/expand.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "secrets/secrets.hpp"
#include "support/support.hpp"

namespace orvanel::vars {
namespace {
namespace w = workspace;
using orvanel::test::TempDir;

// A vault in a temporary per-user folder, with its key in the fallback credential file.
struct Vault {
  TempDir root;
  std::unique_ptr<secrets::Secrets> secrets;
  Vault() {
    auto dir = root.path() / "com.orvanel.app";
    secrets = std::make_unique<secrets::Secrets>(
        dir / "secrets.vault", secrets::open_file_credential_store(dir / secrets::kCredentialFile));
  }
  void set(const std::string& ref, const std::string& value) { ASSERT_TRUE(secrets->set_secret(ref, value)); }
  Sources sources() {
    return Sources{[this](std::string_view ref) { return secrets->get_secret(ref); }, {}, {}};
  }
};

// A secrets store that cannot work: no per-user folder.
Sources failing_sources() {
  static secrets::Secrets broken(std::nullopt, secrets::open_file_credential_store("/nonexistent/x/credentials.json"));
  return Sources{[](std::string_view ref) { return broken.get_secret(ref); }, {}, {}};
}

TEST(ResolveSecretField, VaultFirstThenInline) {
  Vault v;
  v.set("ref-pw", "from-vault");
  auto src = v.sources();
  EXPECT_EQ(resolve_secret_field("inline", "ref-pw", src), "from-vault");
  EXPECT_EQ(resolve_secret_field("", "ref-pw", src), "from-vault");
  EXPECT_EQ(resolve_secret_field("inline", "ref-missing", src), "inline");
  EXPECT_EQ(resolve_secret_field("inline", "", src), "inline");
  auto broken = failing_sources();
  ASSERT_FALSE(broken.read_secret("ref-pw"));  // the store really fails
  EXPECT_EQ(resolve_secret_field("inline", "ref-pw", broken), "inline");
  EXPECT_EQ(resolve_secret_field("inline", "vault.master-key", src), "inline");  // refused reference
}

TEST(ResolveTlsConfig, PathsExpandedSecretsFilled) {
  Vault v;
  v.set("ref-pass", "p{{suffix}}");
  v.set("ref-pem", "-----BEGIN KEY-----");
  const VarMap vars = {{"dir", "/certs"}, {"suffix", "42"}};
  w::TlsConfig tls{"{{dir}}/ca.pem", "{{dir}}/c.pem", "{{dir}}/k.pem", "inline-pem", "ref-pem",
                   "inline-pass",    "ref-pass",      true};
  auto got = resolve_tls_config(tls, vars, v.sources());
  EXPECT_EQ(got, (w::TlsConfig{"/certs/ca.pem", "/certs/c.pem", "/certs/k.pem", "-----BEGIN KEY-----", "ref-pem",
                               "p42", "ref-pass", true}));
  // Without references the inline values are expanded.
  w::TlsConfig inline_only{"", "", "", "{{suffix}}", "", "pw-{{suffix}}", "", false};
  EXPECT_EQ(resolve_tls_config(inline_only, vars, v.sources()),
            (w::TlsConfig{"", "", "", "42", "", "pw-42", "", false}));
}

TEST(ResolveOAuthConfig, SecretFromVaultAndFieldsExpanded) {
  Vault v;
  v.set("ref-cs", "client-secret-{{env}}");
  const VarMap vars = {{"host", "auth.test"}, {"env", "prod"}, {"id", "app"}};
  w::OAuth2Config c{w::OAuth2Grant::AuthorizationCode,
                    "https://{{host}}/authorize",
                    "https://{{host}}/token",
                    "{{id}}",
                    "inline",
                    "ref-cs",
                    "read {{env}}",
                    9000,
                    true};
  auto got = resolve_oauth_config(c, vars, v.sources());
  EXPECT_EQ(got, (w::OAuth2Config{w::OAuth2Grant::AuthorizationCode, "https://auth.test/authorize",
                                  "https://auth.test/token", "app", "client-secret-prod", "ref-cs", "read prod", 9000,
                                  true}));
}

w::HttpRequestSpec spec_with(w::Auth auth, w::RequestBody body = {}) {
  w::HttpRequestSpec s;
  s.method = "{{m}}";
  s.url = "https://{{host}}/p";
  s.vars = {{"host", "api.test"}, {"m", "POST"}, {"v", "V"}, {"tok", "T0K"}};
  s.secret_vars = {"tok"};
  s.auth = std::move(auth);
  s.body = std::move(body);
  s.pre_script = "pre {{v}}";
  s.post_script = "post {{v}}";
  s.follow_redirects = false;
  s.max_redirects = 3;
  s.timeout_ms = 1234;
  return s;
}

TEST(ResolveSpecTemplates, EveryTextFieldOfTheSpec) {
  Vault v;
  auto spec = spec_with(w::Auth{w::Auth::None{}});
  spec.headers = {{"X-{{v}}", "h-{{v}}", true}, {"Off-{{v}}", "o-{{v}}", false}};
  spec.query = {{"q{{v}}", "{{v}}{{v}}", false}};
  auto got = resolve_spec_templates(spec, v.sources());
  EXPECT_EQ(got.url, "https://api.test/p");
  EXPECT_EQ(got.method, "{{m}}");  // never expanded
  EXPECT_EQ(got.headers, (std::vector<w::KeyValue>{{"X-V", "h-V", true}, {"Off-V", "o-V", false}}));
  EXPECT_EQ(got.query, (std::vector<w::KeyValue>{{"qV", "VV", false}}));
  EXPECT_TRUE(got.vars.empty());
  EXPECT_EQ(got.secret_vars, std::vector<std::string>{"tok"});
  EXPECT_EQ(got.pre_script, "pre {{v}}");
  EXPECT_EQ(got.post_script, "post {{v}}");
  EXPECT_FALSE(got.follow_redirects);
  EXPECT_EQ(got.max_redirects, 3u);
  EXPECT_EQ(got.timeout_ms, 1234u);
}

TEST(ResolveSpecTemplates, BodiesByKind) {
  Vault v;
  using B = w::RequestBody;
  using F = w::MultipartField;
  struct Row {
    B in, out;
  };
  const std::vector<Row> rows = {
      {B{B::None{}}, B{B::None{}}},
      {B{B::Raw{"{{v}} body", "text/{{v}}"}}, B{B::Raw{"V body", "text/V"}}},
      {B{B::FormUrlencoded{{{"k{{v}}", "{{v}}", false}}}}, B{B::FormUrlencoded{{{"kV", "V", false}}}}},
      {B{B::Multipart{{F{F::Text{"t{{v}}", "{{v}}"}}, F{F::File{"f{{v}}", "/d/{{v}}", "image/{{v}}"}}}}},
       B{B::Multipart{{F{F::Text{"tV", "V"}}, F{F::File{"fV", "/d/V", "image/{{v}}"}}}}}},
      {B{B::File{"/d/{{v}}", "a/{{v}}"}}, B{B::File{"/d/V", "a/{{v}}"}}},
      {B{B::GraphQl{"{ q(id: \"{{v}}\") }", "{\"a\":\"{{v}}\"}"}}, B{B::GraphQl{"{ q(id: \"V\") }", "{\"a\":\"V\"}"}}},
  };
  for (const auto& row : rows) {
    auto got = resolve_spec_templates(spec_with(w::Auth{w::Auth::None{}}, row.in), v.sources());
    EXPECT_EQ(got.body, row.out) << row.in.value.index();
  }
}

TEST(ResolveSpecTemplates, AuthenticationByType) {
  Vault v;
  v.set("r-tok", "vault-token");
  v.set("r-pw", "vault-pw-{{v}}");
  v.set("r-sk", "vault-sk");
  v.set("r-key", "vault-key");
  v.set("r-cs", "vault-cs");
  using A = w::Auth;
  struct Row {
    A in, out;
  };
  const std::vector<Row> rows = {
      {A{A::None{}}, A{A::None{}}},
      {A{A::Inherit{}}, A{A::Inherit{}}},
      // A token that refers to a variable, without a reference, is sent with its value.
      {A{A::Bearer{"{{tok}}", "", false}}, A{A::Bearer{"T0K", "", false}}},
      {A{A::Bearer{"inline", "r-tok", true}}, A{A::Bearer{"vault-token", "r-tok", true}}},
      {A{A::Basic{"u{{v}}", "inline", "r-pw", true}}, A{A::Basic{"uV", "vault-pw-V", "r-pw", true}}},
      {A{A::Digest{"u{{v}}", "p{{v}}", "", false}}, A{A::Digest{"uV", "pV", "", false}}},
      {A{A::SigV4{"ak{{v}}", "x", "r-sk", true, "st{{v}}", "eu-{{v}}", "s3{{v}}"}},
       A{A::SigV4{"akV", "vault-sk", "r-sk", true, "stV", "eu-V", "s3V"}}},
      {A{A::ApiKey{"k{{v}}", "x", "r-key", true, w::ApiKeyLocation::Query}},
       A{A::ApiKey{"kV", "vault-key", "r-key", true, w::ApiKeyLocation::Query}}},
      // An access token is never expanded.
      {A{A::OAuth2{w::OAuth2Grant::ClientCredentials, "https://{{host}}/a", "https://{{host}}/t", "id{{v}}", "x", "r-cs",
                   true, "s {{v}}", 8089, true, "{{tok}}", ""}},
       A{A::OAuth2{w::OAuth2Grant::ClientCredentials, "https://api.test/a", "https://api.test/t", "idV", "vault-cs",
                   "r-cs", true, "s V", 8089, true, "{{tok}}", ""}}},
  };
  for (const auto& row : rows) {
    auto got = resolve_spec_templates(spec_with(row.in), v.sources());
    EXPECT_EQ(got.auth, row.out) << row.in.value.index();
  }
}

TEST(ResolveSpecTemplates, StoredOAuthToken) {
  Vault v;
  auto src = v.sources();
  std::vector<std::string> asked;
  src.stored_token = [&](std::string_view ref)
      -> std::expected<std::optional<w::StoredToken>, secrets::SecretsError> {
    asked.emplace_back(ref);
    if (ref == "tok-ok") return w::StoredToken{"stored-access", std::nullopt, std::nullopt, "Bearer"};
    if (ref == "tok-broken") return std::unexpected(secrets::SecretsError::unavailable("down"));
    return std::nullopt;
  };
  auto oauth = [](std::string access, std::string ref) {
    w::Auth::OAuth2 o;
    o.access_token = std::move(access);
    o.token_ref = std::move(ref);
    return w::Auth{o};
  };
  struct Row {
    std::string access, ref, expected;
  };
  const std::vector<Row> rows = {
      {"", "tok-ok", "stored-access"},
      {"", "tok-none", ""},
      {"", "tok-broken", ""},
      {"", "", ""},                       // no reference: nothing is asked
      {"typed", "tok-ok", "typed"},       // a typed token wins, unexpanded
  };
  for (const auto& row : rows) {
    auto got = resolve_spec_templates(spec_with(oauth(row.access, row.ref)), src);
    EXPECT_EQ(std::get<w::Auth::OAuth2>(got.auth.value).access_token, row.expected) << row.ref;
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"tok-ok", "tok-none", "tok-broken"}));
}

TEST(ResolveSpecTemplates, HostRuleReplacesUnsetTls) {
  Vault v;
  v.set("rule-pass", "rule-{{v}}");
  auto src = v.sources();
  std::vector<std::string> asked;
  const w::TlsConfig rule{"/ca-{{v}}", "/c", "/k", "", "", "", "rule-pass", false};
  src.host_tls = [&](std::string_view url) -> std::optional<w::TlsConfig> {
    asked.emplace_back(url);
    if (url.starts_with("https://api.test/")) return rule;
    return std::nullopt;
  };
  const w::TlsConfig resolved_rule{"/ca-V", "/c", "/k", "", "", "rule-V", "rule-pass", false};
  struct Row {
    std::string url;
    w::TlsConfig own, expected;
    bool asks;
  };
  w::TlsConfig only_password;
  only_password.client_cert_password = "own-pass";
  only_password.client_cert_password_ref = "missing-ref";
  w::TlsConfig skip;
  skip.insecure_skip_verify = true;
  w::TlsConfig key_ref;
  key_ref.client_key_pem_ref = "ref-none";
  w::TlsConfig ca{"/own-ca-{{v}}", "", "", "", "", "", "", false};
  const std::vector<Row> rows = {
      {"https://{{host}}/p", {}, resolved_rule, true},
      {"https://{{host}}/p", only_password, resolved_rule, true},  // passwords do not count
      {"https://other.test/p", {}, {}, true},
      {"https://{{host}}/p", skip, skip, false},
      {"https://{{host}}/p", key_ref, key_ref, false},
      {"https://{{host}}/p", ca, w::TlsConfig{"/own-ca-V", "", "", "", "", "", "", false}, false},
  };
  for (const auto& row : rows) {
    asked.clear();
    auto spec = spec_with(w::Auth{w::Auth::None{}});
    spec.url = row.url;
    spec.tls = row.own;
    auto got = resolve_spec_templates(spec, src);
    EXPECT_EQ(got.tls, row.expected) << row.url;
    if (row.asks) {
      // The rule is looked up with the expanded URL.
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0], got.url);
    } else {
      EXPECT_TRUE(asked.empty());
    }
  }
}

TEST(ProcessSources, NoHostRulesOrTokensUntilInstalled) {
  const auto& src = process_sources();
  EXPECT_FALSE(src.host_tls("https://api.test/"));
  auto token = src.stored_token("ref");
  ASSERT_TRUE(token);
  EXPECT_FALSE(*token);
  install_host_tls_lookup([](std::string_view) { return w::TlsConfig{"/rule", "", "", "", "", "", "", false}; });
  install_stored_token_loader([](std::string_view) -> std::expected<std::optional<w::StoredToken>, secrets::SecretsError> {
    return w::StoredToken{"installed", std::nullopt, std::nullopt, ""};
  });
  EXPECT_EQ(src.host_tls("https://api.test/").value().ca_cert_path, "/rule");
  EXPECT_EQ(src.stored_token("ref").value().value().access_token, "installed");
  install_host_tls_lookup({});
  install_stored_token_loader({});
  EXPECT_FALSE(src.host_tls("https://api.test/"));
}

}  // namespace
}  // namespace orvanel::vars
