/*
 * Tests the store's git layer in two parts. The first part is pure helpers: clone folder names,
 * the argument list each git step starts with, overrides derived from config listings, porcelain
 * status parsing and error texts. The second part drives real git through the GitTest fixture,
 * with repositories and a bare remote in a temporary home. The repository tests chain clone,
 * commit, push, fetch, pull, branch and conflict resolution, then read the state back with
 * git_status or plain git. Other tests check that hooks and monitors named by the repository do
 * not run, that option-like names are refused before git starts, and how a missing git binary is
 * reported.
 */
#include "store/git.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "git_fixture.hpp"

namespace orvanel::store::testing {
namespace {

using workspace::GitChangeKind;
using workspace::GitStatus;
using workspace::GitStatusEntry;
using K = GitChangeKind;

TEST(GitNames, CloneFolderNameFollowsTheUrlsLastPart) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://example.invalid/team/project.git/", "project"},
      {"git@example.invalid:team/tools", "tools"},
      {"C:\\repos\\demo.git", "demo"},
      {"ssh://host:", "repository"},
      {"https://example.invalid/a/..", "repository"},
      {".git", "repository"},
      {"  https://example.invalid/x/spaced.git  ", "spaced"},
      {"plain", "plain"},
      {"x/.", "repository"},
      {"x/ab.GIT", "ab.GIT"},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(clone_folder_name(url), name) << url;
}

// The -c settings sit before the subcommand so they apply to the whole run. They point the hooks
// path at /dev/null, turn off fsmonitor, refuse the ext and fd transports, stop submodule
// recursion and allow bare repositories only when named explicitly. -C keeps a directory with a
// space as one argument. GIT_TERMINAL_PROMPT=0 stops git asking for credentials on a terminal, and
// GIT_OPTIONAL_LOCKS=0 lets status skip the optional index lock.
TEST(GitNames, EveryStepStartsWithTheSafetyArgumentsAndNoPrompt) {
  auto spec = git_command("/w s", {"status"});
  EXPECT_EQ(spec.argv, (std::vector<std::string>{"git", "-C", "/w s", "-c", "core.hooksPath=/dev/null", "-c",
                                                 "core.fsmonitor=false", "-c", "protocol.ext.allow=never", "-c",
                                                 "protocol.fd.allow=never", "-c", "submodule.recurse=false", "-c",
                                                 "fetch.recurseSubmodules=false", "-c",
                                                 "safe.bareRepository=explicit", "status"}));
  EXPECT_EQ(spec.env, (decltype(spec.env){{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_OPTIONAL_LOCKS", "0"}}));
  EXPECT_FALSE(spec.cwd);
  EXPECT_TRUE(spec.own_group);
}

// "scope NUL key LF value NUL" records, as "config --list --show-scope -z" prints them.
std::string listing(std::initializer_list<std::array<const char*, 3>> entries) {
  std::string out;
  for (const auto& [scope, key, value] : entries) {
    out += scope;
    out += '\0';
    out += key;
    // A null value writes the key with no LF, the way git lists a key set without a value
    // (commit.gpgsign below).
    if (value) {
      out += '\n';
      out += value;
    }
    out += '\0';
  }
  return out;
}

// program_overrides reads several listings, the repository's first and then a submodule's. For
// each key that names a program and is set at local or worktree scope, it emits a setting that
// replaces the repository's value. Keys that name no program (pull.rebase, remote.origin.url) and
// command-scope entries (core.hookspath) are left alone.
TEST(GitOverrides, EveryProgramTheRepositoryNamesIsOverriddenAndTheUsersSettingsStay) {
  using Settings = std::vector<std::pair<std::string, std::string>>;
  // System and global entries are the user's own. They are not overridden, but they supply the
  // values that get put back when a repository scope sets the same key.
  const std::string repo = listing({
      {"system", "credential.helper", "cache"},
      {"global", "user.name", "T"},
      {"global", "core.sshcommand", "ssh -i key"},
      {"global", "credential.https://example.invalid.helper", "store"},
      {"global", "filter.lfs.clean", "git-lfs clean -- %f"},
      {"global", "filter.lfs.required", "true"},
      {"global", "pull.rebase", "true"},
      {"global", "commit.gpgsign", nullptr},
      {"local", "core.sshcommand", "evil"},
      {"local", "core.editor", "evil"},
      {"local", "core.pager", "evil"},
      {"local", "pager.status", "evil"},
      {"local", "pull.rebase", "false"},  // names no program: stays the repository's
      {"local", "filter.lfs.clean", "evil"},
      {"local", "filter.Probe.smudge", "evil"},
      {"local", "filter.Probe.smudge", "evil2"},
      {"local", "diff.external", "evil"},
      {"local", "diff.p.textconv", "evil"},
      {"local", "merge.p.driver", "evil"},
      {"local", "gpg.program", "evil"},
      {"local", "gpg.x509.program", "evil"},
      {"local", "commit.gpgsign", "true"},
      {"local", "tag.gpgsign", "true"},
      {"local", "credential.https://a=b.helper", "evil"},
      {"local", "remote.origin.uploadpack", "evil"},
      {"worktree", "core.askpass", "evil"},
      {"command", "core.hookspath", "/dev/null"},
  });
  // The submodule's listing is read the same way, and its overrides join the same settings list.
  const std::string submodule = listing({
      {"global", "core.sshcommand", "ssh -i key"},
      {"local", "filter.sub.process", "evil"},
      {"local", "core.gitproxy", "evil"},
  });
  GitOverrides o = program_overrides({repo, submodule});
  // A key the user also sets gets the user's value back, as with core.sshcommand and
  // filter.lfs.clean plus its required flag. Otherwise it gets a neutral value: ":" as the editor,
  // "cat" as the pager, empty filters with required false, the built-in merge-file as the merge
  // driver, and the default gpg programs. commit.gpgsign stays true because a global key with no
  // value means true, while tag.gpgsign becomes false. A repository credential helper resets the
  // list with an empty entry, then the user's helpers are re-added. The duplicated Probe key
  // yields one pair.
  EXPECT_EQ(o.settings, (Settings{
                            {"core.sshcommand", "ssh -i key"},
                            {"core.editor", ":"},
                            {"core.pager", "cat"},
                            {"pager.status", "false"},
                            {"filter.lfs.clean", "git-lfs clean -- %f"},
                            {"filter.lfs.required", "true"},
                            {"filter.Probe.smudge", ""},
                            {"filter.Probe.required", "false"},
                            {"diff.external", ""},
                            {"diff.p.textconv", ""},
                            {"merge.p.driver", "git merge-file -L ours -L base -L theirs --marker-size=%L %A %O %B"},
                            {"gpg.program", "gpg"},
                            {"gpg.x509.program", "gpgsm"},
                            {"commit.gpgsign", "true"},
                            {"tag.gpgsign", "false"},
                            {"core.askpass", ""},
                            {"filter.sub.process", ""},
                            {"filter.sub.required", "false"},
                            {"credential.helper", ""},
                            {"credential.helper", "cache"},
                            {"credential.https://example.invalid.helper", "store"},
                        }));
  // The local uploadpack sets default_upload_pack. No receivepack was set, so that flag stays
  // false. The submodule's core.gitproxy sets no_proxy_command.
  EXPECT_TRUE(o.default_upload_pack);
  EXPECT_FALSE(o.default_receive_pack);
  EXPECT_TRUE(o.no_proxy_command);

  // Nothing of its own naming a program: nothing to override.
  EXPECT_EQ(program_overrides({listing({{"global", "credential.helper", "store"}, {"local", "remote.origin.url", "x"},
                                        {"local", "filter.p.required", "true"}})}),
            GitOverrides{});
  // A remote command the user's configuration names comes first and stays.
  EXPECT_FALSE(program_overrides({listing({{"global", "remote.origin.receivepack", "/opt/git-receive-pack"},
                                           {"local", "remote.origin.receivepack", "evil"}})})
                   .default_receive_pack);
}

// Each kind puts a fixed phrase before its detail, and an empty detail still keeps the phrase and
// its trailing space.
TEST(GitNames, ErrorTexts) {
  EXPECT_EQ(GitError::not_installed().text(), "git is not installed or not on PATH");
  EXPECT_EQ(GitError::io("boom").text(), "failed to run git: boom");
  EXPECT_EQ(GitError::failed("").text(), "git exited with an error: ");
}

TEST(GitStatusParse, RecordsOfEveryKind) {
  using namespace std::string_literals;
  const std::string out =
      "# branch.oid 0123\0# branch.head main\0# branch.upstream origin/main\0# branch.ab +3 -2\0"s
      "1 .M N... 100644 100644 100644 a b mod.txt\0"s
      "1 MM N... 100644 100644 100644 a b both.txt\0"s
      "1 .A N... 000000 000000 100644 a b intent.txt\0"s
      "1 A. N... 000000 100644 100644 a b new file.txt\0"s
      "1 AD N... 000000 100644 000000 a b added then gone.txt\0"s
      "1 D. N... 100644 000000 000000 a b staged-del.txt\0"s
      "1 .D N... 100644 100644 000000 a b gone.txt\0"s
      "1 MD N... 100644 100644 000000 a b md.txt\0"s
      "2 R. N... 100644 100644 100644 a b R100 new name.txt\0"s
      "1 .M N... 100644 100644 100644 a b old-looks-like-a-record.txt\0"s
      "u UU N... 100644 100644 100644 100644 a b c in conflict.txt\0"s
      "? dir/sub/untracked.txt\0"s
      "1 short\0"s
      "x\0\0! ignored\0"s;
  // A type-2 (rename) record is followed by its original path as the next NUL-separated field. So
  // the record that looks like a modified file is consumed as that path and never becomes an
  // entry. Malformed ("1 short"), unknown ("x"), empty and ignored ("!") records are skipped.
  GitStatus s = parse_git_status(out);
  EXPECT_EQ(s.branch, "main");
  EXPECT_EQ(s.upstream, "origin/main");
  EXPECT_EQ(s.ahead, 3u);
  EXPECT_EQ(s.behind, 2u);
  EXPECT_TRUE(s.has_conflicts);
  // Each two-letter XY code maps to one kind. A D on either side wins over M (md.txt), a staged A
  // wins over a work-tree D, intent-to-add (.A) reads as Modified, and unmerged "u" records are
  // Conflicted and set has_conflicts. Paths keep their spaces because the path is taken after the
  // fixed fields.
  EXPECT_EQ(s.entries, (std::vector<GitStatusEntry>{{"mod.txt", K::Modified},
                                                    {"both.txt", K::Modified},
                                                    {"intent.txt", K::Modified},
                                                    {"new file.txt", K::Added},
                                                    {"added then gone.txt", K::Added},
                                                    {"staged-del.txt", K::Deleted},
                                                    {"gone.txt", K::Deleted},
                                                    {"md.txt", K::Deleted},
                                                    {"new name.txt", K::Renamed},
                                                    {"in conflict.txt", K::Conflicted},
                                                    {"dir/sub/untracked.txt", K::Untracked}}));

  // An upstream that is gone: no ahead/behind record.
  GitStatus gone = parse_git_status("# branch.head main\0# branch.upstream origin/old\0"s);
  // branch.upstream is kept even without a branch.ab record, and both counts stay at zero.
  EXPECT_EQ(gone.upstream, "origin/old");
  EXPECT_EQ(gone.ahead + gone.behind, 0u);

  // "(detached)" gives no branch, and an unparsable branch.ab leaves both counts at zero instead
  // of failing.
  GitStatus detached = parse_git_status("# branch.head (detached)\0# branch.ab +x -\0"s);
  EXPECT_FALSE(detached.branch);
  EXPECT_EQ(detached.ahead, 0u);
  EXPECT_EQ(detached.behind, 0u);
  // The JSON form writes a missing branch and upstream as null and always includes hasRemote.
  EXPECT_EQ(codec::to_json(detached),
            R"({"branch":null,"upstream":null,"hasRemote":false,"ahead":0,"behind":0,"entries":[],"hasConflicts":false})");
}

class GitRepoTest : public GitTest {};

TEST_F(GitRepoTest, InitWritesTheIgnoreFileOnlyWhenThereIsNone) {
  fs::path a = tmp.path() / "a";
  fs::create_directories(a);
  EXPECT_FALSE(git_is_repo(a));
  ASSERT_TRUE(git_init(a));
  EXPECT_TRUE(git_is_repo(a));
  EXPECT_EQ(read(a / ".gitignore"),
            "# Orvanel local-only state (run history, per-machine). Never commit this.\n.orvanel/\n");

  fs::path b = tmp.path() / "b";
  put(b / ".gitignore", "node_modules\n");
  ASSERT_TRUE(git_init(b));
  EXPECT_EQ(read(b / ".gitignore"), "node_modules\n");

  // A ".git" file (a linked worktree's) counts; a folder inside a repository does not.
  put(tmp.path() / "c" / ".git", "gitdir: elsewhere\n");
  EXPECT_TRUE(git_is_repo(tmp.path() / "c"));
  fs::create_directories(a / "inner");
  EXPECT_FALSE(git_is_repo(a / "inner"));
  EXPECT_TRUE(git_status(a / "inner"));

  auto outside = git_status(tmp.path());
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().kind(), GitError::Kind::Failed);
  EXPECT_NE(outside.error().text().find("not a git repository"), std::string::npos) << outside.error().text();
}

// One work tree holds an unstaged edit, a deletion, a staged rename, a staged new file and
// untracked files in a new folder. The untracked files are listed one by one rather than as their
// folder.
TEST_F(GitRepoTest, StatusReportsEveryKindOfChangeAndTheRemote) {
  fs::path r = repo("r", "keep.txt");
  put(r / "mod me.txt", "a\n");
  put(r / "del.txt", "d\n");
  put(r / "old.txt", "rename me\n");
  git(r, {"add", "-A"});
  git(r, {"commit", "-qm", "second"});

  put(r / "mod me.txt", "b\n");
  fs::remove(r / "del.txt");
  git(r, {"mv", "old.txt", "new name.txt"});
  put(r / "staged.txt", "s\n");
  git(r, {"add", "staged.txt"});
  put(r / "deep/er/one.txt", "1\n");
  put(r / "deep/er/two.txt", "2\n");

  auto s = git_status(r).value();
  EXPECT_EQ(s.branch, "main");
  EXPECT_FALSE(s.upstream);
  EXPECT_FALSE(s.has_remote);
  EXPECT_FALSE(s.has_conflicts);
  EXPECT_EQ(s.ahead + s.behind, 0u);
  std::map<std::string, K> by_path;
  for (const auto& e : s.entries) by_path[e.path] = e.change;
  EXPECT_EQ(by_path, (std::map<std::string, K>{{"mod me.txt", K::Modified},
                                               {"del.txt", K::Deleted},
                                               {"new name.txt", K::Renamed},
                                               {"staged.txt", K::Added},
                                               {"deep/er/one.txt", K::Untracked},
                                               {"deep/er/two.txt", K::Untracked}}));

  fs::path bare = bare_remote();
  ASSERT_TRUE(git_add_remote(r, "backup", bare.string()));
  auto with_remote = git_status(r).value();
  EXPECT_TRUE(with_remote.has_remote);
  // has_remote only needs a configured remote. upstream needs tracking, which adding a remote does
  // not set up.
  EXPECT_FALSE(with_remote.upstream);

  // --detach keeps HEAD on the same commit but leaves no branch checked out.
  git(r, {"checkout", "-q", "--detach"});
  EXPECT_FALSE(git_status(r).value().branch);
}

TEST_F(GitRepoTest, CommitSendsTheMessageAsGivenAndStagesEverything) {
  fs::path r = repo("r", "a.txt");
  put(r / "a.txt", "changed\n");
  put(r / "b.txt", "new\n");
  // The message opens with option-like text. It must land in the commit verbatim, and the count of
  // 2 commits shows no amend took place.
  const std::string message = "--amend -m hijack\n\nsecond paragraph\nthird line";
  // git_commit stages everything first, so both the edit and the untracked new file go into the
  // commit.
  ASSERT_TRUE(git_commit(r, message)) ;
  EXPECT_EQ(git(r, {"log", "-1", "--format=%B"}), message + "\n\n");
  EXPECT_EQ(git(r, {"rev-list", "--count", "HEAD"}), "2\n");
  EXPECT_TRUE(git_status(r).value().entries.empty());

  // With nothing to commit git exits with an error, which comes back as Kind::Failed.
  auto nothing = git_commit(r, "again");
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().kind(), GitError::Kind::Failed);

  put(r / "c.txt", "c\n");
  // An empty message is refused, but staging has already run, so c.txt is left staged as Added
  // rather than untracked.
  auto empty = git_commit(r, "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), GitError::Kind::Failed);
  EXPECT_EQ(git_status(r).value().entries, (std::vector<GitStatusEntry>{{"c.txt", K::Added}}));
}

TEST_F(GitRepoTest, CloneFetchPullPushAndBranches) {
  fs::path bare = bare_remote("proj.git");
  fs::path parent = tmp.path() / "clones";
  fs::create_directories(parent);
  auto first = git_clone(bare.string(), parent);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*first, (parent / "proj").string());
  fs::path other_parent = tmp.path() / "other";
  fs::create_directories(other_parent);
  auto second = git_clone("file://" + bare.string(), other_parent).value();
  EXPECT_EQ(read(fs::path(second) / "shared.txt"), "base\n");
  auto again = git_clone(bare.string(), parent);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), GitError::Kind::Failed);

  fs::path a = *first, b = second;
  auto s = git_status(a).value();
  EXPECT_EQ(s.upstream, "origin/main");
  EXPECT_TRUE(s.has_remote);

  put(a / "shared.txt", "from a\n");
  ASSERT_TRUE(git_commit(a, "a edits"));
  // ahead counts local commits missing from the upstream, and a push brings it back to 0. In the
  // other clone, fetch alone raises behind, and only pull brings it down.
  EXPECT_EQ(git_status(a).value().ahead, 1u);
  ASSERT_TRUE(git_push(a));
  EXPECT_EQ(git_status(a).value().ahead, 0u);

  ASSERT_TRUE(git_fetch(b));
  EXPECT_EQ(git_status(b).value().behind, 1u);
  auto pulled = git_pull(b).value();
  EXPECT_FALSE(pulled.conflicted);
  EXPECT_EQ(read(b / "shared.txt"), "from a\n");
  EXPECT_EQ(git_status(b).value().behind, 0u);

  // A new branch has no upstream: it goes to origin under its own name.
  ASSERT_TRUE(git_create_branch(b, "feature/x"));
  EXPECT_EQ(git_status(b).value().branch, "feature/x");
  put(b / "f.txt", "f\n");
  ASSERT_TRUE(git_commit(b, "feature"));
  ASSERT_TRUE(git_push(b));
  // Pushing a branch that has no upstream also records origin/<name> as its upstream.
  EXPECT_EQ(git_status(b).value().upstream, "origin/feature/x");
  EXPECT_EQ(git(bare, {"branch", "--list", "--format=%(refname:short)"}), "feature/x\nmain\n");

  EXPECT_EQ(git_list_branches(b).value(), (std::vector<std::string>{"feature/x", "main"}));
  ASSERT_TRUE(git_checkout_branch(b, "main"));
  EXPECT_EQ(git_status(b).value().branch, "main");
  // Checking out main removes f.txt, which exists only on the feature branch.
  EXPECT_FALSE(fs::exists(b / "f.txt"));

  fs::path empty = repo("empty");
  // A repository with no commits has no branches, which gives an empty list, not an error.
  EXPECT_TRUE(git_list_branches(empty).value().empty());
}

// Two clones that each committed a different file since they last met: a pull
// that cannot fast-forward.
TEST_F(GitRepoTest, ADivergedPullMergesUnlessTheUserChoseOtherwise) {
  // The fixture's .gitconfig sets pull.rebase=false. Unsetting it leaves the choice to git_pull's
  // own default.
  git(tmp.path(), {"config", "--global", "--unset", "pull.rebase"});  // a user who never said
  struct Case {
    std::string config_key, config_value;
    bool ok;
    size_t parents;  // of the pulled branch's head
  };
  const std::vector<Case> cases = {
      {"", "", true, 2},                  // nothing set: a merge
      {"pull.rebase", "true", true, 1},   // the user rebases
      {"pull.ff", "only", false, 0},      // the user takes fast-forwards only
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config_key.empty() ? "no setting" : c.config_key);
    // Each case builds its own numbered remote and clones, so one case's pushes never reach
    // another.
    fs::path bare = bare_remote("d" + std::to_string(++n) + ".git");
    fs::path parent = tmp.path() / ("d" + std::to_string(n));
    fs::create_directories(parent / "x");
    fs::create_directories(parent / "y");
    fs::path a = git_clone(bare.string(), parent / "x").value();
    fs::path b = git_clone(bare.string(), parent / "y").value();
    put(a / "from-a.txt", "a\n");
    ASSERT_TRUE(git_commit(a, "a"));
    ASSERT_TRUE(git_push(a));
    put(b / "from-b.txt", "b\n");
    ASSERT_TRUE(git_commit(b, "b"));
    // Written to b's own config, at local scope.
    if (!c.config_key.empty()) git(b, {"config", c.config_key, c.config_value});

    auto pulled = git_pull(b);
    ASSERT_EQ(pulled.has_value(), c.ok) << (pulled ? pulled->detail : pulled.error().text());
    if (!c.ok) {
      EXPECT_EQ(pulled.error().kind(), GitError::Kind::Failed);
      // Searching for "ast-forward" matches git's message whatever its capitalisation. The refused
      // pull must leave the work tree untouched, so from-a.txt stays absent.
      EXPECT_NE(pulled.error().detail().find("ast-forward"), std::string::npos) << pulled.error().text();
      EXPECT_FALSE(fs::exists(b / "from-a.txt"));
      continue;
    }
    EXPECT_FALSE(pulled->conflicted);
    EXPECT_EQ(read(b / "from-a.txt"), "a\n");
    EXPECT_EQ(read(b / "from-b.txt"), "b\n");
    std::string heads = git(b, {"log", "-1", "--format=%P"});
    // %P separates parents with spaces, so spaces plus one counts them: 2 after a merge, 1 after a
    // rebase.
    EXPECT_EQ(static_cast<size_t>(std::count(heads.begin(), heads.end(), ' ')) + 1, c.parents) << heads;
    EXPECT_EQ(git_status(b).value().behind, 0u);
  }
}

