// OAuth2 through the real orvanel-bridge against npm oauth2-mock-server on
// 127.0.0.1: client credentials, the authorization code with PKCE (the test plays
// the browser by following the URL the opener stand-in logged), refresh, the
// stored token sent by a request, and clearing it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "support/bridge.hpp"
#include "support/node_peer.hpp"
#include "test_server.hpp"

namespace orvanel::test {
namespace {

using Json = nlohmann::json;

std::string path_and_query(const std::string& url) {
  auto scheme = url.find("://");
  auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

// Returns the raw, still-encoded value of the first parameter named exactly `name`. It returns
// "(none)" when there is no query or no match, which keeps a missing parameter apart from an empty
// one. For example, "?scope=read+write&state=x" with "scope" gives "read+write".
std::string query_value(const std::string& url, const std::string& name) {
  auto q = url.find('?');
  if (q == std::string::npos) return "(none)";
  std::stringstream in(url.substr(q + 1));
  std::string piece;
  while (std::getline(in, piece, '&'))
    if (piece.rfind(name + "=", 0) == 0) return piece.substr(name.size() + 1);
  return "(none)";
}

// Members are built in declaration order, so log_file needs bridge's scratch folder and both URLs
// need the peer's port. Each test gets its own bridge and peer.
struct OAuthPeer : ::testing::Test {
  Bridge bridge;
  std::string log_file = (bridge.scratch() / "token-requests.jsonl").string();
  NodePeer peer{{std::string(ORVANEL_SOURCE_DIR) + "/apps/desktop/core/tests/oauth/peer/server.mjs", log_file}};
  std::string token_url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/token";
  // auth_url already has a query, so the bridge must add its parameters with '&', as the
  // authorization test checks.
  std::string auth_url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/authorize?prompt=none";

  void SetUp() override { ASSERT_TRUE(peer.started()); }

  // Reads the whole log again on each call, one JSON object per line. A missing file gives an
  // empty vector.
  std::vector<Json> token_requests() {
    std::ifstream in(log_file);
    std::vector<Json> out;
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  // Takes accessToken from the JSON string kept in the vault under `ref`. It returns "" when the
  // call fails or the value is not a string.
  std::string stored_access_token(const std::string& ref) {
    auto r = bridge.invoke("get_secret", {{"reference", ref}});
    return r.ok && r.value.is_string() ? Json::parse(r.value.get<std::string>())["accessToken"].get<std::string>() : "";
  }
  // clientId is a template, so each call's vars decide the id that is sent ("cli" or "app").
  Json config(const std::string& grant) {
    return {{"grant", grant},       {"authUrl", auth_url}, {"tokenUrl", token_url}, {"clientId", "{{client}}"},
            {"clientSecret", "s3cret-value"}, {"scope", "read write"}, {"redirectPort", 0}, {"usePkce", false}};
  }
};

TEST_F(OAuthPeer, ClientCredentialsTokenIsStoredSentAndCleared) {
  const auto before = static_cast<std::uint64_t>(std::time(nullptr));
  // A null tokenRef leaves the reference for the bridge to choose; it is expected to be 36
  // characters long.
  auto got = bridge.invoke("oauth_get_token",
                           {{"config", config("clientCredentials")}, {"tokenRef", nullptr}, {"vars", {{"client", "cli"}}}});
  ASSERT_TRUE(got.ok) << got.error();
  const std::string ref = got.value["tokenRef"];
  EXPECT_EQ(ref.size(), 36u);
  EXPECT_EQ(got.value["hasAccessToken"], true);
  EXPECT_EQ(got.value["hasRefreshToken"], false);
  EXPECT_EQ(got.value["tokenType"], "Bearer");
  const auto expires = got.value["expiresAt"].get<std::uint64_t>();
  // expiresAt is in absolute seconds and is expected one hour after `before`, with 30 seconds'
  // slack for the round trip.
  EXPECT_GE(expires, before + 3600);
  EXPECT_LE(expires, before + 3600 + 30);
  // The summary only reports whether tokens exist; the access token itself stays in the vault.
  EXPECT_FALSE(got.value.contains("accessToken"));
  ASSERT_EQ(token_requests().size(), 1u);
  // The peer logs the form fields it received: {{client}} expanded to "cli", and the client secret
  // and scope are sent in the body.
  EXPECT_EQ(token_requests()[0], (Json{{"grant_type", "client_credentials"}, {"client_id", "cli"},
                                       {"client_secret", "s3cret-value"}, {"scope", "read write"}}));
  EXPECT_EQ(bridge.invoke("oauth_token_state", {{"tokenRef", ref}}).value, got.value);

  // A request with the reference sends the stored token.
  const std::string token = stored_access_token(ref);
  ASSERT_FALSE(token.empty());
  TestServer api([](const Received&) { return Reply{}; });
  // Every oauth2 field is empty except tokenRef, so the Authorization header can only come from
  // the stored token.
  Json auth = {{"type", "oauth2"}, {"grant", "clientCredentials"}, {"authUrl", ""},   {"tokenUrl", ""},
               {"clientId", ""},   {"clientSecret", ""},           {"scope", ""},     {"redirectPort", 0},
               {"usePkce", false}, {"accessToken", ""},            {"tokenRef", ref}};
  auto sent = bridge.invoke("execute_request",
                            {{"spec", {{"method", "GET"}, {"url", api.url("/me")}, {"auth", auth}}}, {"requestId", nullptr}});
  ASSERT_TRUE(sent.ok) << sent.error();
  ASSERT_EQ(api.requests().size(), 1u);
  EXPECT_EQ(api.requests()[0].get("authorization"), "Bearer " + token);

  // orvanel run reads the same vault.
  const auto ws = bridge.scratch() / "ws";
  std::filesystem::create_directories(ws);
  std::ofstream(ws / "orvanel.workspace.yaml") << "name: WS\n";
  std::ofstream(ws / "me.request.yaml") << "id: r1\nname: Me\nmethod: GET\nurl: " << api.url("/me")
                                        << "\nauth:\n  type: oauth2\n  grant: clientCredentials\n  tokenRef: " << ref
                                        << "\n";
  ProcOptions opts;
  opts.env = bridge.user_env();
  opts.timeout_seconds = 30;
  // A separate CLI process with the bridge's user environment resolves the same tokenRef, showing
  // that it reads the same store.
  auto run = run_orvanel({"run", "Me", "--workspace", ws.string()}, opts);
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  ASSERT_EQ(api.requests().size(), 2u);
  EXPECT_EQ(api.requests()[1].get("authorization"), "Bearer " + token);
  EXPECT_EQ(run.out.find(token), std::string::npos);
  EXPECT_EQ(run.err.find(token), std::string::npos);

  // The client-credentials token has no refresh token, so refresh fails with this config error.
  EXPECT_EQ(bridge.invoke("oauth_refresh", {{"config", config("clientCredentials")}, {"tokenRef", ref}}).error(),
            "oauth config error: no refresh token stored");
  EXPECT_TRUE(bridge.invoke("oauth_clear_token", {{"tokenRef", ref}}).ok);
  EXPECT_EQ(bridge.invoke("oauth_token_state", {{"tokenRef", ref}}).value, nullptr);
  // Once the token is cleared, refresh reports a different error, one for a missing token rather
  // than a missing refresh token.
  EXPECT_EQ(bridge.invoke("oauth_refresh", {{"config", config("clientCredentials")}, {"tokenRef", ref}}).error(),
            "oauth config error: no stored token to refresh");
  // Neither the token nor the client secret may appear in the bridge's stderr.
  EXPECT_EQ(bridge.stderr_text().find(token), std::string::npos);
  EXPECT_EQ(bridge.stderr_text().find("s3cret-value"), std::string::npos);
}

TEST_F(OAuthPeer, AuthorizationCodeWithPkceThenRefresh) {
  // A known free port lets the test reach the callback listener that the flow opens there.
  const std::uint16_t port = free_loopback_port();
  Json cfg = config("authorizationCode");
  cfg["redirectPort"] = port;
  cfg["usePkce"] = true;
  // oauth_get_token waits for the callback, so it runs on its own thread while the test plays the
  // browser. If an ASSERT returns early, the std::async future's destructor still waits for it.
  auto flow = std::async(std::launch::async, [&] {
    return bridge.invoke("oauth_get_token", {{"config", cfg}, {"tokenRef", "my-token"}, {"vars", {{"client", "app"}}}});
  });

  // The opener stand-in logs the authorization URL.
  std::string opened;
  // Polls the opener log up to 100 times, 50 ms apart, which is about 5 seconds.
  for (int i = 0; i < 100 && opened.empty(); ++i) {
    auto list = bridge.log()["opened"];
    if (!list.empty()) opened = list[0];
    else std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(opened.empty());
  // The opened URL must start with auth_url and then these parameters in this order. client_id is
  // "app", taken from this call's vars.
  EXPECT_EQ(opened.rfind(auth_url + "&response_type=code&client_id=app&redirect_uri=", 0), 0u) << opened;
  // The space in "read write" is encoded as '+'.
  EXPECT_EQ(query_value(opened, "scope"), "read+write");
  EXPECT_EQ(query_value(opened, "code_challenge_method"), "S256");
  EXPECT_EQ(query_value(opened, "state").size(), 43u);

  // Strangers on the port get the page and change nothing.
  EXPECT_EQ(http_exchange(port, "GET", "/favicon.ico").status, 200);
  EXPECT_EQ(http_exchange(port, "GET", "/callback?error=access_denied").status, 200);
  EXPECT_EQ(http_exchange(port, "GET", "/callback?code=forged&state=wrong").status, 200);

  // The browser: the authorization server redirects to the loopback callback.
  auto redirect = http_exchange(peer.port(), "GET", path_and_query(opened));
  ASSERT_EQ(redirect.status, 302) << redirect.body;
  const std::string location = redirect.headers["location"];
  ASSERT_EQ(location.rfind("http://localhost:" + std::to_string(port) + "/callback?", 0), 0u) << location;
  auto page = http_exchange(port, "GET", path_and_query(location));
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Authorization received"), std::string::npos);

  // The flow gets 20 seconds to finish after the real callback.
  ASSERT_EQ(flow.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto got = flow.get();
  ASSERT_TRUE(got.ok) << got.error();
  EXPECT_EQ(got.value["tokenRef"], "my-token");
  EXPECT_EQ(got.value["hasRefreshToken"], true);
  auto requests = token_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["grant_type"], "authorization_code");
  EXPECT_EQ(requests[0]["code"], query_value(location, "code"));
  EXPECT_EQ(requests[0]["redirect_uri"], "http://localhost:" + std::to_string(port) + "/callback");
  EXPECT_EQ(requests[0]["code_verifier"].get<std::string>().size(), 43u);  // the peer checked it against the challenge
  // The code exchange does not send the scope again.
  EXPECT_FALSE(requests[0].contains("scope"));

  // The first access token is kept so the end of the test can check that it never reached stderr.
  const std::string first = stored_access_token("my-token");
  auto refreshed = bridge.invoke("oauth_refresh", {{"config", cfg}, {"tokenRef", "my-token"}, {"vars", {{"client", "app"}}}});
  ASSERT_TRUE(refreshed.ok) << refreshed.error();
  EXPECT_EQ(refreshed.value["hasRefreshToken"], true);
  requests = token_requests();
  ASSERT_EQ(requests.size(), 2u);
  // The second logged request is the refresh grant, again with client_id "app" and a non-empty
  // refresh token.
  EXPECT_EQ(requests[1]["grant_type"], "refresh_token");
  EXPECT_EQ(requests[1]["client_id"], "app");
  EXPECT_FALSE(requests[1]["refresh_token"].get<std::string>().empty());
  EXPECT_FALSE(stored_access_token("my-token").empty());
  EXPECT_EQ(bridge.stderr_text().find(first), std::string::npos);
}

}  // namespace
}  // namespace orvanel::test
