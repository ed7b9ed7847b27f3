/*
 * Covers the low-level file helpers: strict YAML reading whose errors name the file, writing that
 * creates parent folders and drops the entry cache's record for that path, exclusive creation,
 * writing under a free name while other writers compete, the lenient readers for .order.yaml and
 * settings.yaml, and EntryCache itself. Each test works in its own TempDir; the write test uses
 * the shared entry_cache() and checks it around the write.
 */
#include "store/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

#include "store/naming.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;
using namespace orvanel::store;
namespace ws = orvanel::workspace;
using orvanel::test::TempDir;

namespace {

TEST(Files, ReadRecordErrorsNameTheFile) {
  TempDir dir;
  // Invalid UTF-8 is reported as Io with a fixed message, not as a YAML parse error.
  auto bad_utf8 = dir.write("bad.request.yaml", "id: a\nname: \xff\xfe\nmethod: GET\n");
  auto r = read_yaml_file<ws::StoredRequest>(bad_utf8);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::Io);
  EXPECT_EQ(r.error().text(), "io error at '" + bad_utf8.string() + "': stream did not contain valid UTF-8");

  auto missing = dir.path() / "nope.request.yaml";
  r = read_yaml_file<ws::StoredRequest>(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "io error at '" + missing.string() + "': No such file or directory");

  // A second YAML document makes the read fail; rfind with position 0 checks that the text starts
  // with the prefix.
  auto two_docs = dir.write("two.request.yaml", "id: a\nname: b\nmethod: GET\n---\nid: c\n");
  r = read_yaml_file<ws::StoredRequest>(two_docs);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::YamlParse);
  EXPECT_EQ(r.error().text().rfind("failed to parse YAML at '" + two_docs.string() + "': ", 0), 0u)
      << r.error().text();

  // An empty manifest fails because it lacks the required name, while an empty settings file below
  // reads as defaults.
  auto empty_manifest = dir.write("orvanel.workspace.yaml", "");
  auto m = read_yaml_file<ws::WorkspaceMeta>(empty_manifest);
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().text().find("missing field `name`"), std::string::npos) << m.error().text();

  auto empty_settings = dir.write("settings.yaml", "");
  auto s = read_yaml_file<ws::FolderSettings>(empty_settings);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, ws::FolderSettings{});
}

TEST(Files, WriteDropsCacheEntryAndCreatesParents) {
  TempDir dir;
  auto path = dir.path() / "a" / "b" / "c" / "x.request.yaml";
  // The cache is filled first so that the write's removal of the entry can be seen.
  entry_cache().insert(path, CachedRequest{{"id", "n", "http", "GET"}, {}, 1, {2, 3}});
  ASSERT_TRUE(entry_cache().find(path));
  ws::StoredRequest req;
  req.id = "1";
  req.name = "X";
  req.method = "GET";
  ASSERT_TRUE(write_yaml_file(path, req));
  EXPECT_FALSE(entry_cache().find(path));
  auto back = read_yaml_file<ws::StoredRequest>(path);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->name, "X");

  // A file where the parent folder should be: Io at the parent.
  dir.write("blocker", "x");
  auto r = write_yaml_file(dir.path() / "blocker" / "y.request.yaml", req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().path(), (dir.path() / "blocker").string());
}

