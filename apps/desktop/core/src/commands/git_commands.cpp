// The workspace under git: each command confines its paths to the open
// workspace and hands the work to the git layer. Git processes are waited for
// on a thread of their own, so no runtime worker is held while git runs.
#include <filesystem>

#include "base/expected.hpp"
#include "commands/support.hpp"
#include "store/git.hpp"

namespace orvanel::commands {
namespace {

namespace fs = std::filesystem;
using workspace::WorkspaceGuard;

// Adapts a body that blocks on git: it runs, and answers, off the runtime's workers.
template <Answer (*Body)(Call&)>
void blocking(Call call) {
  // The call moves into the blocking task, and after this line only that task may answer it.
  Runtime& runtime = call.runtime();
  runtime.run_blocking([c = std::move(call)]() mutable {
    Answer result = Body(c);
    c.answer(std::move(result));
  });
}

// The guard's check of root, then of root joined with path (an absolute path
// stands alone); both go on unchanged.
std::expected<void, std::string> guarded_path(const WorkspaceGuard& guard, const std::string& root,
                                              const std::string& path) {
  // root is checked on its own first, then joined with path. With root "/w", path "a/b" checks
  // "/w/a/b" and "/etc/x" checks "/etc/x". Nothing normalizes the joined path, so "../x" is
  // checked as "/w/../x" and the guard decides what that means.
  TRY(guarded(guard, root));
  TRY(guarded(guard, (fs::path(root) / fs::path(path)).string()));
  return {};
}

// For the commands whose only argument is root: the guard, root, then the guard's check.
std::expected<std::string, std::string> guarded_root(Call& c) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto root = TRY(c.arg<std::string>("root"));
  TRY(guarded(*guard, root));
  return root;
}

// This reads no state or argument and is the only synchronous entry, so it answers on the main
// thread.
Answer git_installed(Call&) { return answer_json(store::git_available()); }

// Unlike the other repository commands, this one runs through returning on a runtime worker, not
// through blocking.
Answer git_is_repo(Call& c) {
  auto root = TRY(guarded_root(c));
  return answer_json(store::git_is_repo(root));
}

Answer git_init(Call& c) {
  auto root = TRY(guarded_root(c));
  TRY(as_text(store::git_init(root)));
  return answer_json(unit);
}

// Neither url nor parent passes a workspace guard check, and no guard state is read.
Answer git_clone(Call& c) {
  auto url = TRY(c.arg<std::string>("url"));
  auto parent = TRY(c.arg<std::string>("parent"));
  return answer_json(TRY(as_text(store::git_clone(url, parent))));
}

Answer git_status(Call& c) {
  auto root = TRY(guarded_root(c));
  return answer_json(TRY(as_text(store::git_status(root))));
}

Answer git_diff_file(Call& c) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto root = TRY(c.arg<std::string>("root"));
  auto path = TRY(c.arg<std::string>("path"));
  // Both root and the joined file path must pass the guard before the diff. path itself goes to
  // the store as read.
  TRY(guarded_path(*guard, root, path));
  return answer_json(TRY(as_text(store::git_diff_file(root, path))));
}

Answer git_commit(Call& c) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto root = TRY(c.arg<std::string>("root"));
  auto message = TRY(c.arg<std::string>("message"));
  // Only root is checked; the commit message is passed as read.
  TRY(guarded(*guard, root));
  TRY(as_text(store::git_commit(root, message)));
  return answer_json(unit);
}

Answer git_pull(Call& c) {
  auto root = TRY(guarded_root(c));
  return answer_json(TRY(as_text(store::git_pull(root))));
}

Answer git_push(Call& c) {
  auto root = TRY(guarded_root(c));
  TRY(as_text(store::git_push(root)));
  return answer_json(unit);
}

Answer git_fetch(Call& c) {
  auto root = TRY(guarded_root(c));
  TRY(as_text(store::git_fetch(root)));
  return answer_json(unit);
}

Answer git_add_remote(Call& c) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto root = TRY(c.arg<std::string>("root"));
  // name and url are both read before root is checked, and neither is checked by the guard.
  auto name = TRY(c.arg<std::string>("name"));
  auto url = TRY(c.arg<std::string>("url"));
  TRY(guarded(*guard, root));
  TRY(as_text(store::git_add_remote(root, name, url)));
  return answer_json(unit);
}

Answer git_list_branches(Call& c) {
  auto root = TRY(guarded_root(c));
  return answer_json(TRY(as_text(store::git_list_branches(root))));
}

Answer git_create_branch(Call& c) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto root = TRY(c.arg<std::string>("root"));
  // The branch name is read before the root check and passed to the store as read.
  auto name = TRY(c.arg<std::string>("name"));
  TRY(guarded(*guard, root));
  TRY(as_text(store::git_create_branch(root, name)));
  return answer_json(unit);
}

Answer git_checkout_branch(Call& c) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto root = TRY(c.arg<std::string>("root"));
  auto name = TRY(c.arg<std::string>("name"));
  TRY(guarded(*guard, root));
  TRY(as_text(store::git_checkout_branch(root, name)));
  return answer_json(unit);
}

Answer git_resolve_conflict(Call& c) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto root = TRY(c.arg<std::string>("root"));
  auto path = TRY(c.arg<std::string>("path"));
  // ours is required, so a missing key or JSON null fails as a wrong type before the guard runs.
  auto ours = TRY(c.arg<bool>("ours"));
  TRY(guarded_path(*guard, root, path));
  TRY(as_text(store::git_resolve_conflict(root, path, ours)));
  return answer_json(unit);
}

// git_installed is the only Sync entry. Of the Async ones, all but git_is_repo go through
// blocking.
const Command kCommands[] = {
    {"git_installed", Mode::Sync, returning<git_installed>},
    {"git_is_repo", Mode::Async, returning<git_is_repo>},
    {"git_init", Mode::Async, blocking<git_init>},
    {"git_clone", Mode::Async, blocking<git_clone>},
    {"git_status", Mode::Async, blocking<git_status>},
    {"git_diff_file", Mode::Async, blocking<git_diff_file>},
    {"git_commit", Mode::Async, blocking<git_commit>},
    {"git_pull", Mode::Async, blocking<git_pull>},
    {"git_push", Mode::Async, blocking<git_push>},
    {"git_fetch", Mode::Async, blocking<git_fetch>},
    {"git_add_remote", Mode::Async, blocking<git_add_remote>},
    {"git_list_branches", Mode::Async, blocking<git_list_branches>},
    {"git_create_branch", Mode::Async, blocking<git_create_branch>},
    {"git_checkout_branch", Mode::Async, blocking<git_checkout_branch>},
    {"git_resolve_conflict", Mode::Async, blocking<git_resolve_conflict>},
};

}  // namespace

std::span<const Command> git_commands() { return kCommands; }

}  // namespace orvanel::commands
