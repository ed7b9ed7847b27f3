/*
 * Finds the per-user data folder from environment variables and makes it and its subfolders with
 * mode 0700. It refuses any folder that belongs to another user, that group or others may write
 * to, or that is reached through another user's symbolic link. One check, inspect, is shared by
 * check_private_folder, by ensure_private_folder (before and after creating) and by
 * read_private_file, which checks only the file's folder before reading.
 */
#include "base/paths.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/files.hpp"

namespace orvanel::base {
namespace fs = std::filesystem;

namespace {
std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  // A set but empty variable is treated like an unset one, so the next variable in the order is
  // tried.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::string refusal(const fs::path& dir, const std::string& why) {
  return "refusing the per-user folder " + dir.string() + ": " + why;
}

std::string not_ours(const char* what, uid_t owner) {
  return std::string(what) + " of uid " + std::to_string(owner) + ", not of this user (uid " +
         std::to_string(::geteuid()) + ")";
}

// ENOTDIR, where a component on the way is not a folder, counts as missing too; the mkdir that
// follows then reports the real error.
bool absent(int err) { return err == ENOENT || err == ENOTDIR; }

// Whether `dir` is there (true) or missing (false), or why it is refused.
std::expected<bool, std::string> inspect(const fs::path& dir) {
  struct stat st {};
  // lstat comes first so that the link itself is judged: another user's link is refused even when
  // its target would pass.
  if (::lstat(dir.c_str(), &st) != 0) {
    if (absent(errno)) return false;
    return std::unexpected("cannot use " + dir.string() + ": " + std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode)) {
    if (st.st_uid != ::geteuid()) return std::unexpected(refusal(dir, not_ours("it is a symbolic link", st.st_uid)));
    // Once the link passes, stat follows it, and the checks below apply to the folder it leads to.
    if (::stat(dir.c_str(), &st) != 0) {
      if (absent(errno)) return false;  // a link that leads nowhere yet
      return std::unexpected("cannot use " + dir.string() + ": " + std::strerror(errno));
    }
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) return std::unexpected(refusal(dir, not_ours("it is a folder", st.st_uid)));
  // For example, mode 0775 has the group write bit set and is refused as "mode 0775", while 0755
  // and 0700 pass.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::unexpected(refusal(dir, std::string("other users may write to it (mode ") + mode + ")"));
  }
  return true;
}

}  // namespace

std::optional<fs::path> user_data_dir() {
  if (auto v = env_var("LOCALAPPDATA")) return fs::path(*v) / kAppIdentifier;
  if (auto v = env_var("XDG_DATA_HOME")) return fs::path(*v) / kAppIdentifier;
  if (auto v = env_var("HOME")) return fs::path(*v) / ".local" / "share" / kAppIdentifier;
  return std::nullopt;
}

std::expected<fs::path, std::string> ensure_user_data_dir() {
  auto dir = user_data_dir();
  if (!dir) return std::unexpected(std::string("cannot locate the per-user folder (HOME is not set)"));
  if (auto made = ensure_private_folder(*dir); !made) return std::unexpected(made.error());
  return *dir;
}

std::expected<fs::path, std::string> ensure_user_subfolder(std::string_view name) {
  auto dir = ensure_user_data_dir();
  if (!dir) return dir;
  fs::path sub = *dir / fs::path(std::string(name));
  if (auto made = ensure_private_folder(sub); !made) return std::unexpected(made.error());
  return sub;
}

std::optional<fs::path> user_file(std::string_view name) {
  auto dir = user_data_dir();
  if (!dir) return std::nullopt;
  return *dir / fs::path(std::string(name));
}

std::expected<void, std::string> check_private_folder(const fs::path& dir) {
  // A file name without a folder has an empty parent_path, and that passes here without a check.
  if (dir.empty()) return {};
  auto found = inspect(dir);
  if (!found) return std::unexpected(found.error());
  return {};
}

std::expected<void, std::string> ensure_private_folder(const fs::path& dir) {
  if (dir.empty()) return {};
  auto found = inspect(dir);
  if (!found) return std::unexpected(found.error());
  if (*found) return {};
  // The missing folders, innermost first; each is made 0700 whatever the
  // umask, as XDG asks of the folders it names.
  std::vector<fs::path> missing;
  // Walks up until some path exists, even as a file or a dangling link. For /h/u/.local/share/app
  // where only /h/u exists, missing is app, share, .local, and these are made in reverse. The root
  // guard stops the walk because "/" is its own parent.
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  int err = 0;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is tolerated because another process may have made the same folder meanwhile; the
    // inspect below decides.
    if (::mkdir(it->c_str(), 0700) == 0) continue;
    err = errno;
    if (err != EEXIST) return std::unexpected("create " + dir.string() + ": " + std::strerror(err));
  }
  // Checked again: one that another process made meanwhile is checked as any other.
  found = inspect(dir);
  if (!found) return std::unexpected(found.error());
  // err is the last EEXIST or 0 here, and 0 is reported as ENOENT.
  if (!*found) return std::unexpected("create " + dir.string() + ": " + std::strerror(err ? err : ENOENT));
  return {};
}

std::expected<std::string, std::string> read_private_file(const fs::path& path) {
  if (auto usable = check_private_folder(path.parent_path()); !usable) return std::unexpected(usable.error());
  return read_file(path);
}

std::optional<fs::path> user_config_dir() {
  // Unlike the data folder, this one is not joined with the app identifier and is not checked.
  if (auto v = env_var("XDG_CONFIG_HOME")) return fs::path(*v);
  if (auto v = env_var("HOME")) return fs::path(*v) / ".config";
  return std::nullopt;
}

}  // namespace orvanel::base
