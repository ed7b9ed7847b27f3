#pragma once
// The workspace as a git repository, driven through the installed `git`
// program: each step is one child process started from an argument list
// (never a shell) with its output captured through pipes.
//
// Every step runs with "-C" and the repository folder, then "-c
// core.hooksPath=/dev/null" and "-c core.fsmonitor=false" before its own
// arguments, so that nothing inside a repository (hooks, a monitor) makes
// this program run its code, and with GIT_TERMINAL_PROMPT=0 in git's
// environment, so git fails instead of waiting for credentials. User texts
// never reach git as options: they are checked, placed behind "--", or handed
// over on standard input.
//
// Operations block their caller until each git process has ended (no time
// limit). The folders given are used as given; the callers confine them to
// the open workspace first.
#include <expected>
#include <filesystem>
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
  };
  static GitError not_installed() { return GitError(Kind::NotInstalled, {}); }
  static GitError io(std::string system_error) { return GitError(Kind::Io, std::move(system_error)); }
  static GitError io(const std::error_code& ec) { return GitError(Kind::Io, ec.message()); }
  static GitError failed(std::string message) { return GitError(Kind::Failed, std::move(message)); }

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
inline constexpr std::string_view kNoGitStdin = "failed to open git stdin";
inline constexpr std::string_view kMergeConflictsDetail = "Merge left conflicts \u2014 resolve them in your git tool.";

// True when `git --version` started and succeeded; probed once per process
// (concurrent first callers wait for the one probe), then kept.
bool git_available();

// A git step on `repo`: the leading arguments and the added environment
// variable above, then `args`. Standard input is /dev/null.
base::SpawnSpec git_command(const std::filesystem::path& repo, std::vector<std::string> args);

// Runs a built step: its standard output on exit code 0; NotInstalled before
// anything starts when git is not available; Io when it cannot be started or
// waited for; Failed with the trimmed standard error on another exit.
std::expected<std::string, GitError> run_git(const base::SpawnSpec& command);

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
std::expected<std::string, GitError> git_clone(std::string_view url, const std::filesystem::path& parent);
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
// The status records of porcelain v2 output (NUL separated), "hasRemote" left false.
workspace::GitStatus parse_git_status(std::string_view output);

// What changed in one file since HEAD: field by field for a request file,
// git's diff for any other.
std::expected<workspace::GitFileDiff, GitError> git_diff_file(const std::filesystem::path& root,
                                                             std::string_view path);

}  // namespace orvanel::store