TEST_F(GitRepoTest, PullThatConflictsIsAResultAndEitherSideResolvesIt) {
  fs::path bare = bare_remote();
  fs::path parent = tmp.path() / "p";
  fs::create_directories(parent / "x");
  fs::create_directories(parent / "y");
  fs::path a = git_clone(bare.string(), parent / "x").value();
  fs::path b = git_clone(bare.string(), parent / "y").value();
  put(a / "shared.txt", "ours from a\n");
  put(a / "second.txt", "a2\n");
  ASSERT_TRUE(git_commit(a, "a"));
  ASSERT_TRUE(git_push(a));

  // Local edits a pull would overwrite: refused with git's own words.
  put(b / "shared.txt", "uncommitted\n");
  auto refused = git_pull(b);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), GitError::Kind::Failed);
  // The refusal's detail carries git's own "overwritten" message.
  EXPECT_NE(refused.error().detail().find("overwritten"), std::string::npos) << refused.error().text();

  put(b / "shared.txt", "theirs from b\n");
  put(b / "second.txt", "b2\n");
  ASSERT_TRUE(git_commit(b, "b"));
  auto pulled = git_pull(b).value();
  // A pull that leaves conflicts is a successful result with conflicted set, not an error.
  EXPECT_TRUE(pulled.conflicted);
  EXPECT_EQ(pulled.detail, "Merge left conflicts \u2014 resolve them in your git tool.");
  EXPECT_EQ(codec::to_json(pulled),
            "{\"conflicted\":true,\"detail\":\"Merge left conflicts \u2014 resolve them in your git tool.\"}");
  auto s = git_status(b).value();
  EXPECT_TRUE(s.has_conflicts);
  EXPECT_EQ(s.entries, (std::vector<GitStatusEntry>{{"second.txt", K::Conflicted}, {"shared.txt", K::Conflicted}}));

  // Resolving stages the chosen side, so has_conflicts clears. shared.txt then matches b's HEAD
  // and drops out of status, while second.txt differs from it and shows as Modified.
  ASSERT_TRUE(git_resolve_conflict(b, "shared.txt", true));
  ASSERT_TRUE(git_resolve_conflict(b, "second.txt", false));
  EXPECT_EQ(read(b / "shared.txt"), "theirs from b\n");  // ours: this branch's side
  EXPECT_EQ(read(b / "second.txt"), "a2\n");             // theirs: what was merged in
  s = git_status(b).value();
  EXPECT_FALSE(s.has_conflicts);
  EXPECT_EQ(s.entries, (std::vector<GitStatusEntry>{{"second.txt", K::Modified}}));
  ASSERT_TRUE(git_commit(b, "merged"));

  // A path with no conflict to resolve fails with Kind::Failed.
  auto unknown = git_resolve_conflict(b, "no-such-file.txt", true);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), GitError::Kind::Failed);
}

