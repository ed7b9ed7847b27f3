#include "store/git.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/expected.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"
#include "store/layout.hpp"
#include "vars/template.hpp"

namespace orvanel::store {
namespace fs = std::filesystem;
using workspace::GitPullResult;

namespace {

// The platform's null device stands where hooks would be looked up, so no
// hook of the repository (or of a folder in its working tree) can run. A
// folder that is itself a repository's own folder (a bare repository, whose
// configuration could name any work tree) is never taken for a repository.
constexpr std::string_view kSafetySettings[] = {
    "core.hooksPath=/dev/null",      "core.fsmonitor=false",    "protocol.ext.allow=never",
    "protocol.fd.allow=never",       "submodule.recurse=false", "fetch.recurseSubmodules=false",
    "safe.bareRepository=explicit",
};

constexpr std::string_view kGitignore =
    "# Orvanel local-only state (run history, per-machine). Never commit this.\n"
    ".orvanel/\n";

// Checked-out submodules read for their settings, all levels together; a
// repository with more is refused.
constexpr size_t kMaxSubmodules = 64;

bool starts_with_dash(std::string_view s) { return !s.empty() && s.front() == '-'; }

// What git said about a failed step: its standard error, or, where that is
// blank, its standard output (where "nothing to commit" comes, for one).
std::string failure_text(const base::RunOutput& out) {
  std::string text = git_trimmed(out.err);
  return text.empty() ? git_trimmed(out.out) : text;
}

// The work tree of the repository that holds `folder`: the nearest folder, from
// `folder` itself upwards, with a ".git" entry (its own folder, or a file that
// names it elsewhere), as git finds it when nothing is configured; none when
// there is no such folder.
std::optional<fs::path> work_tree_of(const fs::path& folder) {
  std::error_code ec;
  fs::path dir = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  for (;;) {
    if (git_is_repo(dir)) return dir;
    if (dir == dir.root_path() || !dir.has_parent_path()) return std::nullopt;
    dir = dir.parent_path();
  }
}

// ---- The settings that name a program ----

struct ConfigEntry {
  std::string_view scope, key;
  std::optional<std::string_view> value;  // none for a bare key ("[commit] gpgsign")
};

// "scope NUL key LF value NUL", or "scope NUL key NUL" for a bare key.
std::vector<ConfigEntry> parse_listing(std::string_view text) {
  std::vector<ConfigEntry> entries;
  while (!text.empty()) {
    const size_t a = text.find('\0');
    if (a == std::string_view::npos) break;
    const size_t b = text.find('\0', a + 1);
    std::string_view item = text.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1);
    ConfigEntry e{text.substr(0, a), item, std::nullopt};
    if (const size_t lf = item.find('\n'); lf != std::string_view::npos) {
      e.key = item.substr(0, lf);
      e.value = item.substr(lf + 1);
    }
    entries.push_back(e);
    if (b == std::string_view::npos) break;
    text.remove_prefix(b + 1);
  }
  return entries;
}

bool is_own_scope(std::string_view scope) { return scope == "local" || scope == "worktree"; }

// A key's section (lower case), subsection (as written, may be empty) and name (lower case).
struct KeyParts {
  std::string_view section, subsection, name;
};
KeyParts key_parts(std::string_view key) {
  const size_t first = key.find('.'), last = key.rfind('.');
  if (first == std::string_view::npos) return {key, {}, {}};
  KeyParts k{key.substr(0, first), {}, key.substr(last + 1)};
  if (last > first) k.subsection = key.substr(first + 1, last - first - 1);
  return k;
}

// Settings of one name that name a program, with the value that runs none, or
// git's own default program.
struct NeutralValue {
  std::string_view key, value;
};
constexpr NeutralValue kProgramSettings[] = {
    {"core.editor", ":"},          {"sequence.editor", ":"},           {"core.pager", "cat"},
    {"core.sshcommand", "ssh"},    {"core.askpass", ""},               {"core.alternaterefscommand", ""},
    {"diff.external", ""},         {"gpg.program", "gpg"},             {"gpg.openpgp.program", "gpg"},
    {"gpg.x509.program", "gpgsm"}, {"gpg.ssh.program", "ssh-keygen"},  {"gpg.ssh.defaultkeycommand", ""},
    {"gpg.format", "openpgp"},     {"commit.gpgsign", "false"},        {"tag.gpgsign", "false"},
    {"push.gpgsign", "false"},
};

// The value that runs nothing for a setting of a named driver, pager or the
// like; none for a setting that names no program.
std::optional<std::string_view> neutral_value(std::string_view key) {
  for (const auto& n : kProgramSettings)
    if (n.key == key) return n.value;
  const KeyParts k = key_parts(key);
  if (k.subsection.empty()) {
    if (k.section == "pager" && !k.name.empty()) return "false";
    return std::nullopt;
  }
  // An empty command: a filter does nothing, a diff driver runs nothing (the
  // diffs of the status view ask for none). A merge driver becomes git's own
  // line merge: an empty one failed every pull that had to join both sides'
  // changes of such a file.
  if (k.section == "filter" && (k.name == "clean" || k.name == "smudge" || k.name == "process")) return "";
  if (k.section == "diff" && (k.name == "command" || k.name == "textconv")) return "";
  if (k.section == "merge" && k.name == "driver")
    return "git merge-file -L ours -L base -L theirs --marker-size=%L %A %O %B";
  return std::nullopt;
}

bool is_credential_helper(std::string_view key) {
  const KeyParts k = key_parts(key);
  return k.section == "credential" && k.name == "helper";
}

}  // namespace

