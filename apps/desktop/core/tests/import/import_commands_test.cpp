// Imports driven through the real bridge: the answer, the progress events and
// the workspace written, opened again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "harness.hpp"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;


// Adds nothing to ImportTest; it only names this suite.
class ImportCommandsTest : public ImportTest {};

// The shop fixture yields 5 requests, 2 folders and 3 variables. Each unsupported feature adds one
// warning, and the list is compared in its exact order.
TEST_F(ImportCommandsTest, PostmanCollectionMapsFoldersRequestsAuthAndScripts) {
  auto events = bridge.events();
  auto r = import_path(fixture("shop.postman_collection.json"), root);
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["kind"], "collection");
  const Json& rep = r.value["report"];
  EXPECT_EQ(rep["name"], "Shop");
  EXPECT_EQ(rep["requests"], 5);
  EXPECT_EQ(rep["folders"], 2);
  EXPECT_EQ(rep["variables"], 3);
  EXPECT_EQ(rep["environments"], 0);
  EXPECT_EQ(rep["warnings"],
            (Json{"auth type 'digest' not supported — set to No Auth",
                  "oauth2 redirect URI 'http://localhost:3000/cb': Orvanel listens on /callback — register "
                  "http://localhost:3000/callback with your provider",
                  "oauth2: token is always sent as an Authorization header, not a query param",
                  "request 'Upload': body mode 'binaryish' not supported, skipped"}));

  // Progress: the last event is done = total = 5.
  Json last = last_progress(events);
  // last_progress waits until done reaches total, so these values are the final event.
  EXPECT_EQ(last["path"], fixture("shop.postman_collection.json").string());
  EXPECT_EQ(last["done"], 5);
  EXPECT_EQ(last["total"], 5);

  // The files on disk.
  EXPECT_TRUE(fs::is_directory(root / "Shop/Users"));
  // Two sibling folders named Users become "Users" and "Users (2)". Two requests named Get user
  // become get-user and get-user-2.
  EXPECT_TRUE(fs::is_directory(root / "Shop/Users (2)"));
  EXPECT_TRUE(fs::exists(root / "Shop/Users/get-user.request.yaml"));
  EXPECT_TRUE(fs::exists(root / "Shop/Users/get-user-2.request.yaml"));
  std::string settings = file("Shop/settings.yaml");
  // Secret literals from the collection are not written into the settings files. The top settings
  // keep the {{apiToken}} variable reference.
  EXPECT_EQ(settings.find("s3cr3t-collection"), std::string::npos) << settings;
  EXPECT_NE(settings.find("{{apiToken}}"), std::string::npos) << settings;
  EXPECT_EQ(file("Shop/Users/settings.yaml").find("pw-literal"), std::string::npos);
  EXPECT_EQ(file("Shop/create-order.request.yaml").find("cs-literal"), std::string::npos);

  // Opened again: every request reads back with its mapping.
  std::vector<Json> requests = read_back_all();
  // Five requests are read back; read_back_all skips the new workspace's sample request.
  ASSERT_EQ(requests.size(), 5u);
  std::map<std::string, std::vector<Json>> by_name;
  for (auto& q : requests) by_name[q["name"].get<std::string>()].push_back(q);
  ASSERT_EQ(by_name["Get user"].size(), 2u);
  for (const auto& q : by_name["Get user"]) {
    // The two "Get user" requests are told apart by URL.
    if (q["url"] == "{{baseUrl}}/users/1") {
      EXPECT_EQ(q["method"], "GET");
      EXPECT_EQ(q["query"], (Json{{{"key", "a"}, {"value", "1"}, {"enabled", true}},
                                  {{"key", "b"}, {"value", ""}, {"enabled", true}}}));
      EXPECT_EQ(q["preScript"], "pm.variables.set('x', 1);\nconsole.log('pre');");
      EXPECT_EQ(q["postScript"], "pm.test('ok');");
      EXPECT_EQ(q["auth"]["type"], "inherit");
    } else {
      EXPECT_EQ(q["url"], "{{baseUrl}}/v1/users");
      EXPECT_EQ(q["query"], (Json{{{"key", "page"}, {"value", "2"}, {"enabled", false}}}));
      EXPECT_EQ(q["auth"]["type"], "none");
    }
  }
  const Json& order = by_name["Create order"].at(0);
  EXPECT_EQ(order["headers"], (Json{{{"key", "X-Trace"}, {"value", "1"}, {"enabled", true}}}));
  EXPECT_EQ(order["body"]["kind"], "raw");
  EXPECT_EQ(order["body"]["contentType"], "application/json");
  EXPECT_EQ(order["auth"]["type"], "oauth2");
  EXPECT_EQ(order["auth"]["usePkce"], true);
  EXPECT_EQ(order["auth"]["redirectPort"], 3000);
  // The OAuth2 client secret is stored by reference and read back through the vault.
  EXPECT_EQ(secret(order["auth"]["clientSecretRef"]), "cs-literal");
  const Json& query = by_name["Query"].at(0);
  // GraphQL variables are written back re-indented with keys in sorted order.
  EXPECT_EQ(query["body"]["variables"], "{\n  \"a\": true,\n  \"z\": 1\n}");
  // The skipped binary body mode, named in the warnings, reads back as no body.
  EXPECT_EQ(by_name["Upload"].at(0)["body"]["kind"], "none");
}