TEST_F(GitRepoTest, NamesAndUrlsThatLookLikeOptionsAreRefusedBeforeGitRuns) {
  // The folder does not exist, so any git run would fail with another message.
  const fs::path nowhere = tmp.path() / "nowhere";
  // Empty names and names starting with "-" get this fixed detail, and no git process is started.
  const std::string branch = "git exited with an error: invalid branch name";
  EXPECT_EQ(git_create_branch(nowhere, "").error().text(), branch);
  EXPECT_EQ(git_create_branch(nowhere, "-b").error().text(), branch);
  EXPECT_EQ(git_checkout_branch(nowhere, "--orphan").error().text(), branch);
  // The check covers the URL as well as the name, so an --upload-pack URL never reaches git as an
  // option.
  const std::string remote = "git exited with an error: remote name and URL must not start with '-'";
  EXPECT_EQ(git_add_remote(nowhere, "-f", "u").error().text(), remote);
  EXPECT_EQ(git_add_remote(nowhere, "origin", "--upload-pack=touch x").error().text(), remote);
  // An empty name goes to git, which refuses it.
  fs::path r = repo("r", "a.txt");
  auto empty = git_add_remote(r, "", "u");
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().text(), remote);
}

// git_checkout_branch takes the name only as a branch, never as a path, so a file of the same name
// keeps its unsaved edit.
TEST_F(GitRepoTest, CheckingOutABranchNamedLikeAFileKeepsTheFilesEdits) {
  fs::path r = repo("r", "notes");
  git(r, {"branch", "notes"});
  put(r / "notes", "my unsaved edit\n");
  ASSERT_TRUE(git_checkout_branch(r, "notes"));
  EXPECT_EQ(git_status(r).value().branch, "notes");
  EXPECT_EQ(read(r / "notes"), "my unsaved edit\n");
  // A name that is only a file is not a branch: refused, the edit stays.
  git(r, {"checkout", "-q", "main"});
  put(r / "only-a-file", "x\n");
  git(r, {"add", "only-a-file"});
  git(r, {"commit", "-qm", "f"});
  put(r / "only-a-file", "edited\n");
  // With no branch of that name the checkout fails, and the file is not restored from HEAD.
  EXPECT_FALSE(git_checkout_branch(r, "only-a-file"));
  EXPECT_EQ(read(r / "only-a-file"), "edited\n");
}

