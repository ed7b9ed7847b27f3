// The per-user folder through the real bridge: the folders it makes are
// private whatever the umask, and a folder that is not the user's own (another
// user's, one that others may write to, another user's link in its place, or
// one put there while the bridge runs) is neither read nor written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <tuple>

#include "fixture.hpp"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr unsigned kOtherUser = 65534;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Every entry below `dir` (links not followed) with what a write would change.
using Snapshot = std::map<std::string, std::tuple<unsigned, unsigned, long long, long long>>;
Snapshot snapshot(const fs::path& dir) {
  Snapshot out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    EXPECT_EQ(::lstat(e.path().c_str(), &st), 0);
    out[fs::relative(e.path(), dir).string()] = {st.st_mode, st.st_uid, static_cast<long long>(st.st_size),
                                                  st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
  }
  return out;
}

TEST(PerUserFolder, TheFoldersItMakesArePrivateWhateverTheUmask) {
  // Only HOME locates the per-user folder, and nothing of ~/.local is there yet.
  Bridge bridge({.env = {{"LOCALAPPDATA", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}}, .umask = 0});
  ASSERT_TRUE(bridge.started());
  const fs::path home = bridge.scratch() / "home";
  ASSERT_EQ(bridge.user_dir(), home / ".local" / "share" / "com.orvanel.app");
  const unsigned home_mode = mode_of(home);

  auto stored = bridge.invoke("set_secret", {{"reference", "r"}, {"value", "v"}});
  ASSERT_TRUE(stored.ok) << stored.error();
  for (const fs::path& made : {home / ".local", home / ".local" / "share", bridge.user_dir()})
    EXPECT_EQ(mode_of(made), 0700u) << made;
  EXPECT_EQ(mode_of(home), home_mode) << "a folder the user has is left as it is";
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(bridge.user_dir())) {
    EXPECT_EQ(mode_of(e.path()), e.is_directory() ? 0700u : 0600u) << e.path();
    files += e.is_regular_file();
  }
  EXPECT_TRUE(fs::exists(bridge.user_dir() / "secrets.vault"));
  EXPECT_GE(files, 2) << "the vault and the file credential store";
}

TEST(PerUserFolder, AFolderThatIsNotTheUsersOwnIsNeitherReadNorWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  const std::string me = std::to_string(::geteuid());
  const std::string theirs = "it is a folder of uid 65534, not of this user (uid " + me + ")";
  // The digest of the script "x", as the trust file holds it.
  const std::string planted = R"(["2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881"])";
  auto plant = [&](const fs::path& folder) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0700));
    std::ofstream(folder / "script-trust.json") << planted;
  };
  auto give_away = [](const fs::path& p) {
    ASSERT_EQ(::lchown(p.c_str(), kOtherUser, kOtherUser), 0) << p;
    for (const auto& e : fs::recursive_directory_iterator(p))
      ASSERT_EQ(::lchown(e.path().c_str(), kOtherUser, kOtherUser), 0) << e.path();
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path& local, const fs::path& user)> arrange;  // before the start, or
    std::function<void(const fs::path& local, const fs::path& user)> replace;  // while the bridge runs
    std::string why;
  };
  const Case cases[] = {
      {"another user's folder",
       [&](const fs::path&, const fs::path& user) {
         plant(user);
         give_away(user);
       },
       nullptr, theirs},
      {"a folder others may write to",
       [&](const fs::path&, const fs::path& user) {
         plant(user);
         fs::permissions(user, fs::perms(0777));
       },
       nullptr, "other users may write to it (mode 0777)"},
      {"another user's link to a folder of the user",
       [&](const fs::path& local, const fs::path& user) {
         plant(local / "real");
         fs::create_directory_symlink(local / "real", user);
         ASSERT_EQ(::lchown(user.c_str(), kOtherUser, kOtherUser), 0);
       },
       nullptr, "it is a symbolic link of uid 65534, not of this user (uid " + me + ")"},
      {"another user's folder put in place after the start",
       nullptr,
       [&](const fs::path&, const fs::path& user) {
         fs::rename(user, fs::path(user.string() + ".old"));
         plant(user);
         give_away(user);
       },
       theirs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir local;
    const fs::path user = local.path() / "com.orvanel.app";
    if (c.arrange) c.arrange(local.path(), user);
    Bridge bridge({.env = {{"LOCALAPPDATA", local.path().string()}}});
    ASSERT_TRUE(bridge.started());
    ASSERT_EQ(bridge.user_dir(), user);
    const fs::path root = bridge.scratch() / "ws";
    if (c.replace) {
      // Everything the later calls use is in use before the folder is replaced:
      // the vault is open and the lock file of the workspace's paths too.
      ASSERT_TRUE(bridge.invoke("set_secret", {{"reference", "r"}, {"value", "before"}}).ok);
      ASSERT_TRUE(bridge.invoke("create_workspace", {{"root", root}, {"name", "W"}, {"seedSample", false}}).ok);
      c.replace(local.path(), user);
    }
    const Snapshot before = snapshot(local.path());

    EXPECT_EQ(bridge.invoke("untrusted_scripts", {{"scripts", {"x"}}}).value, Json::array({"x"}));
    EXPECT_TRUE(bridge.invoke("trust_scripts", {{"scripts", {"x"}}}).ok);
    EXPECT_TRUE(bridge.invoke("accept_terms").ok);
    EXPECT_TRUE(bridge.invoke("set_scripts_can_read_secrets", {{"allowed", true}}).ok);
    const std::string refusal = "refusing the per-user folder " + user.string() + ": " + c.why;
    auto stored = bridge.invoke("set_secret", {{"reference", "r"}, {"value", "planted?"}});
    EXPECT_FALSE(stored.ok);
    EXPECT_NE(stored.error().find(refusal), std::string::npos) << stored.error();
    if (c.replace) {
      auto created = bridge.invoke("create_request", {{"dir", root}, {"name", "r"}});
      EXPECT_FALSE(created.ok);
      EXPECT_NE(created.error().find(refusal), std::string::npos) << created.error();
      EXPECT_FALSE(fs::exists(root / "r.request.yaml"));
    }
    EXPECT_EQ(snapshot(local.path()), before) << "nothing is written there";
  }
}

}  // namespace
}  // namespace orvanel::test
