// Variable scopes: precedence, kinds, value scripts, secrets, "workspaceDir".
#include "resolve/scopes.hpp"

#include <gtest/gtest.h>

#include "workspace_fixture.hpp"

namespace orvanel::resolve {
namespace {
using namespace testing;
namespace w = workspace;

// Stands in for the script host: "1+1" gives "2", "get:NAME" the value it sees for
// NAME (or "<none>"), "throw" fails.
struct FakeHost : ValueScriptHost {
  // One recorded evaluation: the expression, the variables the host saw and the timeout it was
  // given.
  struct Call {
    std::string expression;
    vars::VarMap vars;
    std::uint64_t timeout_ms;
  };
  std::vector<Call> calls;
  std::expected<std::string, std::string> eval_value(std::string_view expression, const vars::VarMap& vars,
                                                     std::uint64_t timeout_ms) override {
    calls.push_back({std::string(expression), vars, timeout_ms});
    if (expression == "1+1") return "2";
    if (expression.starts_with("get:")) {
      auto it = vars.find(std::string(expression.substr(4)));
      return it == vars.end() ? std::string("<none>") : it->second;
    }
    // "leak:NAME" fails with NAME's value in the error text, which lets a test check that failure
    // lines hide secrets.
    if (expression.starts_with("leak:")) {
      auto it = vars.find(std::string(expression.substr(5)));
      return std::unexpected("Error: " + (it == vars.end() ? std::string("<none>") : it->second));
    }
    return std::unexpected(std::string("Error: boom"));
  }
};

// A TrustStore with no path in which the given script texts are marked trusted; any other script
// is untrusted.
struct Trusting : script_trust::TrustStore {
  explicit Trusting(const std::vector<std::string>& texts) : TrustStore(std::nullopt) { trust_texts(texts); }
};

// collect_scopes skips the first two chain entries, the preferences and the root. It orders the
// rest as globals, the inner folders, the environment, each extra list and the request.
TEST(CollectScopes, OrderAndSkippedChainEntries) {
  std::vector<w::FolderSettings> chain(4);
  chain[0].variables = {plain("x", "prefs")};
  chain[1].variables = {plain("x", "root")};
  chain[2].variables = {plain("x", "outer")};
  chain[3].variables = {plain("x", "inner")};
  w::Environment env{"id", "dev", "", {plain("x", "env")}};
  Scopes extra = {{plain("x", "extra1")}, {plain("x", "extra2")}};
  auto scopes = collect_scopes(chain, &env, {plain("x", "global")}, extra, {plain("x", "request")});
  std::vector<std::string> values;
  for (const auto& s : scopes) values.push_back(s.at(0).value);
  EXPECT_EQ(values, (std::vector<std::string>{"global", "outer", "inner", "env", "extra1", "extra2", "request"}));
  // Without an environment its slot stays as an empty scope. That gives five: globals, two
  // folders, the empty environment and the request.
  auto no_env = collect_scopes(chain, nullptr, {}, {}, {});
  ASSERT_EQ(no_env.size(), 5u);
  EXPECT_TRUE(no_env[3].empty());
}

// A later scope's enabled row wins. A disabled row is passed over in favour of the next scope
// down, and a name with no enabled row anywhere is absent from the map.
TEST(ResolveVars, PrecedenceTable) {
  // Scopes: globals, folder, environment, extra, request. "-" leaves the scope
  // without a row for a; "off:" adds a disabled row.
  struct Row {
    std::vector<std::string> defs;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows = {
      {{"1", "-", "2", "-", "3"}, "3"},
      {{"1", "-", "2", "-", "off:3"}, "2"},
      {{"1", "f", "2", "-", "-"}, "2"},  // the environment wins over a folder
      {{"1", "f", "-", "-", "-"}, "f"},
      {{"1", "-", "-", "-", "-"}, "1"},
      {{"1", "-", "2", "x", "-"}, "x"},  // an extra list wins over the environment
      {{"1", "-", "2", "x", "3"}, "3"},
      {{"off:1", "-", "-", "-", "-"}, std::nullopt},
      {{"-", "-", "-", "-", "-"}, std::nullopt},
  };
  Trusting trust({});
  Workspace ws;
  for (const auto& row : rows) {
    Scopes scopes;
    for (const auto& d : row.defs) {
      std::vector<w::Variable> scope;
      if (d.starts_with("off:")) scope.push_back(plain("a", d.substr(4), false));
      else if (d != "-") scope.push_back(plain("a", d));
      scopes.push_back(scope);
    }
    auto map = resolve_vars(scopes, trust, false, ws.services());
    ASSERT_TRUE(map);
    auto it = map->find("a");
    EXPECT_EQ(it == map->end() ? std::nullopt : std::optional<std::string>(it->second), row.expected);
  }
}

// Inside one list the later "a" wins. An empty name is dropped, but a single space is kept as a
// name.
TEST(ResolveVars, RowsInOneListAndEmptyKeys) {
  Workspace ws;
  Trusting trust({});
  auto map = resolve_vars({{plain("a", "x"), plain("a", "y"), plain("", "nameless"), plain(" ", "space")}}, trust,
                          false, ws.services());
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, (vars::VarMap{{"a", "y"}, {" ", "space"}}));
}

// A found reference gives the vault value and a missing one gives "". In both cases the inline
// text is ignored, and only an empty reference uses the inline text.
TEST(ResolveVars, SecretsFromTheVault) {
  Workspace ws;
  ws.set_secret("ref-token", "vault-token");
  Trusting trust({});
  auto map = resolve_vars({{secret("token", "ref-token", "inline-ignored"), secret("missing", "ref-none", "inline"),
                            secret("inline", "", "typed")}},
                          trust, false, ws.services());
  ASSERT_TRUE(map) << map.error().text();
  EXPECT_EQ(*map, (vars::VarMap{{"token", "vault-token"}, {"missing", ""}, {"inline", "typed"}}));
}

// The broken store is consulted only for a secret row with a non-empty reference, so plain rows
// and empty references still resolve.
TEST(ResolveVars, FailingSecretsStoreFailsOnlyWithSecretRows) {
  secrets::Secrets broken(std::nullopt, secrets::open_file_credential_store("/nonexistent/x/credentials.json"));
  vars::Sources src{[&](std::string_view ref) { return broken.get_secret(ref); }, {}, {}};
  Services services;
  services.sources = &src;
  Trusting trust({});
  auto failed = resolve_vars({{plain("a", "1"), secret("s", "ref")}}, trust, false, services);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), broken.get_secret("ref").error().text());
  EXPECT_TRUE(resolve_vars({{plain("a", "1"), secret("s", "")}}, trust, false, services));
  // A reserved reference is refused by the store.
  Workspace ws;
  // "vault.master-key" is refused with the Reserved kind even by a working store.
  auto reserved = resolve_vars({{secret("s", "vault.master-key")}}, trust, false, ws.services());
  ASSERT_FALSE(reserved);
  EXPECT_EQ(reserved.error().kind, secrets::SecretsError::Kind::Reserved);
}

