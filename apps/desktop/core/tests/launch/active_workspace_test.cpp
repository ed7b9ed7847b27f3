#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "codec/codec.hpp"
#include "launch/active_workspace.hpp"
#include "support/support.hpp"

namespace orvanel::launch {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using workspace::ActivePointer;

// A temporary per-user folder: LOCALAPPDATA points at `appdata`, the files live in
// `folder`, and a workspace folder `ws` exists beside it.
struct UserFolder {
  TempDir tmp;
  fs::path appdata = tmp.path() / "appdata";
  fs::path folder = appdata / "com.orvanel.app";
  fs::path ws = tmp.path() / "ws";
  ScopedEnv env{{"LOCALAPPDATA", appdata.c_str()}};
  UserFolder() { fs::create_directories(ws); }
  fs::path pointer_file() const { return folder / "active-workspace.json"; }
  void put_pointer(const std::string& text) const {
    fs::create_directories(folder);
    tmp.write("appdata/com.orvanel.app/active-workspace.json", text);
  }
  std::string pointer_json(const fs::path& root, uint64_t written_at, const char* env = "\"dev\"") const {
    return std::string("{\"root\":") + nlohmann::json(root.string()).dump() + ",\"environment\":" + env +
           ",\"gui_pid\":1,\"written_at\":" + std::to_string(written_at) + "}";
  }
};

uint64_t now() { return *unix_now(); }

TEST(ActiveWorkspace, PathsAreInThePerUserFolder) {
  UserFolder u;
  EXPECT_EQ(active_workspace_path(), u.folder / "active-workspace.json");
  EXPECT_EQ(clear_on_exit_path(), u.folder / "mcp-clear-on-exit.json");
}

TEST(ActiveWorkspace, WritesCompactJsonAndCreatesTheFolder) {
  UserFolder u;
  ASSERT_FALSE(fs::exists(u.appdata));
  // A root that needs escaping, with text beyond ASCII kept as it is.
  fs::path root = u.tmp.path() / "my \"w\\s\" \xC3\xA9";
  fs::create_directories(root);

  uint64_t before = now();
  write_active_workspace(root.string(), "Staging \xE2\x80\x94 EU");
  uint64_t after = now();

  std::string text = u.tmp.read("appdata/com.orvanel.app/active-workspace.json");
  auto parsed = codec::from_json<ActivePointer>(text);
  ASSERT_TRUE(parsed) << text;
  ASSERT_GE(parsed->written_at, before);
  ASSERT_LE(parsed->written_at, after);
  std::string escaped_root = u.tmp.path().string() + "/my \\\"w\\\\s\\\" \xC3\xA9";
  EXPECT_EQ(text, "{\"root\":\"" + escaped_root + "\",\"environment\":\"Staging \xE2\x80\x94 EU\",\"gui_pid\":" +
                      std::to_string(::getpid()) + ",\"written_at\":" + std::to_string(parsed->written_at) + "}");
  // Replaced through a rename: nothing else is left in the folder.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(u.folder)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"active-workspace.json"});

  auto read = read_active_workspace();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->root, root.string());
  EXPECT_EQ(read->environment, "Staging \xE2\x80\x94 EU");
  EXPECT_EQ(read->gui_pid, static_cast<uint32_t>(::getpid()));

  // Without an environment the key is written as null; the new pointer replaces the old.
  write_active_workspace(u.ws.string(), std::nullopt);
  text = u.tmp.read("appdata/com.orvanel.app/active-workspace.json");
  EXPECT_NE(text.find("\"environment\":null,\"gui_pid\":"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '}');
  read = read_active_workspace();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->root, u.ws.string());
  EXPECT_EQ(read->environment, std::nullopt);
}

