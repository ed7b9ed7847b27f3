/*
 * Runs the MCP TypeScript SDK peer script under node against the built executable over stdio, and
 * judges it by its standard output. write_workspace lays out requests, environments, globals and
 * history, several of which name vault references instead of holding values. The test stores those
 * references in a per-user vault before the peer starts, so the server reads them from the same
 * folder. The run passes when it exits 0, prints each expected "ok - " line and prints no "not
 * ok".
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "secrets/secrets.hpp"
#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;

// Splits PATH on ':' and returns the first dir/program this process may execute, skipping empty
// entries. An unset PATH or no match gives nullopt; for example, PATH "/a::/b" tries /a/node and
// then /b/node.
std::optional<fs::path> find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      fs::path candidate = fs::path(dir) / program;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // The last entry has no colon, and remove_prefix(npos + 1) would wrap to zero and loop
    // forever, so the loop stops here.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// The workspace the peer browses, runs and authors in.
void write_workspace(const orvanel::test::TempDir& dir) {
  const fs::path ws = dir.path() / "ws";
  // The globals mix a plain value with a secret one that only names the vault reference ref-gs.
  dir.write("ws/orvanel.workspace.yaml",
            "name: Demo\nglobals:\n  - {key: g, value: G}\n  - {key: gs, secret: true, reference: ref-gs}\n");
  dir.write("ws/.env/dev.env.yaml",
            "id: e1\nname: dev\nvariables:\n  - {key: base, value: 'http://127.0.0.1:1'}\n"
            "  - {key: apiToken, secret: true, reference: ref-env}\n");
  // Login gathers the credential shapes: a disabled Cookie header, a raw JSON body built from
  // variables, basic auth through passwordRef, a secret variable by reference, a real pre script
  // and a post script made only of whitespace.
  dir.write("ws/Auth/login.request.yaml", R"yaml(id: r1
name: Login
method: POST
url: "{{base}}/echo"
headers:
  - {key: X-Trace, value: t-1}
  - {key: Cookie, value: c=1, enabled: false}
body: {kind: raw, content: '{"token":"{{token}}","user":"{{user}}"}', contentType: application/json}
auth: {type: basic, username: ann, passwordRef: ref-pw, secret: true}
variables:
  - {key: token, secret: true, reference: ref-tok}
  - {key: user, value: ann}
preScript: "console.log('pre')"
postScript: "  \n  "
)yaml");
  dir.write("ws/Auth/me.request.yaml", R"yaml(id: r2
name: Me
method: GET
url: "{{base}}/echo?via=query"
auth: {type: bearer, token: inline-bearer-222}
postScript: "ov.test('ok', () => {})"
)yaml");
  // This is apiKey auth with an empty inline value, a vault reference instead, and placement in
  // the query string.
  dir.write("ws/Auth/key.request.yaml",
            "id: r7\nname: Key\nmethod: GET\nurl: '{{base}}/echo'\n"
            "auth: {type: apiKey, key: api_key, value: '', valueRef: ref-bearer, secret: true, location: query}\n");
  // These requests each hit a different path under base; the last one uses the sse protocol.
  dir.write("ws/big.request.yaml", "id: r3\nname: Big\nmethod: GET\nurl: '{{base}}/big'\n");
  dir.write("ws/bin.request.yaml", "id: r4\nname: Bin\nmethod: GET\nurl: '{{base}}/bin'\n");
  dir.write("ws/missing.request.yaml", "id: r5\nname: Missing\nmethod: GET\nurl: '{{base}}/missing'\n");
  dir.write("ws/stream.request.yaml", "id: r6\nname: Stream\nmethod: GET\nprotocol: sse\nurl: '{{base}}/sse'\n");
  const std::string login = (ws / "Auth/login.request.yaml").string();
  std::string history;
  // Three history entries with ts 1 to 3, each with a full spec. Entry 2 gets no sourcePath, so
  // only entries 1 and 3 point back at the login file.
  for (int ts = 1; ts <= 3; ++ts) {
    history += R"({"ts":)" + std::to_string(ts) + R"(,"name":"Login","method":"POST","url":"http://h/)" +
               std::to_string(ts) + R"(","status":200,"timingMs":5,"spec":{"method":"POST","url":"x","headers":[],)"
               R"("query":[],"body":{"kind":"none"},"followRedirects":true,"maxRedirects":10,"timeoutMs":0,"vars":{},)"
               R"("secretVars":[],"auth":{"type":"none"},"tls":{},"preScript":"","postScript":""})";
    if (ts != 2) history += R"(,"sourcePath":")" + login + "\"";
    history += "}\n";
  }
  dir.write("ws/.orvanel/history.jsonl", history);
  // This file sits beside the workspace, not inside it.
  dir.write("outside.request.yaml", "id: o\nname: Outside\nmethod: GET\n");
}

// The official MCP TypeScript client speaks to the real executable over stdio.
TEST(McpPeer, OfficialClientOverStdio) {
  // ORVANEL_SOURCE_DIR comes from the build. The peer cannot run without its installed SDK
  // package, so its absence fails early with a hint.
  const fs::path peer = fs::path(ORVANEL_SOURCE_DIR) / "apps/desktop/core/tests/mcp_server/peer";
  ASSERT_TRUE(fs::exists(peer / "node_modules/@modelcontextprotocol/sdk"))
      << "the peer's packages are missing: run scripts/test, or `npm ci` in " << peer;
  auto node = find_on_path("node");
  ASSERT_TRUE(node) << "node is not on the PATH";

  orvanel::test::TempDir dir;
  write_workspace(dir);
  // The per-user folder of this test and of the server it starts: the vault holds
  // the credentials the requests name.
  const fs::path user = dir.path() / "appdata";
  ::setenv("LOCALAPPDATA", user.c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  {
    // The vault lives in com.orvanel.app under the per-user folder. The block closes it before the
    // server process starts.
    const fs::path folder = user / "com.orvanel.app";
    fs::create_directories(folder);
    orvanel::secrets::Secrets vault(folder / "secrets.vault", orvanel::secrets::open_credential_store(folder));
    // These five references are exactly those named in write_workspace. Each set is checked so a
    // vault failure surfaces here and not as a peer failure.
    for (auto [ref, value] : {std::pair{"ref-pw", "vault-pass-123"}, std::pair{"ref-tok", "tok-secret-456"},
                              std::pair{"ref-bearer", "bearer-secret-789"}, std::pair{"ref-env", "env-secret-000"},
                              std::pair{"ref-gs", "global-secret-111"}})
      ASSERT_TRUE(vault.set_secret(ref, value)) << ref;
  }

  // node runs in the peer folder so it resolves its packages. The child sees the same per-user
  // folder, and nullopt removes the bus variable from its environment.
  orvanel::test::ProcOptions opts;
  opts.cwd = peer;
  opts.timeout_seconds = 120;
  opts.env["LOCALAPPDATA"] = user.string();
  opts.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
  // The peer gets the executable to start and the workspace to serve as its arguments.
  auto r = orvanel::test::run_process({node->string(), (peer / "peer.mjs").string(), ORVANEL_EXE,
                                       (dir.path() / "ws").string()},
                                      opts);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // Each phase of the peer script must report its own "ok - " line.
  for (const char* check : {"ok - read-only server", "ok - browsing", "ok - run_request", "ok - writing server",
                            "ok - authoring"})
    EXPECT_NE(r.out.find(check), std::string::npos) << check << "\n" << r.out;
  EXPECT_EQ(r.out.find("not ok"), std::string::npos) << r.out;
}

}  // namespace