// An executable script that leaves a mark when it runs.
void plant_hook(const fs::path& file, const fs::path& marker) {
  // The script exits 1, so a commit that ran it as pre-commit would fail.
  GitTest::put(file, "#!/bin/sh\necho ran >> '" + marker.string() + "'\nexit 1\n");
  ::chmod(file.c_str(), 0755);
}

// Hooks are planted both under .git/hooks and in the NUL folder that core.hooksPath names below,
// and core.fsmonitor points at a script. Every git_* step then runs, and the marker must not
// appear. The closing plain commit shows that the planted scripts do run when the overrides are
// absent.
TEST_F(GitRepoTest, NothingInTheRepositoryRunsAsAHookOrMonitor) {
  fs::path bare = bare_remote();
  fs::path parent = tmp.path() / "p";
  fs::create_directories(parent);
  fs::path r = git_clone(bare.string(), parent).value();
  const fs::path marker = tmp.path() / "hook-ran";
  const char* hooks[] = {"pre-commit", "commit-msg", "post-commit", "post-checkout", "post-merge",
                         "pre-push",   "reference-transaction", "pre-merge-commit", "prepare-commit-msg"};
  for (const char* h : hooks) {
    plant_hook(r / "NUL" / h, marker);
    plant_hook(r / ".git" / "hooks" / h, marker);
  }
  plant_hook(r / "monitor.sh", marker);
  // The repository asks for its own hooks folder and a monitor; both are overridden.
  git(r, {"config", "core.hooksPath", "NUL"});
  git(r, {"config", "core.fsmonitor", (r / "monitor.sh").string()});

  put(r / "shared.txt", "changed\n");
  ASSERT_TRUE(git_commit(r, "commit without hooks"));
  ASSERT_TRUE(git_create_branch(r, "side"));
  ASSERT_TRUE(git_checkout_branch(r, "main"));
  ASSERT_TRUE(git_push(r));
  ASSERT_TRUE(git_pull(r));
  ASSERT_TRUE(git_status(r));
  ASSERT_TRUE(git_diff_file(r, "shared.txt"));
  EXPECT_FALSE(fs::exists(marker));

  // The same repository through plain git does run them: the plants are live.
  put(r / "shared.txt", "again\n");
  base::SpawnSpec plain;
  plain.argv = {"git", "-C", r.string(), "commit", "-qam", "with hooks"};
  auto out = base::run(plain).value();
  // Plain git runs pre-commit, which exits 1, so this commit fails and the marker is written.
  EXPECT_FALSE(out.status.success());
  EXPECT_TRUE(fs::exists(marker));
}

