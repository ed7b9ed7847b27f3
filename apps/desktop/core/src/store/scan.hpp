#pragma once
// Opening a workspace: the folder on disk becomes the ordered tree, with the
// manifest, the environments, the root settings and the secret references met
// on the way.
//
// Tree order within a folder: every folder before every request; then the
// position in the folder's ".order.yaml" (first equal item, byte for byte;
// unlisted entries last); then the sort name by its bytes (a folder's name, a
// request's name field). Ties keep listing order.
//
// The entries of a folder are scanned in parallel on the process-wide oneTBB
// pool; a subfolder's scan runs inside that work and the waiting task takes
// part in it, so nesting cannot starve the pool. Unchanged request files are
// not read again: the EntryCache entry is used while the listing's size and
// last-write time equal the cached ones, and the per-user scan cache seeds
// the EntryCache on the first open of a root in a process.
//
// Links: a link counts as what it leads to, but the scan never follows a link
// whose target lies outside the (canonical) workspace root, and never
// descends into a folder that is already one of the folders above it, so link
// cycles end. Such entries are left out of the tree. A request file reached
// through a link is parsed on every open and never cached.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/error.hpp"
#include "store/files.hpp"
#include "workspace/records.hpp"

namespace orvanel::store {

// One entry of a folder listing, with what the scan needs to know of it.
struct ListedEntry {
  std::string name;         // the raw file name
  bool is_link = false;     // the entry itself is a symbolic link
  bool is_directory = false;  // a folder, or a link whose target is a folder
  bool target_ok = true;    // false: a link whose target cannot be looked up
  bool is_regular = false;  // a regular file, or a link whose target is one
  uint64_t len = 0;         // size of the file (of the target for links)
  FileStamp modified;       // last-write time (of the target for links)
  uint64_t dev = 0, ino = 0;  // identity of the folder (links followed)
};

// The folder's entries sorted by name bytes ("." and ".." never appear).
// Failure to open the folder or to look up one of its entries is Io at the
// folder.
std::expected<std::vector<ListedEntry>, StoreError> list_dir_sorted(const std::filesystem::path& folder);

// Kind of a scanned entry: folders sort before requests.
enum class ScannedKind : uint8_t { Folder = 0, Request = 1 };

// One scanned folder entry.
struct ScannedEntry {
  workspace::TreeNode node;
  ScannedKind kind = ScannedKind::Request;
  std::string entry_name;  // folder name, or the request file's display name
  std::string sort_name;   // folder name, or the request's name field
  std::vector<workspace::MissingSecret> refs;  // found in it and below it
  size_t position = SIZE_MAX;                  // index in the order list
};

// True when `a` comes before `b` in tree order (kind, position, sort name bytes).
bool compare_tree_entries(const ScannedEntry& a, const ScannedEntry& b);

// The folders above the one being scanned, innermost first; used to refuse
// descending into a folder already on the way down.
struct FolderChain {
  uint64_t dev = 0, ino = 0;
  const FolderChain* parent = nullptr;
  size_t depth = 0;  // 0 for the root
  bool contains(uint64_t d, uint64_t i) const;
};

// What every entry of one open shares.
struct ScanContext {
  std::filesystem::path canonical_root;  // the root with links resolved
  std::atomic<uint64_t>* misses = nullptr;  // request files parsed afresh
  // The entry cache held this root's request files when the open began (from
  // the per-user scan cache or an earlier open): most files are expected to be
  // unchanged, so a subfolder alone is no reason to use the worker pool.
  bool expect_cached = false;
};

// What a folder scan gives.
struct FolderScan {
  std::vector<workspace::TreeNode> nodes;      // children in tree order
  std::vector<workspace::MissingSecret> refs;  // the children's, in listing order
  workspace::FolderSettings settings;          // the folder's own (lenient read)
};

// Scans one folder: listing, order list and settings when the listing shows
// them, every entry in parallel, then tree order.
std::expected<FolderScan, StoreError> scan_folder(const std::filesystem::path& folder, const ScanContext& ctx,
                                                  const FolderChain& chain);

// Scans one listed entry of `folder`; nothing when it is skipped. `names` is
// the folder's listing (sorted by name).
std::expected<std::optional<ScannedEntry>, StoreError> scan_entry(const std::filesystem::path& folder,
                                                                  const ListedEntry& entry,
                                                                  const std::vector<ListedEntry>& names,
                                                                  const ScanContext& ctx,
                                                                  const FolderChain& chain);

// Runs scan_entry over the entries on the worker pool. The results keep
// listing order, skipped entries left out; on failure the first error stored
// is returned and the entries not yet started are not scanned.
std::expected<std::vector<ScannedEntry>, StoreError> scan_entries_parallel(
    const std::filesystem::path& folder, const std::vector<ListedEntry>& entries, const ScanContext& ctx,
    const FolderChain& chain);

// The entry names of a folder in tree order, for rewriting its order list.
// Request files are read in full as StoredRequest (no cache); any failure is
// returned.
std::expected<std::vector<std::string>, StoreError> current_order(const std::filesystem::path& folder);

// The request paths of a tree, depth first in tree order (a folder's
// subfolders' requests before its own).
std::vector<std::string> collect_request_paths(const std::vector<workspace::TreeNode>& nodes);

// Opens the workspace at `root` (kept exactly as given in every path). The
// result's found_secrets holds the secret references met (requests, folder
// settings, root settings, environments, in scan order); missing_secrets is
// left absent: only the open command fills it.
// NotAWorkspace when it has no "orvanel.workspace.yaml"; otherwise the first
// failure of the manifest, a folder listing, a request file or an environment
// file. Never writes to the workspace; may refresh the per-user scan cache.
std::expected<workspace::LoadedWorkspace, StoreError> load_workspace(const std::filesystem::path& root);

}  // namespace orvanel::store
