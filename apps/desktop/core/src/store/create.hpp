#pragma once
// Making a folder a workspace (manifest, ".orvanel", ".gitignore"), the
// optional sample, and the manifest's name and global variables.
//
// Creating in a folder that already is a workspace leaves every existing file
// as it is (manifest and globals included); the sample is added beside what is
// there under free names.
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "secrets/secrets.hpp"
#include "store/error.hpp"
#include "store/scan.hpp"
#include "workspace/records.hpp"

namespace orvanel::store {

// The base URL of the sample environment: a public echo service that answers GET /ip.
inline constexpr std::string_view kSampleBaseUrl = "https://httpbin.org";

std::expected<std::filesystem::path, StoreError> init_workspace_files(const std::filesystem::path& folder,
                                                                      std::string_view name);

// init_workspace_files, the sample request "Get IP" and environment "Local",
// then the workspace as loaded.
std::expected<workspace::LoadedWorkspace, StoreError> seed_workspace(const std::filesystem::path& folder, std::string_view name);

std::expected<void, StoreError> rename_workspace_file(const std::filesystem::path& root, std::string_view new_name);

// Replaces the globals; secret values go to the vault, and entries the old
// globals used and the new ones do not are deleted. Returns the globals as written.
std::expected<std::vector<workspace::Variable>, StoreError> save_globals_file(
    const std::filesystem::path& root, const std::vector<workspace::Variable>& globals,
    secrets::Secrets& vault = secrets::process_secrets());

}  // namespace orvanel::store
