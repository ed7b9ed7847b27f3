/*
 * Carries out the tree changes of the workspace: creating, renaming, moving, cloning and deleting
 * folders and entries, saving folder settings, and keeping each folder's order list in step with
 * them. The operations that rename, move, copy or delete refuse the workspace root. New folders
 * and copies are made under free names by exclusive creation or a non-replacing rename, so an
 * entry another process made meanwhile is never replaced. Where an operation locks both a folder
 * and one of its files, the folder lock is taken first. Secret values go through the vault: saving
 * settings stashes them and deletes orphans, copying duplicates them, and deleting forgets them
 * before anything is removed.
 */
#include "store/folders.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>

#include "base/expected.hpp"
#include "base/uuid.hpp"
#include "store/examples.hpp"
#include "store/files.hpp"
#include "store/fsops.hpp"
#include "store/layout.hpp"
#include "store/naming.hpp"
#include "store/own_files.hpp"
#include "store/path_lock.hpp"
#include "store/probe.hpp"
#include "store/scan.hpp"
#include "store/secret_fields.hpp"
#include "store/secret_scan.hpp"
#include "store/text.hpp"

namespace orvanel::store {
namespace fs = std::filesystem;
using workspace::FolderSettings;

namespace {

// A plain message error with no path or errno, for example "cannot move the workspace root".
StoreError root_refused(std::string_view what) {
  return StoreError::message("cannot " + std::string(what) + " the workspace root");
}

fs::path order_file(const fs::path& folder) { return folder / std::string(kOrderFile); }

// Collects the secret references held by a folder's variables and auth. Settings have no TLS part,
// hence nullptr. Saving compares the old and new sets to find orphaned vault entries.
SecretRefs refs_of(const FolderSettings& s) {
  SecretRefs out;
  collect_secret_refs(s.variables, &s.auth, nullptr, out);
  return out;
}

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Makes a new entry in `parent` under the first free name `name` gives, with
// `make`, which fails with EEXIST when something is there: a name another
// process took meanwhile moves it on to the next free one. The caller holds the
// parent's lock. A failure is Io at `blame`, else at the name tried.
std::expected<fs::path, StoreError> make_under_free_name(const fs::path& parent, std::string_view name,
                                                         const std::function<std::error_code(const fs::path&)>& make,
                                                         const std::optional<fs::path>& blame = std::nullopt) {
  fs::path made;
  // `lost` holds the name that failed in the previous round. When unique_entry_path gives that
  // same name again, a retry would only repeat the failure, so the EEXIST is returned instead.
  // Example: another process makes the picked name between picking and making; the next round
  // picks again and tries the new name.
  for (std::optional<fs::path> lost;; lost = made) {
    made = unique_entry_path(parent, name, "");
    const std::error_code ec = make(made);
    if (!ec) return made;
    // Any error other than EEXIST ends the search at once. When `blame` is given (the linked
    // source in clone_folder), the error names it rather than the new path.
    if (ec != std::errc::file_exists || lost == made) return std::unexpected(StoreError::io(blame.value_or(made), ec));
  }
}

// mkdir fails with EEXIST on any existing entry, folder or not, and that moves
// make_under_free_name on to the next name. The umask narrows 0777.
std::error_code make_folder(const fs::path& path) {
  return ::mkdir(path.c_str(), 0777) == 0 ? std::error_code() : last_error();
}

}  // namespace

// This is not exclusive: an existing folder of that name is reused as it is. No lock is taken and
// no order list is touched. Returns the folder's display path.
std::expected<std::string, StoreError> create_folder_dir(const fs::path& parent, std::string_view name) {
  const fs::path folder = parent / entry_file_name(name);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(StoreError::io(folder, ec));
  return display_path(folder);
}

std::expected<fs::path, StoreError> create_folder_with_settings(const fs::path& parent, std::string_view name,
                                                                const FolderSettings& settings,
                                                                secrets::Secrets& vault) {
  // The parent chain is created first. The new folder is then made exclusively under the parent's
  // lock, so the settings go into a folder only this call made.
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(StoreError::io(parent, ec));
  auto lock = TRY(lock_path(parent));
  const fs::path folder = TRY(make_under_free_name(parent, name, make_folder));
  // Default settings write no file (see save_folder_settings_file), which leaves the new folder
  // empty.
  TRY(save_folder_settings_file(folder, settings, vault));
  return folder;
}

std::expected<std::string, StoreError> rename_folder_dir(const fs::path& path, std::string_view new_name) {
  if (is_workspace_root(path)) return std::unexpected(root_refused("rename"));
  const fs::path parent = parent_or_current(path);
  auto lock = TRY(lock_path(parent));
  const std::string sanitized = entry_file_name(new_name);
  const fs::path renamed = parent / sanitized;
  // When the sanitised name has the same normal form as the current path, nothing is renamed and
  // the order list is left alone.
  if (normal_form(renamed) == normal_form(path)) return display_path(renamed);
  // The folder is renamed first, never over an existing entry. Only then is its name swapped in
  // the parent's order list, where it keeps its place; rename_in_order takes the order-file lock
  // while this parent lock is held.
  if (auto r = rename_no_replace(path, renamed); !r) return std::unexpected(r.error());
  if (auto r = rename_in_order(parent, order_name(path, true), sanitized); !r) return std::unexpected(r.error());
  return display_path(renamed);
}

std::expected<FolderSettings, StoreError> save_folder_settings_file(const fs::path& folder,
                                                                    const FolderSettings& settings,
                                                                    secrets::Secrets& vault) {
  const fs::path file = folder / std::string(kSettingsFile);
  // The settings file must not lead out of the workspace. This is checked before the lock is
  // taken, so nothing is written or removed when it does.
  TRY(check_own_file(folder, file));
  auto lock = TRY(lock_path(file));
  FolderSettings copy = settings;
  // Takes the references of the settings now on disk before the write; the lenient reader gives
  // defaults for a missing or broken file. This lets the vault entries that the new settings drop
  // be found afterwards.
  const SecretRefs old_refs = refs_of(read_folder_settings(folder));

  // Secret values in the copy are moved to the vault; the caller's settings are left unchanged.
  if (auto r = stash_variable_secrets(copy.variables, vault); !r) return std::unexpected(r.error());
  if (auto r = stash_auth_secrets(copy.auth, vault); !r) return std::unexpected(r.error());

  // Settings equal to the defaults leave no file: an existing one is removed, and a missing one
  // stays missing.
  if (copy == FolderSettings{}) {
    if (entry_present(file)) {
      std::error_code ec;
      fs::remove(file, ec);
      if (ec) return std::unexpected(StoreError::io(file, ec));
    }
  } else if (auto r = write_yaml_file(file, copy); !r) {
    return std::unexpected(r.error());
  }
  // Orphans (in the old references but not the new) are deleted only after the file is written or
  // removed. When the write fails this returns early, and the file still on disk keeps its vault
  // entries.
  if (auto r = delete_orphan_secrets(old_refs, refs_of(copy), vault); !r) return std::unexpected(r.error());
  return copy;
}

std::expected<void, StoreError> insert_into_order(const fs::path& folder, std::string_view after_name,
                                                  std::string_view new_name) {
  // The order file's lock covers the read, the change and the write, so two concurrent inserts
  // cannot lose each other's name.
  auto lock = TRY(lock_path(order_file(folder)));
  // Works on the effective order from current_order, which is written back whole; unlike
  // read_order, it can fail.
  auto order = current_order(folder);
  if (!order) return std::unexpected(order.error());
  // Removing `new_name` first keeps it listed once. Example: placing x after b in [a, x, b] gives
  // [a, b], then [a, b, x]. After an unlisted name it is appended.
  std::erase(*order, std::string(new_name));
  auto at = std::find(order->begin(), order->end(), after_name);
  if (at == order->end())
    order->push_back(std::string(new_name));
  else
    order->insert(at + 1, std::string(new_name));
  return write_order(folder, *order);
}

std::expected<void, StoreError> rename_in_order(const fs::path& folder, std::string_view old_name,
                                                std::string_view new_name) {
  // Same name: there is nothing to do, and no lock is taken.
  if (old_name == new_name) return {};
  auto lock = TRY(lock_path(order_file(folder)));
  // Uses only the stored list, which never fails. An entry that is not listed has no place to
  // rename, so nothing is written, and only its first match is replaced.
  auto order = read_order(folder);
  auto at = std::find(order.begin(), order.end(), old_name);
  if (at == order.end()) return {};
  *at = std::string(new_name);
  return write_order(folder, order);
}

std::expected<std::string, StoreError> move_entry(const fs::path& source, const fs::path& target, bool into) {
  if (is_workspace_root(source)) return std::unexpected(root_refused("move"));
  const bool source_is_folder = is_real_directory(source);
  // Without `into` the entry lands beside `target` in its folder, right before it. The anchor is
  // target's name as the order list holds it.
  const fs::path destination = into ? target : parent_or_current(target);
  std::optional<std::string> anchor;
  if (!into) anchor = order_name(target, is_real_directory(target));

  // Refuses a destination inside the moved folder. This is checked lexically and, when both paths
  // resolve, through canonical paths, so a '..' or a link leading into the source is caught too.
  if (source_is_folder) {
    std::error_code e1, e2;
    const fs::path src_real = fs::weakly_canonical(fs::absolute(source), e1);
    const fs::path dst_real = fs::weakly_canonical(fs::absolute(destination), e2);
    if (is_within(destination, source) || (!e1 && !e2 && is_within(dst_real, src_real)))
      return std::unexpected(StoreError::message("cannot move a folder into itself"));
  }

  const fs::path source_folder = parent_or_current(source);
  // Both order lists are rewritten: nothing moves when either leads out.
  TRY(check_own_file(source_folder, order_file(source_folder)));
  TRY(check_own_file(destination, order_file(destination)));
  // The folder locks are taken first and then the two order-file locks, the same folder-then-file
  // order that rename_folder_dir and clone_folder keep.
  auto folder_locks = TRY(path_locks().lock_all({source_folder, destination}));
  auto order_locks = TRY(path_locks().lock_all({order_file(source_folder), order_file(destination)}));

  fs::path moved = source;
  // Within one folder nothing is renamed; only the destination order list below changes.
  if (normal_form(source_folder) != normal_form(destination)) {
    std::string name;
    last_component(source, name);
    // A name that is not valid UTF-8 is not carried over, so the empty name is passed on to pick
    // the new path.
    if (!is_valid_utf8(name)) name.clear();
    if (source_is_folder) {
      // The free name is picked in the destination before the rename. A request file keeps its
      // request suffix through unique_request_path, which is given the stem.
      moved = unique_entry_path(destination, name, "");
    } else if (name.ends_with(kRequestSuffix)) {
      moved = unique_request_path(destination, name.substr(0, name.size() - kRequestSuffix.size()));
    } else {
      // Any other file (or a link) keeps its own name rather than becoming a request file.
      moved = unique_entry_path(destination, name, "");
    }
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) return std::unexpected(StoreError::io(destination, ec));
    // If an entry takes the picked name in between, the move fails with EEXIST rather than
    // replacing it.
    if (auto r = rename_no_replace(source, moved); !r) return std::unexpected(r.error());
    if (name.ends_with(kRequestSuffix)) {
      // A request's examples file follows it to its new name.
      if (auto r = move_examples_file(source, moved); !r) return std::unexpected(r.error());
    }
    // The moved name is removed from the source folder's stored list.
    auto list = read_order(source_folder);
    std::erase(list, order_name(source, source_is_folder));
    if (auto r = write_order(source_folder, list); !r) return std::unexpected(r.error());
  }

