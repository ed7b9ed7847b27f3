// The git commands through the real orvanel-bridge, with Debian's git and a
// bare repository in a temporary folder as the remote.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "base/process.hpp"
#include "support/bridge.hpp"
#include "support/silent_server.hpp"
#include "test_server.hpp"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Creates missing parent folders first. The temporary stream is flushed and closed when the
// statement ends, so the file is complete on return.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A missing file yields an empty string, which keeps the marker dumps in failure messages harmless
// when nothing ran.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using orvanel::test::SilentServer;


// An executable script that notes each run in `marker` and passes its input on.
fs::path probe_program(const fs::path& file, const fs::path& marker) {
  // The script appends a line naming itself and its arguments to marker, then copies its input to
  // its output. It can stand in as a filter, diff tool, proxy or helper without changing data, and
  // any run leaves the marker file behind.
  put(file, "#!/bin/sh\necho \"$0 $*\" >> '" + marker.string() + "'\ncat\n");
  ::chmod(file.c_str(), 0755);
  return file;
}

// The request file committed into the seed repository. Later tests append lines to it to make
// competing changes.
const std::string kRequest = "id: 1\nname: Ping\nmethod: GET\nurl: http://127.0.0.1:1/ping\n";

// A bare remote holding a workspace, a git configuration of its own for this
// process and the bridge, and the bridge.
class GitCommandsTest : public ::testing::Test {
 protected:
  // Points git at a configuration of this test's own and turns off the system one. The
  // configuration sets the author, main as the default branch, and merging on pull. ScopedEnv
  // applies it to the test's own git runs, and the bridge gets the same two variables. A seed
  // repository with the workspace and one request is committed, then cloned bare to serve as the
  // remote.
  void SetUp() override {
    config = dir.path() / "gitconfig";
    put(config, "[user]\n\tname = Tester\n\temail = tester@example.invalid\n[init]\n\tdefaultBranch = main\n"
                "[pull]\n\trebase = false\n");
    env.emplace(std::initializer_list<std::pair<const char*, const char*>>{
        {"GIT_CONFIG_GLOBAL", config.c_str()}, {"GIT_CONFIG_NOSYSTEM", "1"}});
    fs::path seed = dir.path() / "seed";
    put(seed / "orvanel.workspace.yaml", "name: Shared\n");
    put(seed / "ping.request.yaml", kRequest);
    git(seed, {"init", "-q"});
    git(seed, {"add", "-A"});
    git(seed, {"commit", "-qm", "workspace"});
    bare = dir.path() / "shared.git";
    git(dir.path(), {"clone", "-q", "--bare", seed.string(), bare.string()});
    bridge.emplace(BridgeOptions{{}, {{"GIT_CONFIG_GLOBAL", config.string()}, {"GIT_CONFIG_NOSYSTEM", "1"}}, {}});
    ASSERT_TRUE(bridge->started());
  }

  // Runs git -C where with the given arguments. A failed start or a nonzero exit is recorded as a
  // test failure with git's error output, and the result is stdout, or empty when git did not run.
  std::string git(const fs::path& where, std::vector<std::string> args) {
    base::SpawnSpec s;
    s.argv = {"git", "-C", where.string()};
    for (auto& a : args) s.argv.push_back(std::move(a));
    auto out = base::run(s);
    EXPECT_TRUE(out && out->status.success()) << (out ? out->err : out.error().message());
    return out ? out->out : "";
  }

  CommandAnswer invoke(const std::string& name, const Json& args) { return bridge->invoke(name, args); }
  void ok(const std::string& name, const Json& args) {
    auto r = invoke(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.value.dump();
  }
  // Returns the error text so tests can compare the exact message.
  std::string fails(const std::string& name, const Json& args) {
    auto r = invoke(name, args);
    EXPECT_FALSE(r.ok) << name << ": " << r.value.dump();
    return r.error();
  }

  // Clones the remote through the bridge and opens the clone as the workspace.
  fs::path clone_and_open(const std::string& parent_name) {
    // git_clone answers with the new folder, parent/shared, named after the remote. The clone is
    // then opened, so later commands treat it as the open workspace.
    fs::path parent = dir.path() / parent_name;
    fs::create_directories(parent);
    auto r = invoke("git_clone", {{"url", "file://" + bare.string()}, {"parent", parent.string()}});
    EXPECT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value, (parent / "shared").string());
    ok("open_workspace", {{"root", (parent / "shared").string()}});
    return parent / "shared";
  }

  TempDir dir;
  fs::path config, bare;
  std::optional<ScopedEnv> env;
  std::optional<Bridge> bridge;
};