// Trusted scripts run in order through the host. Each sees the values resolved so far, without
// secrets or "workspaceDir", and gets a 1000 ms timeout. An untrusted script gives "" without
// running, and a failing one gives "" plus one stderr line.
TEST(ResolveVars, ValueScripts) {
  Workspace ws;
  ws.set_secret("ref-s", "hidden");
  FakeHost host;
  Trusting trust({"1+1", "get:s", "throw", "get:later"});
  ::testing::internal::CaptureStderr();
  auto map = resolve_vars({{secret("s", "ref-s"), script("two", "1+1"), script("untrusted", "2+2")},
                           {script("sees", "get:s"), script("bad", "throw"), script("early", "get:later"),
                            plain("later", "L")}},
                          trust, false, ws.services(&host));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, (vars::VarMap{{"s", "hidden"},
                                {"two", "2"},
                                {"untrusted", ""},
                                {"sees", "<none>"},
                                {"bad", ""},
                                {"early", "<none>"},
                                {"later", "L"}}));
  EXPECT_EQ(err, "value script for `bad` failed: Error: boom\n");
  // The four calls are two, sees, bad and early, in that order.
  ASSERT_EQ(host.calls.size(), 4u);  // the untrusted one never runs
  for (const auto& c : host.calls) {
    EXPECT_EQ(c.timeout_ms, 1000u);
    EXPECT_FALSE(c.vars.contains("s"));
    EXPECT_FALSE(c.vars.contains("workspaceDir"));
  }
  EXPECT_EQ(host.calls[0].vars, (vars::VarMap{}));
  // The second call comes from "sees" and sees the first list's non-secret results, including the
  // untrusted script's "".
  EXPECT_EQ(host.calls[1].vars, (vars::VarMap{{"two", "2"}, {"untrusted", ""}}));
}

