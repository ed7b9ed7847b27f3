#pragma once
// Small looks at the file system shared by the store's operations.
#include <filesystem>
#include <string>

namespace orvanel::store {

// Something is at `path`, links followed (a dangling link is nothing).
bool exists_following(const std::filesystem::path& path);
// Some entry is at `path` itself, a dangling link included.
bool entry_present(const std::filesystem::path& path);
// `path` itself is a symbolic link.
bool is_link(const std::filesystem::path& path);
// `path` itself is a directory (a link to one is not).
bool is_real_directory(const std::filesystem::path& path);
// A folder (not a link to one) that holds a workspace manifest: the root of a
// workspace, which no item operation deletes, renames, moves or copies.
bool is_workspace_root(const std::filesystem::path& path);

// The path lexically normalised, without a trailing separator, so that two
// spellings of one place compare equal component by component.
std::filesystem::path normal_form(const std::filesystem::path& path);
// `inner` is `outer` or lies below it, comparing normal forms component by component.
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The name an entry has in its folder's order list: a folder's own name, a
// request file's display name.
std::string order_name(const std::filesystem::path& path, bool is_folder);

}  // namespace orvanel::store