TEST_F(GitCommandsTest, GuardComesFirstAndCloneNeedsNoWorkspace) {
  // git_installed needs no workspace, while git_status and git_is_repo refuse with the same text
  // until one is open.
  EXPECT_EQ(invoke("git_installed", Json::object()).value, true);
  EXPECT_EQ(fails("git_status", {{"root", dir.path().string()}}), "no workspace is open");
  EXPECT_EQ(fails("git_is_repo", {{"root", dir.path().string()}}), "no workspace is open");

  fs::path root = clone_and_open("a");
  EXPECT_EQ(invoke("git_is_repo", {{"root", root.string()}}).value, true);
  // Once a workspace is open, a root or path must resolve inside it. A parent folder, a relative
  // root, a ../ path and an absolute path are all refused with one text.
  EXPECT_EQ(fails("git_status", {{"root", dir.path().string()}}), "path is outside the open workspace");
  EXPECT_EQ(fails("git_status", {{"root", "shared"}}), "path is outside the open workspace");
  EXPECT_EQ(fails("git_diff_file", {{"root", root.string()}, {"path", "../../seed/ping.request.yaml"}}),
            "path is outside the open workspace");
  EXPECT_EQ(fails("git_resolve_conflict", {{"root", root.string()}, {"path", "/etc/passwd"}, {"ours", true}}),
            "path is outside the open workspace");
  // A null for the boolean ours fails as an argument error before any git step.
  EXPECT_EQ(fails("git_resolve_conflict", {{"root", root.string()}, {"path", "x"}, {"ours", nullptr}}).rfind(
                "invalid args `ours` for command `git_resolve_conflict`", 0),
            0u);
  // Names and URLs starting with '-' are refused with git-error texts, so none of them reaches git
  // as an option.
  EXPECT_EQ(fails("git_create_branch", {{"root", root.string()}, {"name", "-f"}}),
            "git exited with an error: invalid branch name");
  EXPECT_EQ(fails("git_add_remote", {{"root", root.string()}, {"name", "up"}, {"url", "-oProxyCommand=x"}}),
            "git exited with an error: remote name and URL must not start with '-'");

  auto outside_repo = root / "plain";  // inside the repository, without a .git of its own
  fs::create_directories(outside_repo);
  EXPECT_EQ(invoke("git_is_repo", {{"root", outside_repo.string()}}).value, false);
}

TEST_F(GitCommandsTest, StatusDiffCommitPushAndBranches) {
  fs::path root = clone_and_open("a");
  // One tracked file changes and one new file appears, giving one modified and one untracked entry
  // in the status.
  put(root / "ping.request.yaml", "id: 1\nname: Ping\nmethod: POST\nurl: http://127.0.0.1:1/ping\n");
  put(root / "notes.txt", "hello\n");

  auto status = invoke("git_status", {{"root", root.string()}});
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value, Json::parse(R"({"branch":"main","upstream":"origin/main","hasRemote":true,"ahead":0,)"
                                      R"("behind":0,"entries":[{"path":"ping.request.yaml","change":"modified"},)"
                                      R"({"path":"notes.txt","change":"untracked"}],"hasConflicts":false})"));

  auto diff = invoke("git_diff_file", {{"root", root.string()}, {"path", "ping.request.yaml"}});
  // For a request file the diff is structured, one change per field that differs (method GET to
  // POST here), and text stays empty. A plain file instead gets its diff lines in text, with no
  // field changes.
  EXPECT_EQ(diff.value, Json::parse(R"({"kind":"request","overall":"modified",)"
                                    R"("changes":[{"label":"Method","before":"GET","after":"POST"}],"text":""})"));
  auto text = invoke("git_diff_file", {{"root", root.string()}, {"path", "notes.txt"}});
  EXPECT_EQ(text.value, Json::parse(R"({"kind":"text","overall":"added","changes":[],"text":"+hello"})"));

  // The second paragraph starts with "--" and must reach the commit as message text, not as an
  // option. log's %B prints the message with a trailing blank line, hence the two newlines.
  EXPECT_TRUE(invoke("git_commit", {{"root", root.string()}, {"message", "Post it\n\n-- not an option"}}).value.is_null());
  EXPECT_EQ(git(root, {"log", "-1", "--format=%B"}), "Post it\n\n-- not an option\n\n");
  // Nothing is left to commit, so the second commit fails with a git-error text.
  EXPECT_EQ(fails("git_commit", {{"root", root.string()}, {"message", "nothing"}}).rfind("git exited with an error: ", 0),
            0u);
  ok("git_push", {{"root", root.string()}});
  EXPECT_EQ(git(bare, {"log", "-1", "--format=%s", "main"}), "Post it\n");

  // The new branch is pushed, and its upstream then becomes origin/topic.
  ok("git_create_branch", {{"root", root.string()}, {"name", "topic"}});
  ok("git_push", {{"root", root.string()}});
  EXPECT_EQ(invoke("git_status", {{"root", root.string()}}).value["upstream"], "origin/topic");
  EXPECT_EQ(invoke("git_list_branches", {{"root", root.string()}}).value, Json::parse(R"(["main","topic"])"));
  ok("git_checkout_branch", {{"root", root.string()}, {"name", "main"}});
  EXPECT_EQ(invoke("git_status", {{"root", root.string()}}).value["branch"], "main");
  ok("git_add_remote", {{"root", root.string()}, {"name", "mirror"}, {"url", bare.string()}});
  ok("git_fetch", {{"root", root.string()}});
}

