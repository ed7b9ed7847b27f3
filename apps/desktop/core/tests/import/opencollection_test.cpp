// OpenCollection collections, requests and environments imported through the
// real bridge: the report, the progress events and the workspace written.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.hpp"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Fixture with no members of its own; the tests below use inherited state such as src, root,
// bridge and the put, import and read helpers.
class OpenCollectionImportTest : public ImportTest {};

TEST_F(OpenCollectionImportTest, FolderTreeOnDiskIsWalkedSortedAndNamed) {
  fs::path c = src / "coll";
  // The root file carries collection-wide defaults. The name keeps its surrounding spaces in the
  // report while the output folder is trimmed to "My API"; the header with no name is dropped.
  put(c / "opencollection.yml", R"(opencollection: 1.0.0
info: {name: '  My API  '}
request:
  auth: {type: bearer, token: lit-token}
  headers: [{name: X-A, value: 1}, {value: no-name}]
  variables: [{name: v, value: one}]
  scripts: [{type: before-request, code: 'setup()'}]
  settings: {http: {timeout: 500, followRedirects: false, maxRedirects: 3}}
config:
  environments: [{name: Inline, variables: [{name: host, value: h}]}]
)");
  // a.yml and b.yml carry seq values 1 and 2; c.yaml has no info, so its name comes from the file
  // stem and it has no seq.
  put(c / "b.yml", "info: {name: Bee, seq: 2}\nhttp: {method: get, url: 'http://b'}\n");
  put(c / "a.yml", "info: {name: Ay, seq: 1}\nhttp: {url: 'http://a'}\n");
  put(c / "c.yaml", "http: {url: 'http://c'}\n");
  // Two requests named Login exercise the duplicate-name suffix.
  put(c / "login.yml", "info: {name: Login}\nhttp: {url: 'http://l1'}\n");
  put(c / "login-again.yml", "info: {name: Login}\nhttp: {url: 'http://l2'}\n");
  // Files the walk ignores without a warning: non-YAML files, hidden files, anything under .git,
  // and a file holding only whitespace.
  put(c / "README.md", "# not a request\n");
  put(c / ".hidden.yml", "http: {url: 'http://hidden'}\n");
  put(c / ".git/x.yml", "http: {url: 'http://git'}\n");
  put(c / "blank.yml", "  \n\t\n");
  // notes.yml parses but is not a request, and broken.yml does not parse; each adds one walk
  // warning.
  put(c / "notes.yml", "name: just notes\n");
  put(c / "broken.yml", "a: [\n");
  // 'first' holds both a broken folder.yml and a valid folder.yaml. The valid one names the folder
  // API with seq 5, and the broken one adds no warning.
  put(c / "first/folder.yml", "info: [\n");
  put(c / "first/folder.yaml", "info: {name: API, seq: 5}\n");
  put(c / "first/one.yml", "http: {url: 'http://one'}\n");
  // 'api2' also names itself API without a seq. Its nested 'environments' folder is walked as
  // ordinary requests, because only the top-level environments folder holds environments.
  put(c / "api2/folder.yml", "info: {name: API}\n");
  put(c / "api2/environments/deep.yml", "http: {url: 'http://deep'}\n");
  // In the top-level environments folder, Staging is imported, the hidden file is skipped, the
  // empty file yields nothing and bad.yml adds a warning.
  put(c / "environments/Staging.yml", "variables: [{name: k, value: s}]\n");
  put(c / "environments/.skip.yml", "name: Skip\nvariables: []\n");
  put(c / "environments/Empty.yml", "");
  put(c / "environments/bad.yml", "a: [\n");
  put(src / "elsewhere/far.yml", "http: {url: 'http://far'}\n");
  // A symlinked directory pointing outside the collection, which must not appear in the output.
  fs::create_directory_symlink(src / "elsewhere", c / "linked");

  auto events = bridge.events();
  auto r = import_path(c / "opencollection.yml", root);
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["kind"], "opencollection");
  const Json& rep = r.value["report"];
  EXPECT_EQ(rep["name"], "  My API  ");
  // Seven requests: a, b, c, both Login files, first/one and api2/environments/deep. The three
  // folders are API, API (2) and the environments folder under API (2).
  EXPECT_EQ(rep["requests"], 7);
  EXPECT_EQ(rep["folders"], 3);
  // The collection variable 'v' goes into the collection settings and is not counted here.
  EXPECT_EQ(rep["variables"], 0);
  // Inline, from the root file's config, and Staging from the environments folder.
  EXPECT_EQ(rep["environments"], 2);
  ASSERT_TRUE(rep["warnings"].is_array());
  std::vector<std::string> warnings = rep["warnings"];
  ASSERT_EQ(warnings.size(), 4u) << rep.dump(1);
  // The walk's warnings come first, then the collection's own, then its environments'.
  EXPECT_TRUE(warnings[0].starts_with("'broken.yml': not a Postman collection: not valid JSON or YAML: "))
      << warnings[0];
  EXPECT_EQ(warnings[1], "'notes.yml' is not an OpenCollection request — skipped");
  EXPECT_EQ(warnings[2], "scripts were imported verbatim: they use Bruno's `bru`/`req`/`res` API, while Orvanel "
                         "scripts use `ov.*` (or the Postman-compatible `pm.*`) — expect to port them");
  EXPECT_TRUE(warnings[3].starts_with("environment 'bad.yml': not a Postman collection: not valid JSON or YAML"))
      << warnings[3];

  Json last = last_progress(events);
  EXPECT_EQ(last["done"], 7);
  EXPECT_EQ(last["total"], 7);
  // The progress path is the collection file that was imported.
  EXPECT_EQ(last["path"], (c / "opencollection.yml").string());

  // Sorted by seq (1, 2, 5), then by name; the order file lists that.
  // Two of one name keep their visiting order: login-again.yml comes first.
  EXPECT_EQ(read_text(root / "My API/.order.yaml"), "- ay\n- bee\n- API\n- API (2)\n- login\n- login-2\n- c\n");
  // 'login-again.yml' sorts before 'login.yml' because '-' precedes '.', so it is visited first
  // and takes the plain name.
  EXPECT_EQ(request("My API/login.request.yaml")["url"], "http://l2");
  EXPECT_EQ(request("My API/login-2.request.yaml")["url"], "http://l1");
  EXPECT_EQ(request("My API/bee.request.yaml")["method"], "GET");
  EXPECT_EQ(request("My API/API/one.request.yaml")["url"], "http://one");
  EXPECT_EQ(request("My API/API (2)/environments/deep.request.yaml")["url"], "http://deep");
  // The symlinked directory and the top-level environments folder produce no output folders.
  EXPECT_FALSE(fs::exists(root / "My API/linked"));
  EXPECT_FALSE(fs::exists(root / "My API/environments"));

  // Collection defaults, the literal token moved to the vault.
  std::string settings_text = read_text(root / "My API/settings.yaml");
  // The literal bearer token must not be written into settings.yaml; it is stored in the vault and
  // referenced by tokenRef.
  EXPECT_EQ(settings_text.find("lit-token"), std::string::npos) << settings_text;
  auto ws = bridge.invoke("open_workspace", {{"root", root.string()}});
  Json top;
  for (const auto& n : ws.value["nodes"])
    if (n["name"] == "My API") top = n;
  ASSERT_FALSE(top.is_null()) << ws.value.dump();
  {
    const Json& s = top;
    EXPECT_EQ(s["auth"]["type"], "bearer");
    EXPECT_EQ(secret(s["auth"]["tokenRef"]), "lit-token");
    // The nameless header is gone, and the numeric value 1 becomes the string "1".
    EXPECT_EQ(s["headers"], (Json{{{"key", "X-A"}, {"value", "1"}, {"enabled", true}}}));
    EXPECT_EQ(s["variables"][0]["value"], "one");
    EXPECT_EQ(s["preScript"], "setup()");
    // timeout becomes timeoutMs, and both redirect settings carry over.
    EXPECT_EQ(s["timeoutMs"], 500);
    EXPECT_EQ(s["followRedirects"], false);
    EXPECT_EQ(s["maxRedirects"], 3);
  }

  std::vector<std::string> envs;
  for (const auto& e : ws.value["environments"]) envs.push_back(e["name"]);
  // Local does not come from this import, since the report counts two environments; the list is
  // sorted by name.
  EXPECT_EQ(envs, (std::vector<std::string>{"Inline", "Local", "Staging"}));
  EXPECT_EQ(read_back_all().size(), 7u);

  // Again into the same folder: the import is a folder of its own, beside the first.
  std::string before = read_text(root / "My API/login.request.yaml");
  auto again = import_path(c / "opencollection.yml", root);
  ASSERT_TRUE(again.ok) << again.value.dump();
  EXPECT_EQ(read_text(root / "My API/login.request.yaml"), before);
  EXPECT_FALSE(fs::exists(root / "My API/login-4.request.yaml"));
  std::vector<fs::path> imported;
  for (const auto& e : fs::directory_iterator(root))
    if (e.path().filename().string().starts_with("My API")) imported.push_back(e.path());
  ASSERT_EQ(imported.size(), 2u);
  for (const auto& folder : imported)
    EXPECT_EQ(read_text(folder / ".order.yaml"), read_text(root / "My API/.order.yaml")) << folder;
  std::vector<std::string> again_warnings = again.value["report"]["warnings"];
  // Environments are shared across the workspace, so re-importing replaces Staging by name and
  // warns.
  EXPECT_NE(std::find(again_warnings.begin(), again_warnings.end(),
                      "environment 'Staging' replaced an existing environment of the same name"),
            again_warnings.end());
  // Seven requests from each of the two imports.
  EXPECT_EQ(read_back_all().size(), 14u);
}