  auto order = current_order(destination);
  if (!order) return std::unexpected(order.error());
  const std::string moved_name = order_name(moved, source_is_folder);
  // The name is removed and put back before the anchor, or at the end when there is no anchor or
  // it is not listed. Example: moving m before t in [a, t, c] gives [a, m, t, c].
  std::erase(*order, moved_name);
  auto at = anchor ? std::find(order->begin(), order->end(), *anchor) : order->end();
  order->insert(at, moved_name);
  if (auto r = write_order(destination, *order); !r) return std::unexpected(r.error());
  return display_path(moved);
}

std::expected<void, StoreError> delete_item(const fs::path& path, secrets::Secrets& vault) {
  if (is_workspace_root(path)) return std::unexpected(root_refused("delete"));
  if (!entry_present(path)) return std::unexpected(StoreError::io_errno(path, ENOENT));
  // Vault entries are forgotten before anything is removed; when that fails, nothing on disk is
  // touched.
  if (auto r = forget_secrets_under(path, vault); !r) return r;
  std::error_code ec;
  if (is_real_directory(path)) {
    fs::remove_all(path, ec);  // links inside are removed, never followed
    if (ec) return std::unexpected(StoreError::io(path, ec));
    // A folder returns here; the examples step below applies only to a single file.
    return {};
  }
  fs::remove(path, ec);
  if (ec) return std::unexpected(StoreError::io(path, ec));
  std::string name;
  // Only a request file (a UTF-8 name ending in the request suffix) has an examples file. It is
  // removed under its own lock, and its absence is no error.
  if (last_component(path, name) && is_valid_utf8(name) && name.ends_with(kRequestSuffix)) {
    const fs::path examples = examples_file_path(path);
    auto lock = TRY(lock_path(examples));
    if (entry_present(examples)) {
      fs::remove(examples, ec);
      if (ec) return std::unexpected(StoreError::io(examples, ec));
    }
  }
  return {};
}