GitOverrides program_overrides(const std::vector<std::string>& listings) {
  GitOverrides out;
  if (listings.empty()) return out;
  const std::vector<ConfigEntry> shared = parse_listing(listings.front());
  auto last_shared = [&](std::string_view key) -> std::optional<std::string_view> {
    std::optional<std::string_view> found;
    bool any = false;
    for (const auto& e : shared)
      if (!is_own_scope(e.scope) && e.key == key) {
        found = e.value.value_or("true");
        any = true;
      }
    return any ? found : std::nullopt;
  };
  std::vector<std::string> done;
  auto emit = [&](std::string key, std::string_view value) {
    if (std::find(done.begin(), done.end(), key) != done.end()) return;
    done.push_back(key);
    out.settings.emplace_back(std::move(key), std::string(value));
  };
  bool own_helpers = false;
  for (const auto& listing : listings) {
    for (const auto& e : parse_listing(listing)) {
      if (!is_own_scope(e.scope)) continue;
      const KeyParts k = key_parts(e.key);
      if (is_credential_helper(e.key)) {
        own_helpers = true;
      } else if (k.section == "remote" && (k.name == "uploadpack" || k.name == "receivepack")) {
        if (!last_shared(e.key)) (k.name == "uploadpack" ? out.default_upload_pack : out.default_receive_pack) = true;
      } else if (e.key == "core.gitproxy") {
        if (!last_shared(e.key)) out.no_proxy_command = true;
      } else if (auto neutral = neutral_value(e.key)) {
        emit(std::string(e.key), last_shared(e.key).value_or(*neutral));
        // A filter that names no command any more must not be required either.
        if (k.section == "filter") {
          std::string required = "filter." + std::string(k.subsection) + ".required";
          emit(required, last_shared(required).value_or("false"));
        }
      }
    }
  }
  if (own_helpers) {
    // An empty helper empties the list; the user's and the system's helpers
    // follow again in their order.
    out.settings.emplace_back("credential.helper", "");
    for (const auto& e : shared)
      if (!is_own_scope(e.scope) && is_credential_helper(e.key))
        out.settings.emplace_back(std::string(e.key), std::string(e.value.value_or("")));
  }
  return out;
}

