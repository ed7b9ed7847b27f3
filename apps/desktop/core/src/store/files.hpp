#pragma once
// Reading and writing the workspace's record files, the per-folder order list
// and settings, and the process-wide cache of what the scan learnt from each
// request file.
//
// Reading a record file is two steps: the whole file as UTF-8 text (any failure,
// also text that is not UTF-8, is Io at the file), then one YAML document
// holding the record (any failure, also a second document, is YamlParse at the
// file). An empty file reads as an empty mapping.
//
// Writing a record file is four steps, in this order: the path's EntryCache
// entry is dropped (every YAML write of the store does this first), the
// missing parent folders are created (failure: Io at the parent), the record is
// serialised, and the file is replaced through a temporary sibling, flushed and
// renamed (failure: Io at the file). A reader, or the workspace after a crash or
// kill, sees the old file or the new one, never an empty or partial one.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/error.hpp"
#include "workspace/records.hpp"

namespace orvanel::store {

// ---------------------------------------------------------------------------
// Plain file steps

// The whole file as text. Io at `path` when it cannot be opened or read, when
// it is not a regular file ("not a regular file": a FIFO, device or socket,
// also behind a link, is never opened for waiting or read), or when its bytes
// are not valid UTF-8 ("stream did not contain valid UTF-8").
std::expected<std::string, StoreError> read_text_file(const std::filesystem::path& path);

// Replaces the file at `path` with `text` through a temporary sibling (fsync,
// rename; base::replace_file): a link has the file at its end replaced, an
// existing file keeps its mode, a new one gets `mode` less the umask. Does NOT
// create parent folders and does NOT touch the EntryCache. Io at `path`.
std::expected<void, StoreError> write_text_file(const std::filesystem::path& path, std::string_view text,
                                                unsigned mode = 0666);

// Creates the file at `path` with `text` through a temporary sibling, flushed
// and renamed into place only where nothing is (base::create_file): never over
// an entry there, whoever made it. Does NOT create parent folders and does NOT
// touch the EntryCache. Io at `path`, with os_errno() == EEXIST when something
// is there.
std::expected<void, StoreError> create_text_file(const std::filesystem::path& path, std::string_view text,
                                                 unsigned mode = 0666);

// Creates the parent folder of `path` and every missing ancestor; an existing
// folder is no error. Io at the parent folder.
std::expected<void, StoreError> create_parent_folders(const std::filesystem::path& path);

// ---------------------------------------------------------------------------
// Record files

// One record file. Instances: Environment, StoredRequest (the body of the
// load_request command), WorkspaceMeta, FolderSettings (the strict reader:
// failures are reported), RequestMeta and RequestSecrets (light views).
template <class T>
std::expected<T, StoreError> read_yaml_file(const std::filesystem::path& path);

// Parses `text` already read from `path` as one record document; YamlParse at
// `path`. Same instances as read_yaml_file.
template <class T>
std::expected<T, StoreError> parse_yaml_text(const std::filesystem::path& path, std::string_view text);

// The four writing steps above for one record.
std::expected<void, StoreError> write_yaml_file(const std::filesystem::path& path,
                                                const workspace::Environment& record);
std::expected<void, StoreError> write_yaml_file(const std::filesystem::path& path,
                                                const workspace::StoredRequest& record);
std::expected<void, StoreError> write_yaml_file(const std::filesystem::path& path,
                                                const workspace::WorkspaceMeta& record);
std::expected<void, StoreError> write_yaml_file(const std::filesystem::path& path,
                                                const workspace::FolderSettings& record);

// The same steps for YAML text already serialised (the order list, examples
// files): drop the cache entry, create the parents, write in place.
std::expected<void, StoreError> write_yaml_text(const std::filesystem::path& path, std::string_view yaml);

// The writing steps for a record file whose name is chosen while it is
// written: `pick` names the first free path (the same folder each time). A
// path equal to `existing` (the record's own file) is replaced; any other is
// created without replacing an entry, and when another process or thread took
// it first, `pick` is asked again and names the next free one. Returns the
// path written.
std::expected<std::filesystem::path, StoreError> write_yaml_under_free_name(
    const std::function<std::filesystem::path()>& pick, const std::optional<std::filesystem::path>& existing,
    std::string_view yaml);

// ---------------------------------------------------------------------------
// Per-folder files

// The folder's ".order.yaml" as a list of names. A missing, unreadable or
// non-UTF-8 file, one that leads out of the workspace, a document that is not
// a sequence of texts, or more than one document all give the empty list.
// Never fails.
std::vector<std::string> read_order(const std::filesystem::path& folder);
// The same reading of an order file whose place the caller has checked.
std::vector<std::string> read_order_file(const std::filesystem::path& file);

// Writes `names` as the folder's ".order.yaml" (a block sequence) with the
// record-file writing steps; OutsideWorkspace when the file leads out of the
// workspace.
std::expected<void, StoreError> write_order(const std::filesystem::path& folder,
                                            const std::vector<std::string>& names);

// The lenient reader: the folder's "settings.yaml", or the default settings
// when it is missing, unreadable, leads out of the workspace or does not
// parse. Never fails. For the strict form use
// read_yaml_file<FolderSettings>(folder / "settings.yaml").
workspace::FolderSettings read_folder_settings(const std::filesystem::path& folder);
// The same reading of a settings file whose place the caller has checked.
workspace::FolderSettings read_folder_settings_file(const std::filesystem::path& file);

// ---------------------------------------------------------------------------
// The entry cache

// A file's last-write time at the file system's resolution.
struct FileStamp {
  int64_t secs = 0;    // seconds since the Unix epoch (negative before it)
  uint32_t nanos = 0;  // 0 to 999999999, counted forward from secs
  bool operator==(const FileStamp&) const = default;
};

// What the scan learnt from one request file, valid while the file's size and
// last-write time are unchanged.
struct CachedRequest {
  workspace::RequestMeta meta;                    // id, name, protocol, method
  std::vector<workspace::MissingSecret> refs;     // secret references with labels
  uint64_t len = 0;                               // size in bytes when parsed
  FileStamp modified;                             // last-write time when parsed
  bool operator==(const CachedRequest&) const = default;
};

// A map from request-file path (folder joined with file name, as the scan
// builds it) to CachedRequest, behind one mutex that is held only for single
// look-ups, inserts and bulk copies, never across file-system work. Paths
// compare component by component.
class EntryCache {
 public:
  // Above this many entries the cache is emptied at the next open.
  static constexpr size_t kMaxEntries = 20000;

