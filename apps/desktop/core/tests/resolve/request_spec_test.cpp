// Stored requests of real workspace folders resolved into HttpRequestSpec.
#include "resolve/request_spec.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "vars/expand.hpp"
#include "workspace_fixture.hpp"

namespace orvanel::resolve {
namespace {
using namespace testing;
namespace w = workspace;

// Built once with no path and never given trusted texts, so every build in this file shares one
// store that trusts no value script.
const script_trust::TrustStore& no_trust() {
  static const script_trust::TrustStore t(std::nullopt);
  return t;
}

// A single plain variable named "where" marks each folder, so a chain entry can be traced back to
// the folder it was read from.
w::FolderSettings with_var(const std::string& value) {
  w::FolderSettings s;
  s.variables = {plain("where", value)};
  return s;
}

// The chain starts with an entry made from the app preferences, then the root folder, then each
// folder down to the one holding the request.
TEST(SettingsChain, EntriesFromTheRootDownToTheRequest) {
  Workspace ws;
  ws.settings("", with_var("root"));
  ws.settings("a", with_var("a"));
  ws.settings("a/b", with_var("b"));
  // The settings file at a/b/c does not parse, yet settings_chain still succeeds and puts default
  // FolderSettings in that folder's slot.
  ws.write("a/b/c/settings.yaml", "variables: [unclosed");  // unparsable: defaults
  // Maps each chain entry to its first variable's value, or "-" when it has none; the preferences
  // entry and the unparsable folder both show "-".
  auto where = [](const std::vector<w::FolderSettings>& chain) {
    std::vector<std::string> out;
    for (const auto& s : chain) out.push_back(s.variables.empty() ? "-" : s.variables[0].value);
    return out;
  };
  // The three preference fields come back on the chain's first entry as its timeout, redirect flag
  // and redirect limit.
  auto services = ws.services(nullptr, w::AppPrefs{5000, false, 3});
  // Five entries for a/b/c/r.request.yaml: preferences, root, a, a/b and a/b/c.
  auto deep = settings_chain(ws.root(), ws.root() / "a/b/c/r.request.yaml", services);
  EXPECT_EQ(where(deep), (std::vector<std::string>{"-", "root", "a", "b", "-"}));
  EXPECT_EQ(deep[0].timeout_ms, 5000u);
  EXPECT_EQ(deep[0].follow_redirects, false);
  EXPECT_EQ(deep[0].max_redirects, 3u);
  EXPECT_EQ(deep[4], w::FolderSettings{});
  // A request in the root folder, like an empty request path below, gets only the preferences
  // entry and the root.
  EXPECT_EQ(where(settings_chain(ws.root(), ws.root() / "r.request.yaml", services)),
            (std::vector<std::string>{"-", "root"}));
  EXPECT_EQ(where(settings_chain(ws.root(), "", services)), (std::vector<std::string>{"-", "root"}));
  // A root given with a trailing separator is the same folder.
  EXPECT_EQ(where(settings_chain(ws.root().string() + "/", ws.root() / "a/r.request.yaml", services)),
            (std::vector<std::string>{"-", "root", "a"}));
  // A request outside the root inherits from nothing but the root.
  EXPECT_EQ(where(settings_chain(ws.root() / "a/b", ws.root() / "a/r.request.yaml", services)),
            (std::vector<std::string>{"-", "b"}));
  // Unset preferences take the defaults.
  auto defaults = settings_chain(ws.root(), "", ws.services());
  // ws.services() with no prefs gives 30000 ms, redirects on, a limit of 10 and Inherit auth on
  // the first entry.
  EXPECT_EQ(defaults[0].timeout_ms, 30000u);
  EXPECT_EQ(defaults[0].follow_redirects, true);
  EXPECT_EQ(defaults[0].max_redirects, 10u);
  EXPECT_EQ(defaults[0].auth, w::Auth{w::Auth::Inherit{}});
}

// The request at a/b/r.request.yaml, built with the given settings.
w::HttpRequestSpec build(Workspace& ws, const w::StoredRequest& request, w::AppPrefs prefs = {}) {
  // The request is written at a/b, so its chain is preferences, root, a and a/b.
  auto path = ws.request("a/b/r.request.yaml", request);
  // No environment, no globals and no extra scopes; callers change only the preferences.
  auto built = build_request_spec(ws.root(), path, request, nullptr, {}, {}, false, no_trust(), false,
                                  ws.services(nullptr, prefs));
  // On failure the error text is logged and an empty spec is returned, so the caller's comparisons
  // fail instead of dereferencing a missing value.
  EXPECT_TRUE(built) << built.error().text();
  return built ? built->spec : w::HttpRequestSpec{};
}

// Headers are merged from the root down to the request. Names are compared without case. A nearer
// entry removes the farther one and takes its own position. Disabled and nameless folder headers
// are dropped, while the request's disabled headers stay.
TEST(BuildRequestSpec, InheritedHeaders) {
  Workspace ws;
  w::FolderSettings root, a, b;
  // "X-Root-Off" is disabled, so it never reaches the result.
  root.headers = {{"X-Api", "a", true}, {"Accept", "json", true}, {"X-Root-Off", "r", false}};
  // "x-api" replaces the root's "X-Api" with its own spelling and value, and the nameless entry is
  // discarded.
  a.headers = {{"x-api", "b", true}, {"X-Folder", "f", true}, {"", "nameless", true}};
  // The disabled "X-Folder" here is skipped, so it does not override folder a's enabled
  // "X-Folder".
  b.headers = {{"X-Folder", "disabled", false}, {"X-Inner", "i", true}};
  ws.settings("", root);
  ws.settings("a", a);
  ws.settings("a/b", b);
  auto request = make_request("r");
  // The request's disabled "accept" still replaces the root's "Accept" and is kept as disabled, at
  // the request's position after "X-Inner".
  request.headers = {{"accept", "xml", false}, {"X-Own", "o", true}};
  EXPECT_EQ(build(ws, request).headers, (std::vector<w::KeyValue>{{"x-api", "b", true},
                                                                  {"X-Folder", "f", true},
                                                                  {"X-Inner", "i", true},
                                                                  {"accept", "xml", false},
                                                                  {"X-Own", "o", true}}));
  // Non-ASCII names are compared by their full lower-case mapping.
  root.headers = {{"X-ÄRGER", "root", true}};
  ws.settings("", root);
  // "X-ÄRGER" and "x-ärger" match only if "Ä" is lowered to "ä", so the root entry is replaced.
  request.headers = {{"x-ärger", "own", true}};
  EXPECT_EQ(build(ws, request).headers, (std::vector<w::KeyValue>{{"x-api", "b", true},
                                                                  {"X-Folder", "f", true},
                                                                  {"X-Inner", "i", true},
                                                                  {"x-ärger", "own", true}}));
}

// Timeout precedence runs from the request, to b, a and the root, then the preferences, then
// 30000. The nearest value that is set wins, and an explicit 0 counts as set.
TEST(BuildRequestSpec, RequestSettingsTable) {
  struct Row {
    w::AppPrefs prefs;
    // An empty optional leaves that scope's timeout unset so it falls through to the next scope
    // out.
    std::optional<uint64_t> root, a, b, own;
    uint64_t expected;
  };
  // In the fifth row, the root's 7 and folder b's 9 are set under 5000 ms preferences, and b,
  // being nearer, gives 9. In the sixth row, the root's 7 beats the 30000 default.
  const std::vector<Row> rows = {
      {{}, {}, {}, {}, {}, 30000},
      {{5000, {}, {}}, {}, {}, {}, {}, 5000},
      {{5000, {}, {}}, {}, 1000, {}, {}, 1000},
      {{5000, {}, {}}, {}, 1000, {}, 0, 0},
      {{5000, {}, {}}, 7, {}, 9, {}, 9},
      {{}, 7, {}, {}, {}, 7},
  };
  for (const auto& row : rows) {
    Workspace ws;
    w::FolderSettings root, a, b;
    root.timeout_ms = row.root;
    a.timeout_ms = row.a;
    b.timeout_ms = row.b;
    ws.settings("", root);
    ws.settings("a", a);
    ws.settings("a/b", b);
    auto request = make_request("r");
    request.timeout_ms = row.own;
    EXPECT_EQ(build(ws, request, row.prefs).timeout_ms, row.expected);
  }
  // An empty workspace with default preferences gets redirects on and a limit of 10.
  Workspace ws;
  auto spec = build(ws, make_request("r"));
  EXPECT_TRUE(spec.follow_redirects);
  EXPECT_EQ(spec.max_redirects, 10u);
  w::FolderSettings a;
  a.follow_redirects = false;
  a.max_redirects = 2;
  ws.settings("a", a);
  // Folder a's redirect settings beat the preferences {1, true, 20}, which would have allowed 20.
  spec = build(ws, make_request("r"), {1, true, 20});
  EXPECT_FALSE(spec.follow_redirects);
  EXPECT_EQ(spec.max_redirects, 2u);
  // Folder a is still written, yet the request's own redirect flag and its limit of 0 win over it.
  auto own = make_request("r");
  own.follow_redirects = true;
  own.max_redirects = 0;
  spec = build(ws, own);
  EXPECT_TRUE(spec.follow_redirects);
  EXPECT_EQ(spec.max_redirects, 0u);
}

// The nearest scope whose auth is not Inherit decides. None stops the search, so nothing from
// farther out applies, and a chain that is Inherit everywhere ends as None.
TEST(BuildRequestSpec, AuthenticationInheritance) {
  using A = w::Auth;
  const A bearer{A::Bearer{"{{tok}}", "ref-root", true}};
  const A basic{A::Basic{"u", "p", "", false}};
  struct Row {
    A root, a, b, own, expected;
  };
  const A inherit{A::Inherit{}};
  const std::vector<Row> rows = {
      {bearer, inherit, inherit, inherit, bearer},
      {bearer, A{A::None{}}, inherit, inherit, A{A::None{}}},
      {bearer, inherit, basic, inherit, basic},
      {bearer, basic, inherit, A{A::None{}}, A{A::None{}}},
      {inherit, inherit, inherit, inherit, A{A::None{}}},
  };
  for (const auto& row : rows) {
    Workspace ws;
    w::FolderSettings root, a, b;
    root.auth = row.root;
    a.auth = row.a;
    b.auth = row.b;
    ws.settings("", root);
    ws.settings("a", a);
    ws.settings("a/b", b);
    auto request = make_request("r");
    request.auth = row.own;
    EXPECT_EQ(build(ws, request).auth, row.expected);
  }
}

// Pre-scripts and post-scripts are each joined with "\n" from the root to the request, and
// whitespace-only parts are left out. A part that is kept is not trimmed.
TEST(BuildRequestSpec, JoinedScripts) {
  Workspace ws;
  w::FolderSettings root, a, b;
  root.pre_script = "a()";
  // Spaces, a newline and a tab only, so folder a adds nothing between "a()" and "b()".
  a.pre_script = "   \n\t";
  b.post_script = "  after()  ";
  ws.settings("", root);
  ws.settings("a", a);
  ws.settings("a/b", b);
  auto request = make_request("r");
  request.pre_script = "b()";
  // U+3000 is Unicode whitespace, so the request's post-script counts as blank and only b's
  // untrimmed "  after()  " remains.
  request.post_script = "\u3000";
  auto spec = build(ws, request);
  EXPECT_EQ(spec.pre_script, "a()\nb()");
  EXPECT_EQ(spec.post_script, "  after()  ");
  // Clearing the root's and the request's pre-scripts leaves nothing to join, which gives the
  // empty text.
  request.pre_script = "";
  root.pre_script = "";
  ws.settings("", root);
  EXPECT_EQ(build(ws, request).pre_script, "");
}

// One request that every scope contributes to, resolved into the exact spec.
TEST(BuildRequestSpec, ExactSpecAcrossEveryScope) {
  // Walks the full spec: URL, headers, query and body keep their {{...}} templates, and all
  // resolved values go into vars, with secret names listed in secret_vars.
  Workspace ws;
  ws.set_secret("ref-env-token", "env-token-value");
  ws.set_secret("ref-global-key", "global-key-value");
  ws.manifest({plain("host", "global.test"), secret("apiKey", "ref-global-key"), plain("g", "G"),
               secret("demoted", "ref-global-key")});
  w::FolderSettings root, a, b;
  // The root folder's variables do not reach vars: neither "rootOnly" nor "root-ignored" appears
  // in the expected map.
  root.variables = {plain("host", "root-ignored"), plain("rootOnly", "R")};
  root.headers = {{"X-Root", "{{g}}", true}};
  root.auth = w::Auth{w::Auth::Bearer{"{{token}}", "", false}};
  root.pre_script = "root()";
  root.timeout_ms = 2500;
  a.variables = {plain("host", "a.test"), plain("aOnly", "A")};
  a.follow_redirects = false;
  b.variables = {plain("host", "b.test"), plain("bOnly", "B")};
  b.headers = {{"X-B", "b", true}};
  ws.settings("", root);
  ws.settings("a", a);
  ws.settings("a/b", b);
  // "gone" points to a reference the vault lacks. It resolves to "" and ignores its inline text,
  // yet it stays in secret_vars.
  w::Environment env{"e1", "dev", "", {plain("host", "env.test"), secret("token", "ref-env-token"),
                                      secret("gone", "ref-missing", "inline-not-used")}};
  ws.environment("dev.env.yaml", env);
  auto request = make_request("Get user", "GET", "https://{{host}}/users/{{id}}");
  // "demoted" is a secret in the globals but a plain value here, so it leaves secret_vars. The
  // disabled "off" never reaches vars.
  request.variables = {plain("id", "42"), plain("demoted", "plain now"), plain("off", "x", false)};
  request.query = {{"q", "{{g}}", true}};
  request.body = w::RequestBody{w::RequestBody::Raw{"{\"k\":\"{{apiKey}}\"}", "application/json"}};
  request.tls = w::TlsConfig{"/ca.pem", "", "", "", "", "", "", false};
  request.post_script = "check()";
  auto path = ws.request("a/b/get-user.request.yaml", request);
  // Two extra lists sit above the environment and below the request. Their names are unique here,
  // so both values appear in vars.
  const Scopes extra = {{plain("fromRun", "1")}, {plain("row", "r1")}};
  auto built = build_request_spec(ws.root(), path, request, &env, {plain("host", "global.test"),
                                  secret("apiKey", "ref-global-key"), plain("g", "G"),
                                  secret("demoted", "ref-global-key")},
                                  extra, false, no_trust(), false, ws.services(nullptr, {60000, true, 5}));
  ASSERT_TRUE(built) << built.error().text();
  w::HttpRequestSpec expected;
  expected.method = "GET";
  expected.url = "https://{{host}}/users/{{id}}";
  expected.headers = {{"X-Root", "{{g}}", true}, {"X-B", "b", true}};
  expected.query = {{"q", "{{g}}", true}};
  expected.body = request.body;
  // From folder a. The limit of 5 comes from the preferences, and the 2500 ms timeout comes from
  // the root, which beats the preferences' 60000.
  expected.follow_redirects = false;
  expected.max_redirects = 5;
  expected.timeout_ms = 2500;
  // "host" is env.test because the environment beats the globals and the folders a and b.
  // "workspaceDir" is added as the root path.
  expected.vars = {{"host", "env.test"},     {"apiKey", "global-key-value"}, {"g", "G"},
                   {"demoted", "plain now"}, {"aOnly", "A"},                 {"bOnly", "B"},
                   {"token", "env-token-value"}, {"gone", ""},              {"fromRun", "1"},
                   {"row", "r1"},            {"id", "42"},                   {"workspaceDir", ws.root().string()}};
  expected.secret_vars = {"apiKey", "token", "gone"};
  expected.auth = w::Auth{w::Auth::Bearer{"{{token}}", "", false}};
  expected.tls = request.tls;
  expected.pre_script = "root()";
  expected.post_script = "check()";
  EXPECT_EQ(built->spec, expected);
  // With the blanking flag off, no name is reported as blanked.
  EXPECT_TRUE(built->blanked.empty());

  // Blanking: the secret values go, the names stay, in secretVars order.
  auto blanked = build_request_spec(ws.root(), path, request, &env, {secret("apiKey", "ref-global-key")}, {}, true,
                                    no_trust(), false, ws.services());
  // With the flag on, every secret value is emptied and its name reported in secret_vars order,
  // while plain values such as "host" are kept.
  ASSERT_TRUE(blanked);
  EXPECT_EQ(blanked->blanked, (std::vector<std::string>{"apiKey", "token", "gone"}));
  EXPECT_EQ(blanked->spec.vars.at("apiKey"), "");
  EXPECT_EQ(blanked->spec.vars.at("token"), "");
  EXPECT_EQ(blanked->spec.vars.at("host"), "env.test");  // plain values stay
  EXPECT_EQ(blanked->spec.secret_vars, blanked->blanked);

  // Then the engine's expansion gives the request as sent.
  auto sent = vars::resolve_spec_templates(built->spec, ws.sources);
  // resolve_spec_templates then fills the templates from vars: the URL, the header value, the
  // body's apiKey and the bearer token.
  EXPECT_EQ(sent.url, "https://env.test/users/42");
  EXPECT_EQ(sent.headers[0], (w::KeyValue{"X-Root", "G", true}));
  EXPECT_EQ(sent.body, (w::RequestBody{w::RequestBody::Raw{"{\"k\":\"global-key-value\"}", "application/json"}}));
  EXPECT_EQ(sent.auth, (w::Auth{w::Auth::Bearer{"env-token-value", "", false}}));
}

// "workspaceDir" defaults to the root path. An environment definition replaces it, and the
// request's own value wins even when empty. A disabled request row is ignored, so the root path
// returns.
TEST(BuildRequestSpec, WorkspaceDirTable) {
  struct Row {
    std::vector<w::Variable> env, own;
    std::string expected;  // "<root>" for the root path
  };
  const std::vector<Row> rows = {
      {{}, {}, "<root>"},
      {{plain("workspaceDir", "/from-env")}, {}, "/from-env"},
      {{}, {plain("workspaceDir", "")}, ""},
      {{}, {plain("workspaceDir", "/off", false)}, "<root>"},
  };
  for (const auto& row : rows) {
    Workspace ws;
    w::Environment env{"e", "dev", "", row.env};
    auto request = make_request("r", "GET", "{{workspaceDir}}/x");
    request.variables = row.own;
    // An empty request path still builds, using only the preferences and root entries of the
    // chain.
    auto built = build_request_spec(ws.root(), "", request, &env, {}, {}, false, no_trust(), false, ws.services());
    ASSERT_TRUE(built);
    EXPECT_EQ(built->spec.vars.at("workspaceDir"), row.expected == "<root>" ? ws.root().string() : row.expected);
  }
}

// Names starting with "$" never come from the variables. $guid and $randomUUID give a version 4
// UUID, even with spaces inside the braces, and $timestamp gives ten digits. $randomInt gives 0 to
// 1000. Unknown or wrongly cased names such as $GUID and $other stay as literal text.
TEST(BuildRequestSpec, DynamicNamesTable) {
  Workspace ws;
  auto request = make_request("r");
  request.variables = {plain("$guid", "not-used"), plain("$other", "not-used")};
  auto built = build_request_spec(ws.root(), "", request, nullptr, {}, {}, false, no_trust(), false, ws.services());
  ASSERT_TRUE(built);
  // The version digit is 4 and the variant digit is one of 8, 9, a or b.
  const std::string uuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
  struct Row {
    std::string text, pattern;
  };
  const std::vector<Row> rows = {
      {"{{$guid}}", uuid},
      {"{{ $randomUUID }}", uuid},
      {"{{$timestamp}}", "[1-9][0-9]{9}"},
      {"{{$randomInt}}", "(0|[1-9][0-9]{0,2}|1000)"},
      {"{{$GUID}}", "\\{\\{\\$GUID\\}\\}"},
      {"{{$other}}", "\\{\\{\\$other\\}\\}"},
  };
  for (const auto& row : rows) {
    // Each row copies the built spec, so only the URL differs from the resolved request.
    auto spec = built->spec;
    spec.url = row.text;
    auto sent = vars::resolve_spec_templates(spec, ws.sources);
    EXPECT_TRUE(std::regex_match(sent.url, std::regex(row.pattern))) << row.text << " gave " << sent.url;
  }
  auto spec = built->spec;
  spec.url = "{{$guid}}-{{$guid}}";
  auto sent = vars::resolve_spec_templates(spec, ws.sources).url;
  // Each $guid is drawn on its own. The first UUID takes characters 0 to 35, a "-" sits at 36, and
  // the second starts at 37.
  EXPECT_NE(sent.substr(0, 36), sent.substr(37));
}

TEST(BuildRequestSpec, SecretsStoreFailureIsTheSecretsError) {
  Workspace ws;
  // The credential store lives under a folder that does not exist, so every secret lookup fails.
  secrets::Secrets broken(std::nullopt, secrets::open_file_credential_store("/nonexistent/x/credentials.json"));
  vars::Sources src{[&](std::string_view ref) { return broken.get_secret(ref); }, {}, {}};
  auto services = ws.services();
  // Only the secret source is swapped; the fixture's other services stay.
  services.sources = &src;
  auto request = make_request("r");
  request.variables = {secret("s", "ref")};
  auto built = build_request_spec(ws.root(), "", request, nullptr, {}, {}, false, no_trust(), false, services);
  ASSERT_FALSE(built);
  // The build error carries the Secrets kind and the exact text a direct lookup of the same
  // reference gives.
  EXPECT_EQ(built.error().kind(), store::StoreError::Kind::Secrets);
  EXPECT_EQ(built.error().text(), broken.get_secret("ref").error().text());
}

}  // namespace
}  // namespace orvanel::resolve
