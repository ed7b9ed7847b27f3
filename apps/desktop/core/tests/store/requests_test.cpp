/*
 * Tests the store's request operations on real files in the OpsTest workspace: creating, saving,
 * renaming and cloning requests. Saves move secret fields into the vault and leave references in
 * the file, delete entries that are no longer needed, and follow the request's name to its slug
 * file. Clones copy the examples and the vault entries, and place each copy in the order list. A
 * broken vault must stop a save before the file changes, and load errors must name the file.
 */
#include "store/requests.hpp"

#include <thread>

#include "ops_fixture.hpp"
#include "store/examples.hpp"
#include "store/files.hpp"
#include "store/naming.hpp"

namespace orvanel::store::testing {
namespace {

using workspace::Auth;
using workspace::StoredRequest;

class RequestsTest : public OpsTest {
 protected:
  // Both helpers unwrap with value(), so a failed load or save ends the test.
  StoredRequest load(const fs::path& p) { return load_request(p).value(); }
  std::string save(const fs::path& p, const StoredRequest& r) { return save_stored_request(p, r, *vault).value(); }
  // A new request with bearer auth holding this token and secret flag.
  StoredRequest bearer(const std::string& name, const std::string& token, bool secret) {
    StoredRequest r = new_stored_request(name);
    r.auth = Auth{Auth::Bearer{token, "", secret}};
    return r;
  }
};

TEST_F(RequestsTest, CreateWritesTheNewRequestAndPicksTheNextFreeSlug) {
  auto first = create_stored_request(root, "Get user", "http", *vault).value();
  auto second = create_stored_request(root, "Get user", "grpc", *vault).value();
  // The name "Get user" becomes the slug get-user; the second request with that name gets the next
  // free slug, get-user-2.
  EXPECT_EQ(first, (root / "get-user.request.yaml").string());
  EXPECT_EQ(second, (root / "get-user-2.request.yaml").string());
  StoredRequest r = load(second);
  EXPECT_EQ(r.name, "Get user");
  EXPECT_EQ(r.protocol, "grpc");
  EXPECT_EQ(r.method, "GET");
  // 36 characters, the length of a UUID in text form.
  EXPECT_EQ(r.id.size(), 36u);
  EXPECT_NE(r.id, load(first).id);
  EXPECT_TRUE(std::holds_alternative<Auth::None>(r.auth.value));
  EXPECT_EQ(read(first).find("secret"), std::string::npos);
  EXPECT_FALSE(fs::exists(root / ".order.yaml"));  // creation does not touch the order list
}

TEST_F(RequestsTest, TypedSecretTokenMovesToTheVaultAndStaysThereOnTheNextSave) {
  fs::path p = root / "login.request.yaml";
  save(p, bearer("Login", "tok-123", true));
  // The file keeps an empty token and a 36-character reference; the typed value is kept only in
  // the vault.
  auto stored = std::get<Auth::Bearer>(load(p).auth.value);
  EXPECT_EQ(stored.token, "");
  ASSERT_EQ(stored.token_ref.size(), 36u);
  EXPECT_EQ(secret(stored.token_ref), "tok-123");
  EXPECT_EQ(read(p).find("tok-123"), std::string::npos);

  // Reloading gives an empty token; saving that must not be read as clearing the secret.
  save(p, load(p));  // empty token: the reference and the stored value stay
  auto again = std::get<Auth::Bearer>(load(p).auth.value);
  EXPECT_EQ(again.token_ref, stored.token_ref);
  EXPECT_EQ(secret(stored.token_ref), "tok-123");
}

// A value in {{...}} form stays in the file and its old vault entry is deleted; a templated value
// found in the vault for an empty field moves back into the file; "{{}}" is treated as a typed
// value.
TEST_F(RequestsTest, TemplatedTokensStayInlineAndTheirOldEntryGoes) {
  fs::path p = root / "login.request.yaml";
  save(p, bearer("Login", "tok", true));
  auto ref = std::get<Auth::Bearer>(load(p).auth.value).token_ref;

  StoredRequest r = load(p);
  std::get<Auth::Bearer>(r.auth.value).token = "{{token}}";
  save(p, r);
  auto b = std::get<Auth::Bearer>(load(p).auth.value);
  EXPECT_EQ(b.token, "{{token}}");
  EXPECT_EQ(b.token_ref, "");
  EXPECT_EQ(secret(ref), std::nullopt);  // orphan deleted

  // A templated value found in the vault for an empty field comes back into the file.
  ASSERT_TRUE(vault->set_secret("tmpl-ref", "{{other}}"));
  StoredRequest t = bearer("Login", "", true);
  // Only the reference is set, with an empty token, so the save has to read the value from the
  // vault.
  std::get<Auth::Bearer>(t.auth.value).token_ref = "tmpl-ref";
  save(p, t);
  b = std::get<Auth::Bearer>(load(p).auth.value);
  EXPECT_EQ(b.token, "{{other}}");
  EXPECT_EQ(b.token_ref, "");

  // "{{}}" is no template: it goes to the vault like a typed value.
  save(p, bearer("Login", "{{}}", true));
  b = std::get<Auth::Bearer>(load(p).auth.value);
  EXPECT_EQ(b.token, "");
  EXPECT_EQ(secret(b.token_ref), "{{}}");
}

TEST_F(RequestsTest, VariableAndFlagRules) {
  fs::path p = root / "r.request.yaml";
  StoredRequest r = new_stored_request("R");
  workspace::Variable v;
  v.key = "apiKey";
  // Unlike bearer tokens, a secret variable goes to the vault even when its value is templated.
  v.value = "{{x}}-secret";  // a secret variable goes to the vault even when templated
  v.secret = true;
  r.variables.push_back(v);
  r.auth = Auth{Auth::OAuth2{}};
  auto& o = std::get<Auth::OAuth2>(r.auth.value);
  o.access_token = "live-token";
  o.client_secret = "cs";
  o.secret = true;
  r.tls.client_key_pem = "-----BEGIN KEY-----";
  r.tls.client_cert_password = "pw";
  save(p, r);

  StoredRequest saved = load(p);
  const std::string var_ref = saved.variables[0].reference;
  EXPECT_EQ(saved.variables[0].value, "");
  EXPECT_EQ(secret(var_ref), "{{x}}-secret");
  auto so = std::get<Auth::OAuth2>(saved.auth.value);
  EXPECT_EQ(so.access_token, "");
  EXPECT_EQ(secret(so.client_secret_ref), "cs");
  EXPECT_EQ(secret(saved.tls.client_key_pem_ref), "-----BEGIN KEY-----");
  EXPECT_EQ(secret(saved.tls.client_cert_password_ref), "pw");
  // The short values are searched together with their line end, so that they are not matched
  // inside other text in the file.
  for (auto s : {"live-token", "cs\n", "BEGIN KEY", "pw\n"}) EXPECT_EQ(read(p).find(s), std::string::npos) << s;

  // Clearing the secret flag: entry deleted, reference emptied, the plain value kept.
  saved.variables[0].secret = false;
  saved.variables[0].value = "plain";
  save(p, saved);
  StoredRequest plain = load(p);
  EXPECT_EQ(plain.variables[0].reference, "");
  EXPECT_EQ(plain.variables[0].value, "plain");
  EXPECT_EQ(secret(var_ref), std::nullopt);

  // Bearer flag cleared with a typed token: token stays inline, ref emptied.
  fs::path q = root / "b.request.yaml";
  save(q, bearer("B", "t1", true));
  StoredRequest b = load(q);
  auto& bb = std::get<Auth::Bearer>(b.auth.value);
  const std::string ref = bb.token_ref;
  bb.secret = false;
  bb.token = "typed";
  save(q, b);
  EXPECT_EQ(std::get<Auth::Bearer>(load(q).auth.value).token, "typed");
  EXPECT_EQ(std::get<Auth::Bearer>(load(q).auth.value).token_ref, "");
  EXPECT_EQ(secret(ref), std::nullopt);
}

TEST_F(RequestsTest, RenameMovesTheFileTheOrderEntryAndTheExamples) {
  fs::path p = fs::path(create_stored_request(root, "Login", "http", *vault).value());
  create_stored_request(root, "Other", "http", *vault).value();
  write(".order.yaml", "- other\n- login\n- stale\n");
  write("login.examples.yaml", "examples: []\n");

  // "LOGIN" has the same slug as "Login", so the file stays where it is and the order list is
  // unchanged.
  EXPECT_EQ(rename_stored_request(p, "LOGIN", *vault).value(), p.string());
  EXPECT_EQ(load(p).name, "LOGIN");
  EXPECT_EQ(read(root / ".order.yaml"), "- other\n- login\n- stale\n");

  // A new slug moves the file, replaces its order entry in place (the stale entry stays), and
  // renames the examples file with it.
  auto moved = rename_stored_request(p, "Sign in", *vault).value();
  EXPECT_EQ(moved, (root / "sign-in.request.yaml").string());
  EXPECT_FALSE(fs::exists(p));
  EXPECT_EQ(read(root / ".order.yaml"), "- other\n- sign-in\n- stale\n");
  EXPECT_FALSE(fs::exists(root / "login.examples.yaml"));
  EXPECT_EQ(read(root / "sign-in.examples.yaml"), "examples: []\n");
}

TEST_F(RequestsTest, SavesFollowTheNameToTheFirstFreeFile) {
  // A hand-named file is saved under its slug and the old file goes.
  fs::path hand = write("My Call.request.yaml", "id: a\nname: My Call\nmethod: GET\n");
  // The save returns the new path, my-call.request.yaml, and removes the hand-named file.
  EXPECT_EQ(save(hand, load(hand)), (root / "my-call.request.yaml").string());
  EXPECT_FALSE(fs::exists(hand));
  // ping-2 moves to ping once ping is gone.
  fs::path ping2 = write("ping-2.request.yaml", "id: b\nname: Ping\nmethod: GET\n");
  EXPECT_EQ(save(ping2, load(ping2)), (root / "ping.request.yaml").string());
  // A new request never replaces another file of its slug.
  EXPECT_EQ(request_file_path(root, "Ping"), root / "ping-2.request.yaml");
}

// Each clone gets a new id and new vault references holding the same secret values, copies the
// examples file, and is placed in the order list right after its source.
TEST_F(RequestsTest, CloneGivesNewIdsSecretsExamplesAndOrderPlaces) {
  fs::path src = root / "login.request.yaml";
  StoredRequest r = bearer("Login", "tok", true);
  r.auth = Auth{Auth::OAuth2{}};
  std::get<Auth::OAuth2>(r.auth.value).token_ref = "oauth-token-ref";
  ASSERT_TRUE(vault->set_secret("oauth-token-ref", "{\"access\":\"x\"}"));
  workspace::Variable v{"k", "var-secret", true, true, false, ""};
  r.variables.push_back(v);
  save(src, r);
  write("login.examples.yaml", "examples:\n- id: e1\n  name: one\n  ts: 1\n  status: 200\n  spec:\n    method: GET\n    url: u\n");
  write(".order.yaml", "- login\n");
  create_stored_request(root, "Zed", "http", *vault).value();

  auto c1 = clone_request(src, *vault).value();
  auto c2 = clone_request(src, *vault).value();
  EXPECT_EQ(c1, (root / "login-copy.request.yaml").string());
  EXPECT_EQ(c2, (root / "login-copy-2.request.yaml").string());
  // Each copy goes right after login, so the second copy sits before the first; zed, created
  // without touching the list, ends up at the end.
  EXPECT_EQ(read(root / ".order.yaml"), "- login\n- login-copy-2\n- login-copy\n- zed\n");
  StoredRequest a = load(src), b = load(c1);
  EXPECT_EQ(b.name, "Login copy");
  EXPECT_EQ(load(c2).name, "Login copy");
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(a.variables[0].reference, b.variables[0].reference);
  EXPECT_EQ(secret(b.variables[0].reference), "var-secret");
  auto at = std::get<Auth::OAuth2>(a.auth.value).token_ref, bt = std::get<Auth::OAuth2>(b.auth.value).token_ref;
  EXPECT_NE(at, bt);
  // The OAuth2 token entry is copied under a new reference, with its value unchanged.
  EXPECT_EQ(secret(bt), "{\"access\":\"x\"}");
  EXPECT_EQ(read(root / "login-copy.examples.yaml"), read(root / "login.examples.yaml"));
}

// Six clones run at once must all be recorded: 6 sources plus 6 copies give 12 entries, each copy
// right after its source.
TEST_F(RequestsTest, ConcurrentClonesKeepEveryCopyInTheOrderList) {
  std::vector<fs::path> sources;
  for (int i = 0; i < 6; ++i) sources.push_back(create_stored_request(root, "r" + std::to_string(i), "http", *vault).value());
  std::vector<std::thread> threads;
  for (const auto& src : sources) threads.emplace_back([&, src] { clone_request(src, *vault).value(); });
  for (auto& t : threads) t.join();
  auto order = read_order(root);
  EXPECT_EQ(order.size(), 12u);
  for (int i = 0; i < 6; ++i) {
    auto at = std::find(order.begin(), order.end(), "r" + std::to_string(i));
    ASSERT_NE(at, order.end());
    ASSERT_NE(at + 1, order.end());
    EXPECT_EQ(*(at + 1), "r" + std::to_string(i) + "-copy");
  }
}

// The vault error must end the save with kind Secrets and the vault's own text, and the file must
// keep its old content.
TEST_F(RequestsTest, AVaultFailureEndsTheSaveBeforeTheFileIsWritten) {
  auto broken = broken_vault();
  fs::path p = write("x.request.yaml", "id: a\nname: X\nmethod: GET\n");
  const std::string before = read(p);
  auto r = save_stored_request(p, bearer("X", "typed", true), *broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::Secrets);
  // The expected text is taken from a direct failing call on the same broken vault.
  EXPECT_EQ(r.error().text(), broken->set_secret("x", "y").error().text());
  EXPECT_EQ(read(p), before);
}

TEST_F(RequestsTest, LoadErrorsNameTheFile) {
  fs::path bad = write("bad.request.yaml", "id: [\n");
  auto r = load_request(bad);
  ASSERT_FALSE(r);
  // Parse errors start with the file's path in quotes; the parser's own detail follows the colon.
  EXPECT_TRUE(r.error().text().starts_with("failed to parse YAML at '" + bad.string() + "': ")) << r.error().text();
  auto missing = load_request(root / "none.request.yaml");
  // A missing file gives an io error that names the path, with the system's error message.
  EXPECT_EQ(missing.error().text(), "io error at '" + (root / "none.request.yaml").string() +
                                        "': No such file or directory");
}

}  // namespace
}  // namespace orvanel::store::testing
