/*
 * Small file-system queries built on std::filesystem's error_code overloads, so a failing query
 * answers false instead of throwing, and lexical path comparison that reads nothing from disk.
 */
#include "store/probe.hpp"

#include "store/layout.hpp"
#include "store/text.hpp"

namespace orvanel::store {
namespace fs = std::filesystem;

bool exists_following(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

bool entry_present(const fs::path& path) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  return !ec && fs::exists(st);
}

bool is_link(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

bool is_real_directory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

bool is_workspace_root(const fs::path& path) {
  if (is_link(path)) return false;  // acting on a link never touches what it points to
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return false;
  return entry_present(path / std::string(kManifestFile));
}

fs::path normal_form(const fs::path& path) {
  fs::path p = path.lexically_normal();
  std::string s = p.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

bool is_within(const fs::path& inner, const fs::path& outer) {
  fs::path in = normal_form(inner), out = normal_form(outer);
  auto i = in.begin();
  // Every component of outer must match inner's in turn, and inner may run longer: /a/b/c is
  // within /a/b, but /a/bc is not, since components compare whole.
  for (auto o = out.begin(); o != out.end(); ++o, ++i) {
    if (i == in.end() || *i != *o) return false;
  }
  return true;
}

std::string order_name(const fs::path& path, bool is_folder) {
  if (!is_folder) return entry_display_name(path);
  std::string name;
  if (!last_component(path, name)) return {};
  return folder_entry_name(name);
}

}  // namespace orvanel::store
