/*
 * Tests the examples file that sits beside a request, named by swapping .request.yaml for
 * .examples.yaml. Entries are saved, renamed and deleted by id; the file and its folders appear on
 * the first save and the file goes away once no entry is left. Loads treat a missing, empty or {}
 * file as no examples but report broken YAML with the file's path, and saving keeps secret values,
 * cookies and API keys out of the written text. Concurrent saves from several threads are checked
 * to keep every entry.
 */
#include "store/examples.hpp"

#include <thread>

#include "ops_fixture.hpp"

namespace orvanel::store::testing {
namespace {

using workspace::Example;

// Fixed timestamp, status and request so that only id and name vary between examples.
Example example(const std::string& id, const std::string& name) {
  Example e;
  e.id = id;
  e.name = name;
  e.ts = 7;
  e.status = 200;
  e.spec.method = "GET";
  e.spec.url = "http://127.0.0.1/x";
  return e;
}

class ExamplesTest : public OpsTest {
 protected:
  fs::path req() const { return root / "api" / "get-user.request.yaml"; }
  fs::path file() const { return root / "api" / "get-user.examples.yaml"; }
};

TEST_F(ExamplesTest, SaveRenameDeleteFollowTheIds) {
  EXPECT_TRUE(load_examples(req()).value().empty());
  // Neither the api folder nor the request file exists yet; the save has to create the folder.
  save_example_entry(req(), example("e1", "first")).value();  // folders created, request file absent
  ASSERT_TRUE(fs::exists(file()));
  // Saving id e1 again adds a second entry instead of replacing the first, so three entries
  // follow.
  save_example_entry(req(), example("e1", "again")).value();
  save_example_entry(req(), example("e2", "other")).value();
  EXPECT_EQ(load_examples(req()).value().size(), 3u);

  // Renaming e1 to an empty name touches only the first entry with that id: metas[0] becomes ""
  // and the second e1, "again", keeps its name.
  rename_example_entry(req(), "e1", "").value();
  auto metas = load_example_metas(req()).value();
  ASSERT_EQ(metas.size(), 3u);
  EXPECT_EQ(metas[0].name, "");
  EXPECT_EQ(metas[1].name, "again");

  const std::string before = read(file());
  // An unknown id leaves the file byte for byte as it was.
  delete_example_entry(req(), "nope").value();
  EXPECT_EQ(read(file()), before);
  // Deleting e1 removes both entries with that id, leaving only e2 out of three.
  delete_example_entry(req(), "e1").value();
  ASSERT_EQ(load_examples(req()).value().size(), 1u);
  // Removing the last entry deletes the file rather than leaving an empty list.
  delete_example_entry(req(), "e2").value();
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(load_examples(req()).value().empty());
}

TEST_F(ExamplesTest, BrokenAndEmptyFiles) {
  EXPECT_TRUE(load_example_metas(req()).value().empty());
  // An empty file and a {} document both read as no examples, through both loaders.
  write("api/get-user.examples.yaml", "");
  EXPECT_TRUE(load_examples(req()).value().empty());
  EXPECT_TRUE(load_example_metas(req()).value().empty());
  write("api/get-user.examples.yaml", "{}\n");
  EXPECT_TRUE(load_examples(req()).value().empty());
  EXPECT_TRUE(load_example_metas(req()).value().empty());
  // Unclosed flow sequence: both loaders must fail and name the file in the message.
  write("api/get-user.examples.yaml", "examples: [\n");
  auto r = load_examples(req());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("failed to parse YAML at '" + file().string() + "': ")) << r.error().text();
  auto metas = load_example_metas(req());
  ASSERT_FALSE(metas);
  EXPECT_TRUE(metas.error().text().starts_with("failed to parse YAML at '" + file().string() + "': ")) << metas.error().text();
  // Saving does not overwrite a file it cannot parse; it returns the parse error.
  EXPECT_EQ(save_example_entry(req(), example("e", "n")).error().kind(), StoreError::Kind::YamlParse);
}

TEST_F(ExamplesTest, MovingReplacesTheTarget) {
  write("a.examples.yaml", "examples: []\n");
  write("b.examples.yaml", "old\n");
  // Moving a request's examples replaces the target's existing examples file, here one holding
  // "old".
  move_examples_file(root / "a.request.yaml", root / "b.request.yaml").value();
  EXPECT_FALSE(fs::exists(root / "a.examples.yaml"));
  EXPECT_EQ(read(root / "b.examples.yaml"), "examples: []\n");
  // When the source request has no examples file, the move does nothing and still succeeds.
  move_examples_file(root / "none.request.yaml", root / "c.request.yaml").value();
  EXPECT_FALSE(fs::exists(root / "c.examples.yaml"));
}

TEST_F(ExamplesTest, NoSecretValueReachesTheFile) {
  Example e = example("e", "with secrets");
  // The secret value is spread over a secret variable, the URL, a header, the raw body and the
  // response body, with an API key in auth and the query, to check every place is cleaned.
  e.spec.vars = {{"token", "S3CR3T-VALUE"}, {"plain", "visible"}};
  e.spec.secret_vars = {"token"};
  e.spec.url = "http://127.0.0.1/x?t=S3CR3T-VALUE&api_key=Key-77";
  e.spec.headers = {{"Authorization", "Bearer anything", true}, {"X-Echo", "S3CR3T-VALUE", true}};
  e.spec.body = workspace::RequestBody{workspace::RequestBody::Raw{"{\"t\":\"S3CR3T-VALUE\"}", "application/json"}};
  e.spec.auth = workspace::Auth{workspace::Auth::ApiKey{"api_key", "Key-77", "", false, workspace::ApiKeyLocation::Query}};
  workspace::HttpResponseData resp;
  resp.status = 200;
  resp.body = "echo S3CR3T-VALUE";
  resp.headers = {{"Set-Cookie", "sid=1", true}};
  resp.final_url = "http://127.0.0.1/x?api_key=Key-77&q=a%20b";
  e.response = resp;
  save_example_entry(req(), e).value();
  const std::string text = read(file());
  EXPECT_EQ(text.find("S3CR3T-VALUE"), std::string::npos) << text;
  EXPECT_EQ(text.find("sid=1"), std::string::npos);
  EXPECT_EQ(text.find("Key-77"), std::string::npos);
  // Even the non-secret "visible" is gone because the whole variable map is dropped on save.
  EXPECT_EQ(text.find("visible"), std::string::npos);  // the variable map is dropped
  auto stored = load_examples(req()).value().at(0);
  // The Authorization header value is stored masked as "***".
  EXPECT_EQ(stored.spec.headers[0].value, "***");
  EXPECT_TRUE(stored.spec.vars.empty());
  // The api_key query value is masked, and %20 comes back as +, so the query is re-encoded.
  EXPECT_EQ(stored.response->final_url, "http://127.0.0.1/x?api_key=***&q=a+b");
}

TEST_F(ExamplesTest, ConcurrentSavesLoseNothing) {
  std::vector<std::thread> threads;
  // Eight threads save five examples each, with ids t*10+i so all 40 ids differ.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) save_example_entry(req(), example(std::to_string(t * 10 + i), "n")).value();
    });
  for (auto& t : threads) t.join();
  // All 40 entries present shows that no save overwrote another's result.
  EXPECT_EQ(load_examples(req()).value().size(), 40u);
}

}  // namespace
}  // namespace orvanel::store::testing
