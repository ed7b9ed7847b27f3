/*
 * Sorts the names in a workspace folder into folders, requests and skipped entries, gives request
 * files display names without their suffix, and finds the last name or the parent of a path. Names
 * are checked as raw bytes, so a name that is not valid UTF-8 is never a request and gets an empty
 * display name. The path helpers work on the path's text alone, pass over trailing separators and
 * "." components, and never touch the file system.
 */
#include "store/layout.hpp"

#include "base/files.hpp"
#include "store/text.hpp"

namespace orvanel::store {
namespace fs = std::filesystem;

EntryKind classify_entry(std::string_view raw_name, bool is_directory) {
  if (is_directory) {
    std::string name = folder_entry_name(raw_name);
    // A folder name that is not valid UTF-8 reads as empty, has no leading dot and so counts as a
    // Folder.
    return !name.empty() && name.front() == '.' ? EntryKind::Skipped : EntryKind::Folder;
  }
  return is_request_file_name(raw_name) ? EntryKind::Request : EntryKind::Skipped;
}

std::string folder_entry_name(std::string_view raw_name) {
  return is_valid_utf8(raw_name) ? std::string(raw_name) : std::string();
}

bool is_request_file_name(std::string_view raw_name) {
  return raw_name.ends_with(kRequestSuffix) && is_valid_utf8(raw_name);
}

bool is_environment_file_name(std::string_view raw_name) {
  return raw_name.ends_with(kEnvSuffix) && is_valid_utf8(raw_name);
}

bool is_store_temporary_file_name(std::string_view raw_name) {
  auto target = base::temporary_sibling_target(raw_name);
  // Only temporaries whose target is a YAML file or the ignore file count as the store's.
  return target && (target->ends_with(".yaml") || *target == kGitignoreFile);
}

bool last_component(const fs::path& path, std::string& out) {
  std::string_view text = path.native();
  // Walk back over separators and "." components to the last real one.
  while (!text.empty()) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    size_t slash = text.rfind('/');
    // Traced: "a/b/" gives "b" and "a/." gives "a", while "a/..", "/" and "." give no name.
    std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (name == ".") {
      text.remove_suffix(name.size());
      continue;
    }
    if (name.empty() || name == "..") break;
    out.assign(name);
    return true;
  }
  out.clear();
  return false;
}

std::string entry_display_name(const fs::path& path) {
  std::string name;
  if (!last_component(path, name)) return {};
  return file_display_name(name);
}

std::string file_display_name(std::string_view file_name) {
  if (!is_valid_utf8(file_name)) return {};
  // "get.request.yaml" gives "get"; a name ending only in ".yaml" stays whole.
  if (file_name.ends_with(kRequestSuffix)) file_name.remove_suffix(kRequestSuffix.size());
  return std::string(file_name);
}

fs::path examples_file_path(const fs::path& request_path) {
  // The plain parent: a bare file name keeps a bare name ("notes.txt" gives
  // "notes.txt.examples.yaml").
  return request_path.parent_path() / (entry_display_name(request_path) + std::string(kExamplesSuffix));
}

fs::path parent_or_current(const fs::path& path) {
  // Trailing separators and "." components name the same entry: pass over them
  // so that "a/b/" and "a/b/." have the parent "a", as "a/b" has.
  std::string_view text = path.native();
  for (;;) {
    // The root "/" keeps its slash. "a/b/." sheds "." and then "/" to become "a/b", whose parent
    // is "a". "b" alone has an empty parent and so gives ".".
    if (text.size() > 1 && text.back() == '/')
      text.remove_suffix(1);
    else if (text == "." || text.ends_with("/."))
      text.remove_suffix(1);
    else
      break;
  }
  if (text.empty()) return fs::path(".");
  fs::path parent = fs::path(text).parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace orvanel::store
