#include "store/git.hpp"

#include <mutex>
#include <system_error>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "store/layout.hpp"
#include "vars/template.hpp"

namespace orvanel::store {
namespace fs = std::filesystem;
using workspace::GitPullResult;

namespace {

// The platform's null device stands where hooks would be looked up, so no
// hook of the repository (or of a folder in its working tree) can run.
constexpr std::string_view kHooksPathOff = "core.hooksPath=/dev/null";
constexpr std::string_view kFsmonitorOff = "core.fsmonitor=false";

constexpr std::string_view kGitignore =
    "# Orvanel local-only state (run history, per-machine). Never commit this.\n"
    ".orvanel/\n";

bool starts_with_dash(std::string_view s) { return !s.empty() && s.front() == '-'; }

// Starts a step directly (not through run_git), for the callers that need the
// exit status and both outputs.
std::expected<base::RunOutput, GitError> start_git(const base::SpawnSpec& command) {
  auto out = base::run(command);
  if (!out) return std::unexpected(GitError::io(out.error()));
  return std::move(*out);
}

std::expected<void, GitError> run_step(const fs::path& root, std::vector<std::string> args) {
  auto out = run_git(git_command(root, std::move(args)));
  if (!out) return std::unexpected(out.error());
  return {};
}

}  // namespace

std::string GitError::text() const {
  switch (kind_) {
    case Kind::NotInstalled:
      return "git is not installed or not on PATH";
    case Kind::Io:
      return "failed to run git: " + detail_;
    case Kind::Failed:
      return "git exited with an error: " + detail_;
  }
  return detail_;
}

bool git_available() {
  static std::once_flag once;
  static bool available = false;
  std::call_once(once, [] {
    base::SpawnSpec probe;
    probe.argv = {"git", "--version"};
    auto out = base::run(probe);
    available = out && out->status.success();
  });
  return available;
}

base::SpawnSpec git_command(const fs::path& repo, std::vector<std::string> args) {
  base::SpawnSpec spec;
  spec.argv = {"git", "-C", repo.string(), "-c", std::string(kHooksPathOff), "-c", std::string(kFsmonitorOff)};
  for (auto& a : args) spec.argv.push_back(std::move(a));
  spec.env = {{"GIT_TERMINAL_PROMPT", "0"}};
  return spec;
}

std::string git_text(std::string_view bytes) { return base::lossy_utf8(bytes); }

std::string git_trimmed(std::string_view bytes) {
  std::string text = base::lossy_utf8(bytes);
  return std::string(vars::trim_white_space(text));
}

std::expected<std::string, GitError> run_git(const base::SpawnSpec& command) {
  if (!git_available()) return std::unexpected(GitError::not_installed());
  auto out = start_git(command);
  if (!out) return std::unexpected(out.error());
  if (!out->status.success()) return std::unexpected(GitError::failed(git_trimmed(out->err)));
  return std::move(out->out);
}

std::string clone_folder_name(std::string_view url) {
  std::string trimmed(vars::trim_white_space(url));
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  std::string_view name = trimmed;
  if (auto cut = name.find_last_of("/:\\"); cut != std::string_view::npos) name = name.substr(cut + 1);
  if (name.size() >= 4 && name.ends_with(".git")) name.remove_suffix(4);
  if (name.empty() || name == "." || name == "..") return "repository";
  return std::string(name);
}

bool git_is_repo(const fs::path& root) {
  std::error_code ec;
  return fs::exists(root / ".git", ec);
}

std::expected<void, GitError> git_init(const fs::path& root) {
  if (auto r = run_step(root, {"init"}); !r) return r;
  const fs::path ignore = root / ".gitignore";
  std::error_code ec;
  if (fs::exists(ignore, ec)) return {};
  if (auto w = base::write_file_atomic(ignore, kGitignore); !w) return std::unexpected(GitError::io(w.error()));
  return {};
}

std::expected<std::string, GitError> git_clone(std::string_view url, const fs::path& parent) {
  const std::string folder = clone_folder_name(url);
  if (auto r = run_step(parent, {"clone", "--", std::string(url), folder}); !r) return std::unexpected(r.error());
  return (parent / folder).string();
}

std::expected<void, GitError> git_fetch(const fs::path& root) { return run_step(root, {"fetch"}); }

std::expected<GitPullResult, GitError> git_pull(const fs::path& root) {
  if (!git_available()) return std::unexpected(GitError::not_installed());
  // A pull that cannot fast-forward is refused by git until the user has said how
  // to reconcile the two sides. Where nothing says so (no pull.rebase), the pull
  // merges, as git used to by default; the user's pull.rebase, pull.ff and
  // branch settings keep their say.
  std::vector<std::string> args = {"pull", "--no-edit"};
  auto choice = base::run(git_command(root, {"config", "--get", "pull.rebase"}));
  if (choice && choice->status.code == 1) args.insert(args.begin(), {"-c", "pull.rebase=false"});
  auto out = start_git(git_command(root, std::move(args)));
  if (!out) return std::unexpected(out.error());
  if (out->status.success()) return GitPullResult{false, git_trimmed(out->out)};
  auto status = git_status(root);
  if (!status) return std::unexpected(status.error());
  if (status->has_conflicts) return GitPullResult{true, std::string(kMergeConflictsDetail)};
  return std::unexpected(GitError::failed(git_trimmed(out->err)));
}

std::expected<void, GitError> git_push(const fs::path& root) {
  // Whether the branch has an upstream; a failure to start only means "no".
  auto upstream = base::run(git_command(root, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"}));
  if (upstream && upstream->status.success()) return run_step(root, {"push"});
  auto head = run_git(git_command(root, {"rev-parse", "--abbrev-ref", "HEAD"}));
  if (!head) return std::unexpected(head.error());
  return run_step(root, {"push", "-u", "origin", git_trimmed(*head)});
}

namespace {

// "add -A", leaving out every untracked temporary sibling of the store's own
// files: a write killed before its rename leaves one, and it is never the user's.
std::expected<void, GitError> stage_everything(const fs::path& root) {
  auto untracked = run_git(git_command(root, {"ls-files", "-z", "--others", "--exclude-standard", "--full-name", "--", ":/"}));
  if (!untracked) return std::unexpected(untracked.error());
  std::vector<std::string> args = {"add", "-A"};
  std::string_view rest = *untracked;
  while (!rest.empty()) {
    const size_t nul = rest.find('\0');
    const std::string_view path = rest.substr(0, nul);
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
    const size_t slash = path.rfind('/');
    if (!is_store_temporary_file_name(slash == std::string_view::npos ? path : path.substr(slash + 1))) continue;
    if (args.size() == 2) args.insert(args.end(), {"--", ":/"});
    args.push_back(":(top,literal,exclude)" + std::string(path));
  }
  return run_step(root, std::move(args));
}

}  // namespace

std::expected<void, GitError> git_commit(const fs::path& root, std::string_view message) {
  if (auto r = stage_everything(root); !r) return r;
  if (!git_available()) return std::unexpected(GitError::not_installed());
  base::SpawnSpec commit = git_command(root, {"commit", "-F", "-"});
  commit.in = base::Stdio::Pipe;
  auto child = base::spawn(commit);
  if (!child) return std::unexpected(GitError::io(child.error()));
  if (child->stdin_fd() < 0) return std::unexpected(GitError::failed(std::string(kNoGitStdin)));
  // The message goes over whole, untouched; git reads all of it before it
  // prints anything, so writing before draining cannot stall.
  auto written = child->write_stdin(message);
  child->close_stdin();
  if (!written) return std::unexpected(GitError::io(written.error()));
  auto out = base::finish(*child);
  if (!out) return std::unexpected(GitError::io(out.error()));
  if (!out->status.success()) return std::unexpected(GitError::failed(git_trimmed(out->err)));
  return {};
}

std::expected<std::vector<std::string>, GitError> git_list_branches(const fs::path& root) {
  auto out = run_git(git_command(root, {"for-each-ref", "--format=%(refname:short)", "refs/heads/"}));
  if (!out) return std::unexpected(out.error());
  std::vector<std::string> names;
  const std::string text = git_text(*out);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = vars::trim_white_space(std::string_view(text).substr(start, end - start));
    if (!line.empty()) names.emplace_back(line);
    start = end + 1;
  }
  return names;
}

std::expected<void, GitError> git_create_branch(const fs::path& root, std::string_view name) {
  if (name.empty() || starts_with_dash(name)) return std::unexpected(GitError::failed(std::string(kInvalidBranchName)));
  return run_step(root, {"checkout", "-b", std::string(name)});
}

std::expected<void, GitError> git_checkout_branch(const fs::path& root, std::string_view name) {
  if (name.empty() || starts_with_dash(name)) return std::unexpected(GitError::failed(std::string(kInvalidBranchName)));
  // The "--" makes git read the name as a branch only, never as a file to
  // restore from the index (which would discard that file's edits).
  return run_step(root, {"checkout", std::string(name), "--"});
}

std::expected<void, GitError> git_resolve_conflict(const fs::path& root, std::string_view path, bool ours) {
  if (auto r = run_step(root, {"checkout", ours ? "--ours" : "--theirs", "--", std::string(path)}); !r) return r;
  return run_step(root, {"add", "--", std::string(path)});
}

std::expected<void, GitError> git_add_remote(const fs::path& root, std::string_view name, std::string_view url) {
  if (starts_with_dash(name) || starts_with_dash(url))
    return std::unexpected(GitError::failed(std::string(kRemoteStartsWithDash)));
  return run_step(root, {"remote", "add", std::string(name), std::string(url)});
}

}  // namespace orvanel::store
