/*
 * Provides the store's file primitives. It reads text only from regular files and only when the
 * bytes are valid UTF-8. It writes by replacing a file or by creating one exclusively, and it
 * parses and serialises each workspace record type. Order and settings files are read leniently,
 * and a process-wide cache of request entries is keyed by normalised path. Every store write drops
 * the cached entry for its path before writing, so the cache never serves content the store itself
 * changed. Naming a new file retries until an exclusive create succeeds. The cache guards its map
 * with a mutex.
 */
#include "store/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/expected.hpp"
#include "base/files.hpp"
#include "codec/codec.hpp"
#include "store/layout.hpp"
#include "store/own_files.hpp"
#include "store/text.hpp"

namespace orvanel::store {

namespace fs = std::filesystem;
namespace ws = orvanel::workspace;

namespace {

// Paired with EILSEQ when the bytes read are not valid UTF-8.
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// EINVAL lets callers reading os_errno() tell a special file apart from a missing one (ENOENT).
StoreError not_regular(const fs::path& path) { return StoreError::io(path, "not a regular file", EINVAL); }

}  // namespace

std::expected<std::string, StoreError> read_text_file(const fs::path& path) {
  // Only a regular file is read. A FIFO, a device or a socket (also behind a
  // link) is refused before it is opened, and the open itself never waits, so
  // that nothing in a workspace can hold a reader or feed it without end.
  struct stat before {};
  // stat follows links, so a link to a FIFO or device is refused here as well.
  if (::stat(path.c_str(), &before) != 0) return std::unexpected(StoreError::io_errno(path, errno));
  if (S_ISDIR(before.st_mode)) return std::unexpected(StoreError::io_errno(path, EISDIR));
  if (!S_ISREG(before.st_mode)) return std::unexpected(not_regular(path));
  int fd;
  do {
    // O_NONBLOCK keeps the open from waiting if a FIFO replaced the file after stat. O_NOCTTY
    // keeps a terminal from becoming the controlling one. O_CLOEXEC keeps the descriptor out of
    // child processes. EINTR retries the open.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(StoreError::io_errno(path, errno));
  std::string out;
  struct stat st {};
  // fstat checks the object actually opened, not the name looked at earlier.
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(StoreError::io_errno(path, e));
  }
  if (!S_ISREG(st.st_mode)) {  // replaced between the look and the open
    ::close(fd);
    return std::unexpected(S_ISDIR(st.st_mode) ? StoreError::io_errno(path, EISDIR) : not_regular(path));
  }
  // The +1 spares a regrowth when the size is unchanged. A file that grows while being read is
  // still appended in full.
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size) + 1);
  char buf[65536];
  for (;;) {
    // Reads 64 KiB at a time until a read returns 0. An interrupted read is retried; any other
    // error closes the descriptor and is returned.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected(StoreError::io_errno(path, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // UTF-8 is checked on the whole text, so a multibyte character split across two reads still
  // counts as valid.
  if (!is_valid_utf8(out)) return std::unexpected(StoreError::io(path, std::string(kNotUtf8), EILSEQ));
  return out;
}

std::expected<void, StoreError> write_text_file(const fs::path& path, std::string_view text, unsigned mode) {
  // The helper's error code is wrapped with the path; its errno reaches os_errno() through
  // StoreError::io.
  if (auto r = base::replace_file(path, text, mode); !r) return std::unexpected(StoreError::io(path, r.error()));
  return {};
}

std::expected<void, StoreError> create_text_file(const fs::path& path, std::string_view text, unsigned mode) {
  // An exclusive create keeps its error code. write_yaml_under_free_name reads EEXIST from it to
  // tell a taken name from other failures.
  if (auto r = base::create_file(path, text, mode); !r) return std::unexpected(StoreError::io(path, r.error()));
  return {};
}

std::expected<void, StoreError> create_parent_folders(const fs::path& path) {
  fs::path parent = path.parent_path();
  // A bare file name has no parent, so there is nothing to create.
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) {
    // create_directories reports an existing non-folder as an error too; an
    // existing folder (also through a link) is fine.
    std::error_code ec2;
    if (fs::is_directory(parent, ec2)) return {};
    return std::unexpected(StoreError::io(parent, ec));
  }
  return {};
}

// ---------------------------------------------------------------------------