TEST_F(ImportCommandsTest, ReimportNeverReplacesARequestFile) {
  ASSERT_TRUE(import_path(fixture("shop.postman_collection.json"), root).ok);
  // The file is opened for appending with nothing written, so its content stays as it was.
  std::ofstream(root / "Shop/query.request.yaml", std::ios::app) << "";
  std::string before = file("Shop/query.request.yaml");
  auto again = import_path(fixture("shop.postman_collection.json"), root);
  ASSERT_TRUE(again.ok) << again.value.dump();
  EXPECT_EQ(file("Shop/query.request.yaml"), before);
  // The second import is a folder of its own, beside the first.
  EXPECT_FALSE(fs::exists(root / "Shop/query-2.request.yaml"));
  // The second import lands in a new top folder "Shop (2)" instead of adding numbered files beside
  // the first.
  EXPECT_TRUE(fs::exists(root / "Shop (2)/query.request.yaml"));
  EXPECT_TRUE(fs::exists(root / "Shop (2)/Users/get-user.request.yaml"));
  EXPECT_TRUE(fs::exists(root / "Shop (2)/Users/get-user-2.request.yaml"));
  // 5 requests from each import.
  EXPECT_EQ(read_back_all().size(), 10u);
}

// The request files below `folder`, each folder's counted apart (relative path to count).
std::map<std::string, int> requests_by_folder(const fs::path& folder) {
  // Counts request files per folder, keyed by path relative to folder, with "." for the folder
  // itself.
  std::map<std::string, int> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.path().filename().string().ends_with(".request.yaml"))
      ++out[fs::relative(e.path().parent_path(), folder).string()];
  return out;
}

// A Postman collection and an OpenAPI document of the same shape are each imported into their own
// folder, named after the file stem.
TEST_F(ImportCommandsTest, ImportingAgainKeepsTheSettingsOfEveryFolder) {
  const Json postman = {
      {"info", {{"name", "Petstore"}, {"schema", "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"}}},
      {"variable", Json::array({{{"key", "base"}, {"value", "http://127.0.0.1:9"}}})},
      {"item", Json::array({{{"name", "health"}, {"request", {{"method", "GET"}, {"url", "{{base}}/health"}}}},
                            {{"name", "pets"},
                             {"item", Json::array({{{"name", "list pets"},
                                                    {"request", {{"method", "GET"}, {"url", "{{base}}/pets"}}}}})}}})}};
  const Json openapi = {
      {"openapi", "3.0.0"},
      {"info", {{"title", "Petstore"}, {"version", "1"}}},
      {"servers", Json::array({{{"url", "http://127.0.0.1:9"}}})},
      {"paths",
       {{"/health", {{"get", {{"summary", "health"}}}}},
        {"/pets", {{"get", {{"summary", "list pets"}, {"tags", Json::array({"pets"})}}}}}}}};
  const struct {
    const char* file;
    Json document;
  } cases[] = {{"petstore.postman_collection.json", postman}, {"petstore.openapi.json", openapi}};
  // Hand-made settings are saved over the top and nested folders, then must survive a second
  // import unchanged.
  const Json settings = {
      {"variables", Json::array({{{"key", "tenant"}, {"value", "mine"}}})},
      {"auth", {{"type", "bearer"}, {"token", "{{myToken}}"}, {"secret", false}}},
      {"headers", Json::array({{{"key", "X-Team"}, {"value", "core"}, {"enabled", true}}})}};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path into = root / fs::path(c.file).stem();
    fs::create_directories(into);
    put(src / c.file, c.document.dump());
    ASSERT_TRUE(import_path(src / c.file, into).ok);
    const auto first = requests_by_folder(into / "Petstore");
    // health lands at the top and list pets in a pets folder, built from the Postman folder or
    // from the OpenAPI tag.
    ASSERT_EQ(first, (std::map<std::string, int>{{".", 1}, {"pets", 1}}));
    for (const char* folder : {"Petstore", "Petstore/pets"}) {
      auto saved = bridge.invoke("save_folder_settings", {{"path", (into / folder).string()}, {"settings", settings}});
      ASSERT_TRUE(saved.ok) << saved.error();
    }
    const std::string top = read_text(into / "Petstore/settings.yaml");
    const std::string sub = read_text(into / "Petstore/pets/settings.yaml");
    ASSERT_NE(top.find("X-Team"), std::string::npos) << top;

    auto again = import_path(src / c.file, into);
    ASSERT_TRUE(again.ok) << again.error();
    // Importing again leaves the existing folder's settings and requests untouched.
    EXPECT_EQ(read_text(into / "Petstore/settings.yaml"), top);
    EXPECT_EQ(read_text(into / "Petstore/pets/settings.yaml"), sub);
    EXPECT_EQ(requests_by_folder(into / "Petstore"), first);
    // The new import is whole in a folder of its own, with the imported settings.
    EXPECT_EQ(requests_by_folder(into / "Petstore (2)"), first);
    const std::string imported = read_text(into / "Petstore (2)/settings.yaml");
    // The new folder carries the imported server URL and none of the hand-made settings.
    EXPECT_NE(imported.find("127.0.0.1:9"), std::string::npos) << imported;
    EXPECT_EQ(imported.find("X-Team"), std::string::npos) << imported;
  }
}

