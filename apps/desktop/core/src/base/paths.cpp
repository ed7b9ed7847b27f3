#include "base/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace orvanel::base {
namespace fs = std::filesystem;

namespace {
std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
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
  // The parents are ordinary folders of the user; only ours is private.
  std::error_code ec;
  fs::create_directories(dir->parent_path(), ec);
  if (::mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("cannot create " + dir->string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::stat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(dir->string() + " is not a folder");
  }
  return *dir;
}

std::optional<fs::path> user_file(std::string_view name) {
  auto dir = user_data_dir();
  if (!dir) return std::nullopt;
  return *dir / fs::path(std::string(name));
}

std::optional<fs::path> user_config_dir() {
  if (auto v = env_var("XDG_CONFIG_HOME")) return fs::path(*v);
  if (auto v = env_var("HOME")) return fs::path(*v) / ".config";
  return std::nullopt;
}

}  // namespace orvanel::base
