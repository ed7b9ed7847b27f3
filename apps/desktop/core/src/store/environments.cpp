/*
 * Keeps one YAML file per environment in a workspace's environment folder. Creating, saving,
 * cloning and renaming each check that the path stays inside the workspace, take the folder's path
 * lock, move secret variable values into the vault, and write under a free name derived from the
 * environment's name. Each returns the display path, or the saved record for a save. A save also
 * deletes the old file when the new name moved it, and drops vault entries that only the previous
 * version referenced. Finding a file reads without the lock and passes over files that lead out of
 * the workspace.
 */
#include "store/environments.hpp"

#include "base/expected.hpp"
#include "base/uuid.hpp"
#include "store/files.hpp"
#include "store/layout.hpp"
#include "store/naming.hpp"
#include "store/own_files.hpp"
#include "store/path_lock.hpp"
#include "store/probe.hpp"
#include "store/scan.hpp"
#include "store/secret_fields.hpp"
#include "store/text.hpp"

namespace orvanel::store {
namespace fs = std::filesystem;
using workspace::Environment;

std::expected<bool, StoreError> remove_replaced_file(const fs::path& old_path, const fs::path& new_path) {
  // Canonical paths compare the two files through links and other spellings. If neither path
  // resolves, nothing is deleted. If only one resolves, they count as different files. Example: an
  // old link "a.yaml" pointing at the new "b.yaml" resolves to the same path, so the file just
  // written is kept.
  if (old_path == new_path) return false;
  if (!exists_following(old_path)) return false;
  std::error_code e1, e2;
  fs::path a = fs::canonical(old_path, e1);
  fs::path b = fs::canonical(new_path, e2);
  if (e1 && e2) return false;
  if (!e1 && !e2 && a == b) return false;
  std::error_code ec;
  // When `old_path` is a symbolic link, fs::remove deletes the link itself, not its target.
  fs::remove(old_path, ec);
  if (ec) return std::unexpected(StoreError::io(old_path, ec));
  return true;
}

namespace {

// Writes the environment (its secrets already in the vault) under the free
// file name its name gives in `folder`. `own` is its own file, replaced where
// the name keeps it there; every other name is created without replacing a
// file another process made meanwhile.
std::expected<fs::path, StoreError> write_environment(const fs::path& folder, const Environment& environment,
                                                      const std::optional<fs::path>& own) {
  // The picker is handed over rather than a fixed path, so a retry after another process takes a
  // name asks for a fresh one. The YAML text is built once, before any attempt.
  return write_yaml_under_free_name([&] { return unique_entry_path(folder, environment.name, kEnvSuffix, own); },
                                    own, workspace::write_environment_yaml(environment));
}

// A new environment file in `folder`, the folder's lock held.
std::expected<std::string, StoreError> create_in(const fs::path& folder, Environment environment,
                                                 secrets::Secrets& vault) {
  // The secrets are stashed before the write, so the file only carries what the stash left in the
  // variables.
  TRY(stash_variable_secrets(environment.variables, vault));
  return display_path(TRY(write_environment(folder, environment, std::nullopt)));
}

}  // namespace

std::expected<workspace::SavedEnvironment, StoreError> save_environment_file(const fs::path& path,
                                                                             const Environment& environment,
                                                                             secrets::Secrets& vault) {
  const fs::path folder = parent_or_current(path);
  // The path check comes before the lock, so a path leading out of the workspace fails without
  // locking anything.
  TRY(check_own_file(environment_root_of(path), path));
  auto lock = TRY(lock_path(folder));
  // Stashing rewrites the variables, and the caller's record is const. The copy is both written
  // and returned.
  Environment copy = environment;

  std::optional<fs::path> own;
  // A path with no entry on disk gives no own file, so every candidate name is created
  // exclusively, this one included.
  if (entry_present(path)) own = path;
  SecretRefs old_refs;
  if (own) {
    // The old references are read before the overwrite. If the old file does not read as an
    // environment, `old_refs` stays empty and no vault entry is deleted afterwards.
    if (auto old = read_yaml_file<Environment>(path)) collect_variable_secret_refs(old->variables, old_refs);
  }

  TRY(stash_variable_secrets(copy.variables, vault));
  const fs::path target = TRY(write_environment(folder, copy, own));
  // The old file is removed only after the new one is written, so a failure here leaves both files
  // rather than neither.
  if (auto r = remove_replaced_file(path, target); !r) return std::unexpected(r.error());

  SecretRefs new_refs;
  collect_variable_secret_refs(copy.variables, new_refs);
  // Orphaned vault entries are deleted last. If any earlier step fails, the old secrets are still
  // there for the file that references them.
  if (auto r = delete_orphan_secrets(old_refs, new_refs, vault); !r) return std::unexpected(r.error());
  return workspace::SavedEnvironment{display_path(target), std::move(copy)};
}

std::expected<std::string, StoreError> create_environment_file(const fs::path& root, std::string_view name,
                                                               secrets::Secrets& vault) {
  const fs::path folder = root / std::string(kEnvDir);
  TRY(check_own_file(root, folder));
  auto lock = TRY(lock_path(folder));
  // The environment gets a fresh v4 id and the given name; the remaining fields are empty.
  return create_in(folder, Environment{base::new_uuid_v4(), std::string(name), "", {}}, vault);
}

std::expected<std::string, StoreError> create_environment_record(const fs::path& root, const Environment& environment,
                                                                 secrets::Secrets& vault) {
  const fs::path folder = root / std::string(kEnvDir);
  TRY(check_own_file(root, folder));
  auto lock = TRY(lock_path(folder));
  return create_in(folder, environment, vault);
}

std::optional<fs::path> find_environment_file(const fs::path& root, std::string_view name) {
  const fs::path folder = root / std::string(kEnvDir);
  // If the environment folder itself leads out of the workspace, nothing is found.
  if (!check_own_file(root, folder)) return std::nullopt;
  auto holds = [&](const fs::path& file) {
    if (!check_own_file(root, file)) return false;
    auto environment = read_yaml_file<Environment>(file);
    return environment && environment->name == name;
  };
  // The file named after `name` is tried first. Its content is still checked, because a different
  // environment may be stored under that file name.
  if (const fs::path named = environment_file_path(root, name); entry_present(named) && holds(named)) return named;
  auto listing = list_dir_sorted(folder);
  if (!listing) return std::nullopt;
  // The listing is sorted, so when several files hold the same name, the first in file-name order
  // wins every time.
  for (const auto& entry : *listing) {
    if (!is_environment_file_name(entry.name) || !entry.is_regular) continue;
    if (const fs::path file = folder / entry.name; holds(file)) return file;
  }
  return std::nullopt;
}

std::expected<std::string, StoreError> clone_environment_file(const fs::path& path, secrets::Secrets& vault) {
  const fs::path folder = parent_or_current(path);
  TRY(check_own_file(environment_root_of(path), path));
  auto lock = TRY(lock_path(folder));
  auto source = read_yaml_file<Environment>(path);
  if (!source) return std::unexpected(source.error());
  Environment copy = std::move(*source);
  copy.id = base::new_uuid_v4();
  copy.name = copy_name(copy.name);
  copy.color.clear();
  // The copy's secret values are read now and stored under new references by
  // the save; the source's vault entries stay as they are.
  for (auto& v : copy.variables) {
    // Plain variables, and secrets with no reference, keep their value as they are.
    if (!v.secret || v.reference.empty()) continue;
    auto value = vault.get_secret(v.reference);
    if (!value) return std::unexpected(secrets_failure(value.error()));
    // A reference with no stored value (an empty optional) becomes an empty value rather than an
    // error.
    v.value = value->value_or("");
    // Clearing the reference makes the stash store the value as a new entry. Without it, the copy
    // would share the source's vault entry, and deleting one would orphan the other.
    v.reference.clear();
  }
  return create_in(folder, std::move(copy), vault);
}

std::expected<std::string, StoreError> rename_environment_file(const fs::path& path, std::string_view new_name,
                                                               secrets::Secrets& vault) {
  const fs::path folder = parent_or_current(path);
  TRY(check_own_file(environment_root_of(path), path));
  auto lock = TRY(lock_path(folder));
  auto env = read_yaml_file<Environment>(path);
  if (!env) return std::unexpected(env.error());
  env->name = std::string(new_name);
  // The save derives the new file name from the new name and removes the old file when that name
  // differs.
  auto saved = save_environment_file(path, *env, vault);
  if (!saved) return std::unexpected(saved.error());
  return saved->path;
}

}  // namespace orvanel::store
