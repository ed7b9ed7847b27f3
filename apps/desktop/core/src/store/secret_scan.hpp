#pragma once
// Walks that touch the vault entries of every record at or below a path: the
// forgetting step of a delete, and the scan for references whose vault entry
// is missing. Symbolic links are leaves: never followed, never read.
#include <expected>
#include <filesystem>
#include <vector>

#include "secrets/secrets.hpp"
#include "store/error.hpp"
#include "workspace/records.hpp"

namespace orvanel::store {

// Deletes the vault entries of every request, "settings.yaml" and environment
// file at or below `path`. Unreadable files are skipped; an unlistable folder
// is Io at the folder.
std::expected<void, StoreError> forget_secrets_under(const std::filesystem::path& path,
                                                     secrets::Secrets& vault = secrets::process_secrets());

// Appends the labelled references of every record at or below `path` (".git"
// and ".orvanel" passed over, other dot-folders walked), in name order.
std::expected<void, StoreError> walk_secret_refs(const std::filesystem::path& path,
                                                 std::vector<workspace::MissingSecret>& out);

// The references of the workspace whose vault entry is missing.
std::expected<std::vector<workspace::MissingSecret>, StoreError> scan_missing_secrets(
    const std::filesystem::path& root, secrets::Secrets& vault = secrets::process_secrets());

// The step of opening that reports missing secrets: keeps those of `found`
// whose vault entry is missing; a vault failure leaves missing_secrets absent.
void filter_missing_secrets(workspace::LoadedWorkspace& workspace,
                            const std::vector<workspace::MissingSecret>& found,
                            secrets::Secrets& vault = secrets::process_secrets());

}  // namespace orvanel::store