TEST_F(ImportCommandsTest, PostmanEnvironmentGoesToTheEnvironmentFolder) {
  auto events = bridge.events();
  // The target folder is ignored for environments, and the file lands in the workspace's .env
  // folder.
  auto r = import_path(fixture("dev.postman_environment.json"), root / "anywhere-in-the-workspace");
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["kind"], "environment");
  EXPECT_EQ(r.value["report"]["variables"], 5);
  EXPECT_EQ(r.value["report"]["environments"], 0);
  EXPECT_EQ(r.value["report"]["warnings"], Json::array());
  std::string text = file(".env/Dev.env.yaml");
  EXPECT_EQ(text.find("env-secret"), std::string::npos) << text;

  Json ws = reopen();
  Json dev;
  for (const auto& e : ws["environments"])
    if (e["name"] == "Dev") dev = e;
  ASSERT_FALSE(dev.is_null()) << ws.dump();
  const Json& v = dev["variables"];
  ASSERT_EQ(v.size(), 5u);
  // Variables keep the fixture's order, so indexes address specific fixture entries.
  EXPECT_EQ(v[1]["enabled"], false);
  EXPECT_EQ(v[2]["secret"], true);
  std::string first_ref = v[2]["reference"];
  EXPECT_EQ(secret(first_ref), "env-secret");
  EXPECT_EQ(v[3]["value"], "42");
  EXPECT_EQ(v[4]["value"], "");

  // A second import replaces the file, says so, and keeps the old vault entry.
  auto again = import_path(fixture("dev.postman_environment.json"), root);
  ASSERT_TRUE(again.ok) << again.value.dump();
  EXPECT_EQ(again.value["report"]["warnings"],
            (Json{"environment 'Dev' replaced an existing environment of the same name"}));
  // The reference from the first import still resolves after the file was replaced.
  EXPECT_EQ(secret(first_ref), "env-secret");
  int envs = 0;
  Json reopened = reopen();
  for (const auto& e : reopened["environments"]) envs += e["name"] == "Dev";
  EXPECT_EQ(envs, 1);
  // Environment imports emit no progress events within the 300 ms wait.
  EXPECT_FALSE(events.next(300).has_value());
}

TEST_F(ImportCommandsTest, FailuresAnswerTheirTexts) {
  auto missing = import_path(bridge.scratch() / "nope.json", root);
  EXPECT_FALSE(missing.ok);
  // A missing file is named in the error, in full.
  EXPECT_EQ(missing.error(), "failed to read file '" + (bridge.scratch() / "nope.json").string() + "'");

  auto write = [&](const std::string& name, const std::string& text) {
    fs::path p = bridge.scratch() / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  };
  auto bad = import_path(write("bad.txt", "a: [\n"), root);
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.error().starts_with("not a Postman collection: not valid JSON or YAML: ")) << bad.error();
  auto list = import_path(write("list.json", "[1]"), root);
  EXPECT_TRUE(list.error().starts_with("not a Postman export: expected an OpenAPI/Swagger spec")) << list.error();
  // A Postman collection and an OpenAPI document, each nested 100,000 deep: refused, the process stays up.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::pair<std::string, int> nested[] = {
      {R"({"info":{"schema":"https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},"item":)" + deep + "}",
       225},
      {R"({"openapi":"3.0.0","info":{"title":"t","version":"1"},"paths":{"/a":)" + deep + "}}", 195},
  };
  for (const auto& [text, column] : nested)
    EXPECT_EQ(import_path(write("deep.json", text), root).error(),
              "not a Postman collection: not valid JSON or YAML: recursion limit exceeded at line 1 column " +
                  std::to_string(column));
  // The ping proves the bridge still answers after the deep inputs.
  EXPECT_TRUE(bridge.invoke("ping").ok);
  // The lone byte \xe9 is not valid UTF-8, and it is reported as a read failure, not a parse
  // failure.
  auto latin1 = import_path(write("latin1.json", "{\"item\":[],\"n\":\"\xe9\"}"), root);
  EXPECT_TRUE(latin1.error().starts_with("failed to read file '")) << latin1.error();

  // A target outside the open workspace is refused before anything is written, so no environment
  // file appears.
  auto outside = import_path(fixture("dev.postman_environment.json"), bridge.scratch());
  EXPECT_FALSE(outside.ok);
  EXPECT_EQ(outside.error(), "path is outside the open workspace");
  EXPECT_FALSE(fs::exists(root / ".env/Dev.env.yaml"));
}

}  // namespace
}  // namespace orvanel::test