TEST_F(OpenCollectionImportTest, FoldersDeeperThanTheLimitAreSkippedOnce) {
  fs::path c = src / "deep";
  put(c / "opencollection.yml", "info: {name: Deep}\n");
  fs::path level = c;
  // Builds d1 to d31 under the collection root.
  for (int i = 1; i <= 31; ++i) level /= "d" + std::to_string(i);
  // kept.yml sits inside the 31st folder and is imported.
  put(level / "kept.yml", "http: {url: 'http://kept'}\n");
  // x and y are counted as folders, so the total is 31 + 2 = 33, but both lost.yml files lie past
  // the limit. The warning is given once for the two of them.
  put(level / "x/lost.yml", "http: {url: 'http://lost'}\n");
  put(level / "y/lost.yml", "http: {url: 'http://lost'}\n");
  auto r = import_path(c / "opencollection.yml", root);
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["report"]["requests"], 1);
  EXPECT_EQ(r.value["report"]["folders"], 33);
  EXPECT_EQ(r.value["report"]["warnings"], (Json{"collection nests deeper than 32 folders — deeper items skipped"}));
}

TEST_F(OpenCollectionImportTest, RequestDocumentsMapToStoredRequests) {
  // The items list mixes request kinds with two unsupported 'script' items and a bare string. The
  // string is dropped with no warning, and the two script items share one warning, leaving 12
  // requests.
  auto r = import_text("api.json", R"J({
  "opencollection": "1.0.0",
  "info": {"name": "Maps"},
  "items": [
    {"info": {"name": "path", "type": "http"},
     "http": {"method": " patch ", "url": "{{base}}/users/:id/:none?x=1",
              "params": [{"name": "id", "value": 7, "type": "path"}, {"name": "none", "value": "", "type": "path"},
                         {"name": "x", "value": "2"}, {"name": "off", "value": "3", "disabled": true}, {"value": "nameless"}],
              "headers": [{"name": "H", "value": "v", "disabled": true}],
              "body": [{"body": {"type": "text", "data": "first"}},
                       {"selected": true, "body": {"type": "json", "data": {"b": 1, "a": [true]}}}, {"body": null}]},
     "settings": {"followRedirects": false, "maxRedirects": 4294967301, "timeout": 1500}},
    {"info": {"name": "url query"}, "http": {"url": "http://h/p?a=1&&b&c=d=e"}, "docs": null},
    {"info": {"name": "yaml"}, "http": {"method": "POST", "body": {"type": "yaml", "data": "a: 1"}}},
    {"info": {"name": "form"}, "http": {"body": {"type": "form-urlencoded", "data": [{"name": "f", "value": 1}]}}},
    {"info": {"name": "multi"}, "http": {"body": {"type": "multipart-form", "data": [
        {"name": "t", "value": "text", "disabled": true},
        {"name": "up", "type": "file", "value": ["/a.png", "/b.png"], "contentType": "image/png"}]}}},
    {"info": {"name": "file"}, "http": {"body": {"type": "file", "data": [{"filePath": "/x.bin"},
        {"filePath": "/y.bin", "contentType": "application/octet-stream", "selected": true}]}}},
    {"info": {"name": "gql"}, "graphql": {"url": "http://g", "body": {"query": "{ me }", "variables": {"z": 1, "a": true}}}},
    {"info": {"name": "gql body"}, "http": {"method": "post", "body": {"type": "graphql", "data": {"query": "q", "variables": "{}"}}}},
    {"info": {"name": "rpc", "type": "grpc"},
     "grpc": {"url": " grpcs://h:443 ", "method": "//pkg.Greeter/SayHello", "protoFilePath": "p/greet.proto",
              "message": [{"message": {"n": 1}}, {"message": "{\"n\":2}", "selected": true}],
              "metadata": [{"name": "m", "value": "1"}]}},
    {"info": {"name": "rpc2"}, "grpc": {"url": "grpc://h:50051", "method": "SayHello", "message": {"message": "{}"}}},
    {"info": {"name": "ws", "type": "websocket"}, "websocket": {"url": "ws://w/s?q=1", "message": "hello",
              "headers": [{"name": "P", "value": "x"}]}},
    {"info": {"name": "asserted"}, "http": {"url": "http://x"},
     "runtime": {"scripts": [{"type": "tests", "code": "check()"}],
                 "assertions": [{"expression": "res.status", "operator": "eq", "value": 200},
                                {"expression": "res.body.ok", "operator": "eq", "value": true, "disabled": true},
                                {"expression": "res.body"}],
                 "variables": [{"name": "rv", "value": [{"value": "a"}, {"value": "b", "selected": true}]}]}},
    {"info": {"type": "script"}}, {"info": {"type": "script"}}, "not a mapping"
  ]})J");
  ASSERT_TRUE(r.ok) << r.value.dump();
  const Json& rep = r.value["report"];
  EXPECT_EQ(rep["requests"], 12);
  // Each warning kind appears once, whichever item triggered it.
  EXPECT_EQ(rep["warnings"],
            (Json{"item type 'script' is not supported — skipped",
                  "scripts were imported verbatim: they use Bruno's `bru`/`req`/`res` API, while Orvanel scripts use "
                  "`ov.*` (or the Postman-compatible `pm.*`) — expect to port them",
                  "declarative assertions have no Orvanel equivalent — kept as a comment at the end of the "
                  "post-request script",
                  "request 'multi': multipart field 'up' lists 2 files — kept the first",
                  "path parameters were substituted into the URL — Orvanel has no path-parameter table",
                  "requests with several body variants keep only the selected one",
                  "request 'rpc': 2 message variants — kept the selected one",
                  "request documentation (`docs`) is not imported",
                  "WebSocket draft messages are not imported — Orvanel composes them in the session pane",
                  "request 'yaml': body type 'yaml' is not supported, skipped"}));

  Json path = request("Maps/path.request.yaml");
  // The method is trimmed and uppercased.
  EXPECT_EQ(path["method"], "PATCH");
  // Path parameter 'id' becomes 7; 'none' has an empty value, so ':none' stays in the URL. The
  // '?x=1' in the URL gives way to the params list.
  EXPECT_EQ(path["url"], "{{base}}/users/7/:none");
  EXPECT_EQ(path["query"], (Json{{{"key", "x"}, {"value", "2"}, {"enabled", true}},
                                 {{"key", "off"}, {"value", "3"}, {"enabled", false}}}));
  EXPECT_EQ(path["headers"], (Json{{{"key", "H"}, {"value", "v"}, {"enabled", false}}}));
  // Only the selected variant survives. Its object data is serialized compactly with keys in
  // sorted order, so 'a' comes before 'b'.
  EXPECT_EQ(path["body"], (Json{{"kind", "raw"}, {"content", R"({"a":[true],"b":1})"}, {"contentType", "application/json"}}));
  EXPECT_EQ(path["followRedirects"], false);
  EXPECT_EQ(path["maxRedirects"], 5);
  EXPECT_EQ(path["timeoutMs"], 1500);
  // An item without auth inherits from its folder.
  EXPECT_EQ(path["auth"]["type"], "inherit");

  Json q = request("Maps/url-query.request.yaml");
  EXPECT_EQ(q["method"], "GET");
  EXPECT_EQ(q["url"], "http://h/p");
  // Without a params list the query is parsed from the URL. For 'a=1&&b&c=d=e', the empty segment
  // is dropped, 'b' gets an empty value and 'c' splits at its first '='.
  EXPECT_EQ(q["query"], (Json{{{"key", "a"}, {"value", "1"}, {"enabled", true}},
                              {{"key", "b"}, {"value", ""}, {"enabled", true}},
                              {{"key", "c"}, {"value", "d=e"}, {"enabled", true}}}));
  // The unsupported yaml body type leaves no body.
  EXPECT_EQ(request("Maps/yaml.request.yaml")["body"]["kind"], "none");
  EXPECT_EQ(request("Maps/form.request.yaml")["body"]["fields"],
            (Json{{{"key", "f"}, {"value", "1"}, {"enabled", true}}}));
  Json multi = request("Maps/multi.request.yaml")["body"];
  // The disabled text field is kept, and the file field keeps only its first path.
  EXPECT_EQ(multi["fields"][0], (Json{{"kind", "text"}, {"key", "t"}, {"value", "text"}}));
  EXPECT_EQ(multi["fields"][1]["path"], "/a.png");
  EXPECT_EQ(multi["fields"][1]["contentType"], "image/png");
  // Of the two file variants, the selected one is kept.
  EXPECT_EQ(request("Maps/file.request.yaml")["body"],
            (Json{{"kind", "file"}, {"path", "/y.bin"}, {"contentType", "application/octet-stream"}}));
  Json gql = request("Maps/gql.request.yaml");
  // A graphql item becomes an http POST. Its variables object is pretty-printed with two-space
  // indent and sorted keys, while a string such as "{}" in the next item is kept as given.
  EXPECT_EQ(gql["method"], "POST");
  EXPECT_EQ(gql["protocol"], "http");
  EXPECT_EQ(gql["body"]["query"], "{ me }");
  EXPECT_EQ(gql["body"]["variables"], "{\n  \"a\": true,\n  \"z\": 1\n}");
  EXPECT_EQ(request("Maps/gql-body.request.yaml")["body"]["variables"], "{}");

  Json rpc = request("Maps/rpc.request.yaml");
  EXPECT_EQ(rpc["protocol"], "grpc");
  EXPECT_EQ(rpc["method"], "GET");
  EXPECT_EQ(rpc["url"], "");
  EXPECT_EQ(rpc["grpc"]["target"], "https://h:443");
  EXPECT_EQ(rpc["grpc"]["source"], "proto");
  EXPECT_EQ(rpc["grpc"]["protoFiles"], (Json{"p/greet.proto"}));
  // Leading slashes are stripped, and '//pkg.Greeter/SayHello' splits at the last '/' into service
  // and method.
  EXPECT_EQ(rpc["grpc"]["service"], "pkg.Greeter");
  EXPECT_EQ(rpc["grpc"]["method"], "SayHello");
  // The selected message variant, kept as the given string.
  EXPECT_EQ(rpc["grpc"]["message"], R"({"n":2})");
  EXPECT_EQ(rpc["grpc"]["metadata"], (Json{{{"key", "m"}, {"value", "1"}, {"enabled", true}}}));
  Json rpc2 = request("Maps/rpc2.request.yaml")["grpc"];
  EXPECT_EQ(rpc2["target"], "h:50051");
  EXPECT_EQ(rpc2["source"], "reflection");
  EXPECT_EQ(rpc2["service"], "");
  EXPECT_EQ(rpc2["method"], "SayHello");
  EXPECT_EQ(rpc2["message"], "{}");

  Json ws = request("Maps/ws.request.yaml");
  EXPECT_EQ(ws["protocol"], "ws");
  EXPECT_EQ(ws["method"], "GET");
  // The query string moves from the URL into the query table. The draft message is not imported,
  // so there is no body.
  EXPECT_EQ(ws["url"], "ws://w/s");
  EXPECT_EQ(ws["query"][0]["key"], "q");
  EXPECT_EQ(ws["headers"][0]["key"], "P");
  EXPECT_EQ(ws["body"]["kind"], "none");

  Json asserted = request("Maps/asserted.request.yaml");
  // The tests script becomes the post-request script, and the assertions are appended as a comment
  // block. A disabled assertion is marked '(disabled)', and one without operator or value prints
  // its expression alone.
  EXPECT_EQ(asserted["postScript"],
            "check()\n\n/* OpenCollection assertions — not executed; port them to ov.test(...):\n"
            " *   res.status eq 200\n *   res.body.ok eq true (disabled)\n *   res.body\n */");
  // A variable with several values keeps the selected one.
  EXPECT_EQ(asserted["variables"][0]["value"], "b");
  EXPECT_EQ(read_back_all().size(), 12u);
}