std::chrono::milliseconds git_time_limit(GitReach reach) {
  if (const char* text = std::getenv("ORVANEL_GIT_TIME_LIMIT_MS")) {
    long long ms = 0;
    auto [end, ec] = std::from_chars(text, text + std::strlen(text), ms);
    if (ec == std::errc() && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
  return reach == GitReach::Remote ? std::chrono::minutes(10) : std::chrono::minutes(2);
}

GitError GitError::timed_out(std::chrono::milliseconds limit) {
  const long long tenths = (limit.count() + 50) / 100;
  std::string seconds = std::to_string(tenths / 10);
  if (tenths % 10 != 0) seconds += "." + std::to_string(tenths % 10);
  return GitError(Kind::TimedOut, std::move(seconds));
}

std::string GitError::text() const {
  switch (kind_) {
    case Kind::NotInstalled:
      return "git is not installed or not on PATH";
    case Kind::Io:
      return "failed to run git: " + detail_;
    case Kind::Failed:
      return "git exited with an error: " + detail_;
    case Kind::TimedOut:
      return "git took longer than " + detail_ + " s and was stopped";
  }
  return detail_;
}

bool git_available() {
  static std::once_flag once;
  static bool available = false;
  std::call_once(once, [] {
    base::SpawnSpec probe;
    probe.argv = {"git", "--version"};
    auto out = base::run(probe, {.input = {}, .time_limit = std::chrono::seconds(30)});
    available = out && out->status.success();
  });
  return available;
}

base::SpawnSpec git_command(const fs::path& repo, std::vector<std::string> args) {
  base::SpawnSpec spec;
  spec.argv = {"git", "-C", repo.string()};
  for (auto setting : kSafetySettings) spec.argv.insert(spec.argv.end(), {"-c", std::string(setting)});
  for (auto& a : args) spec.argv.push_back(std::move(a));
  // No prompt for credentials; and no step takes a lock it can do without: a
  // status (run whenever the panel refreshes) would otherwise take the index's
  // lock to store what it found, and a commit or checkout begun meanwhile would
  // fail on "index.lock: File exists".
  spec.env = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_OPTIONAL_LOCKS", "0"}};
  spec.own_group = true;
  return spec;
}

std::vector<std::string_view> nul_records(std::string_view output) {
  std::vector<std::string_view> records;
  while (!output.empty()) {
    const size_t nul = output.find('\0');
    records.push_back(output.substr(0, nul));
    output.remove_prefix(nul == std::string_view::npos ? output.size() : nul + 1);
  }
  return records;
}

std::string git_text(std::string_view bytes) { return base::lossy_utf8(bytes); }

std::string git_trimmed(std::string_view bytes) {
  std::string text = base::lossy_utf8(bytes);
  return std::string(vars::trim_white_space(text));
}

// ---- Running the steps ----

base::SpawnSpec GitRunner::command(std::vector<std::string> args) const {
  base::SpawnSpec spec = git_command(repo_, std::move(args));
  if (work_tree_) {
    // Given on the command line, the work tree stands over core.worktree and
    // core.bare wherever the repository sets them. Git looks for the
    // repository no higher than that folder, so the one it finds is the one
    // whose work tree this is.
    spec.argv.insert(spec.argv.begin() + 3, "--work-tree=" + work_tree_->string());
    const fs::path above = work_tree_->parent_path();
    if (above != *work_tree_ && above.native().find(':') == std::string::npos)
      spec.env.emplace_back("GIT_CEILING_DIRECTORIES", above.string());
  }
  if (!overrides_.settings.empty()) {
    // After whatever pairs the environment already brings.
    size_t count = 0;
    if (const char* text = std::getenv("GIT_CONFIG_COUNT")) {
      auto [end, ec] = std::from_chars(text, text + std::strlen(text), count);
      if (ec != std::errc() || *end != '\0') count = 0;
    }
    for (const auto& [key, value] : overrides_.settings) {
      spec.env.emplace_back("GIT_CONFIG_KEY_" + std::to_string(count), key);
      spec.env.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(count), value);
      ++count;
    }
    spec.env.emplace_back("GIT_CONFIG_COUNT", std::to_string(count));
  }
  if (overrides_.no_proxy_command && !std::getenv("GIT_PROXY_COMMAND")) spec.env.emplace_back("GIT_PROXY_COMMAND", "");
  return spec;
}

std::expected<base::RunOutput, GitError> GitRunner::start(std::vector<std::string> args, std::string input) const {
  base::SpawnSpec spec = command(std::move(args));
  if (!input.empty()) spec.in = base::Stdio::Pipe;
  const auto limit = git_time_limit(reach_);
  auto out = base::run(spec, {.input = std::move(input), .time_limit = limit});
  if (!out) return std::unexpected(GitError::io(out.error()));
  if (out->timed_out) return std::unexpected(GitError::timed_out(limit));
  return std::move(*out);
}

std::expected<std::string, GitError> GitRunner::run(std::vector<std::string> args) const {
  auto out = start(std::move(args));
  if (!out) return std::unexpected(out.error());
  if (!out->status.success()) return std::unexpected(GitError::failed(failure_text(*out)));
  return std::move(out->out);
}

std::expected<GitRunner, GitError> GitRunner::outside(const fs::path& folder, GitReach reach) {
  if (!git_available()) return std::unexpected(GitError::not_installed());
  return GitRunner(folder, reach);
}

std::expected<GitRunner, GitError> GitRunner::open(const fs::path& repo, GitReach reach) {
  if (!git_available()) return std::unexpected(GitError::not_installed());
  GitRunner runner(repo, reach);
  runner.work_tree_ = work_tree_of(repo);
  std::vector<std::string> listings;
  std::vector<fs::path> pending = {repo};
  while (!pending.empty()) {
    const fs::path folder = pending.back();
    pending.pop_back();
    GitRunner here(folder, GitReach::Local);
    here.work_tree_ = folder == repo ? runner.work_tree_ : work_tree_of(folder);
    auto listing = here.run({"config", "--list", "--show-scope", "-z"});
    if (!listing) return std::unexpected(listing.error());
    listings.push_back(std::move(*listing));
    // The submodules checked out here (gitlinks whose folder holds a .git).
    auto index = here.run({"ls-files", "--stage", "-z"});
    if (!index) {
      if (folder == repo) {
        // Not a repository (yet): there is no index to read.
        continue;
      }
      return std::unexpected(index.error());
    }
    for (std::string_view record : nul_records(*index)) {
      const size_t tab = record.find('\t');
      if (!record.starts_with("160000 ") || tab == std::string_view::npos) continue;
      const fs::path sub = folder / fs::path(std::string(record.substr(tab + 1)));
      if (!git_is_repo(sub)) continue;
      if (listings.size() + pending.size() > kMaxSubmodules)
        return std::unexpected(GitError::failed("the repository has more than " + std::to_string(kMaxSubmodules) +
                                                " submodules checked out"));
      pending.push_back(sub);
    }
  }
  runner.overrides_ = program_overrides(listings);
  return runner;
}

GitRunner GitRunner::without_work_tree() const {
  GitRunner copy = *this;
  copy.work_tree_.reset();
  return copy;
}

namespace {

std::expected<void, GitError> run_step(const GitRunner& git, std::vector<std::string> args) {
  auto out = git.run(std::move(args));
  if (!out) return std::unexpected(out.error());
  return {};
}

}  // namespace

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
  auto git = TRY(GitRunner::open(root));
  // Git refuses a work tree for "init" (which makes or finds root/.git and
  // touches no other file).
  if (auto r = run_step(git.without_work_tree(), {"init"}); !r) return r;
  const fs::path ignore = root / ".gitignore";
  std::error_code ec;
  if (fs::exists(ignore, ec)) return {};
  if (auto w = base::write_file_atomic(ignore, kGitignore); !w) return std::unexpected(GitError::io(w.error()));
  return {};
}

