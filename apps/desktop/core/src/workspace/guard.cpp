/*
 * Confines paths to the open workspace. WorkspaceGuard keeps the root behind its mutex, and
 * set_workspace_root stores that root canonicalised. check_workspace_path copies the root,
 * resolves the candidate with resolve_as_system and compares the two component by component.
 * Resolution walks a queue of pending names and checks each existing component with lstat. It
 * splices link targets in front of the queue and collects every name below the first missing
 * component without touching the file system.
 */
#include "workspace/guard.hpp"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <sys/stat.h>
#include <vector>

namespace orvanel::workspace {
namespace fs = std::filesystem;

namespace {

// The same limit the kernel applies before it answers ELOOP.
constexpr int kMaxLinkExpansions = 40;

// The named components of a "/"-separated text; repeated separators count once.
std::vector<std::string> split_components(std::string_view text) {
  // Example: "//a///b/" gives ["a", "b"]; an empty text gives no parts.
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('/', i);
    if (j == std::string_view::npos) j = text.size();
    if (j > i) parts.emplace_back(text.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// An empty list means the file-system root, so the result is "/" rather than an empty string.
std::string join_absolute(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (const auto& p : parts) {
    out += '/';
    out += p;
  }
  return out;
}

// True when every component of root matches the candidate's leading components; the candidate may
// have more. Whole path elements are compared, so "/ws" does not contain "/wsx".
bool is_within(const fs::path& root, const fs::path& candidate) {
  auto r = root.begin();
  auto c = candidate.begin();
  for (; r != root.end(); ++r, ++c) {
    if (c == candidate.end() || *r != *c) return false;
  }
  return true;
}

}  // namespace

std::string_view guard_error_text(GuardError error) {
  switch (error) {
    case GuardError::NoWorkspace:
      return "no workspace is open";
    case GuardError::OutsideWorkspace:
      return "path is outside the open workspace";
  }
  // Reached only for a value outside the listed enumerators.
  return "path is outside the open workspace";
}

std::optional<fs::path> WorkspaceGuard::root() const {
  std::lock_guard lock(mutex_);
  return root_;
}

void WorkspaceGuard::replace_root(fs::path root) {
  std::lock_guard lock(mutex_);
  root_ = std::move(root);
}

void set_workspace_root(WorkspaceGuard& guard, const fs::path& folder) {
  std::error_code ec;
  fs::path canonical = fs::canonical(folder, ec);
  // If canonicalisation fails, for instance because the folder does not exist, the folder is
  // stored as given and later comparisons use it literally.
  guard.replace_root(ec ? folder : canonical);
}

std::optional<fs::path> resolve_as_system(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  if (path.find('\0') != std::string_view::npos) return std::nullopt;

  auto first = split_components(path);
  std::deque<std::string> pending(first.begin(), first.end());
  std::vector<std::string> resolved;  // existing, link-free components below "/"
  std::vector<std::string> missing;   // names below the deepest existing ancestor
  // Counts link expansions across the whole walk, not per link, so a long chain of links also
  // reaches the limit.
  int expansions = 0;

  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      // Below a missing folder, ".." undoes the name it follows: the folders
      // that will be created there are plain folders. Above it, the resolved
      // prefix holds no links, so its parent is the real parent.
      if (!missing.empty())
        missing.pop_back();
      else if (!resolved.empty())
        resolved.pop_back();
      continue;
    }
    if (!missing.empty()) {
      missing.push_back(std::move(name));
      continue;
    }
    // Builds the absolute text of the next component from the link-free prefix, avoiding a doubled
    // slash when the prefix is the root.
    std::string here = join_absolute(resolved);
    if (here.size() > 1) here += '/';
    here += name;
    struct stat st {};
    if (::lstat(here.c_str(), &st) != 0) {
      // ENOENT and ENOTDIR mean the component is absent or its parent is not a folder. Any other
      // error, such as EACCES, rejects the whole path.
      if (errno == ENOENT || errno == ENOTDIR) {
        missing.push_back(std::move(name));
        continue;
      }
      return std::nullopt;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++expansions > kMaxLinkExpansions) return std::nullopt;
      std::error_code ec;
      fs::path target = fs::read_symlink(here, ec);
      if (ec) return std::nullopt;
      const std::string& text = target.native();
      if (text.find('\0') != std::string::npos) return std::nullopt;
      // An absolute target restarts from "/", and a relative one continues from the folder holding
      // the link. Example: "/ws/link/../x" with link pointing to "/other/dir" queues "other",
      // "dir", "..", "x" and yields "/other/x".
      if (!text.empty() && text.front() == '/') resolved.clear();
      auto parts = split_components(text);
      pending.insert(pending.begin(), parts.begin(), parts.end());
      continue;
    }
    resolved.push_back(std::move(name));
  }

  // Missing names follow the resolved prefix in the order they were met.
  resolved.insert(resolved.end(), missing.begin(), missing.end());
  return fs::path(join_absolute(resolved));
}

std::expected<std::string, GuardError> check_workspace_path(const WorkspaceGuard& guard,
                                                            std::string_view path) {
  auto root = guard.root();
  if (!root) return std::unexpected(GuardError::NoWorkspace);
  auto where = resolve_as_system(path);
  if (!where || !is_within(*root, *where)) return std::unexpected(GuardError::OutsideWorkspace);
  // The caller's original text is returned, not the resolved path.
  return std::string(path);
}

}  // namespace orvanel::workspace