TEST(ActiveWorkspace, RelativeRootIsWrittenAbsolute) {
  UserFolder u;
  write_active_workspace("some/where", "dev");
  auto parsed = codec::from_json<ActivePointer>(u.tmp.read("appdata/com.orvanel.app/active-workspace.json"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->root, (fs::current_path() / "some/where").string());
}

TEST(ActiveWorkspace, FreshnessAndRootRules) {
  UserFolder u;
  fs::path file = u.tmp.write("a-file", "x");
  fs::create_directory_symlink(u.ws, u.tmp.path() / "link");
  const uint64_t t = 1'800'000'000;
  struct Case {
    std::string root;
    uint64_t written_at;
    std::optional<uint64_t> now;
    bool usable;
  } cases[] = {
      {u.ws.string(), t - 604800, t, true},   // exactly a week old: still fresh
      {u.ws.string(), t - 604801, t, false},  // one second more: stale
      {u.ws.string(), t, t, true},
      {u.ws.string(), t + 100000, t, true},   // written in the future: age 0
      {u.ws.string(), 1, std::nullopt, true},  // clock before 1970: age not judged
      {u.ws.string(), 1, t, false},
      {(u.tmp.path() / "gone").string(), t, t, false},
      {file.string(), t, t, false},             // a file, not a folder
      {(u.tmp.path() / "link").string(), t, t, true},  // a link to a folder
      {"ws", t, t, false},                       // relative: no fixed folder
      {"", t, t, false},
  };
  for (const auto& c : cases) {
    ActivePointer p{c.root, std::nullopt, 1, c.written_at};
    EXPECT_EQ(pointer_usable(p, c.now), c.usable) << c.root << " " << c.written_at;
  }
}

TEST(ActiveWorkspace, ReadsOnlyUsablePointerFiles) {
  UserFolder u;
  const uint64_t fresh = now() - 10;
  const std::string ws = nlohmann::json(u.ws.string()).dump();
  struct Case {
    std::string text;
    bool present;
    std::optional<std::string> environment;
  } cases[] = {
      {u.pointer_json(u.ws, fresh), true, "dev"},
      {u.pointer_json(u.ws, fresh, "null"), true, std::nullopt},
      {"{\"root\":" + ws + ",\"gui_pid\":7,\"written_at\":" + std::to_string(fresh) + "}", true, std::nullopt},
      {"{\"extra\":[1,{}],\"root\":" + ws + ",\"gui_pid\":7,\"written_at\":" + std::to_string(fresh) + "}\n", true,
       std::nullopt},
      {"[" + ws + ",\"qa\",7," + std::to_string(fresh) + "]", true, "qa"},  // positional form
      {u.pointer_json(u.ws, now() - 604900), false, {}},                       // stale
      {u.pointer_json(u.ws, 1), false, {}},
      {u.pointer_json(u.tmp.path() / "moved-away", fresh), false, {}},
      {"{\"root\":" + ws + ",\"environment\":null,\"gui_pid\":4294967296,\"written_at\":1}", false, {}},
      {"{\"root\":" + ws + ",\"environment\":null,\"gui_pid\":1,\"written_at\":-1}", false, {}},
      {"{\"environment\":null,\"gui_pid\":1,\"written_at\":" + std::to_string(fresh) + "}", false, {}},
      {"{\"root\":" + ws + ",\"gui_pid\":1}", false, {}},
      {u.pointer_json(u.ws, fresh) + "x", false, {}},
      {"", false, {}},
      {"null", false, {}},
      {"{\"root\":\"\xFF\"", false, {}},
  };
  for (const auto& c : cases) {
    u.put_pointer(c.text);
    auto p = read_active_workspace();
    EXPECT_EQ(p.has_value(), c.present) << c.text;
    if (p && c.present) {
      EXPECT_EQ(p->root, u.ws.string());
      EXPECT_EQ(p->environment, c.environment) << c.text;
    }
  }
  // A stale pointer is only ignored, never deleted by the reader.
  u.put_pointer(u.pointer_json(u.ws, 1));
  EXPECT_FALSE(read_active_workspace());
  EXPECT_TRUE(fs::exists(u.pointer_file()));
}

TEST(ActiveWorkspace, RemoveDeletesOnlyThePointerFile) {
  UserFolder u;
  remove_active_workspace();  // no file: nothing happens
  write_active_workspace(u.ws.string(), "dev");
  ASSERT_TRUE(fs::exists(u.pointer_file()));
  remove_active_workspace();
  EXPECT_FALSE(fs::exists(u.pointer_file()));
  EXPECT_FALSE(read_active_workspace());
  // A folder standing where the file belongs is left alone, even an empty one.
  fs::create_directories(u.pointer_file());
  remove_active_workspace();
  EXPECT_TRUE(fs::is_directory(u.pointer_file()));
  // And a pointer cannot be written over it; nothing is reported.
  write_active_workspace(u.ws.string(), "dev");
  EXPECT_TRUE(fs::is_directory(u.pointer_file()));
  EXPECT_FALSE(read_active_workspace());
}

// The writer's process id plays no part: a pointer left by a process that has ended
// stays usable while it is fresh.
TEST(ActiveWorkspace, PointerOfAnEndedProcessIsUsed) {
  UserFolder u;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    write_active_workspace(u.ws.string(), "dev");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_NE(::kill(child, 0), 0);  // the writer is gone

  auto p = read_active_workspace();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->gui_pid, static_cast<uint32_t>(child));
  EXPECT_EQ(p->environment, "dev");

  // Three days later, with its root still there: still used.
  ActivePointer aged = *p;
  aged.written_at = now() - 3 * 86400;
  u.put_pointer(codec::to_json(aged));
  p = read_active_workspace();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->gui_pid, static_cast<uint32_t>(child));

  // Once its root is gone it is not.
  fs::remove(u.ws);
  EXPECT_FALSE(read_active_workspace());
}