// With the flag on, scripts see secret values. With it off, the last definition of a name decides
// whether the name is hidden from them.
TEST(ResolveVars, ValueScriptsAndTheSecretsFlag) {
  Workspace ws;
  ws.set_secret("ref-s", "hidden");
  Trusting trust({"get:s"});
  struct Row {
    Scopes scopes;
    bool flag;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {{{secret("s", "ref-s")}, {script("v", "get:s")}}, false, "<none>"},
      {{{secret("s", "ref-s")}, {script("v", "get:s")}}, true, "hidden"},
      // Secret in the globals, plain in the environment: visible with the flag off.
      {{{secret("s", "ref-s")}, {plain("s", "open")}, {script("v", "get:s")}}, false, "open"},
      // Plain first, secret later: hidden again.
      {{{plain("s", "open")}, {secret("s", "ref-s")}, {script("v", "get:s")}}, false, "<none>"},
  };
  for (const auto& row : rows) {
    FakeHost host;
    auto map = resolve_vars(row.scopes, trust, row.flag, ws.services(&host));
    ASSERT_TRUE(map);
    EXPECT_EQ(map->at("v"), row.expected);
  }
}

// Even with secrets visible to the script, a secret value in the failure text is printed as "***".
TEST(ResolveVars, AFailureLineNeverShowsASecretValue) {
  Workspace ws;
  ws.set_secret("ref-s", "hidden-value");
  Trusting trust({"leak:s"});
  FakeHost host;
  ::testing::internal::CaptureStderr();
  auto map = resolve_vars({{secret("s", "ref-s")}, {script("v", "leak:s")}}, trust, true, ws.services(&host));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "value script for `v` failed: Error: ***\n");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("v"), "");
}

// Without a host no script runs and nothing is printed: trusted and blank scripts both give "".
TEST(ResolveVars, WithoutAScriptHostScriptsGiveTheEmptyText) {
  Workspace ws;
  Trusting trust({"1+1"});
  ::testing::internal::CaptureStderr();
  auto map = resolve_vars({{script("two", "1+1"), script("blank", "  ")}}, trust, false, ws.services());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, (vars::VarMap{{"two", ""}, {"blank", ""}}));
}

// secret_names lists a name only if its last enabled row is a secret. "a" is taken over by the
// middle list's row. "c" turns secret in the last list, and the disabled "off" is left out.
TEST(ResolveVars, AScriptVariableIsNeverSecret) {
  Scopes scopes = {{secret("a", "r1"), secret("b", "r2")},
                   {w::Variable{"a", "1+1", true, true, true, ""}, plain("c", "x")},
                   {secret("c", "r3"), secret("off", "r4")}};
  scopes.back().back().enabled = false;
  EXPECT_EQ(secret_names(scopes), (std::vector<std::string>{"b", "c"}));
}

// resolve_scope_vars adds "workspaceDir" as the root path unless a scope defines it.
TEST(ResolveScopeVars, WorkspaceDir) {
  Workspace ws;
  Trusting trust({});
  auto map = resolve_scope_vars({{plain("a", "1")}}, trust, false, ws.root(), ws.services());
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("workspaceDir"), ws.root().string());
  auto own = resolve_scope_vars({{plain("workspaceDir", "/elsewhere")}}, trust, false, ws.root(), ws.services());
  EXPECT_EQ(own->at("workspaceDir"), "/elsewhere");
  // resolve_vars alone does not add it.
  EXPECT_FALSE(resolve_vars({{plain("a", "1")}}, trust, false, ws.services())->contains("workspaceDir"));
}

}  // namespace
}  // namespace orvanel::resolve