TEST(Files, CreatingNeverReplacesAnEntry) {
  TempDir dir;
  // create_text_file only creates; any existing entry, whether file, folder or dangling link,
  // gives EEXIST.
  ASSERT_TRUE(create_text_file(dir.path() / "new.yaml", "new\n"));
  EXPECT_EQ(dir.read("new.yaml"), "new\n");
  dir.write("kept.yaml", "kept\n");
  fs::create_directories(dir.path() / "folder");
  fs::create_symlink(dir.path() / "nowhere.yaml", dir.path() / "dangling.yaml");
  for (const char* name : {"new.yaml", "kept.yaml", "folder", "dangling.yaml"}) {
    SCOPED_TRACE(name);
    auto r = create_text_file(dir.path() / name, "other\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().os_errno(), EEXIST);
  }
  EXPECT_EQ(dir.read("kept.yaml"), "kept\n");
  // The dangling link was not followed, so its target was never created.
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere.yaml"));
  // Nothing is left beside them: every temporary went.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  // Exactly the four entries made above are left, so no temporary file remains after a refusal.
  EXPECT_EQ(entries, 4u);
}

TEST(Files, WritersRacingForOneNameEachGetTheirOwnFile) {
  TempDir dir;
  const fs::path own = dir.write("own.request.yaml", "old\n");
  // The record's own file is replaced in place.
  EXPECT_EQ(write_yaml_under_free_name([&] { return own; }, own, "new\n").value(), own);
  EXPECT_EQ(dir.read("own.request.yaml"), "new\n");

  // Threads that do not share a lock, as two processes do not: each create
  // lands in a file of its own, whichever took a name first.
  constexpr int kWriters = 4, kEach = 20;
  std::vector<std::vector<fs::path>> written(kWriters);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        auto r = write_yaml_under_free_name([&] { return unique_request_path(dir.path(), "Login"); }, std::nullopt,
                                            "w" + std::to_string(w) + "\n");
        if (r) written[w].push_back(*r);
      }
    });
  for (auto& t : threads) t.join();
  std::set<fs::path> all;
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(written[w].size(), size_t(kEach));
    for (const auto& p : written[w]) {
      all.insert(p);
      // Each file still holds its own writer's text, so no writer replaced another's file.
      EXPECT_EQ(dir.read(p.filename().string()), "w" + std::to_string(w) + "\n");
    }
  }
  EXPECT_EQ(all.size(), size_t(kWriters * kEach));
}

TEST(Files, OrderListIsLenient) {
  TempDir dir;
  // read_order returns a list only for a single YAML sequence; an empty file, a map, two
  // documents, invalid UTF-8 or broken syntax all give an empty list, and duplicates are kept.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"- b\n- a\n- b\n", {"b", "a", "b"}},
      {"", {}},
      {"a: 1\n", {}},
      {"- a\n---\n- b\n", {}},
      {"- \xff\n", {}},
      {"[unclosed\n", {}},
  };
  for (const auto& [text, want] : cases) {
    dir.write(".order.yaml", text);
    EXPECT_EQ(read_order(dir.path()), want) << text;
  }
  // A missing .order.yaml also reads as empty, and a written list reads back in the same order.
  fs::remove(dir.path() / ".order.yaml");
  EXPECT_TRUE(read_order(dir.path()).empty());
  ASSERT_TRUE(write_order(dir.path(), {"z", "b"}));
  EXPECT_EQ(read_order(dir.path()), (std::vector<std::string>{"z", "b"}));
}

TEST(Files, FolderSettingsLenientAndStrict) {
  TempDir dir;
  // read_folder_settings falls back to defaults on a missing or broken file, while the strict read
  // of the same file fails.
  EXPECT_EQ(read_folder_settings(dir.path()), ws::FolderSettings{});
  dir.write("settings.yaml", "timeoutMs: [\n");
  EXPECT_EQ(read_folder_settings(dir.path()), ws::FolderSettings{});
  EXPECT_FALSE(read_yaml_file<ws::FolderSettings>(dir.path() / "settings.yaml"));
  dir.write("settings.yaml", "timeoutMs: 5\n");
  EXPECT_EQ(read_folder_settings(dir.path()).timeout_ms, 5u);
}

TEST(Files, EntryCacheValidatesAndSeeds) {
  EntryCache cache;
  CachedRequest a{{"1", "A", "http", "GET"}, {}, 10, {100, 5}};
  // The key is normalized, so the path with a doubled slash is found under the single-slash
  // spelling.
  cache.insert("/ws//f/a.request.yaml", a);
  EXPECT_TRUE(cache.find("/ws/f/a.request.yaml"));
  EXPECT_TRUE(cache.find_valid("/ws/f/a.request.yaml", 10, {100, 5}));
  // find_valid needs both the number and the pair to match what was stored; 11 or {100, 6} miss.
  EXPECT_FALSE(cache.find_valid("/ws/f/a.request.yaml", 11, {100, 5}));
  EXPECT_FALSE(cache.find_valid("/ws/f/a.request.yaml", 10, {100, 6}));
  CachedRequest b = a;
  b.meta.name = "B";
  // seed adds only missing paths: a keeps "A", b is added, so the size becomes 2.
  cache.seed({{"/ws/f/a.request.yaml", b}, {"/ws/f/b.request.yaml", b}});
  EXPECT_EQ(cache.find("/ws/f/a.request.yaml")->meta.name, "A");  // parsed wins over disk
  EXPECT_EQ(cache.size(), 2u);
  // forget removes a single path and leaves the other.
  cache.forget("/ws/f/a.request.yaml");
  EXPECT_EQ(cache.size(), 1u);
}

}  // namespace
