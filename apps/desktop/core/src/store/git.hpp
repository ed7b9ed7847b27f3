#pragma once
// The workspace as a git repository, driven through the installed `git`
// program: each step is one child process started from an argument list
// (never a shell) with its output captured through pipes.
//
// Nothing in a repository makes this program run a program of its choosing.
// Every step runs with "-C" and the repository folder, then "-c
// core.hooksPath=/dev/null", "-c core.fsmonitor=false", "-c
// protocol.ext.allow=never", "-c protocol.fd.allow=never", "-c
// submodule.recurse=false", "-c fetch.recurseSubmodules=false" and "-c
// safe.bareRepository=explicit" before its own arguments (no hook, monitor,
// command transport, recursion into a submodule's own settings, or folder
// taken for a bare repository), and with GIT_TERMINAL_PROMPT=0 in git's
// environment, so git fails instead of waiting for credentials, and
// GIT_OPTIONAL_LOCKS=0, so a status never holds the index's lock that a commit
// begun at the same moment needs.
//
// Nothing in a repository moves git's work tree either: the steps on a
// repository name its work tree ("--work-tree"), the nearest folder from the
// given one upwards that holds ".git" (a folder, or the file of a linked work
// tree), over any core.worktree or core.bare the repository sets; and git
// looks for the repository no higher than that folder. Before the
// steps of an operation, the repository's own configuration (its config, the
// files that includes, its worktree config, and those of its checked-out
// submodules) is read, and every setting there that names a program (filter,
// diff and merge drivers, the external diff, editors and pagers, the ssh and
// askpass commands, gpg programs and signing, credential helpers, the
// remote's upload and receive commands, the git-protocol proxy) is overridden
// after every configuration file: with the value the user's and the system's
// configuration give it, or else with one that runs nothing (or git's own
// default program). Settings from the user's and the system's configuration
// keep working. User texts never reach git as options: they are checked,
// placed behind "--", or handed over on standard input.
//
// Every step has a deadline (longer for the steps that reach a remote); at the
// deadline git and every program it started (its process group) are killed.
// The folders given are used as given; the callers confine them to the open
// workspace first.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/process.hpp"
#include "workspace/git_records.hpp"

namespace orvanel::store {

class GitError {
 public:
  enum class Kind {
    NotInstalled,  // "git is not installed or not on PATH"
    Io,            // "failed to run git: {system error}"
    Failed,        // "git exited with an error: {git's trimmed error output or a fixed sentence}"
    TimedOut,      // "git took longer than {seconds} s and was stopped"
  };
  static GitError not_installed() { return GitError(Kind::NotInstalled, {}); }
  static GitError io(std::string system_error) { return GitError(Kind::Io, std::move(system_error)); }
  static GitError io(const std::error_code& ec) { return GitError(Kind::Io, ec.message()); }
  static GitError failed(std::string message) { return GitError(Kind::Failed, std::move(message)); }
  static GitError timed_out(std::chrono::milliseconds limit);

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  std::string text() const;
  bool operator==(const GitError&) const = default;

 private:
  GitError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// The refusals made before git runs.
inline constexpr std::string_view kInvalidBranchName = "invalid branch name";
inline constexpr std::string_view kRemoteStartsWithDash = "remote name and URL must not start with '-'";
inline constexpr std::string_view kMergeConflictsDetail = "Merge left conflicts \u2014 resolve them in your git tool.";

// True when `git --version` started and succeeded; probed once per process
// (concurrent first callers wait for the one probe), then kept.
bool git_available();

// A git step on `repo`: the leading arguments and the added environment
// variable above, then `args`. Standard input is /dev/null; git leads a
// process group of its own.
base::SpawnSpec git_command(const std::filesystem::path& repo, std::vector<std::string> args);

// What overrides a repository's own program-naming settings.
struct GitOverrides {
  // Set in this order after every configuration file (through GIT_CONFIG_COUNT).
  std::vector<std::pair<std::string, std::string>> settings;
  // The repository names a remote's upload or receive command, which git takes
  // from the first configuration that sets it: fetch and pull then name
  // "git-upload-pack", push "git-receive-pack", on the command line.
  bool default_upload_pack = false;
  bool default_receive_pack = false;
  // The repository names a proxy command for git's own protocol (also taken
  // from the first configuration): GIT_PROXY_COMMAND is set empty.
  bool no_proxy_command = false;
  bool operator==(const GitOverrides&) const = default;
};

// The overrides for the output of "config --list --show-scope -z" of a
// repository (the first listing) and of its checked-out submodules (the rest,
// of which only their own settings count).
GitOverrides program_overrides(const std::vector<std::string>& listings);

// The deadline of a step: two minutes, ten for the steps that reach a remote
// (clone, fetch, pull, push). ORVANEL_GIT_TIME_LIMIT_MS, when it holds a
// positive number of milliseconds, stands for both.
enum class GitReach { Local, Remote };
std::chrono::milliseconds git_time_limit(GitReach reach);

// Runs the steps of one operation on one repository, each as git_command
// builds it, with the repository's overrides and the deadline.
class GitRunner {
 public:
  // NotInstalled before anything starts when git is not available; then reads
  // the configuration of `repo` and its checked-out submodules (a failure of
  // that read is the operation's).
  static std::expected<GitRunner, GitError> open(const std::filesystem::path& repo, GitReach reach = GitReach::Local);
  // For a step that starts in a folder outside any repository (a clone): no
  // configuration is read.
  static std::expected<GitRunner, GitError> outside(const std::filesystem::path& folder, GitReach reach);