namespace {

// Declared but never defined: only the record types specialised below can be parsed, and any other
// type fails to link.
template <class T>
codec::Result<T> parse_record(std::string_view text);

template <>
codec::Result<ws::Environment> parse_record(std::string_view text) {
  return ws::read_environment_yaml(text);
}
template <>
codec::Result<ws::StoredRequest> parse_record(std::string_view text) {
  return ws::parse_stored_request_yaml(text);
}
template <>
codec::Result<ws::WorkspaceMeta> parse_record(std::string_view text) {
  return ws::read_workspace_meta_yaml(text);
}
template <>
codec::Result<ws::FolderSettings> parse_record(std::string_view text) {
  return ws::parse_folder_settings_yaml(text);
}
template <>
codec::Result<ws::RequestMeta> parse_record(std::string_view text) {
  return ws::read_request_meta_yaml(text);
}
template <>
codec::Result<ws::RequestSecrets> parse_record(std::string_view text) {
  return ws::read_request_secrets_yaml(text);
}

}  // namespace

template <class T>
std::expected<T, StoreError> parse_yaml_text(const fs::path& path, std::string_view text) {
  auto r = parse_record<T>(text);
  if (!r) return std::unexpected(StoreError::yaml_parse(path, r.error().text()));
  return std::move(*r);
}

template <class T>
std::expected<T, StoreError> read_yaml_file(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(std::move(text).error());
  return parse_yaml_text<T>(path, *text);
}

// The templates are defined only in this file, so these explicit instantiations are the only
// record types other files can read.
#define ORVANEL_STORE_RECORD_FILE(T)                                                         \
  template std::expected<T, StoreError> read_yaml_file<T>(const fs::path&);                 \
  template std::expected<T, StoreError> parse_yaml_text<T>(const fs::path&, std::string_view);
ORVANEL_STORE_RECORD_FILE(ws::Environment)
ORVANEL_STORE_RECORD_FILE(ws::StoredRequest)
ORVANEL_STORE_RECORD_FILE(ws::WorkspaceMeta)
ORVANEL_STORE_RECORD_FILE(ws::FolderSettings)
ORVANEL_STORE_RECORD_FILE(ws::RequestMeta)
ORVANEL_STORE_RECORD_FILE(ws::RequestSecrets)
#undef ORVANEL_STORE_RECORD_FILE

std::expected<void, StoreError> write_yaml_text(const fs::path& path, std::string_view yaml) {
  // Same order as every store write: drop the cache entry, create the folders, then write.
  forget_cached_entry(path);
  if (auto r = create_parent_folders(path); !r) return r;
  return write_text_file(path, yaml);
}

std::expected<fs::path, StoreError> write_yaml_under_free_name(const std::function<fs::path()>& pick,
                                                              const std::optional<fs::path>& existing,
                                                              std::string_view yaml) {
  // Records the name lost to EEXIST on the previous attempt.
  std::optional<fs::path> lost;  // the name a rival took at the last attempt
  for (;;) {
    fs::path path = pick();
    forget_cached_entry(path);
    // Folders are created on the first attempt only; after a lost race, the folder already exists.
    if (!lost) TRY(create_parent_folders(path));
    // The record's own file is replaced in place; only other names go through an exclusive create.
    if (existing && path == *existing) {
      TRY(write_text_file(path, yaml));
      return path;
    }
    // The exclusive create never overwrites a file another process made under this name in the
    // meantime.
    auto created = create_text_file(path, yaml);
    if (created) return path;
    // A name that stays taken while it looks free (a file system that answers
    // EEXIST for another spelling) would be tried for ever.
    if (created.error().os_errno() != EEXIST || (lost && *lost == path)) return std::unexpected(created.error());
    lost = std::move(path);
  }
}

namespace {
// Drops the cache entry before serialising, as every store write does.
template <class F>
std::expected<void, StoreError> write_record(const fs::path& path, F&& serialise) {
  forget_cached_entry(path);
  if (auto r = create_parent_folders(path); !r) return r;
  // Serialisation runs after the cache drop and the folder creation.
  std::string text = serialise();
  return write_text_file(path, text);
}
}  // namespace

std::expected<void, StoreError> write_yaml_file(const fs::path& path, const ws::Environment& record) {
  return write_record(path, [&] { return ws::write_environment_yaml(record); });
}
std::expected<void, StoreError> write_yaml_file(const fs::path& path, const ws::StoredRequest& record) {
  return write_record(path, [&] { return ws::write_stored_request_yaml(record); });
}
std::expected<void, StoreError> write_yaml_file(const fs::path& path, const ws::WorkspaceMeta& record) {
  return write_record(path, [&] { return ws::write_workspace_meta_yaml(record); });
}
std::expected<void, StoreError> write_yaml_file(const fs::path& path, const ws::FolderSettings& record) {
  return write_record(path, [&] { return ws::write_folder_settings_yaml(record); });
}

// ---------------------------------------------------------------------------

std::vector<std::string> read_order_file(const fs::path& file) {
  // A read or parse failure gives the empty list, so a broken order file behaves like no order
  // file.
  auto text = read_text_file(file);
  if (!text) return {};
  auto list = codec::from_yaml<std::vector<std::string>>(*text);
  if (!list) return {};
  return std::move(*list);
}