TEST_F(OpenCollectionImportTest, AuthenticationAndScriptsMap) {
  auto r = import_text("auth.yaml", R"(opencollection: 1.0.0
info: {name: Auth}
items:
  - {info: {name: inherit-text}, http: {auth: inherit}}
  - {info: {name: inherit-null}, http: {auth: null}}
  - {info: {name: no-type}, http: {auth: {token: x}}}
  - {info: {name: ntlm}, http: {auth: {type: ntlm}}}
  - {info: {name: bearer}, http: {auth: {type: bearer, token: lit-bearer}}}
  - {info: {name: templated}, http: {auth: {type: bearer, token: '{{token}}'}}}
  - {info: {name: empty}, http: {auth: {type: bearer, token: ''}}}
  - {info: {name: basic}, http: {auth: {type: basic, username: u, password: pw}}}
  - {info: {name: digest}, http: {auth: {type: digest, username: u}}}
  - {info: {name: key}, http: {auth: {type: apikey, key: K, value: kv, placement: query}}}
  - {info: {name: aws}, http: {auth: {type: awsv4, accessKeyId: AK, secretAccessKey: SK, region: eu, service: s3, profileName: dev}}}
  - {info: {name: password}, http: {auth: {type: oauth2, flow: password}}}
  - info: {name: pkce}
    http:
      auth:
        type: oauth2
        flow: authorization_code
        authorizationUrl: http://a/auth
        accessTokenUrl: http://a/token
        scope: read
        credentials: {clientId: cid, clientSecret: csec, placement: basic_auth_header}
        tokenConfig: {placement: {query: access_token}}
        pkce: {method: plain}
        callbackUrl: http://127.0.0.1:3000/cb
  - {info: {name: no-pkce}, http: {auth: {type: oauth2, flow: authorization_code, pkce: {disabled: true}, callbackUrl: 'https://example.com/cb'}}}
  - {info: {name: cc}, http: {auth: {type: oauth2, flow: client_credentials, pkce: {}, callbackUrl: 'https://localhost/callback'}}}
  - info: {name: scripted}
    http: {url: 'http://s'}
    runtime:
      scripts:
        - {type: before-request, code: A}
        - {type: before-request, code: B}
        - {type: before-request, code: '   '}
        - {type: tests, code: T}
        - {type: after-response, code: R}
        - {type: before-send, code: S}
        - {type: before-send, code: S2}
)");
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["report"]["warnings"],
            (Json{"request 'aws': AWS profile 'dev' is not used — Orvanel signs with the keys stored on the request",
                  "oauth2 callback URL 'https://example.com/cb' is not a loopback URL — using "
                  "http://localhost:8089/callback (register it with your provider)",
                  "auth type 'ntlm' is not supported — set to No Auth",
                  "oauth2 flow 'password' is not supported — set to No Auth",
                  "oauth2: client credentials are sent in the token request body (Basic header authentication not "
                  "supported)",
                  "oauth2: the token is always sent as an Authorization header, not a query param",
                  "oauth2: only the S256 PKCE challenge method is supported",
                  "oauth2 callback URL 'http://127.0.0.1:3000/cb': Orvanel listens on /callback — register "
                  "http://localhost:3000/callback with your provider",
                  "script hook 'before-send' has no Orvanel equivalent — skipped",
                  "scripts were imported verbatim: they use Bruno's `bru`/`req`/`res` API, while Orvanel scripts use "
                  "`ov.*` (or the Postman-compatible `pm.*`) — expect to port them"}));
  // Requests are written, and their warnings given, in name order.
  auto auth = [&](const std::string& name) { return request("Auth/" + name + ".request.yaml")["auth"]; };
  struct Case {
    const char* request;
    const char* type;
  } cases[] = {{"inherit-text", "inherit"}, {"inherit-null", "inherit"}, {"no-type", "none"}, {"ntlm", "none"},
               {"password", "none"}, {"digest", "digest"}, {"aws", "sigv4"}};
  // The string 'inherit' and null both inherit. An auth object with no type, an unsupported type
  // and an unsupported oauth2 flow all become none.
  for (const auto& c : cases) EXPECT_EQ(auth(c.request)["type"], c.type) << c.request;

  Json bearer = auth("bearer");
  EXPECT_EQ(secret(bearer["tokenRef"]), "lit-bearer");
  // A literal token goes to the vault, and the request file must not contain it.
  EXPECT_EQ(read_text(root / "Auth/bearer.request.yaml").find("lit-bearer"), std::string::npos);
  EXPECT_EQ(auth("templated")["token"], "{{token}}");
  // A templated token stays inline in the request file.
  EXPECT_NE(read_text(root / "Auth/templated.request.yaml").find("{{token}}"), std::string::npos);
  // An empty token, and a digest login with no password, store nothing in the vault.
  EXPECT_FALSE(auth("empty").value("secret", false));
  EXPECT_EQ(secret(auth("basic")["passwordRef"]), "pw");
  EXPECT_FALSE(auth("digest").value("secret", false));
  Json key = auth("key");
  // The apikey 'placement' becomes 'location', and its value goes to the vault.
  EXPECT_EQ(key["location"], "query");
  EXPECT_EQ(secret(key["valueRef"]), "kv");
  Json aws = auth("aws");
  // awsv4 maps to sigv4. The access key and region stay on the request, while the secret key goes
  // to the vault.
  EXPECT_EQ(aws["accessKey"], "AK");
  EXPECT_EQ(aws["region"], "eu");
  EXPECT_EQ(secret(aws["secretKeyRef"]), "SK");

  Json pkce = auth("pkce");
  EXPECT_EQ(pkce["grant"], "authorizationCode");
  // The plain PKCE method still enables PKCE, with a warning that only S256 is supported. The
  // redirect port 3000 comes from the loopback callback URL.
  EXPECT_EQ(pkce["usePkce"], true);
  EXPECT_EQ(pkce["redirectPort"], 3000);
  EXPECT_EQ(pkce["authUrl"], "http://a/auth");
  EXPECT_EQ(pkce["tokenUrl"], "http://a/token");
  EXPECT_EQ(pkce["clientId"], "cid");
  EXPECT_EQ(pkce["scope"], "read");
  EXPECT_EQ(secret(pkce["clientSecretRef"]), "csec");
  // Disabled PKCE is off. The non-loopback callback URL is replaced, so the port falls back to
  // 8089.
  EXPECT_EQ(auth("no-pkce")["usePkce"], false);
  EXPECT_EQ(auth("no-pkce")["redirectPort"], 8089);
  EXPECT_EQ(auth("cc")["grant"], "clientCredentials");
  EXPECT_EQ(auth("cc")["usePkce"], false);
  EXPECT_EQ(auth("cc")["redirectPort"], 443);

  Json scripted = request("Auth/scripted.request.yaml");
  // Scripts of one hook are joined with a blank line, and the whitespace-only one is dropped.
  // tests and after-response together form the post-request script; both before-send scripts are
  // dropped under one warning.
  EXPECT_EQ(scripted["preScript"], "A\n\nB");
  EXPECT_EQ(scripted["postScript"], "T\n\nR");
  // The import trusts none of the scripts it brought in.
  auto untrusted = bridge.invoke("untrusted_scripts", {{"scripts", Json{"A\n\nB", "T\n\nR"}}});
  ASSERT_TRUE(untrusted.ok) << untrusted.value.dump();
  EXPECT_EQ(untrusted.value, (Json{"A\n\nB", "T\n\nR"}));
}