TEST(ClearOnExit, FlagFileValues) {
  UserFolder u;
  EXPECT_TRUE(read_clear_on_exit());  // no folder, no file
  struct Case {
    std::string text;
    bool value;
  } cases[] = {
      {"true", true},   {"false", false}, {"false\n", false}, {" \tfalse\r\n", false}, {"False", true},
      {"0", true},      {"", true},       {"\"false\"", true}, {"false false", true},  {"null", true},
      {"[false]", true}, {"fals", true},
  };
  fs::create_directories(u.folder);
  for (const auto& c : cases) {
    u.tmp.write("appdata/com.orvanel.app/mcp-clear-on-exit.json", c.text);
    EXPECT_EQ(read_clear_on_exit(), c.value) << c.text;
  }
}

TEST(ClearOnExit, WrittenInPlaceWithoutLineFeed) {
  UserFolder u;
  write_clear_on_exit(false);  // creates the folder
  EXPECT_EQ(u.tmp.read("appdata/com.orvanel.app/mcp-clear-on-exit.json"), "false");
  EXPECT_FALSE(read_clear_on_exit());
  write_clear_on_exit(true);
  EXPECT_EQ(u.tmp.read("appdata/com.orvanel.app/mcp-clear-on-exit.json"), "true");
  EXPECT_TRUE(read_clear_on_exit());
}

TEST(ActiveWorkspace, FolderThatCannotBeCreatedIsNotReported) {
  TempDir tmp;
  tmp.write("blocker", "a file where a folder should be");
  ScopedEnv env{{"LOCALAPPDATA", (tmp.path() / "blocker" / "appdata").c_str()}};
  write_active_workspace(tmp.path().string(), "dev");
  write_clear_on_exit(false);
  EXPECT_FALSE(read_active_workspace());
  EXPECT_TRUE(read_clear_on_exit());
  EXPECT_EQ(tmp.read("blocker"), "a file where a folder should be");
}

TEST(ActiveWorkspace, WithoutAPerUserFolderNothingIsWrittenOrFound) {
  TempDir tmp;
  ScopedEnv env{{"LOCALAPPDATA", nullptr}, {"XDG_DATA_HOME", nullptr}, {"HOME", nullptr}};
  EXPECT_EQ(active_workspace_path(), std::nullopt);
  EXPECT_EQ(clear_on_exit_path(), std::nullopt);
  write_active_workspace(tmp.path().string(), "dev");
  write_clear_on_exit(false);
  remove_active_workspace();
  EXPECT_FALSE(read_active_workspace());
  EXPECT_TRUE(read_clear_on_exit());
  EXPECT_FALSE(fs::exists(fs::current_path() / "active-workspace.json"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "mcp-clear-on-exit.json"));
}

}  // namespace
}  // namespace orvanel::launch