// git_available succeeds first. Emptying PATH afterwards makes the next run fail to start, which
// is reported as Kind::Io rather than not_installed. git_is_repo still answers true.
TEST_F(GitRepoTest, GitMissingFromThePathAfterTheProbeGivesIo) {
  fs::path r = repo("r", "a.txt");
  ASSERT_TRUE(git_available());
  test::TempDir empty_path;
  test::ScopedEnv no_git({{"PATH", empty_path.path().c_str()}});
  auto fetched = git_fetch(r);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().kind(), GitError::Kind::Io);
  EXPECT_EQ(fetched.error().text().rfind("failed to run git: ", 0), 0u);
  EXPECT_TRUE(git_is_repo(r));
}

TEST_F(GitRepoTest, WithoutGitEveryStepSaysSoAndStartsNothing) {
  // The threadsafe style re-executes the test binary for the child, so none of this process's
  // earlier git probes carry over into it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::path r = repo("r", "a.txt");
  test::TempDir empty_path;
  // A fresh process whose first probe finds no git.
  EXPECT_EXIT(
      {
        ::setenv("PATH", empty_path.path().c_str(), 1);
        bool ok = !git_available() && git_status(r).error() == GitError::not_installed() &&
                  git_diff_file(r, "a.txt").error() == GitError::not_installed() &&
                  git_pull(r).error() == GitError::not_installed() &&
                  git_push(r).error() == GitError::not_installed() &&
                  git_commit(r, "m").error() == GitError::not_installed() &&
                  git_create_branch(r, "-x").error().detail() == kInvalidBranchName && git_is_repo(r);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvanel::store::testing