TEST_F(OpenCollectionImportTest, SingleRequestFileGoesStraightIntoTheTarget) {
  // Creates the Target folder beforehand.
  put(root / "Target/.keep", "");
  auto events = bridge.events();
  put(src / "get-user.yml", "http: {method: get, url: 'http://u'}\n");
  // A lone request file is written straight into the target, with no wrapper folder, and the
  // report name is the file stem.
  auto r = import_path(src / "get-user.yml", root / "Target");
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["kind"], "opencollection");
  EXPECT_EQ(r.value["report"], (Json{{"name", "get-user"}, {"requests", 1}, {"folders", 0}, {"variables", 0},
                                     {"environments", 0}, {"warnings", Json::array()}}));
  Json last = last_progress(events);
  EXPECT_EQ(last["done"], 1);
  EXPECT_EQ(last["total"], 1);
  EXPECT_EQ(request("Target/get-user.request.yaml")["url"], "http://u");
  ASSERT_TRUE(import_path(src / "get-user.yml", root / "Target").ok);
  // A second import of the same file finds the name taken and adds the '-2' suffix.
  EXPECT_TRUE(fs::exists(root / "Target/get-user-2.request.yaml"));

  // A collection file without items and without a tree beside it.
  auto empty = import_text("collection.json", R"({"info": {"name": "Nothing"}, "items": []})");
  ASSERT_TRUE(empty.ok) << empty.value.dump();
  EXPECT_EQ(empty.value["report"]["warnings"], (Json{"collection contains no requests"}));
  EXPECT_TRUE(fs::is_directory(root / "Nothing"));
}

