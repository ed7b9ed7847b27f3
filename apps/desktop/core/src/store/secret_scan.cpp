/*
 * Walks a workspace path recursively and sends each file, by its name, to one of three record
 * kinds read from YAML: environments, requests and folder settings. forget_secrets_under deletes
 * each record's vault entries through delete_request_secrets. walk_refs gathers labelled
 * references through collect_missing_secret_refs, and scan_missing_secrets and
 * filter_missing_secrets pass them to keep_missing_secrets, which keeps those whose vault entry is
 * missing. Folders are listed in sorted order so results repeat from run to run; the first listing
 * error stops a walk and leaves what was already appended in `out`, while files that fail to read
 * or parse are skipped.
 */
#include "store/secret_scan.hpp"

#include <algorithm>

#include "store/files.hpp"
#include "store/layout.hpp"
#include "store/probe.hpp"
#include "store/secret_fields.hpp"
#include "store/secret_refs.hpp"
#include "store/text.hpp"

namespace orvanel::store {
namespace fs = std::filesystem;
using namespace workspace;

namespace {

// The names of a folder's entries in byte order; Io at the folder.
std::expected<std::vector<std::string>, StoreError> list_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overloads turn listing failures into StoreError values instead of exceptions.
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(StoreError::io(folder, ec));
  // increment(ec) is used instead of ++ so that a failure while advancing sets ec rather than
  // throwing.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(StoreError::io(folder, ec));
    names.push_back(it->path().filename().native());
  }
  // Checked again after the loop so an error set by the increment that ends the loop is not lost.
  if (ec) return std::unexpected(StoreError::io(folder, ec));
  // Plain byte comparison puts "B.yaml" before "a.yaml", because 'B' is 0x42 and 'a' is 0x61.
  std::sort(names.begin(), names.end());
  return names;
}

// The file name as text, or false when it has none or is not valid UTF-8.
bool file_name_text(const fs::path& path, std::string& name) {
  return last_component(path, name) && is_valid_utf8(name);
}

// "{} settings" of the folder holding a settings file, "folder settings" when
// that folder has no usable name.
std::string settings_owner_of(const fs::path& settings_file) {
  std::string folder;
  // For "/ws/Auth/settings.yaml" this gives "Auth settings"; a parent with no usable UTF-8 name
  // gives "folder settings".
  if (!last_component(parent_or_current(settings_file), folder) || !is_valid_utf8(folder)) folder = "folder";
  return folder_settings_owner(folder);
}

}  // namespace

std::expected<void, StoreError> forget_secrets_under(const fs::path& path, secrets::Secrets& vault) {
  // Tested before is_real_directory so a link to a folder is never descended into.
  if (is_link(path)) return {};  // the link goes, whatever it points to keeps its secrets
  if (is_real_directory(path)) {
    auto names = list_names(path);
    if (!names) return std::unexpected(names.error());
    for (const auto& n : *names) {
      auto r = forget_secrets_under(path / n, vault);
      if (!r) return r;
    }
    return {};
  }
  std::string name;
  // A name that is not valid UTF-8 cannot match any suffix, so the entry is skipped.
  if (!file_name_text(path, name)) return {};
  if (name.ends_with(kEnvSuffix)) {
    auto env = read_yaml_file<Environment>(path);
    // Environments hold only variables, so no auth and no TLS are passed; a file that fails to
    // read falls through to success.
    if (env) return delete_request_secrets(env->variables, nullptr, nullptr, vault);
  } else if (name.ends_with(kRequestSuffix)) {
    auto req = read_yaml_file<StoredRequest>(path);
    if (req) return delete_request_secrets(req->variables, &req->auth, &req->tls, vault);
  } else if (name == kSettingsFile) {
    auto settings = read_yaml_file<FolderSettings>(path);
    // Folder settings carry auth but no TLS.
    if (settings) return delete_request_secrets(settings->variables, &settings->auth, nullptr, vault);
  }
  return {};
}

namespace {

std::expected<void, StoreError> walk_refs(const fs::path& path, bool top, std::vector<MissingSecret>& out) {
  // The starting folder may be reached through a link; links inside are leaves.
  if (!top && is_link(path)) return {};
  std::error_code ec;
  // At the top, fs::is_directory follows links; if that check fails, ec is ignored and the path is
  // handled as a file.
  if (top ? fs::is_directory(path, ec) : is_real_directory(path)) {
    auto names = list_names(path);
    if (!names) return std::unexpected(names.error());
    for (const auto& n : *names) {
      // Skipped at every depth, not only at the root.
      if (n == ".git" || n == kLocalStateDir) continue;
      auto r = walk_refs(path / n, false, out);
      if (!r) return r;
    }
    return {};
  }
  std::string name;
  if (!file_name_text(path, name)) return {};
  if (name.ends_with(kEnvSuffix)) {
    if (auto env = read_yaml_file<Environment>(path))
      collect_missing_secret_refs(environment_owner(env->name), env->variables, Auth{Auth::None{}}, nullptr, out);
  } else if (name.ends_with(kRequestSuffix)) {
    if (auto req = read_yaml_file<StoredRequest>(path))
      collect_missing_secret_refs(req->name, req->variables, req->auth, &req->tls, out);
  } else if (name == kSettingsFile) {
    if (auto settings = read_yaml_file<FolderSettings>(path))
      collect_missing_secret_refs(settings_owner_of(path), settings->variables, settings->auth, nullptr, out);
  }
  return {};
}

}  // namespace

std::expected<void, StoreError> walk_secret_refs(const fs::path& path, std::vector<MissingSecret>& out) {
  return walk_refs(path, true, out);
}

std::expected<std::vector<MissingSecret>, StoreError> scan_missing_secrets(const fs::path& root,
                                                                           secrets::Secrets& vault) {
  std::vector<MissingSecret> found;
  auto walked = walk_secret_refs(root, found);
  if (!walked) return std::unexpected(walked.error());
  // A vault error from keep_missing_secrets is returned unchanged.
  return keep_missing_secrets(found, vault);
}

void filter_missing_secrets(LoadedWorkspace& workspace, const std::vector<MissingSecret>& found,
                            secrets::Secrets& vault) {
  // Resetting instead of storing an empty list lets callers tell a failed check from one that
  // found nothing missing.
  auto kept = keep_missing_secrets(found, vault);
  if (kept)
    workspace.missing_secrets = std::move(*kept);
  else
    workspace.missing_secrets.reset();
}

}  // namespace orvanel::store
