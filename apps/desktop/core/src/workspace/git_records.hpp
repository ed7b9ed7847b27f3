#pragma once
// What the git operations hand to the interface: the repository status, the
// per-file difference against the last commit and the outcome of a pull. Each
// is written as compact JSON (codec::to_json) with its keys in the order below.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.hpp"

namespace orvanel::workspace {

enum class GitChangeKind : uint8_t { Added, Modified, Deleted, Renamed, Untracked, Conflicted };

inline const codec::NameList& describe(codec::Tag<GitChangeKind>) {
  static const codec::NameList n = codec::name_list<GitChangeKind>(
      "GitChangeKind", {"added", "modified", "deleted", "renamed", "untracked", "conflicted"});
  return n;
}

struct GitStatusEntry {
  std::string path;  // relative to the repository's top folder, "/" separated
  GitChangeKind change = GitChangeKind::Modified;
  bool operator==(const GitStatusEntry&) const = default;
};

inline const codec::Record& describe(codec::Tag<GitStatusEntry>) {
  using T = GitStatusEntry;
  static const codec::Record r =
      codec::record<T>("GitStatusEntry", codec::field<&T::path>("path"), codec::field<&T::change>("change"));
  return r;
}

struct GitStatus {
  std::optional<std::string> branch;    // null on a detached HEAD
  std::optional<std::string> upstream;  // null when the branch tracks nothing
  bool has_remote = false;
  uint32_t ahead = 0;
  uint32_t behind = 0;
  std::vector<GitStatusEntry> entries;
  bool has_conflicts = false;
  bool operator==(const GitStatus&) const = default;
};

inline const codec::Record& describe(codec::Tag<GitStatus>) {
  using T = GitStatus;
  static const codec::Record r = codec::record<T>(
      "GitStatus",
      codec::field<&T::branch>("branch"),
      codec::field<&T::upstream>("upstream"),
      codec::field<&T::has_remote>("hasRemote"),
      codec::field<&T::ahead>("ahead"),
      codec::field<&T::behind>("behind"),
      codec::field<&T::entries>("entries"),
      codec::field<&T::has_conflicts>("hasConflicts"));
  return r;
}

// One changed field of a request file; null means nothing on that side.
struct GitFieldChange {
  std::string label;
  std::optional<std::string> before;
  std::optional<std::string> after;
  bool operator==(const GitFieldChange&) const = default;
};

inline const codec::Record& describe(codec::Tag<GitFieldChange>) {
  using T = GitFieldChange;
  static const codec::Record r = codec::record<T>(
      "GitFieldChange",
      codec::field<&T::label>("label"),
      codec::field<&T::before>("before"),
      codec::field<&T::after>("after"));
  return r;
}

struct GitFileDiff {
  std::string kind;  // "request" (field rows) or "text" (git's diff)
  GitChangeKind overall = GitChangeKind::Modified;  // added, modified or deleted
  std::vector<GitFieldChange> changes;
  std::string text;
  bool operator==(const GitFileDiff&) const = default;
};

inline const codec::Record& describe(codec::Tag<GitFileDiff>) {
  using T = GitFileDiff;
  static const codec::Record r = codec::record<T>(
      "GitFileDiff",
      codec::field<&T::kind>("kind"),
      codec::field<&T::overall>("overall"),
      codec::field<&T::changes>("changes"),
      codec::field<&T::text>("text"));
  return r;
}

struct GitPullResult {
  bool conflicted = false;
  std::string detail;
  bool operator==(const GitPullResult&) const = default;
};

inline const codec::Record& describe(codec::Tag<GitPullResult>) {
  using T = GitPullResult;
  static const codec::Record r = codec::record<T>(
      "GitPullResult", codec::field<&T::conflicted>("conflicted"), codec::field<&T::detail>("detail"));
  return r;
}

}  // namespace orvanel::workspace
