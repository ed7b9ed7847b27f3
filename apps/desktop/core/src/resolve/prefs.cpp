/*
 * Reads and writes the preferences file through AppPrefsCache; load_app_prefs and save_app_prefs
 * reach the one process-wide instance.
 */
#include "resolve/prefs.hpp"

#include <mutex>
#include <string_view>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "codec/codec.hpp"

namespace orvanel::resolve {
namespace fs = std::filesystem;

namespace {

// The system's reason at the end of a helper's error text ("... {path}: {reason}").
std::string reason_after(const std::string& error, const fs::path& path) {
  // rfind takes the last "{path}: ", so "write /u/preferences.json: permission denied" gives
  // "permission denied"; an error without the marker is returned whole.
  std::string marker = path.string() + ": ";
  auto at = error.rfind(marker);
  if (at == std::string::npos) return error;
  return error.substr(at + marker.size());
}

// No path, an unreadable file or text that does not decode all give preferences with nothing set,
// never an error.
workspace::AppPrefs read_prefs_file() {
  auto path = app_prefs_path();
  if (!path) return {};
  auto text = base::read_private_file(*path);
  if (!text) return {};
  auto prefs = codec::from_json<workspace::AppPrefs>(*text);
  if (!prefs) return {};
  return std::move(*prefs);
}

}  // namespace

std::optional<fs::path> app_prefs_path() { return base::user_file(kPrefsFile); }

std::string app_prefs_file_text(const workspace::AppPrefs& prefs) { return codec::to_json_pretty(prefs); }

std::string write_app_prefs_json(const workspace::AppPrefs& prefs) { return codec::to_json(prefs); }

workspace::AppPrefs AppPrefsCache::load() {
  {
    // The fast path holds only a shared lock.
    std::shared_lock lock(mutex_);
    if (cached_) return *cached_;
  }
  // The file is read with no lock held, so other readers never wait on the disk; two first callers
  // may each read it.
  workspace::AppPrefs read = read_prefs_file();
  std::unique_lock lock(mutex_);
  // The first value stored wins; a later reader returns its own copy without caching it.
  if (!cached_) cached_ = read;
  return read;
}

std::expected<void, std::string> AppPrefsCache::save(const workspace::AppPrefs& prefs) {
  auto path = app_prefs_path();
  if (!path) return std::unexpected(std::string("no OS data directory"));
  fs::path folder = path->parent_path();
  if (folder.empty()) return std::unexpected(std::string("invalid preferences path"));

  if (auto made = base::ensure_private_folder(folder); !made) return std::unexpected(made.error());

  auto written = base::write_file_atomic(*path, app_prefs_file_text(prefs));
  if (!written) {
    std::string reason = reason_after(written.error(), *path);
    // A helper error starting "cannot replace " means the temporary file was written but the
    // rename failed, so it is reported as a rename.
    if (written.error().starts_with("cannot replace ")) return std::unexpected("rename into " + path->string() + ": " + reason);
    return std::unexpected("write " + path->string() + ": " + reason);
  }

  // The cache changes only after the file is written, so a failed save leaves both as they were.
  std::unique_lock lock(mutex_);
  cached_ = prefs;
  return {};
}

AppPrefsCache& app_prefs_cache() {
  // A function-local static: created on the first call, with initialization the language makes
  // thread-safe.
  static AppPrefsCache cache;
  return cache;
}

workspace::AppPrefs load_app_prefs() { return app_prefs_cache().load(); }

std::expected<void, std::string> save_app_prefs(const workspace::AppPrefs& prefs) {
  return app_prefs_cache().save(prefs);
}

}  // namespace orvanel::resolve
