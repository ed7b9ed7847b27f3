/*
 * Checks the app preferences kept in preferences.json under a per-user folder found through
 * LOCALAPPDATA. An AppPrefsCache reads the file at most once and keeps that result, even an empty
 * one. Only a successful save replaces the cached value, and save writes the whole record through
 * a temporary file and a rename. A file with any invalid field, wrong JSON or non-UTF-8 text reads
 * as entirely unset. Failed folder creation, rename or write each return an error text and leave
 * the old file and the cached value as they were.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "resolve/prefs.hpp"
#include "support/support.hpp"

namespace orvanel::resolve {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using workspace::AppPrefs;

// A temporary per-user folder: LOCALAPPDATA points at `appdata`.
struct UserFolder {
  // Members are built in declaration order, so appdata and file exist before env sets
  // LOCALAPPDATA. Env is destroyed first, which restores the variable before the folder is
  // removed.
  TempDir tmp;
  fs::path appdata = tmp.path() / "appdata";
  fs::path file = appdata / "com.orvanel.app" / "preferences.json";
  ScopedEnv env{{"LOCALAPPDATA", appdata.c_str()}};
  void put(const std::string& text) const { tmp.write("appdata/com.orvanel.app/preferences.json", text); }
  std::string text() const { return tmp.read("appdata/com.orvanel.app/preferences.json"); }
  // Lists the entries in the preferences folder, so a test can show that no temporary file was
  // left beside preferences.json.
  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(file.parent_path())) names.push_back(e.path().filename().string());
    return names;
  }
};

TEST(AppPrefs, PathIsInThePerUserFolder) {
  UserFolder u;
  // The expected path is LOCALAPPDATA, then com.orvanel.app, then preferences.json.
  EXPECT_EQ(app_prefs_path(), u.file);
}

// Each case holds the record, the two-space-indented file text that save writes, and the compact
// form from write_app_prefs_json. Unset fields are left out, zero counts as set, and the uint64
// and uint32 maxima round-trip unchanged.
TEST(AppPrefs, WrittenFormsAndReadBack) {
  struct Case {
    AppPrefs prefs;
    std::string file;
    std::string compact;
  } cases[] = {
      {{}, "{}", "{}"},
      {{5000, std::nullopt, std::nullopt}, "{\n  \"timeoutMs\": 5000\n}", "{\"timeoutMs\":5000}"},
      {{std::nullopt, std::nullopt, 5}, "{\n  \"maxRedirects\": 5\n}", "{\"maxRedirects\":5}"},
      {{18446744073709551615ull, false, 4294967295u},
       "{\n  \"timeoutMs\": 18446744073709551615,\n  \"followRedirects\": false,\n  \"maxRedirects\": 4294967295\n}",
       "{\"timeoutMs\":18446744073709551615,\"followRedirects\":false,\"maxRedirects\":4294967295}"},
      {{0, true, 0}, "{\n  \"timeoutMs\": 0,\n  \"followRedirects\": true,\n  \"maxRedirects\": 0\n}",
       "{\"timeoutMs\":0,\"followRedirects\":true,\"maxRedirects\":0}"},
  };
  for (const auto& c : cases) {
    UserFolder u;
    AppPrefsCache cache;
    ASSERT_TRUE(cache.save(c.prefs));
    EXPECT_EQ(u.text(), c.file);
    EXPECT_EQ(write_app_prefs_json(c.prefs), c.compact);
    EXPECT_EQ(cache.load(), c.prefs);
    // A second cache reads the file again, just as a new process would.
    EXPECT_EQ(AppPrefsCache().load(), c.prefs);  // a fresh process reads the same
    // Replaced through a rename: nothing else is left beside the file.
    EXPECT_EQ(u.folder_names(), std::vector<std::string>{"preferences.json"});
  }
}

// Unknown keys, a null value and surrounding whitespace are accepted. A negative or fractional
// number, a number given as a string, maxRedirects above 4294967295, a non-boolean flag, trailing
// text, a truncated or empty file, a non-object or bad UTF-8 each discard the whole file, not just
// the bad field.
TEST(AppPrefs, FileReading) {
  const AppPrefs none{};
  struct Case {
    std::string text;
    AppPrefs expected;
  } cases[] = {
      {"{\"timeoutMs\":1500,\"followRedirects\":false,\"maxRedirects\":3}", {1500, false, 3}},
      {"  {\n  \"maxRedirects\": 2\n}\n\t ", {std::nullopt, std::nullopt, 2}},
      {"{\"theme\":\"dark\",\"timeoutMs\":10,\"nested\":{\"a\":[1,2]}}", {10, std::nullopt, std::nullopt}},
      {"{\"timeoutMs\":null,\"followRedirects\":true}", {std::nullopt, true, std::nullopt}},
      {"{}", none},
      {"{\"timeoutMs\":-1,\"maxRedirects\":3}", none},
      {"{\"timeoutMs\":\"5000\",\"maxRedirects\":3}", none},
      {"{\"maxRedirects\":4294967296,\"timeoutMs\":3}", none},
      {"{\"followRedirects\":1}", none},
      {"{\"timeoutMs\":1.5}", none},
      {"{\"timeoutMs\":10} x", none},
      {"{\"timeoutMs\":10}{}", none},
      {"{\"timeoutMs\":10", none},
      {"", none},
      {"null", none},
      {"true", none},
      {"{\"timeoutMs\":10,\"x\":\"\xFF\xFE\"}", none},  // not UTF-8
  };
  for (const auto& c : cases) {
    UserFolder u;
    u.put(c.text);
    AppPrefsCache cache;
    EXPECT_EQ(cache.load(), c.expected) << c.text;
  }
}

TEST(AppPrefs, MissingFileAndFolderReadAsUnset) {
  UserFolder u;
  AppPrefsCache cache;
  EXPECT_EQ(cache.load(), AppPrefs{});
  EXPECT_EQ(write_app_prefs_json(cache.load()), "{}");
  // Loading from a missing folder does not create LOCALAPPDATA.
  EXPECT_FALSE(fs::exists(u.appdata));  // reading creates nothing
  // These defaults are checked here because an unset field in AppPrefs stands for them.
  EXPECT_EQ(kDefaultTimeoutMs, 30000u);
  EXPECT_TRUE(kDefaultFollowRedirects);
  EXPECT_EQ(kDefaultMaxRedirects, 10u);
}

TEST(AppPrefs, FileIsReadOnceAndOnlyASaveReplacesTheCache) {
  UserFolder u;
  u.put("{\"timeoutMs\":100}");
  AppPrefsCache cache;
  // This first load fills the cache, so later changes to the file are ignored.
  EXPECT_EQ(cache.load(), (AppPrefs{100, std::nullopt, std::nullopt}));

  // Edited by hand (or deleted) while the process runs: not seen.
  u.put("{\"timeoutMs\":200}");
  EXPECT_EQ(cache.load(), (AppPrefs{100, std::nullopt, std::nullopt}));
  fs::remove(u.file);
  EXPECT_EQ(cache.load(), (AppPrefs{100, std::nullopt, std::nullopt}));

  // An empty result is cached too.
  AppPrefsCache empty;
  EXPECT_EQ(empty.load(), AppPrefs{});
  u.put("{\"timeoutMs\":300}");
  EXPECT_EQ(empty.load(), AppPrefs{});

  // A save replaces the whole record: fields left unset are gone from the file.
  ASSERT_TRUE(cache.save({1, false, 2}));
  ASSERT_TRUE(cache.save({std::nullopt, std::nullopt, 7}));
  EXPECT_EQ(u.text(), "{\n  \"maxRedirects\": 7\n}");
  EXPECT_EQ(cache.load(), (AppPrefs{std::nullopt, std::nullopt, 7}));
}

// Eight threads each load 1000 times from one cache, and every last result must be the same
// record.
TEST(AppPrefs, ManyReadersSeeOneValue) {
  UserFolder u;
  u.put("{\"followRedirects\":false}");
  AppPrefsCache cache;
  std::vector<std::thread> threads;
  std::vector<AppPrefs> seen(8);
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 1000; ++k) seen[i] = cache.load();
    });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, (AppPrefs{std::nullopt, false, std::nullopt}));
}

TEST(AppPrefs, FirstSaveCreatesTheFolders) {
  TempDir tmp;
  fs::path appdata = tmp.path() / "deep" / "er" / "appdata";
  ScopedEnv env{{"LOCALAPPDATA", appdata.c_str()}};
  AppPrefsCache cache;
  ASSERT_TRUE(cache.save({42, std::nullopt, std::nullopt}));
  EXPECT_EQ(tmp.read("deep/er/appdata/com.orvanel.app/preferences.json"), "{\n  \"timeoutMs\": 42\n}");
  // The created app folder gets owner-only permissions, with no group or other bits.
  EXPECT_EQ(fs::status(appdata / "com.orvanel.app").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(AppPrefs, SaveWithoutAPerUserFolder) {
  // Passing nullptr unsets the variable for the scope, so no per-user folder can be found.
  ScopedEnv env{{"LOCALAPPDATA", nullptr}, {"XDG_DATA_HOME", nullptr}, {"HOME", nullptr}};
  EXPECT_EQ(app_prefs_path(), std::nullopt);
  AppPrefsCache cache;
  auto r = cache.save({1, true, 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no OS data directory");
  // A failed save leaves the cache holding the empty result it read.
  EXPECT_EQ(cache.load(), AppPrefs{});
}

TEST(AppPrefs, SaveFailureWhenTheFolderCannotBeCreated) {
  TempDir tmp;
  // A regular file in the middle of the path makes folder creation fail with "Not a directory",
  // and the error reads "create <folder>: <system message>".
  tmp.write("blocker", "a file where a folder should be");
  fs::path appdata = tmp.path() / "blocker" / "appdata";
  ScopedEnv env{{"LOCALAPPDATA", appdata.c_str()}};
  AppPrefsCache cache;
  auto r = cache.save({1, true, 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "create " + (appdata / "com.orvanel.app").string() + ": Not a directory");
}

TEST(AppPrefs, FailedRenameKeepsTheOldValues) {
  UserFolder u;
  u.put("{\"timeoutMs\":100}");
  AppPrefsCache cache;
  ASSERT_EQ(cache.load(), (AppPrefs{100, std::nullopt, std::nullopt}));
  // A folder that is not empty stands where the file goes: the rename cannot replace it.
  fs::remove(u.file);
  // The non-empty folder "inside" stops the rename from replacing the directory at the file's
  // path.
  fs::create_directories(u.file / "inside");
  auto r = cache.save({5, false, 5});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "rename into " + u.file.string() + ": Is a directory");
  EXPECT_TRUE(fs::is_directory(u.file / "inside"));
  // The failed save did not change the value this cache had loaded.
  EXPECT_EQ(cache.load(), (AppPrefs{100, std::nullopt, std::nullopt}));
  EXPECT_EQ(u.folder_names(), std::vector<std::string>{"preferences.json"});  // no temporary file left
}

// A write that the system refuses (here: a file-size limit of zero bytes, set in a
// child process so that it cannot touch the test process).
TEST(AppPrefs, FailedWriteKeepsTheOldFile) {
  // The child ignores SIGXFSZ so that going over the zero-byte limit fails the write with "File
  // too large" instead of killing the process. It reports "error|cached JSON" through the pipe.
  UserFolder u;
  u.put("{\"timeoutMs\":100}");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &none);
    // The later load still yields the old file's timeoutMs of 100, so the failed save cached
    // nothing.
    AppPrefsCache cache;
    auto r = cache.save({5, false, 5});
    std::string out = r ? std::string("saved") : r.error();
    out += "|" + write_app_prefs_json(cache.load());
    (void)::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[512];
  // Reads until end of file, which arrives once the child exits and its write end closes. Then
  // waitpid reaps the child.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(got, "write " + u.file.string() + ": File too large|{\"timeoutMs\":100}");
  // The file is byte-for-byte the old compact text, so the failed write never reached it.
  EXPECT_EQ(u.text(), "{\"timeoutMs\":100}");
  EXPECT_EQ(u.folder_names(), std::vector<std::string>{"preferences.json"});
}

// The process-wide cache. It is filled once per process, so this is its only test.
TEST(AppPrefs, ProcessWideCache) {
  UserFolder u;
  u.put("{\"timeoutMs\":7,\"followRedirects\":true}");
  // Both calls return the same object, so load_app_prefs and save_app_prefs share one cache.
  EXPECT_EQ(&app_prefs_cache(), &app_prefs_cache());
  EXPECT_EQ(load_app_prefs(), (AppPrefs{7, true, std::nullopt}));
  u.put("{}");
  // The file now holds "{}", but the earlier read is still cached.
  EXPECT_EQ(load_app_prefs(), (AppPrefs{7, true, std::nullopt}));
  ASSERT_TRUE(save_app_prefs({std::nullopt, false, std::nullopt}));
  EXPECT_EQ(load_app_prefs(), (AppPrefs{std::nullopt, false, std::nullopt}));
  // The save both replaced the cache and rewrote the file with only the field it set.
  EXPECT_EQ(u.text(), "{\n  \"followRedirects\": false\n}");
}

}  // namespace
}  // namespace orvanel::resolve