std::expected<void, StoreError> copy_folder_tree(const fs::path& source, const fs::path& destination,
                                                 secrets::Secrets& vault) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(StoreError::io(destination, ec));
  std::vector<fs::path> entries;
  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(StoreError::io(source, ec));
  // All entries are gathered first and then sorted, so the copy proceeds in a fixed order.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(StoreError::io(source, ec));
    entries.push_back(it->path());
  }
  // A failing increment can end the loop before the body runs, and this check catches that error.
  if (ec) return std::unexpected(StoreError::io(source, ec));
  std::sort(entries.begin(), entries.end());

  for (const auto& from : entries) {
    const fs::path to = destination / from.filename();
    // Links are checked before directories and copied as links, never followed, so a linked folder
    // is not descended into.
    if (is_link(from)) {
      fs::copy_symlink(from, to, ec);
      if (ec) return std::unexpected(StoreError::io(from, ec));
      continue;
    }
    if (is_real_directory(from)) {
      // A real subfolder is copied recursively under the same rules.
      if (auto r = copy_folder_tree(from, to, vault); !r) return r;
      continue;
    }
    const std::string name = from.filename().native();
    if (is_valid_utf8(name) && name.ends_with(kRequestSuffix)) {
      // A request that parses gets a new id and its own vault entries for variables, auth and TLS
      // before it is written. One that does not parse falls through and is copied byte for byte.
      if (auto req = read_yaml_file<workspace::StoredRequest>(from)) {
        req->id = base::new_uuid_v4();
        if (auto r = duplicate_request_secrets(req->variables, &req->auth, &req->tls, vault); !r) return r;
        if (auto r = write_yaml_file(to, *req); !r) return r;
        continue;
      }
    } else if (name == kSettingsFile) {
      // Settings likewise get vault entries of their own; settings that do not parse are copied as
      // bytes.
      if (auto settings = read_yaml_file<FolderSettings>(from)) {
        if (auto r = duplicate_request_secrets(settings->variables, &settings->auth, nullptr, vault); !r) return r;
        if (auto r = write_yaml_file(to, *settings); !r) return r;
        continue;
      }
    }
    // Everything else is copied as it is; copy_file with default options fails when the target
    // already exists.
    fs::copy_file(from, to, ec);
    if (ec) return std::unexpected(StoreError::io(from, ec));
  }
  return {};
}

