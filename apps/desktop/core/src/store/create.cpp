/*
 * Creates and updates a workspace's top-level files: the manifest, the local state folder and the
 * ignore file, an optional sample request and environment, and the manifest's name and globals.
 * Every manifest change is made while holding the lock from lock_path on the manifest path. The
 * manifest and ignore file are written only when no entry stands at their path, so an existing
 * workspace keeps them. save_globals_file also moves secret values into the vault and removes
 * vault entries the new globals stop using.
 */
#include "store/create.hpp"

#include "base/expected.hpp"
#include "base/uuid.hpp"
#include "store/files.hpp"
#include "store/layout.hpp"
#include "store/naming.hpp"
#include "store/own_files.hpp"
#include "store/path_lock.hpp"
#include "store/probe.hpp"
#include "store/requests.hpp"
#include "store/secret_fields.hpp"

namespace orvanel::store {
namespace fs = std::filesystem;
using namespace workspace;

namespace {

fs::path manifest_of(const fs::path& root) { return root / std::string(kManifestFile); }

// Creates `path` with `text` unless an entry is there (a link too), also one
// another process makes meanwhile: what is there is kept.
std::expected<void, StoreError> create_unless_present(const fs::path& path, std::string_view text) {
  // The presence check comes first so nothing is written at a path already taken. The EEXIST case
  // below covers an entry that appears between this check and the create.
  if (entry_present(path)) return {};
  auto created = create_text_file(path, text);
  if (!created && created.error().os_errno() == EEXIST) return {};
  return created;
}

}  // namespace

std::expected<fs::path, StoreError> init_workspace_files(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  // Creates any missing parent folders, and an already existing folder is not an error.
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(StoreError::io(folder, ec));

  // Any entry already there (a link too) is kept: nothing is written through it.
  const fs::path manifest = manifest_of(folder);
  {
    // The lock covers only the manifest step and is released at the end of this block, before the
    // state folder is made.
    auto lock = TRY(lock_path(manifest));
    forget_cached_entry(manifest);
    // A new manifest holds the given name and no globals.
    TRY(create_unless_present(manifest, write_workspace_meta_yaml(WorkspaceMeta{std::string(name), {}})));
  }

  const fs::path state = folder / std::string(kLocalStateDir);
  fs::create_directories(state, ec);
  if (ec) return std::unexpected(StoreError::io(state, ec));

  // The ignore file holds ".orvanel/". An existing one is left unchanged even if it lacks that
  // line.
  TRY(create_unless_present(folder / std::string(kGitignoreFile), ".orvanel/\n"));
  return folder;
}

std::expected<workspace::LoadedWorkspace, StoreError> seed_workspace(const fs::path& folder, std::string_view name) {
  // Existing files stay as they are, and the sample is added beside them.
  if (auto r = init_workspace_files(folder, name); !r) return std::unexpected(r.error());
  {
    StoredRequest sample = new_stored_request("Get IP");
    // The URL uses the baseUrl variable that the "Local" environment below defines.
    sample.url = "{{baseUrl}}/ip";
    TRY(create_request_file(folder, sample));
  }
  {
    const fs::path env_dir = folder / std::string(kEnvDir);
    // The lock is held across the ownership check, the choice of a free name and the write.
    auto lock = TRY(lock_path(env_dir));
    Environment local{base::new_uuid_v4(), "Local", "", {}};
    Variable base_url;
    base_url.key = "baseUrl";
    base_url.value = std::string(kSampleBaseUrl);
    local.variables.push_back(std::move(base_url));
    // If this check fails, the seed stops before anything is written under env_dir.
    TRY(check_own_file(folder, env_dir));
    // The file name comes from a callable built on unique_entry_path with the environment's name
    // and kEnvSuffix.
    TRY(write_yaml_under_free_name([&] { return unique_entry_path(env_dir, local.name, kEnvSuffix); }, std::nullopt,
                                   write_environment_yaml(local)));
  }
  // Returns the workspace as read back from disk, so it includes whatever was already in the
  // folder.
  return load_workspace(folder);
}

std::expected<void, StoreError> rename_workspace_file(const fs::path& root, std::string_view new_name) {
  // check_own_file yields the manifest path that is then locked, read and rewritten.
  const fs::path manifest = TRY(check_own_file(root, manifest_of(root)));
  auto lock = TRY(lock_path(manifest));
  auto meta = read_yaml_file<WorkspaceMeta>(manifest);
  if (!meta) return std::unexpected(meta.error());
  // Only the name changes, and the globals read from the file are written back as they were.
  meta->name = std::string(new_name);
  return write_yaml_file(manifest, *meta);
}

std::expected<std::vector<Variable>, StoreError> save_globals_file(const fs::path& root,
                                                                   const std::vector<Variable>& globals,
                                                                   secrets::Secrets& vault) {
  const fs::path manifest = TRY(check_own_file(root, manifest_of(root)));
  auto lock = TRY(lock_path(manifest));
  auto meta = read_yaml_file<WorkspaceMeta>(manifest);
  if (!meta) return std::unexpected(meta.error());
  // Old references are gathered from the file before any change so they can be compared with the
  // new ones after stashing.
  SecretRefs old_refs;
  collect_variable_secret_refs(meta->globals, old_refs);

  // Stashing works on a copy, so the caller's globals are left untouched. The copy is what gets
  // written and returned.
  std::vector<Variable> copy = globals;
  if (auto r = stash_variable_secrets(copy, vault); !r) return std::unexpected(r.error());
  SecretRefs new_refs;
  collect_variable_secret_refs(copy, new_refs);

  meta->globals = copy;
  if (auto r = write_yaml_file(manifest, *meta); !r) return std::unexpected(r.error());
  // Orphans are deleted only after the manifest is written. A failed write returns first and
  // leaves every vault entry in place.
  if (auto r = delete_orphan_secrets(old_refs, new_refs, vault); !r) return std::unexpected(r.error());
  return copy;
}

}  // namespace orvanel::store
