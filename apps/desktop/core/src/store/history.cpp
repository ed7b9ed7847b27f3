#include "store/history.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <string>

#include "base/expected.hpp"
#include "codec/codec.hpp"
#include "store/files.hpp"
#include "store/layout.hpp"
#include "store/own_files.hpp"
#include "store/path_lock.hpp"
#include "vars/redact_records.hpp"
#include "vars/template.hpp"

namespace orvanel::store {
namespace fs = std::filesystem;
using workspace::HistoryEntry;

fs::path history_file_path(const fs::path& root) {
  return root / std::string(kLocalStateDir) / std::string(kHistoryFile);
}

namespace {

// The lines of the file: split at line feeds, one carriage return before a
// line feed dropped with it; a final line without a line feed counts.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

bool blank(std::string_view line) { return vars::trim_white_space(line).empty(); }

std::optional<HistoryEntry> read_line(std::string_view line) {
  auto entry = codec::from_json<HistoryEntry>(line);
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

bool exists_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

// The history with `line` added, written as a new file in its place, as every
// store write is: a hard link shares the old file with another name, a
// symbolic link leads to the file the store replaces; neither is written
// through. The old lines are copied; a FIFO, device or the like is refused.
std::expected<void, StoreError> write_anew(const fs::path& file, std::string_view line) {
  std::string text;
  if (exists_following_links(file)) text = TRY(read_text_file(file));
  text.append(line);
  return write_text_file(file, text, 0644);
}

}  // namespace

std::expected<void, StoreError> append_history_entry(const fs::path& root, const HistoryEntry& entry) {
  const fs::path folder = root / std::string(kLocalStateDir);
  TRY(check_own_file(root, folder));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(StoreError::io(folder, ec));
  const fs::path file = TRY(check_own_file(root, folder / std::string(kHistoryFile)));

  std::string line;
  try {
    line = workspace::history_line(vars::redact_history_entry(entry));
  } catch (const std::exception& e) {
    return std::unexpected(StoreError::json(e.what()));
  }

  auto lock = TRY(lock_path(file));
  // Appended to only when it is a regular file of its own (one link), opened
  // without following a link; anything else is written anew.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0 && errno != ELOOP && errno != ENXIO) return std::unexpected(StoreError::io_errno(file, errno));
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) return write_anew(file, line);
  // One write call carries the whole line, so that lines of concurrent
  // writers never interleave; a short write (a full disk) continues.
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(StoreError::io_errno(file, err));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected(StoreError::io_errno(file, errno));
  return {};
}

std::expected<std::vector<HistoryEntry>, StoreError> load_history(const fs::path& root, uint64_t limit) {
  const fs::path file = TRY(check_own_file(root, history_file_path(root)));
  auto lock = TRY(lock_path(file));
  if (!exists_following_links(file)) return std::vector<HistoryEntry>{};
  auto text = read_text_file(file);
  if (!text) return std::unexpected(text.error());
  std::vector<HistoryEntry> out;
  auto lines = split_lines(*text);
  for (auto it = lines.rbegin(); it != lines.rend() && out.size() < limit; ++it) {
    if (blank(*it)) continue;
    if (auto entry = read_line(*it)) out.push_back(std::move(*entry));
  }
  return out;
}

std::expected<void, StoreError> delete_history_lines(const fs::path& root, uint64_t ts, std::string_view url) {
  const fs::path file = TRY(check_own_file(root, history_file_path(root)));
  auto lock = TRY(lock_path(file));
  if (!exists_following_links(file)) return {};
  auto text = read_text_file(file);
  if (!text) return std::unexpected(text.error());
  std::string kept;
  bool any = false;
  for (auto line : split_lines(*text)) {
    if (blank(line)) continue;
    auto entry = read_line(line);
    if (entry && entry->ts == ts && entry->url == url) continue;
    kept.append(line);
    kept.push_back('\n');
    any = true;
  }
  if (!any) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) return std::unexpected(StoreError::io(file, ec));
    return {};
  }
  return write_text_file(file, kept);
}

std::expected<void, StoreError> clear_history(const fs::path& root) {
  const fs::path file = TRY(check_own_file(root, history_file_path(root)));
  auto lock = TRY(lock_path(file));
  if (!exists_following_links(file)) return {};
  std::error_code ec;
  fs::remove(file, ec);
  if (ec) return std::unexpected(StoreError::io(file, ec));
  return {};
}

}  // namespace orvanel::store