  base::SpawnSpec command(std::vector<std::string> args) const;
  // The step's exit status and both outputs; Io when it cannot be started or
  // waited for, TimedOut when the deadline passed. `input` goes to standard input.
  std::expected<base::RunOutput, GitError> start(std::vector<std::string> args, std::string input = {}) const;
  // The step's standard output on exit code 0; Failed with the trimmed standard
  // error on another exit.
  std::expected<std::string, GitError> run(std::vector<std::string> args) const;

  const GitOverrides& overrides() const { return overrides_; }
  const std::filesystem::path& repo() const { return repo_; }
  // The same steps without the work tree given (for "init", which takes none).
  GitRunner without_work_tree() const;

 private:
  GitRunner(std::filesystem::path repo, GitReach reach) : repo_(std::move(repo)), reach_(reach) {}
  std::filesystem::path repo_;
  GitReach reach_;
  GitOverrides overrides_;
  std::optional<std::filesystem::path> work_tree_;
};

// The NUL-terminated (or -separated) records of git's "-z" output; an empty
// output has none.
std::vector<std::string_view> nul_records(std::string_view output);

// Git's output as text: invalid UTF-8 replaced by U+FFFD; and that text
// trimmed of Unicode white space.
std::string git_text(std::string_view bytes);
std::string git_trimmed(std::string_view bytes);

// The folder name a clone of `url` gets (trimmed, trailing "/" dropped, the
// part after the last "/", ":" or "\", one ".git" removed; "repository" when
// that leaves "", "." or "..").
std::string clone_folder_name(std::string_view url);

// True when root/.git exists (a folder or a file); runs no git.
bool git_is_repo(const std::filesystem::path& root);
// "init", then a ".gitignore" for the local state when the root has none.
std::expected<void, GitError> git_init(const std::filesystem::path& root);
// Clones `url` (exactly as given) into parent/clone_folder_name(url); that path.
// The "ext" and "fd" transports are refused. A clone that fails in any way, git
// killed included, leaves no folder where there was none.
std::expected<std::string, GitError> git_clone(std::string_view url, const std::filesystem::path& parent);
// For the end of the process: no clone starts any more, the running ones have
// their git killed (base::end_children), and they are waited for, at most
// `limit`, while each removes the folder it made.
void end_clones(std::chrono::milliseconds limit);
std::expected<void, GitError> git_fetch(const std::filesystem::path& root);
// "pull --no-edit"; a pull that stopped on conflicts is a result, not an error.
std::expected<workspace::GitPullResult, GitError> git_pull(const std::filesystem::path& root);
// Pushes to the upstream, or to "origin" under the branch's name (setting the upstream).
std::expected<void, GitError> git_push(const std::filesystem::path& root);
// Stages everything ("add -A") but the untracked temporary files that interrupted
// writes of the store left, and commits with `message` sent on standard input.
std::expected<void, GitError> git_commit(const std::filesystem::path& root, std::string_view message);
std::expected<std::vector<std::string>, GitError> git_list_branches(const std::filesystem::path& root);
// Both refuse an empty name or one that starts with "-" before git runs.
std::expected<void, GitError> git_create_branch(const std::filesystem::path& root, std::string_view name);
// Runs "checkout NAME --", so a name that is also a file never touches the working tree's files.
std::expected<void, GitError> git_checkout_branch(const std::filesystem::path& root, std::string_view name);
// Takes our side (ours) or theirs of a conflicted file, then stages it.
std::expected<void, GitError> git_resolve_conflict(const std::filesystem::path& root, std::string_view path,
                                                   bool ours);
// Refuses a name or URL that starts with "-" before git runs.
std::expected<void, GitError> git_add_remote(const std::filesystem::path& root, std::string_view name,
                                             std::string_view url);

// The branch, its upstream, how far ahead and behind, whether a remote exists,
// and every changed path (porcelain v2 status).
std::expected<workspace::GitStatus, GitError> git_status(const std::filesystem::path& root);
std::expected<workspace::GitStatus, GitError> git_status(const GitRunner& git);
// The status records of porcelain v2 output (NUL separated), "hasRemote" left false.
workspace::GitStatus parse_git_status(std::string_view output);

// What changed in one file since HEAD: field by field for a request file,
// git's diff for any other.
std::expected<workspace::GitFileDiff, GitError> git_diff_file(const std::filesystem::path& root,
                                                             std::string_view path);

}  // namespace orvanel::store