namespace {

// The clones running in this process, counted so that its end can wait for
// each to remove what it made; once the process ends, none starts.
struct RunningClones {
  std::mutex mutex;
  std::condition_variable changed;
  size_t count = 0;
  bool ending = false;
};

RunningClones& running_clones() {
  static auto* clones = new RunningClones;  // outlives every thread that may still clone
  return *clones;
}

// One running clone, counted from its creation to its end.
class CloneCount {
 public:
  // False once the process ends.
  bool taken() {
    auto& clones = running_clones();
    std::lock_guard lock(clones.mutex);
    if (clones.ending) return false;
    ++clones.count;
    taken_ = true;
    return true;
  }
  ~CloneCount() {
    if (!taken_) return;
    auto& clones = running_clones();
    std::lock_guard lock(clones.mutex);
    --clones.count;
    clones.changed.notify_all();
  }

 private:
  bool taken_ = false;
};

}  // namespace

std::expected<std::string, GitError> git_clone(std::string_view url, const fs::path& parent) {
  const std::string folder = clone_folder_name(url);
  auto git = TRY(GitRunner::outside(parent, GitReach::Remote));
  CloneCount count;
  if (!count.taken()) return std::unexpected(GitError::io(std::make_error_code(std::errc::operation_canceled)));
  const fs::path destination = parent / folder;
  std::error_code ec;
  const bool existed = fs::exists(fs::symlink_status(destination, ec));
  if (auto r = run_step(git, {"clone", "--", std::string(url), folder}); !r) {
    // Git removes what a failed clone made, unless it was killed (at the
    // deadline, or at the process's end): then the half-made folder goes here.
    if (!existed) fs::remove_all(destination, ec);
    return std::unexpected(r.error());
  }
  return destination.string();
}

void end_clones(std::chrono::milliseconds limit) {
  auto& clones = running_clones();
  std::unique_lock lock(clones.mutex);
  clones.ending = true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (clones.count > 0 && std::chrono::steady_clock::now() < deadline) {
    // Again and again: a clone counted before the end may start its git after
    // the children were ended.
    base::end_children();
    const auto tick = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    clones.changed.wait_until(lock, std::min(deadline, tick));
  }
}

namespace {

// The arguments of a step that reaches the remote, with git's own upload or
// receive command where the repository names another.
std::vector<std::string> remote_step(const GitRunner& git, std::vector<std::string> args) {
  if (git.overrides().default_upload_pack && (args[0] == "fetch" || args[0] == "pull"))
    args.insert(args.begin() + 1, "--upload-pack=git-upload-pack");
  if (git.overrides().default_receive_pack && args[0] == "push")
    args.insert(args.begin() + 1, "--receive-pack=git-receive-pack");
  return args;
}

}  // namespace

