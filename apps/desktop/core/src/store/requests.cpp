/*
 * Creates, saves, renames and clones request files in a folder. Each change takes the folder's
 * path lock, moves secret values from a copy of the request into the vault, and writes YAML under
 * a name from unique_request_path, so choosing the name and writing it happen under one lock. When
 * a save lands under another name and the old file is retired, its order-list entry and examples
 * file follow; secrets referenced only by the old version are then passed for deletion from the
 * vault.
 */
#include "store/requests.hpp"

#include "base/expected.hpp"
#include "base/uuid.hpp"
#include "store/environments.hpp"
#include "store/examples.hpp"
#include "store/files.hpp"
#include "store/folders.hpp"
#include "store/layout.hpp"
#include "store/naming.hpp"
#include "store/own_files.hpp"
#include "store/path_lock.hpp"
#include "store/probe.hpp"
#include "store/secret_fields.hpp"
#include "store/text.hpp"

namespace orvanel::store {
namespace fs = std::filesystem;
using workspace::StoredRequest;

namespace {

SecretRefs refs_of(const StoredRequest& r) {
  SecretRefs out;
  collect_secret_refs(r.variables, &r.auth, &r.tls, out);
  return out;
}

// Moves the request's secret values into the vault, leaving references.
std::expected<void, StoreError> stash_request_secrets(StoredRequest& r, secrets::Secrets& vault) {
  TRY(stash_variable_secrets(r.variables, vault));
  TRY(stash_auth_secrets(r.auth, vault));
  TRY(stash_tls_secrets(r.tls, vault));
  return {};
}

// A copy is placed in the folder's order list and takes the request's
// examples: both must lead inside before anything is written.
std::expected<void, StoreError> check_companions(const fs::path& folder, const fs::path& request_path) {
  TRY(check_own_file(folder, folder / std::string(kOrderFile)));
  TRY(check_own_file(folder, examples_file_path(request_path)));
  return {};
}

}  // namespace

// Defaults for a new request: a fresh v4 UUID, protocol http, method GET and no auth.
StoredRequest new_stored_request(std::string_view name) {
  StoredRequest r;
  r.id = base::new_uuid_v4();
  r.name = std::string(name);
  r.protocol = "http";
  r.method = "GET";
  r.auth = workspace::Auth{workspace::Auth::None{}};
  return r;
}

std::expected<std::string, StoreError> create_stored_request(const fs::path& folder, std::string_view name,
                                                             std::string_view protocol, secrets::Secrets& vault) {
  StoredRequest r = new_stored_request(name);
  r.protocol = std::string(protocol);
  return create_request_file(folder, r, vault);
}

std::expected<std::string, StoreError> create_request_file(const fs::path& folder, const StoredRequest& request,
                                                           secrets::Secrets& vault) {
  // The folder is locked, not the file, so the lock covers both choosing a free name and creating
  // the file.
  auto lock = TRY(lock_path(folder));
  // Secrets are stashed from a copy, so the caller's request keeps its values.
  StoredRequest copy = request;
  TRY(stash_request_secrets(copy, vault));
  const fs::path target = TRY(write_yaml_under_free_name([&] { return unique_request_path(folder, copy.name); },
                                                         std::nullopt, workspace::write_stored_request_yaml(copy)));
  return display_path(target);
}

std::expected<StoredRequest, StoreError> load_request(const fs::path& path) {
  return read_yaml_file<StoredRequest>(path);
}

std::expected<std::string, StoreError> save_stored_request(const fs::path& path, const StoredRequest& request,
                                                           secrets::Secrets& vault) {
  const fs::path folder = parent_or_current(path);
  auto lock = TRY(lock_path(folder));
  StoredRequest copy = request;

  // The file at `path` is this request's own and is replaced; when nothing is
  // there, the save makes a new file, which never lands on one another process
  // made meanwhile.
  std::optional<fs::path> own;
  // entry_present counts a dangling link too, so such an entry is treated as the request's own and
  // replaced.
  if (entry_present(path)) own = path;
  SecretRefs old_refs;
  if (own) {
    // A file that cannot be loaded leaves old_refs empty, so no secrets are deleted on its
    // account.
    if (auto old = load_request(path)) old_refs = refs_of(*old);
  }

  TRY(stash_request_secrets(copy, vault));
  // Passing own as exclude lets the request keep its path while its slug is unchanged: the first
  // candidate is free when it equals path, rather than moving on to "slug-2".
  const fs::path target = TRY(write_yaml_under_free_name([&] { return unique_request_path(folder, copy.name, own); },
                                                         own, workspace::write_stored_request_yaml(copy)));

  if (target != path) {
    auto retired = remove_replaced_file(path, target);
    if (!retired) return std::unexpected(retired.error());
    // The order list and examples file follow only when remove_replaced_file reports that the old
    // file was retired.
    if (*retired) {
      if (auto r = rename_in_order(folder, entry_display_name(path), entry_display_name(target)); !r)
        return std::unexpected(r.error());
      if (auto r = move_examples_file(path, target); !r) return std::unexpected(r.error());
    }
  }

  // Runs only after the write succeeded; references present before and absent now are the ones
  // passed for deletion.
  if (auto r = delete_orphan_secrets(old_refs, refs_of(copy), vault); !r) return std::unexpected(r.error());
  return display_path(target);
}

std::expected<std::string, StoreError> rename_stored_request(const fs::path& path, std::string_view new_name,
                                                             secrets::Secrets& vault) {
  // Held across load and save, so no other save falls in between; save_stored_request takes the
  // same lock again, which the recursive lock allows.
  auto lock = TRY(lock_path(parent_or_current(path)));
  auto r = load_request(path);
  if (!r) return std::unexpected(r.error());
  r->name = std::string(new_name);
  return save_stored_request(path, *r, vault);
}

std::expected<std::string, StoreError> clone_request(const fs::path& path, secrets::Secrets& vault) {
  const fs::path folder = parent_or_current(path);
  auto lock = TRY(lock_path(folder));
  // Both companion files are checked before the request file is written.
  TRY(check_companions(folder, path));
  auto source = load_request(path);
  if (!source) return std::unexpected(source.error());
  StoredRequest copy = *source;
  copy.id = base::new_uuid_v4();
  copy.name = copy_name(source->name);
  if (auto r = duplicate_request_secrets(copy.variables, &copy.auth, &copy.tls, vault); !r)
    return std::unexpected(r.error());

  auto saved = create_request_file(folder, copy, vault);
  if (!saved) return saved;
  const fs::path saved_path = *saved;

  const fs::path examples = examples_file_path(path);
  // A dangling link in place of the examples file counts as none, and nothing is copied.
  if (exists_following(examples)) {
    const fs::path copied = examples_file_path(saved_path);
    TRY(check_own_file(folder, copied));
    std::error_code ec;
    // overwrite_existing replaces any examples file already sitting under the copy's name.
    fs::copy_file(examples, copied, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(StoreError::io(examples, ec));
  }
  // The order list is updated by display name only after both files are written.
  if (auto r = insert_into_order(folder, entry_display_name(path), entry_display_name(saved_path)); !r)
    return std::unexpected(r.error());
  return saved;
}

}  // namespace orvanel::store