std::vector<std::string> read_order(const fs::path& folder) {
  const fs::path file = folder / kOrderFile;
  // An order file that leads out of its folder is ignored and reads as empty.
  if (!check_own_file(folder, file)) return {};
  return read_order_file(file);
}

std::expected<void, StoreError> write_order(const fs::path& folder, const std::vector<std::string>& names) {
  const fs::path path = folder / kOrderFile;
  TRY(check_own_file(folder, path));
  return write_record(path, [&] { return codec::to_yaml(names); });
}

ws::FolderSettings read_folder_settings_file(const fs::path& file) {
  auto text = read_text_file(file);
  // A settings file that cannot be read or parsed gives default settings, not an error.
  if (!text) return {};
  auto settings = ws::parse_folder_settings_yaml(*text);
  if (!settings) return {};
  return std::move(*settings);
}

ws::FolderSettings read_folder_settings(const fs::path& folder) {
  const fs::path file = folder / kSettingsFile;
  if (!check_own_file(folder, file)) return {};
  return read_folder_settings_file(file);
}

// ---------------------------------------------------------------------------

std::string EntryCache::key_of(std::string_view s) {
  // Paths compare component by component: repeated separators count once.
  if (s.find("//") == std::string_view::npos) return std::string(s);
  // Example: "a//b///c" becomes "a/b/c". Only runs of slashes are collapsed; every other character
  // is kept as it is.
  std::string key;
  key.reserve(s.size());
  for (char c : s) {
    if (c == '/' && !key.empty() && key.back() == '/') continue;
    key.push_back(c);
  }
  return key;
}

std::optional<CachedRequest> EntryCache::find(const fs::path& path) const {
  std::string key = key_of(path.native());
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::optional<CachedRequest> EntryCache::find_valid(std::string_view path, uint64_t len,
                                                    const FileStamp& modified) const {
  std::string key = key_of(path);
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  // An entry counts only when both its length and its modification stamp equal the caller's, so a
  // file changed outside the store misses.
  if (it == entries_.end() || it->second.len != len || !(it->second.modified == modified)) return std::nullopt;
  return it->second;
}

bool EntryCache::holds_valid(std::string_view path, uint64_t len, const FileStamp& modified) const {
  std::string key = key_of(path);
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  // Same test as find_valid, without copying the entry out.
  return it != entries_.end() && it->second.len == len && it->second.modified == modified;
}

void EntryCache::insert(const fs::path& path, CachedRequest entry) {
  std::string key = key_of(path.native());
  std::lock_guard lock(mutex_);
  // A newer entry replaces the old one under the same key.
  entries_.insert_or_assign(std::move(key), std::move(entry));
}

void EntryCache::seed(std::vector<std::pair<std::string, CachedRequest>> entries) {
  // Keys are normalised before the lock, so the lock covers only the map work.
  for (auto& [p, e] : entries)
    if (p.find("//") != std::string::npos) p = key_of(p);
  std::lock_guard lock(mutex_);
  entries_.reserve(entries_.size() + entries.size());
  // try_emplace keeps existing entries: seeded data never overwrites an entry already cached.
  for (auto& [k, e] : entries) entries_.try_emplace(std::move(k), std::move(e));
}

void EntryCache::forget(const fs::path& path) {
  std::string key = key_of(path.native());
  std::lock_guard lock(mutex_);
  entries_.erase(key);
}

void EntryCache::clear_if_oversized() {
  std::lock_guard lock(mutex_);
  // Once the map passes kMaxEntries it is emptied whole, not trimmed.
  if (entries_.size() > kMaxEntries) entries_.clear();
}

void EntryCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

size_t EntryCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::vector<std::optional<CachedRequest>> EntryCache::find_all(const std::vector<std::string>& paths) const {
  std::vector<std::string> keys;
  keys.reserve(paths.size());
  // Keys are built outside the lock. Results come in the order of `paths`, with nullopt for each
  // miss.
  for (const auto& p : paths) keys.push_back(key_of(p));
  std::vector<std::optional<CachedRequest>> out;
  out.reserve(paths.size());
  std::lock_guard lock(mutex_);
  for (const auto& k : keys) {
    auto it = entries_.find(k);
    if (it == entries_.end()) out.emplace_back(std::nullopt);
    else out.emplace_back(it->second);
  }
  return out;
}

EntryCache& entry_cache() {
  // A function-local static is initialised once, even when threads call this at the same time.
  static EntryCache cache;
  return cache;
}

void forget_cached_entry(const fs::path& path) { entry_cache().forget(path); }

}  // namespace orvanel::store