std::expected<void, GitError> git_fetch(const fs::path& root) {
  auto git = TRY(GitRunner::open(root, GitReach::Remote));
  return run_step(git, remote_step(git, {"fetch"}));
}

std::expected<GitPullResult, GitError> git_pull(const fs::path& root) {
  auto git = TRY(GitRunner::open(root, GitReach::Remote));
  // A pull that cannot fast-forward is refused by git until the user has said how
  // to reconcile the two sides. Where nothing says so (no pull.rebase), the pull
  // merges, as git used to by default; the user's pull.rebase, pull.ff and
  // branch settings keep their say.
  std::vector<std::string> args = remote_step(git, {"pull", "--no-edit"});
  auto choice = git.start({"config", "--get", "pull.rebase"});
  if (choice && choice->status.code == 1) args.insert(args.begin(), {"-c", "pull.rebase=false"});
  auto out = TRY(git.start(std::move(args)));
  if (out.status.success()) return GitPullResult{false, git_trimmed(out.out)};
  auto status = TRY(git_status(git));
  if (status.has_conflicts) return GitPullResult{true, std::string(kMergeConflictsDetail)};
  return std::unexpected(GitError::failed(failure_text(out)));
}

std::expected<void, GitError> git_push(const fs::path& root) {
  auto git = TRY(GitRunner::open(root, GitReach::Remote));
  // Whether the branch has an upstream; a failure to start only means "no".
  auto upstream = git.start({"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
  if (upstream && upstream->status.success()) return run_step(git, remote_step(git, {"push"}));
  auto head = TRY(git.run({"rev-parse", "--abbrev-ref", "HEAD"}));
  return run_step(git, remote_step(git, {"push", "-u", "origin", git_trimmed(head)}));
}

namespace {

// "add -A", leaving out every untracked temporary sibling of the store's own
// files: a write killed before its rename leaves one, and it is never the user's.
std::expected<void, GitError> stage_everything(const GitRunner& git) {
  auto untracked = TRY(git.run({"ls-files", "-z", "--others", "--exclude-standard", "--full-name", "--", ":/"}));
  std::vector<std::string> args = {"add", "-A"};
  for (std::string_view path : nul_records(untracked)) {
    const size_t slash = path.rfind('/');
    if (!is_store_temporary_file_name(slash == std::string_view::npos ? path : path.substr(slash + 1))) continue;
    if (args.size() == 2) args.insert(args.end(), {"--", ":/"});
    args.push_back(":(top,literal,exclude)" + std::string(path));
  }
  return run_step(git, std::move(args));
}

}  // namespace

std::expected<void, GitError> git_commit(const fs::path& root, std::string_view message) {
  auto git = TRY(GitRunner::open(root));
  if (auto r = stage_everything(git); !r) return r;
  // The message goes over whole, untouched, on standard input.
  auto out = TRY(git.start({"commit", "-F", "-"}, std::string(message)));
  if (!out.status.success()) return std::unexpected(GitError::failed(failure_text(out)));
  return {};
}

std::expected<std::vector<std::string>, GitError> git_list_branches(const fs::path& root) {
  auto git = TRY(GitRunner::open(root));
  auto out = TRY(git.run({"for-each-ref", "--format=%(refname:short)", "refs/heads/"}));
  std::vector<std::string> names;
  const std::string text = git_text(out);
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
  auto git = TRY(GitRunner::open(root));
  return run_step(git, {"checkout", "-b", std::string(name)});
}

std::expected<void, GitError> git_checkout_branch(const fs::path& root, std::string_view name) {
  if (name.empty() || starts_with_dash(name)) return std::unexpected(GitError::failed(std::string(kInvalidBranchName)));
  auto git = TRY(GitRunner::open(root));
  // The "--" makes git read the name as a branch only, never as a file to
  // restore from the index (which would discard that file's edits).
  return run_step(git, {"checkout", std::string(name), "--"});
}

std::expected<void, GitError> git_resolve_conflict(const fs::path& root, std::string_view path, bool ours) {
  auto git = TRY(GitRunner::open(root));
  if (auto r = run_step(git, {"checkout", ours ? "--ours" : "--theirs", "--", std::string(path)}); !r) return r;
  return run_step(git, {"add", "--", std::string(path)});
}

std::expected<void, GitError> git_add_remote(const fs::path& root, std::string_view name, std::string_view url) {
  if (starts_with_dash(name) || starts_with_dash(url))
    return std::unexpected(GitError::failed(std::string(kRemoteStartsWithDash)));
  auto git = TRY(GitRunner::open(root));
  return run_step(git, {"remote", "add", std::string(name), std::string(url)});
}

}  // namespace orvanel::store