std::expected<std::string, StoreError> clone_folder(const fs::path& path, secrets::Secrets& vault) {
  if (is_workspace_root(path)) return std::unexpected(root_refused("copy"));
  const fs::path parent = parent_or_current(path);
  // The copy is placed in the parent's order list: nothing is copied when it leads out.
  TRY(check_own_file(parent, order_file(parent)));
  auto lock = TRY(lock_path(parent));
  // The path itself is tested, so the link is copied, not what it points to.
  const bool linked = is_link(path);
  // The copy's own entry is made first, exclusively.
  std::function<std::error_code(const fs::path&)> make = make_folder;
  std::optional<fs::path> blame;
  if (linked) {
    // A linked folder is a leaf: the copy is another link to the same place.
    make = [&](const fs::path& to) {
      std::error_code ec;
      fs::copy_symlink(path, to, ec);
      return ec;
    };
    // A failure to copy the link is reported at the original link rather than the new name.
    blame = path;
  }
  // The copy's name comes from folder_copy_name and is made exclusively under the parent's lock
  // before any content goes in.
  const fs::path copy = TRY(make_under_free_name(parent, folder_copy_name(path), make, blame));
  // Only a real folder gets its contents copied; a linked copy is complete once the link exists.
  if (!linked) TRY(copy_folder_tree(path, copy, vault));
  // The copy is placed right after the original in the parent's order list.
  if (auto r = insert_into_order(parent, order_name(path, true), order_name(copy, true)); !r)
    return std::unexpected(r.error());
  return display_path(copy);
}

}  // namespace orvanel::store