TEST_F(OpenCollectionImportTest, EnvironmentsMapAndReplacingKeepsVaultEntries) {
  // A Postman environment of the same name first, with a secret in the vault.
  ASSERT_TRUE(import_path(fixture("dev.postman_environment.json"), root).ok);
  auto before = bridge.invoke("open_workspace", {{"root", root.string()}}).value;
  std::string ref;
  for (const auto& e : before["environments"])
    if (e["name"] == "Dev")
      for (const auto& v : e["variables"])
        if (v.value("secret", false)) ref = v["reference"];
  ASSERT_FALSE(ref.empty()) << before.dump();

  // ' Dev ' is trimmed to 'Dev', so it replaces the existing environment, while the report keeps
  // the raw name. The nameless variable is dropped, leaving five.
  auto r = import_text("dev.yml", R"(name: ' Dev '
color: '#ff0000'
variables:
  - {name: host, value: h}
  - {name: key, value: k, secret: true}
  - {name: pick, value: [{value: a}, {value: b, selected: true}]}
  - {name: num, value: {type: number, data: 5}}
  - {name: off, value: x, disabled: true}
  - {value: nameless}
)");
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["kind"], "opencollection-environment");
  EXPECT_EQ(r.value["report"],
            (Json{{"name", " Dev "}, {"requests", 0}, {"folders", 0}, {"variables", 5}, {"environments", 1},
                  {"warnings", Json{"environment 'Dev' replaced an existing environment of the same name"}}}));
  // The vault entry of the replaced environment is still readable.
  EXPECT_EQ(secret(ref), "env-secret");
  auto after = bridge.invoke("open_workspace", {{"root", root.string()}}).value;
  Json dev;
  for (const auto& e : after["environments"])
    if (e["name"] == "Dev") dev = e;
  ASSERT_FALSE(dev.is_null()) << after.dump();
  EXPECT_EQ(dev["color"], "#ff0000");
  const Json& v = dev["variables"];
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[0]["value"], "h");
  EXPECT_EQ(v[0].value("secret", false), false);
  // The secret variable is stored with an empty value in the file, and its literal 'k' never
  // appears in the env file.
  EXPECT_EQ(v[1]["value"], "");
  EXPECT_EQ(v[1]["secret"], true);
  // The selected value is kept, typed data 5 becomes the string "5", and the disabled variable is
  // kept but disabled.
  EXPECT_EQ(v[2]["value"], "b");
  EXPECT_EQ(v[3]["value"], "5");
  EXPECT_EQ(v[4]["enabled"], false);
  EXPECT_EQ(read_text(root / ".env/Dev.env.yaml").find(": k\n"), std::string::npos);

  // A whitespace-only name falls back to 'Imported Environment'.
  auto unnamed = import_text("x.yml", "name: '  '\nvariables: []\n");
  ASSERT_TRUE(unnamed.ok) << unnamed.value.dump();
  EXPECT_TRUE(fs::exists(root / ".env/Imported Environment.env.yaml"));
}

