#pragma once
// Folders and their settings, the writers of the order lists, and moving,
// copying and deleting entries of the tree.
//
// Symbolic links are leaves: a move or delete acts on the link itself, a copy
// copies the link, and nothing is followed through one (no vault entry is
// forgotten or duplicated through a link). The workspace root itself is never
// deleted, renamed, moved or copied by these operations. Read-change-write of
// an order list happens under that file's path lock; choosing a free name and
// creating it under the folder's.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "secrets/secrets.hpp"
#include "store/error.hpp"
#include "workspace/records.hpp"

namespace orvanel::store {

// parent/sanitize(name), created with its parents; an existing folder is no error.
std::expected<std::string, StoreError> create_folder_dir(const std::filesystem::path& parent, std::string_view name);
// A new folder with `settings`, under the first free name `name` gives in
// `parent` (created with its parents): never a folder that is there already,
// whoever made it, so nothing in it is replaced.
std::expected<std::filesystem::path, StoreError> create_folder_with_settings(
    const std::filesystem::path& parent, std::string_view name, const workspace::FolderSettings& settings,
    secrets::Secrets& vault = secrets::process_secrets());

// Renames the folder to sanitize(new name) beside it, never over an existing
// entry, and renames it in the parent's order list.
std::expected<std::string, StoreError> rename_folder_dir(const std::filesystem::path& path, std::string_view new_name);

// Saves (or, when they are the defaults, removes) the folder's "settings.yaml";
// returns the settings as saved, secret values moved to the vault.
std::expected<workspace::FolderSettings, StoreError> save_folder_settings_file(
    const std::filesystem::path& folder, const workspace::FolderSettings& settings,
    secrets::Secrets& vault = secrets::process_secrets());

// Places `new_name` right after `after_name` (at the end when it is not
// listed), writing the folder's whole effective order.
std::expected<void, StoreError> insert_into_order(const std::filesystem::path& folder, std::string_view after_name,
                                                  std::string_view new_name);
// Replaces the first `old_name` of the folder's list by `new_name`; nothing
// is written when the list lacks it.
std::expected<void, StoreError> rename_in_order(const std::filesystem::path& folder, std::string_view old_name,
                                                std::string_view new_name);

// Moves `source` into the folder `target` (into) or next to `target`, right
// before it. Returns the new path.
std::expected<std::string, StoreError> move_entry(const std::filesystem::path& source,
                                                  const std::filesystem::path& target, bool into);

// Removes a request file (with its examples), a folder or any other file,
// after forgetting the vault entries of what it holds.
std::expected<void, StoreError> delete_item(const std::filesystem::path& path,
                                            secrets::Secrets& vault = secrets::process_secrets());

// Copies the folder to "{} copy" beside it, placed right after it.
std::expected<std::string, StoreError> clone_folder(const std::filesystem::path& path,
                                                    secrets::Secrets& vault = secrets::process_secrets());
// The copying itself: requests get new ids, requests and settings get vault
// entries of their own, everything else is copied byte for byte, links as links.
std::expected<void, StoreError> copy_folder_tree(const std::filesystem::path& source,
                                                 const std::filesystem::path& destination,
                                                 secrets::Secrets& vault = secrets::process_secrets());

}  // namespace orvanel::store
