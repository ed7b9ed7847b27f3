#pragma once
// The open workspace's root, and the check that confines every path handed to
// the core to it.
//
// A path is judged the way the operating system will resolve it: symbolic links
// are followed as they are met (so "link/../x" climbs from the link's target, not
// from the folder holding the link), the result is compared with the canonical
// root component by component, and the part of a path that does not exist yet is
// resolved below its deepest existing ancestor. A dangling link is followed to
// where it points, since creating a file through it would create it there.
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvanel::workspace {

enum class GuardError {
  NoWorkspace,       // "no workspace is open"
  OutsideWorkspace,  // "path is outside the open workspace"
};

// The sentence shown to the user for a guard failure.
std::string_view guard_error_text(GuardError error);

// The root of the open workspace: an optional path behind one mutex. The mutex
// is held only to copy or replace the root, never across file-system work.
class WorkspaceGuard {
 public:
  WorkspaceGuard() = default;
  WorkspaceGuard(const WorkspaceGuard&) = delete;
  WorkspaceGuard& operator=(const WorkspaceGuard&) = delete;

  std::optional<std::filesystem::path> root() const;
  void replace_root(std::filesystem::path root);

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> root_;
};

// Makes `folder` the guard's root, canonicalised (links resolved); a folder that
// cannot be canonicalised is kept exactly as given. Never fails.
void set_workspace_root(WorkspaceGuard& guard, const std::filesystem::path& folder);

// Accepts `path` when it is absolute and, resolved as the operating system would,
// equals the root or lies below it. Returns the path text exactly as given.
// Only "/" separates components; a path holding a NUL byte is refused.
std::expected<std::string, GuardError> check_workspace_path(const WorkspaceGuard& guard,
                                                            std::string_view path);

// Where `path` (absolute) leads: every existing component resolved through its
// links, the missing rest appended as named, "." and ".." applied where the
// system applies them. nullopt when the path is not absolute, holds a NUL byte,
// meets a link loop, or an existing component cannot be looked up (for instance
// a folder without search permission).
std::optional<std::filesystem::path> resolve_as_system(std::string_view path);

}  // namespace orvanel::workspace