TEST_F(OpenCollectionImportTest, HostileDocumentsFailCleanly) {
  // Alias bomb: 'a' lists 10 scalars, and each of the 12 later anchors lists 10 aliases of the one
  // before. The final anchor 'm' therefore expands to 10 × 10^12 = 10^13 scalars.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 0; i < 12; ++i) {
    std::string name = std::string(1, static_cast<char>('b' + i));
    std::string prev = std::string(1, static_cast<char>('a' + i));
    bomb += name + ": &" + name + " [";
    for (int k = 0; k < 10; ++k) bomb += (k ? ", *" : "*") + prev;
    bomb += "]\n";
  }
  bomb += "items: [{info: {name: boom}, http: {url: *m}}]\n";
  auto r = import_text("opencollection.yml", bomb);
  EXPECT_FALSE(r.ok) << r.value.dump().substr(0, 200);
  // The document is rejected with a parse error instead of being expanded.
  EXPECT_TRUE(r.error().starts_with("not a Postman collection: not valid JSON or YAML: ")) << r.error();

  // Nesting 100000 lists deep is likewise rejected as unparseable.
  std::string deep = "items: " + std::string(100000, '[') + std::string(100000, ']') + "\n";
  auto d = import_text("opencollection.yaml", deep);
  EXPECT_FALSE(d.ok);
  EXPECT_TRUE(d.error().starts_with("not a Postman collection: not valid JSON or YAML: ")) << d.error();
  // The bridge still answers after both rejections.
  EXPECT_EQ(bridge.invoke("ping").value, "pong from Orvanel core v0.3.0");
}

}  // namespace
}  // namespace orvanel::test