  EntryCache() = default;
  EntryCache(const EntryCache&) = delete;
  EntryCache& operator=(const EntryCache&) = delete;

  // A copy of the entry of `path`, if any.
  std::optional<CachedRequest> find(const std::filesystem::path& path) const;
  // The entry of `path` when its len and modified time equal the given ones.
  std::optional<CachedRequest> find_valid(std::string_view path, uint64_t len, const FileStamp& modified) const;
  // Whether find_valid would find an entry, without copying it.
  bool holds_valid(std::string_view path, uint64_t len, const FileStamp& modified) const;
  // Stores `entry` for `path`, replacing any previous one.
  void insert(const std::filesystem::path& path, CachedRequest entry);
  // Adds every entry whose path is not cached yet (what this process parsed
  // wins over the disk cache).
  void seed(std::vector<std::pair<std::string, CachedRequest>> entries);
  // Removes the entry of exactly `path`.
  void forget(const std::filesystem::path& path);
  // Empties the cache when it holds more than kMaxEntries entries.
  void clear_if_oversized();
  void clear();
  size_t size() const;
  // One optional copy per path, in the order given, under one lock.
  std::vector<std::optional<CachedRequest>> find_all(const std::vector<std::string>& paths) const;

 private:
  static std::string key_of(std::string_view path);
  mutable std::mutex mutex_;
  std::unordered_map<std::string, CachedRequest> entries_;
};

// The process-wide cache, created on first use.
EntryCache& entry_cache();

// Removes the EntryCache entry of exactly `path`. Never fails.
void forget_cached_entry(const std::filesystem::path& path);

}  // namespace orvanel::store
