#pragma once
// Environments: one file per environment in the root's ".env" folder, named
// after the environment. Secret variables keep their values in the vault.
//
// Choosing a free name and writing it happen under the folder's path lock, so
// two saves in one process never pick the same name or undo each other; a new
// file never replaces one that another process made meanwhile under the name
// chosen: it takes the next free name.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "secrets/secrets.hpp"
#include "store/error.hpp"
#include "workspace/records.hpp"

namespace orvanel::store {

// Deletes `old_path` after a record was written to `new_path`, unless the two
// are one path, the old one is gone, or both name one file on disk. True when
// it deleted.
std::expected<bool, StoreError> remove_replaced_file(const std::filesystem::path& old_path,
                                                     const std::filesystem::path& new_path);

// A new empty environment in root/.env under the first free name; its path.
std::expected<std::string, StoreError> create_environment_file(const std::filesystem::path& root,
                                                               std::string_view name,
                                                               secrets::Secrets& vault = secrets::process_secrets());

// A new environment file for `environment` (its secret values moved to the
// vault) in root/.env under the first free name its name gives; its path.
std::expected<std::string, StoreError> create_environment_record(const std::filesystem::path& root,
                                                                 const workspace::Environment& environment,
                                                                 secrets::Secrets& vault = secrets::process_secrets());

// The file in root/.env of the environment whose name is exactly `name`: the
// file that name gives when it holds that environment, else the first such file
// in file-name order; none when no environment there has that name. Files that
// lead out of the workspace or do not read as an environment are passed over.
std::optional<std::filesystem::path> find_environment_file(const std::filesystem::path& root, std::string_view name);

// Saves the environment under the file name its name gives (the given path
// counts as free), retires the old file when the name moved it, and deletes
// vault entries the previous version used and this one does not.
std::expected<workspace::SavedEnvironment, StoreError> save_environment_file(
    const std::filesystem::path& path, const workspace::Environment& environment,
    secrets::Secrets& vault = secrets::process_secrets());

// A copy named "{} copy" with a new id, an empty color and vault entries of its own.
std::expected<std::string, StoreError> clone_environment_file(const std::filesystem::path& path,
                                                              secrets::Secrets& vault = secrets::process_secrets());

std::expected<std::string, StoreError> rename_environment_file(const std::filesystem::path& path,
                                                               std::string_view new_name,
                                                               secrets::Secrets& vault = secrets::process_secrets());

}  // namespace orvanel::store
