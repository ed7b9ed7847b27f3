#pragma once
// The user's request defaults: "preferences.json" in the per-user folder.
//
// The file is read at most once per process into a cache behind a read-write lock;
// after that a read costs one shared lock and a copy. Only a successful save
// replaces the cached value, so edits made to the file by another program are seen
// at the next start. Reading never fails: no folder, no file, or a file that is not
// a valid preferences document all give preferences with nothing set.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>

#include "workspace/user_files.hpp"

namespace orvanel::resolve {

inline constexpr const char* kPrefsFile = "preferences.json";

// What request resolution takes for a preference that is not set.
inline constexpr std::uint64_t kDefaultTimeoutMs = 30000;
inline constexpr bool kDefaultFollowRedirects = true;
inline constexpr std::uint32_t kDefaultMaxRedirects = 10;

// The file's path, or none when the per-user folder cannot be found.
std::optional<std::filesystem::path> app_prefs_path();

// The file's text as written: only the set fields, indented by two spaces, "{}"
// when none is set, no line feed at the end.
std::string app_prefs_file_text(const workspace::AppPrefs& prefs);

// The compact form the interface receives: the same keys, "{}" when none is set.
std::string write_app_prefs_json(const workspace::AppPrefs& prefs);

// One cache of the preferences file. The process has one (app_prefs_cache());
// tests make their own.
class AppPrefsCache {
 public:
  // The cached value, or the file read once (outside the lock) and cached unless
  // another caller filled the cache meanwhile; returns the value it read.
  workspace::AppPrefs load();

  // Replaces the whole file with `prefs` (nothing merged) through a temporary
  // sibling and a rename, then the cached value. On failure the file and the cache
  // are left as they were. Errors: "no OS data directory", "invalid preferences
  // path", "create {folder}: {reason}", "write {file}: {reason}",
  // "rename into {file}: {reason}", and the refusal of a per-user folder that
  // is not the user's own (base::ensure_private_folder).
  std::expected<void, std::string> save(const workspace::AppPrefs& prefs);

 private:
  std::shared_mutex mutex_;
  std::optional<workspace::AppPrefs> cached_;
};

// The process-wide cache, created on first use.
AppPrefsCache& app_prefs_cache();

// app_prefs_cache().load() and .save().
workspace::AppPrefs load_app_prefs();
std::expected<void, std::string> save_app_prefs(const workspace::AppPrefs& prefs);

}  // namespace orvanel::resolve