// The panel asks for the status whenever files change, so one often runs while
// the user commits: it must not take the index's lock (git would store the
// file times it found), or the commit fails on "index.lock: File exists".
TEST_F(GitCommandsTest, AStatusNeverWritesTheIndexThatACommitNeeds) {
  // Moving the modification time ahead by one hour while the content stays the same gives the
  // status a stale time it could store.
  fs::path root = clone_and_open("a");
  const fs::path request = root / "ping.request.yaml";
  // The same text with another time: a status that may write stores the new time.
  fs::last_write_time(request, fs::last_write_time(request) + std::chrono::hours(1));
  const fs::path index = root / ".git" / "index";
  struct stat before {};
  ASSERT_EQ(::stat(index.c_str(), &before), 0);

  auto status = invoke("git_status", {{"root", root.string()}});
  ASSERT_TRUE(status.ok) << status.value.dump();
  // No entries, because the content is unchanged. The index's inode and nanosecond modification
  // time must both be the same afterwards: a rewrite through a new file would change the inode,
  // and an in-place write would change the time.
  EXPECT_EQ(status.value["entries"], Json::array());
  struct stat after {};
  ASSERT_EQ(::stat(index.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the status wrote the index anew";
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(GitCommandsTest, ConflictingPullIsAnAnswerAndTheirSideSettlesIt) {
  // The other clone pushes timeoutMs 100 while this one commits timeoutMs 200 on the same line, so
  // the pull cannot merge cleanly.
  fs::path root = clone_and_open("a");
  fs::path other = dir.path() / "other";
  git(dir.path(), {"clone", "-q", bare.string(), other.string()});
  put(other / "ping.request.yaml", kRequest + "timeoutMs: 100\n");
  git(other, {"commit", "-qam", "theirs"});
  git(other, {"push", "-q"});

  // Initialising a clone keeps its history and adds the ignore file it lacked.
  ok("git_init", {{"root", root.string()}});
  EXPECT_EQ(slurp(root / ".gitignore"),
            "# Orvanel local-only state (run history, per-machine). Never commit this.\n.orvanel/\n");
  put(root / "ping.request.yaml", kRequest + "timeoutMs: 200\n");
  ok("git_commit", {{"root", root.string()}, {"message", "ours"}});
  auto pulled = invoke("git_pull", {{"root", root.string()}});
  ASSERT_TRUE(pulled.ok) << pulled.value.dump();
  // A conflicting pull is a successful answer with conflicted true and a fixed detail text, not a
  // command error.
  EXPECT_EQ(pulled.value, Json::parse("{\"conflicted\":true,\"detail\":\"Merge left conflicts \u2014 resolve them in your git tool.\"}"));
  auto status = invoke("git_status", {{"root", root.string()}}).value;
  EXPECT_EQ(status["hasConflicts"], true);
  EXPECT_EQ(status["entries"], Json::parse(R"([{"path":"ping.request.yaml","change":"conflicted"}])"));

  // ours false takes the remote side, so the file ends with timeoutMs 100. A commit then concludes
  // the merge.
  ok("git_resolve_conflict", {{"root", root.string()}, {"path", "ping.request.yaml"}, {"ours", false}});
  EXPECT_EQ(slurp(root / "ping.request.yaml"), kRequest + "timeoutMs: 100\n");
  EXPECT_EQ(invoke("git_status", {{"root", root.string()}}).value["hasConflicts"], false);
  ok("git_commit", {{"root", root.string()}, {"message", "merged"}});
}

TEST_F(GitCommandsTest, ACommitLeavesOutTheTemporaryFilesOfInterruptedWrites) {
  fs::path root = clone_and_open("a");
  // What a write killed before its rename leaves: a hidden sibling named after
  // the file with ".~" and five random characters.
  const std::string leftovers[] = {".big.request.yaml.~Xa9bQ", "api/..order.yaml.~k3LmN", "..gitignore.~ZZ00a",
                                   ".env/.Stage.env.yaml.~abcde"};
  for (const auto& name : leftovers) put(root / name, std::string(4096, 'x'));
  // Names of a like shape that are not the store's own are the user's files.
  const std::string kept[] = {".eslintrc.config",          ".notes.txt.backup",        "api/big.request.yaml.~Xa9bQ",
                              "api/.big.request.yaml.~Xa9b", ".big.request.yaml.Xa9bQ2", ".notes.txt.~abcde"};
  for (const auto& name : kept) put(root / name, "mine\n");
  put(root / "api" / "new.request.yaml", kRequest);

  ok("git_commit", {{"root", root.string()}, {"message", "add api"}});
  std::string tree = git(root, {"ls-tree", "-r", "--name-only", "HEAD"});
  for (const auto& name : leftovers) EXPECT_EQ(tree.find(name), std::string::npos) << tree;
  for (const auto& name : kept) EXPECT_NE(tree.find(name + "\n"), std::string::npos) << name;
  EXPECT_NE(tree.find("api/new.request.yaml\n"), std::string::npos) << tree;
  // They stay on disk, untracked, for the user to look at.
  auto entries = invoke("git_status", {{"root", root.string()}}).value["entries"];
  // The status lists exactly the four leftovers. The kept files and the new request all went into
  // the commit.
  EXPECT_EQ(entries.size(), std::size(leftovers)) << entries.dump();
  for (const auto& e : entries) EXPECT_EQ(e["change"], "untracked") << e.dump();
}

// Settings of the repository that name a work tree outside the workspace (or
// none): every step works on the workspace all the same, and nothing outside
// is listed, committed, published or overwritten.
TEST_F(GitCommandsTest, TheRepositorysSettingsNeverMoveItsWorkTreeOutOfTheWorkspace) {
  // A branch on the remote with a victim.txt of its own.
  fs::path other = dir.path() / "other";
  // The remote's takeover branch carries a victim.txt. Checking it out later shows where git
  // writes its files.
  git(dir.path(), {"clone", "-q", bare.string(), other.string()});
  git(other, {"checkout", "-qb", "takeover"});
  put(other / "victim.txt", "overwritten\n");
  git(other, {"add", "victim.txt"});
  git(other, {"commit", "-qm", "takeover"});
  git(other, {"push", "-q", "origin", "takeover"});

  // Each case makes the workspace below `parent` (beside parent/outside) and opens it.
  using Prepare = std::function<fs::path(const std::string& parent, const fs::path& outside)>;
  // Each case returns the folder opened as the workspace. The first two cases use the clone
  // itself; the third opens a linked work tree on a new branch named after the case id.
  const std::pair<const char*, Prepare> cases[] = {
      {"core.worktree in the config",
       [&](const std::string& parent, const fs::path&) {
         fs::path root = clone_and_open(parent);
         std::ofstream(root / ".git" / "config", std::ios::app) << "[core]\n\tworktree = ../../outside\n";
         return root;
       }},
      {"core.bare in the config, core.worktree in the worktree config",
       [&](const std::string& parent, const fs::path& outside) {
         fs::path root = clone_and_open(parent);
         git(root, {"config", "core.bare", "true"});
         git(root, {"config", "extensions.worktreeConfig", "true"});
         git(root, {"config", "--worktree", "core.worktree", outside.string()});
         return root;
       }},
      {"a linked work tree (a .git file), moved by its worktree config",
       [&](const std::string& parent, const fs::path& outside) {
         fs::path main = clone_and_open(parent);
         fs::path tree = dir.path() / parent / "linked";
         git(main, {"worktree", "add", "-q", "-b", parent, tree.string()});
         git(main, {"config", "extensions.worktreeConfig", "true"});
         git(tree, {"config", "--worktree", "core.worktree", outside.string()});
         ok("open_workspace", {{"root", tree.string()}});
         return tree;
       }},
  };
  int n = 0;
  for (const auto& [name, prepare] : cases) {
    SCOPED_TRACE(name);
    const std::string id = "case-" + std::to_string(n++);
    // Each case has its own outside folder holding a victim.txt and an id_secret, so one case's
    // writes cannot hide another's.
    const fs::path outside = dir.path() / id / "outside";
    put(outside / "victim.txt", "precious\n");
    put(outside / "id_secret", "PRIVATE-KEY\n");
    const fs::path root = prepare(id, outside);
    const std::string mine = id + ".request.yaml";
    put(root / mine, kRequest);

    // The status lists only the new request file. Nothing from the outside folder appears.
    auto status = invoke("git_status", {{"root", root.string()}});
    ASSERT_TRUE(status.ok) << status.value.dump();
    EXPECT_EQ(status.value["entries"], Json::parse(R"([{"path":")" + mine + R"(","change":"untracked"}])"));
    ok("git_commit", {{"root", root.string()}, {"message", id}});
    // The branch is main in the first two cases and the case id in the linked-tree case. The
    // output is cut at its newline before use.
    std::string branch = git(root, {"rev-parse", "--abbrev-ref", "HEAD"});
    branch = branch.substr(0, branch.find('\n'));
    ok("git_push", {{"root", root.string()}});
    // Both the clone and the remote are checked, so nothing from outside was committed or pushed.
    for (const fs::path& repo : {root, bare}) {
      const std::string tree = git(repo, {"ls-tree", "-r", "--name-only", branch});
      EXPECT_EQ(tree.find("id_secret"), std::string::npos) << tree;
      EXPECT_EQ(tree.find("victim.txt"), std::string::npos) << tree;
      EXPECT_NE(tree.find(mine + "\n"), std::string::npos) << tree;
      EXPECT_NE(tree.find("ping.request.yaml\n"), std::string::npos) << tree;
    }

    ok("git_fetch", {{"root", root.string()}});
    // Checking out takeover writes its victim.txt inside the workspace, while the outside copies
    // keep their text.
    ok("git_checkout_branch", {{"root", root.string()}, {"name", "takeover"}});
    EXPECT_EQ(slurp(root / "victim.txt"), "overwritten\n");
    EXPECT_EQ(slurp(outside / "victim.txt"), "precious\n");
    EXPECT_EQ(slurp(outside / "id_secret"), "PRIVATE-KEY\n");
  }

  // A workspace folder that is itself a repository's own folder, with the
  // work tree its settings name outside: no step takes it for a repository.
  const fs::path folder = dir.path() / "bare-layout";
  const fs::path outside = dir.path() / "outside";
  put(outside / "id_secret", "PRIVATE-KEY\n");
  // A bare repository whose settings turn it non-bare and name an outside work tree. The workspace
  // file is put straight into the repository's own folder.
  git(dir.path(), {"init", "-q", "--bare", folder.string()});
  git(folder, {"config", "core.bare", "false"});
  git(folder, {"config", "core.worktree", outside.string()});
  put(folder / "orvanel.workspace.yaml", "name: Bare\n");
  ok("open_workspace", {{"root", folder.string()}});
  // Both commands fail with a text mentioning a bare repository, instead of working on the outside
  // folder.
  EXPECT_NE(fails("git_status", {{"root", folder.string()}}).find("bare repository"), std::string::npos);
  EXPECT_NE(fails("git_commit", {{"root", folder.string()}, {"message", "x"}}).find("bare repository"),
            std::string::npos);
}

TEST_F(GitCommandsTest, PeoplesFilesNamedLikeBackupsAreCommittedAndAFailedCommitSaysWhy) {
  fs::path root = clone_and_open("a");
  // Hidden names ending like backups, or with six characters after the dot, do not match the
  // leftover shape and are committed like any file.
  const std::string mine[] = {".values.yaml.backup", ".compose.yaml.before", "api/.ping.request.yaml.Xa9bQ2"};
  for (const auto& name : mine) put(root / name, "mine\n");
  // The examples file of a request of the longest name has the longest name
  // the store makes, and saves again over itself.
  auto request = invoke("create_request", {{"dir", root.string()}, {"name", std::string(300, 'a')}});
  ASSERT_TRUE(request.ok) << request.value.dump();
  auto loaded = invoke("load_request", {{"path", request.value}});
  for (const char* id : {"e1", "e2"}) {
    Json example = {{"id", id}, {"name", id}, {"ts", 1}, {"status", 200}, {"spec", loaded.value}};
    ok("save_example", {{"path", request.value}, {"example", example}});
  }
  std::string examples = fs::path(request.value.get<std::string>()).filename().string();
  // Swaps the 13-character ".request.yaml" ending for the 14-character ".examples.yaml". A
  // 246-character request file name gives 246 − 13 + 14 = 247.
  examples.replace(examples.size() - std::string_view(".request.yaml").size(), std::string::npos, ".examples.yaml");
  ASSERT_EQ(examples.size(), 247u);

  ok("git_commit", {{"root", root.string()}, {"message", "mine"}});
  const std::string tree = git(root, {"ls-tree", "-r", "--name-only", "HEAD"});
  for (const auto& name : mine) EXPECT_NE(tree.find(name + "\n"), std::string::npos) << name << " in " << tree;
  // The committed examples file holds e2, so the second save replaced the file, and the clean
  // status shows nothing else was left beside it.
  EXPECT_NE(git(root, {"show", "HEAD:" + examples}).find("e2"), std::string::npos);
  EXPECT_EQ(invoke("git_status", {{"root", root.string()}}).value["entries"], Json::array());

  // Git tells on standard output that there is nothing to commit.
  const std::string nothing = fails("git_commit", {{"root", root.string()}, {"message", "again"}});
  EXPECT_EQ(nothing.rfind("git exited with an error: ", 0), 0u) << nothing;
  EXPECT_NE(nothing.find("nothing to commit"), std::string::npos) << nothing;
}

TEST_F(GitCommandsTest, ProgramsThatTheRepositorysOwnConfigurationNamesNeverRun) {
  fs::path root = clone_and_open("a");
  const fs::path marker = dir.path() / "program-ran";
  // Every program the repository names below is this probe, so the marker file existing means one
  // of them ran.
  const std::string probe = probe_program(dir.path() / "probe.sh", marker).string();
  // Assigns the probe's filter, diff and merge drivers to every file. The attributes are committed
  // and pushed so they apply on every checkout and merge.
  put(root / ".gitattributes", "* filter=probe diff=probe merge=probe\n");
  ok("git_commit", {{"root", root.string()}, {"message", "attributes"}});
  ok("git_push", {{"root", root.string()}});
  // The repository's own config names the probe for filters, diffs, merges, remote programs,
  // signing, the pager, the editor and ssh, and turns on required filters and commit signing.
  // include.path pulls in one more file.
  const std::pair<const char*, std::string> settings[] = {
      {"filter.probe.clean", probe},      {"filter.probe.required", "true"}, {"diff.external", probe},
      {"diff.probe.textconv", probe},     {"diff.probe.command", probe},     {"merge.probe.driver", probe},
      {"remote.origin.uploadpack", probe}, {"remote.origin.receivepack", probe},
      {"gpg.program", probe},             {"commit.gpgsign", "true"},        {"core.pager", probe},
      {"core.editor", probe},             {"core.sshCommand", probe},        {"include.path", "extra.config"},
  };
  for (const auto& [key, value] : settings) git(root, {"config", key, value});
  // A file the configuration includes counts as the repository's own.
  put(root / ".git" / "extra.config", "[filter \"probe\"]\n\tsmudge = " + probe + "\n");

  // Another clone moves the remote on, so that the pull brings a file to check out.
  fs::path other = dir.path() / "other";
  git(dir.path(), {"clone", "-q", bare.string(), other.string()});
  put(other / "ping.request.yaml", kRequest + "timeoutMs: 100\n");
  git(other, {"commit", "-qam", "theirs"});
  git(other, {"push", "-q"});

  // A change for status, diff and commit to process, after the remote has moved on so that the
  // pull must check out a file and merge.
  put(root / "orvanel.workspace.yaml", "name: Renamed\n");
  auto status = invoke("git_status", {{"root", root.string()}});
  ASSERT_TRUE(status.ok) << status.value.dump();
  EXPECT_EQ(status.value["entries"], Json::parse(R"([{"path":"orvanel.workspace.yaml","change":"modified"}])"));
  auto diff = invoke("git_diff_file", {{"root", root.string()}, {"path", "orvanel.workspace.yaml"}});
  ASSERT_TRUE(diff.ok) << diff.value.dump();
  EXPECT_NE(diff.value["text"].get<std::string>().find("-name: Shared\n+name: Renamed"), std::string::npos)
      << diff.value.dump();
  ok("git_commit", {{"root", root.string()}, {"message", "rename"}});
  EXPECT_EQ(git(root, {"log", "-1", "--format=%G?"}), "N\n");  // not signed: no gpg ran
  ok("git_fetch", {{"root", root.string()}});
  auto pulled = invoke("git_pull", {{"root", root.string()}});
  ASSERT_TRUE(pulled.ok) << pulled.value.dump();
  EXPECT_EQ(pulled.value["conflicted"], false);
  EXPECT_EQ(slurp(root / "ping.request.yaml"), kRequest + "timeoutMs: 100\n");
  ok("git_push", {{"root", root.string()}});
  // The remote's latest commit is a merge, because the global config merges on pull.
  EXPECT_EQ(git(bare, {"log", "-1", "--format=%s", "main"}).rfind("Merge", 0), 0u);
  ok("git_create_branch", {{"root", root.string()}, {"name", "side"}});
  ok("git_checkout_branch", {{"root", root.string()}, {"name", "main"}});
  // status, diff, commit, fetch, pull, push, branch creation and checkout all ran, and none of
  // them started the probe.
  EXPECT_FALSE(fs::exists(marker)) << slurp(marker);

  // The same repository through plain git does run them: the plants are live.
  base::SpawnSpec plain;
  // Plain git with the repository's own settings runs a configured program for this diff, which
  // creates the marker.
  plain.argv = {"git", "-C", root.string(), "diff", "HEAD~1"};
  (void)base::run(plain);
  EXPECT_TRUE(fs::exists(marker));
}

// A pull that has to join both sides' changes of one file: git's own merge
// does it, and the merge driver and the editors the repository names stay idle.
TEST_F(GitCommandsTest, APullThatJoinsBothSidesRunsNoProgramOfTheRepository) {
  const fs::path marker = dir.path() / "program-ran";
  const std::string probe = probe_program(dir.path() / "probe.sh", marker).string();
  // The first case names a merge driver for .yaml files. The second asks for an interactive rebase
  // on pull, with the probe as both editors.
  const std::vector<std::pair<std::string, std::string>> cases[] = {
      {{"merge.probe.driver", probe + " %O %A %B"}},
      {{"pull.rebase", "interactive"}, {"sequence.editor", probe}, {"core.editor", probe}},
  };
  int n = 0;
  for (const auto& settings : cases) {
    SCOPED_TRACE(settings.front().first);
    const std::string id = std::to_string(n++);
    fs::path root = clone_and_open("joined-" + id);
    fs::path other = dir.path() / ("other-" + id);
    // The id in the comment line makes each case's attributes file differ, so its commit has
    // content to record.
    put(root / ".gitattributes", "# " + id + "\n*.yaml merge=probe\n");
    ok("git_commit", {{"root", root.string()}, {"message", "attributes"}});
    ok("git_push", {{"root", root.string()}});
    git(dir.path(), {"clone", "-q", bare.string(), other.string()});
    const std::string base = slurp(other / "ping.request.yaml");
    put(other / "ping.request.yaml", base + "# theirs " + id + "\n");
    git(other, {"commit", "-qam", "theirs"});
    git(other, {"push", "-q"});
    // Ours prepends a line and theirs appends one, so the changes do not touch and can be joined.
    // For id 0 the result is "# ours 0", the base, then "# theirs 0".
    put(root / "ping.request.yaml", "# ours " + id + "\n" + base);
    ok("git_commit", {{"root", root.string()}, {"message", "ours"}});
    // The settings are applied after the local commit, so they can only affect the pull.
    for (const auto& [key, value] : settings) git(root, {"config", key, value});

    auto pulled = invoke("git_pull", {{"root", root.string()}});
    ASSERT_TRUE(pulled.ok) << pulled.value.dump();
    EXPECT_EQ(pulled.value["conflicted"], false);
    EXPECT_EQ(slurp(root / "ping.request.yaml"), "# ours " + id + "\n" + base + "# theirs " + id + "\n");
    EXPECT_FALSE(fs::exists(marker)) << slurp(marker);
  }
  // Both sides changing one line: a conflict to resolve, as with git's own merge.
  fs::path root = dir.path() / "joined-0" / "shared";
  ok("open_workspace", {{"root", root.string()}});
  fs::path other = dir.path() / "other-0";
  git(other, {"pull", "-q", "--no-rebase"});
  put(other / "ping.request.yaml", "# theirs again\n" + slurp(other / "ping.request.yaml"));
  git(other, {"commit", "-qam", "theirs again"});
  git(other, {"push", "-q"});
  put(root / "ping.request.yaml", "# ours again\n" + slurp(root / "ping.request.yaml"));
  ok("git_commit", {{"root", root.string()}, {"message", "ours again"}});
  auto pulled = invoke("git_pull", {{"root", root.string()}});
  ASSERT_TRUE(pulled.ok) << pulled.value.dump();
  EXPECT_EQ(pulled.value["conflicted"], true);
  auto entries = invoke("git_status", {{"root", root.string()}}).value["entries"];
  // The file must appear in the status as conflicted. Other entries may be present, so the check
  // looks for it anywhere in the list.
  EXPECT_NE(std::find(entries.begin(), entries.end(), Json{{"path", "ping.request.yaml"}, {"change", "conflicted"}}),
            entries.end())
      << entries.dump();
  EXPECT_FALSE(fs::exists(marker)) << slurp(marker);
}

TEST_F(GitCommandsTest, TheUsersCredentialHelperAnswersAndTheRepositorysNever) {
  fs::path root = clone_and_open("a");
  const fs::path marker = dir.path() / "program-ran";
  const std::string probe = probe_program(dir.path() / "probe.sh", marker).string();
  const fs::path asked = dir.path() / "user-helper-asked";
  const fs::path helper = dir.path() / "user-helper.sh";
  // The user's helper logs each action it is asked for and answers only get, with a fixed username
  // and password.
  put(helper, "#!/bin/sh\necho \"$1\" >> '" + asked.string() + "'\n"
              "[ \"$1\" = get ] && printf 'username=user\\npassword=pass\\n'\nexit 0\n");
  ::chmod(helper.c_str(), 0755);
  // Appended to the global configuration the bridge also reads, so this helper counts as the
  // user's own.
  std::ofstream(config, std::ios::app) << "[credential]\n\thelper = " << helper.string() << "\n";

  // Every answer refuses, so git also tells the helpers to forget what they gave.
  TestServer server([](const Received&) {
    return Reply{401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"x\""}}, ""};
  });
  git(root, {"remote", "set-url", "origin", server.url("/shared.git")});
  // The repository's own config names the probe as credential helper and as askpass; neither may
  // run.
  git(root, {"config", "credential.helper", probe});
  git(root, {"config", "core.askPass", probe});

  EXPECT_EQ(fails("git_fetch", {{"root", root.string()}}).rfind("git exited with an error: ", 0), 0u);
  bool sent = false;
  // At least one request must have carried the Basic header built from the user's helper.
  for (const auto& r : server.requests()) sent = sent || r.get("Authorization") == "Basic dXNlcjpwYXNz";
  EXPECT_TRUE(sent) << "the user's helper gave the credentials";
  // The user's helper was asked exactly twice: get, then erase.
  EXPECT_EQ(slurp(asked), "get\nerase\n");
  EXPECT_FALSE(fs::exists(marker)) << slurp(marker);
}

TEST_F(GitCommandsTest, AStalledRemoteMeetsTheDeadlineAndCommandTransportsAreRefused) {
  fs::path root = clone_and_open("a");
  const fs::path marker = dir.path() / "program-ran";
  const std::string probe = probe_program(dir.path() / "probe.sh", marker).string();
  // A second bridge with a 1500 ms limit on git runs. The timeout text turns this into "1.5 s".
  Bridge quick(BridgeOptions{{},
                             {{"GIT_CONFIG_GLOBAL", config.string()},
                              {"GIT_CONFIG_NOSYSTEM", "1"},
                              {"ORVANEL_GIT_TIME_LIMIT_MS", "1500"}},
                             {}});
  ASSERT_TRUE(quick.started());
  ASSERT_TRUE(quick.invoke("open_workspace", {{"root", root.string()}}).ok);

  // Git's own protocol to a server that never answers, with a proxy command
  // the repository names (it would otherwise stand in for the connection).
  SilentServer silent;
  git(root, {"remote", "set-url", "origin", "git://127.0.0.1:" + std::to_string(silent.port()) + "/shared.git"});
  git(root, {"config", "core.gitProxy", probe});
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(quick.invoke("git_fetch", {{"root", root.string()}}).error(), "git took longer than 1.5 s and was stopped");
  // The command ends well before 20 s, and the server sees its connection closed.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_TRUE(silent.wait_closed(1, 5000));
  EXPECT_FALSE(fs::exists(marker)) << slurp(marker);

  // Over HTTP the connection belongs to a helper program git starts: it ends
  // with git at the deadline.
  git(root, {"remote", "set-url", "origin", "http://127.0.0.1:" + std::to_string(silent.port()) + "/shared.git"});
  // Over HTTP the pull hits the same deadline. The server must see a new connection and its close,
  // so the helper program ended together with git.
  EXPECT_EQ(quick.invoke("git_pull", {{"root", root.string()}}).error(), "git took longer than 1.5 s and was stopped");
  EXPECT_TRUE(silent.wait_connected(2, 5000));
  EXPECT_TRUE(silent.wait_closed(2, 5000)) << "the helper outlived git";

  // A remote of the repository that runs a command is refused as well.
  git(root, {"remote", "set-url", "origin", "ext::" + probe + " %G"});
  // An ext:: remote set in the repository's config is refused with a "not allowed" text.
  EXPECT_NE(quick.invoke("git_fetch", {{"root", root.string()}}).error().find("not allowed"), std::string::npos);
  EXPECT_FALSE(fs::exists(marker)) << slurp(marker);

  // Transports that run a command or read a descriptor are refused at once.
  fs::path parent = dir.path() / "clones";
  fs::create_directories(parent);
  // fd:: and ext:: URLs passed straight to git_clone are refused the same way.
  for (const std::string& url : {std::string("fd::3"), "ext::" + probe + " %G"}) {
    auto r = quick.invoke("git_clone", {{"url", url}, {"parent", parent.string()}});
    EXPECT_NE(r.error().find("not allowed"), std::string::npos) << url << ": " << r.value.dump();
  }
  EXPECT_FALSE(fs::exists(marker)) << slurp(marker);

  // A clone from a remote that never answers meets the deadline too.
  const std::string stalled = "git://127.0.0.1:" + std::to_string(silent.port()) + "/stalled.git";
  EXPECT_EQ(quick.invoke("git_clone", {{"url", stalled}, {"parent", parent.string()}}).error(),
            "git took longer than 1.5 s and was stopped");
  EXPECT_TRUE(silent.wait_closed(3, 5000));
  EXPECT_FALSE(fs::exists(parent / "stalled")) << "the stopped clone's folder was left behind";
}

TEST_F(GitCommandsTest, TheBridgesEndEndsARunningGitWithTheProgramsItStarted) {
  fs::path root = clone_and_open("a");
  SilentServer silent;
  git(root, {"remote", "set-url", "origin", "http://127.0.0.1:" + std::to_string(silent.port()) + "/shared.git"});
  // The bridge ends before it answers: the exchange only ends.
  std::thread fetch([&] { (void)bridge->call("POST", "/invoke/git_fetch", Json{{"root", root.string()}}.dump()); });
  // Once the server sees git's connection, stopping the bridge must also close the connection of
  // the helper git started.
  ASSERT_TRUE(silent.wait_connected(1, 20000));
  bridge->stop();
  EXPECT_TRUE(silent.wait_closed(1, 5000)) << "git's helper outlived the bridge";
  fetch.join();
}

// The end of the bridge cuts a clone short: the folder it made goes with it,
// so the same clone can be made again.
TEST_F(GitCommandsTest, AClonesFolderGoesWhenTheBridgesEndCutsItShort) {
  const fs::path real = dir.path() / "r.git";
  git(dir.path(), {"clone", "-q", "--bare", bare.string(), real.string()});
  const fs::path parent = dir.path() / "clones";
  fs::create_directories(parent);
  SilentServer silent;
  const std::string stalled = "http://127.0.0.1:" + std::to_string(silent.port()) + "/r.git";
  int connections = 0;
  // Two rounds on fresh bridges: stop is called with 0 and then with SIGTERM, and each call must
  // return 0.
  for (int signal : {0, SIGTERM}) {
    SCOPED_TRACE(signal);
    Bridge ending(BridgeOptions{{}, {{"GIT_CONFIG_GLOBAL", config.string()}, {"GIT_CONFIG_NOSYSTEM", "1"}}, {}});
    ASSERT_TRUE(ending.started());
    std::thread clone([&] {
      (void)ending.call("POST", "/invoke/git_clone", Json{{"url", stalled}, {"parent", parent.string()}}.dump());
    });
    // Git has made the folder and waits for the server's answer.
    ASSERT_TRUE(silent.wait_connected(++connections, 20000));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls for up to 20 s until git has made parent/r, so that the stop cuts a clone that has
    // already created its folder.
    while (!fs::exists(parent / "r") && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(parent / "r"));
    EXPECT_EQ(ending.stop(signal), 0);
    clone.join();
    EXPECT_FALSE(fs::exists(parent / "r")) << "the cut clone's folder was left behind";
  }
  // With the cut clones' folder gone, a clone from a real repository into the same parent succeeds
  // at parent/r and contains the request.
  auto again = invoke("git_clone", {{"url", "file://" + real.string()}, {"parent", parent.string()}});
  ASSERT_TRUE(again.ok) << again.value.dump();
  EXPECT_EQ(again.value, (parent / "r").string());
  EXPECT_EQ(slurp(parent / "r" / "ping.request.yaml"), kRequest);
}

TEST_F(GitCommandsTest, HooksPlantedInTheRepositoryNeverRun) {
  fs::path root = clone_and_open("a");
  const fs::path marker = dir.path() / "hook-ran";
  for (const char* hook : {"pre-commit", "commit-msg", "post-commit", "post-checkout", "pre-push"}) {
    // Executable hooks go both into .git/hooks and into a folder named NUL in the work tree, which
    // the repository's config then names as its hooks path.
    for (const fs::path& folder : {root / "NUL", root / ".git" / "hooks"}) {
      put(folder / hook, "#!/bin/sh\necho ran >> '" + marker.string() + "'\n");
      ::chmod((folder / hook).c_str(), 0755);
    }
  }
  git(root, {"config", "core.hooksPath", "NUL"});
  put(root / "new.request.yaml", kRequest);
  // commit, branch creation, checkout and push would each start one of these hooks, and the marker
  // must still be absent afterwards.
  ok("git_commit", {{"root", root.string()}, {"message", "no hooks"}});
  ok("git_create_branch", {{"root", root.string()}, {"name", "b"}});
  ok("git_checkout_branch", {{"root", root.string()}, {"name", "main"}});
  ok("git_push", {{"root", root.string()}});
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace orvanel::test
