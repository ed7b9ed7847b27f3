/*
 * Audits a workspace's global and environment variables for unused, unset and duplicated entries,
 * and removes the unused or unset ones. audit_workspace_variables loads the workspace and collects
 * each distinct key from all scopes. It then has find_mentioned_names search the request and
 * settings files below the root in parallel, using one Aho-Corasick automaton; the selector then
 * decides which scopes' rows are reported. The remove_ functions run the audit first, then hand a
 * removal test to prune_scope_variables. That function rereads and rewrites each chosen scope file
 * under a path lock. write_scope stashes the kept secrets in the vault and deletes references that
 * no longer have a variable.
 */
#include "audit/audit.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <exception>
#include <set>
#include <system_error>
#include <unordered_map>

#include "base/aho_corasick.hpp"
#include "base/expected.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"
#include "store/files.hpp"
#include "store/layout.hpp"
#include "store/own_files.hpp"
#include "store/path_lock.hpp"
#include "store/scan.hpp"
#include "store/secret_fields.hpp"

namespace orvanel::audit {
namespace fs = std::filesystem;
using store::StoreError;
using workspace::Environment;
using workspace::LoadedWorkspace;
using workspace::Variable;
using workspace::VariableDuplicate;
using workspace::VariablesReport;
using workspace::VariableUse;

namespace {

constexpr std::string_view kRequestSuffix = ".request.yaml";
constexpr std::string_view kSettingsFile = "settings.yaml";
constexpr std::string_view kSecretMarker = "secret:";

bool is_scanned_name(const std::string& name) {
  // Example: "a.request.yaml" and "settings.yaml" are scanned. "request.yaml" is not, because it
  // is shorter than the suffix.
  return name == kSettingsFile || (name.size() >= kRequestSuffix.size() && name.ends_with(kRequestSuffix));
}

// Regular files with a scanned name below `folder`; links are neither followed
// nor read, and entries that cannot be read are passed over.
void collect_files(const fs::path& folder, std::vector<fs::path>& out) {
  // Errors end the walk of this folder quietly. A folder that cannot be opened, or a failed step
  // to the next entry, keeps whatever was collected so far.
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    std::error_code sec;
    // symlink_status describes the entry itself, not its target. So a link to a folder is skipped
    // rather than entered, and link cycles cannot loop.
    const fs::file_status st = it->symlink_status(sec);
    if (sec || fs::is_symlink(st)) continue;
    if (fs::is_directory(st)) collect_files(it->path(), out);
    else if (fs::is_regular_file(st) && is_scanned_name(it->path().filename().string())) out.push_back(it->path());
  }
}

// One scope of the workspace: the globals or one environment.
struct Scope {
  std::string label;
  const std::vector<Variable>* variables = nullptr;
  int environment = -1;  // index into the environment list; -1 for the globals
};

std::vector<Scope> all_scopes(const LoadedWorkspace& ws) {
  // The globals always come first, so the environment at index i sits at scopes[i + 1];
  // selected_scopes relies on this.
  std::vector<Scope> scopes{{std::string(kGlobalsLabel), &ws.globals, -1}};
  for (size_t i = 0; i < ws.environments.size(); ++i)
    scopes.push_back({ws.environments[i].name, &ws.environments[i].variables, static_cast<int>(i)});
  return scopes;
}

int environment_with_id(const LoadedWorkspace& ws, const std::string& id) {
  for (size_t i = 0; i < ws.environments.size(); ++i)
    if (ws.environments[i].id == id) return static_cast<int>(i);
  return -1;
}

// The scopes the selector chooses, in audit order.
std::vector<Scope> selected_scopes(const LoadedWorkspace& ws, const std::optional<std::string>& env_id) {
  std::vector<Scope> all = all_scopes(ws);
  if (!env_id) return all;
  if (*env_id == kGlobalsSelector) return {all.front()};
  const int i = environment_with_id(ws, *env_id);
  // An id that matches no environment selects nothing, which leaves the report's unused and unset
  // lists empty.
  if (i < 0) return {};
  return {all[static_cast<size_t>(i) + 1]};
}

VariableUse use_row(const Variable& v, const std::string& label) {
  return VariableUse{v.key, v.secret, v.reference, v.value, label};
}

std::vector<VariableDuplicate> duplicates_of(const LoadedWorkspace& ws, const std::optional<std::string>& env_id) {
  ValueEntries entries;
  // Entries come from every scope, whatever the selector says, so a value the selected scope
  // shares with an unselected scope still counts. The selector only filters rows by label.
  for (const Scope& s : all_scopes(ws)) audit_variable_values(entries, *s.variables, s.label);

  std::optional<std::string> wanted_label;  // none: every row
  bool none_wanted = false;
  if (env_id) {
    if (*env_id == kGlobalsSelector) {
      wanted_label = std::string(kGlobalsLabel);
    } else if (int i = environment_with_id(ws, *env_id); i >= 0) {
      wanted_label = ws.environments[static_cast<size_t>(i)].name;
    } else {
      none_wanted = true;
    }
  }
  std::vector<VariableDuplicate> rows;
  if (none_wanted) return rows;
  for (const auto& [key, markers] : entries) {
    for (const auto& [marker, labels] : markers) {
      // A marker that only one variable defines is not a duplicate. The labels list has one entry
      // per variable, so one scope that defines the same key and value twice also reaches two.
      if (labels.size() < 2) continue;
      if (wanted_label && std::find(labels.begin(), labels.end(), *wanted_label) == labels.end()) continue;
      VariableDuplicate row{key, false, "", "", labels};
      // Example: the marker "secret:abc" gives a row with is_secret true and reference "abc".
      if (marker.starts_with(kSecretMarker)) {
        row.is_secret = true;
        row.reference = marker.substr(kSecretMarker.size());
      } else {
        row.value = marker;
      }
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// Replaces a scope's variables with `kept` in its file, written through a
// temporary sibling and a rename; secret values in `kept` go to the vault as
// on every save, and the references only the old list used are deleted.
template <class Record, class Serialise>
std::expected<void, StoreError> write_scope(const fs::path& file, Record record,
                                            std::vector<Variable> Record::*member, std::vector<Variable> kept,
                                            Serialise serialise, secrets::Secrets& vault) {
  // Old references are read before the list is replaced, and the new ones are taken from kept
  // after stashing. Orphans are deleted only after a successful write, so a failed write returns
  // before any vault entry is removed.
  store::SecretRefs old_refs, new_refs;
  store::collect_variable_secret_refs(record.*member, old_refs);
  if (auto r = store::stash_variable_secrets(kept, vault); !r) return r;
  store::collect_variable_secret_refs(kept, new_refs);
  record.*member = std::move(kept);
  if (auto w = base::write_file_atomic(file, serialise(record)); !w)
    return std::unexpected(StoreError::io(file, w.error()));
  return store::delete_orphan_secrets(old_refs, new_refs, vault);
}

// Keeps the variables the test does not select, in their original order.
std::vector<Variable> without(const std::vector<Variable>& variables, const RemovalTest& remove) {
  std::vector<Variable> kept;
  for (const auto& v : variables)
    if (!remove(v)) kept.push_back(v);
  return kept;
}

std::expected<void, StoreError> prune_globals(const fs::path& root, const RemovalTest& remove,
                                              secrets::Secrets& vault) {
  // The globals live in the workspace manifest. The manifest passes check_own_file, is locked for
  // the rest of the function (across the write), and is reread under that lock.
  const fs::path manifest = root / std::string(store::kManifestFile);
  TRY(store::check_own_file(root, manifest));
  auto lock = TRY(store::lock_path(manifest));
  auto meta = store::read_yaml_file<workspace::WorkspaceMeta>(manifest);
  if (!meta) return std::unexpected(meta.error());
  std::vector<Variable> kept = without(meta->globals, remove);
  return write_scope(manifest, std::move(*meta), &workspace::WorkspaceMeta::globals, std::move(kept),
                     workspace::write_workspace_meta_yaml, vault);
}

std::expected<void, StoreError> prune_environment(const LoadedWorkspace& ws, size_t i, const RemovalTest& remove,
                                                  secrets::Secrets& vault) {
  const fs::path file = ws.environment_paths[i];
  // The lock is on the environment file's folder, or on "." when the path has no folder part.
  auto lock = TRY(store::lock_path(file.parent_path().empty() ? fs::path(".") : file.parent_path()));
  // Read again under the lock: what another writer saved since the workspace
  // was loaded is kept.
  Environment env = TRY(store::read_yaml_file<Environment>(file));
  std::vector<Variable> kept = without(env.variables, remove);
  return write_scope(file, std::move(env), &Environment::variables, std::move(kept),
                     workspace::write_environment_yaml, vault);
}

}  // namespace

// Example: a plain KEY=1 in the globals and in the environment Dev gives entries["KEY"]["1"] =
// {"Globals", "Dev"}. A secret variable's marker includes its reference, so secrets only match
// secrets with the same reference.
void audit_variable_values(ValueEntries& entries, const std::vector<Variable>& variables, const std::string& label) {
  for (const auto& v : variables) {
    if (v.key.empty()) continue;
    if (!v.secret && v.value.empty()) continue;
    std::string marker = v.secret ? std::string(kSecretMarker) + v.reference : v.value;
    entries[v.key][marker].push_back(label);
  }
}

bool is_unset(const Variable& v) { return v.secret ? v.reference.empty() : v.value.empty(); }

std::expected<std::vector<bool>, StoreError> find_mentioned_names(const fs::path& root,
                                                                 const std::vector<std::string>& names) {
  std::vector<bool> used(names.size(), false);
  // With no names there is nothing to search, and the automaton is never built.
  if (names.empty()) return used;
  // Exceptions from building the automaton, reading files or the parallel loop come back as an
  // audit error. parallel_for rethrows them on this thread.
  try {
    std::vector<std::string> patterns;
    // Each name gets three patterns in a fixed order, so a pattern index divided by 3 gives back
    // the name's position. For example, pattern 7 is the double-quoted form of name 2.
    patterns.reserve(names.size() * 3);
    for (const auto& n : names) {
      patterns.push_back("{{" + n + "}}");
      patterns.push_back("\"" + n + "\"");
      patterns.push_back("'" + n + "'");
    }
    const base::AhoCorasick search(patterns);

    std::vector<fs::path> files;
    collect_files(root, files);

    // Each file's task fills its own list of the name positions it found.
    std::vector<std::vector<size_t>> found(files.size());
    // Each task writes only to found[i]. The lists are merged into used after the loop because
    // vector<bool> packs its flags into shared words, and writing it from several threads would
    // race.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, files.size()), [&](const tbb::blocked_range<size_t>& run) {
      for (size_t i = run.begin(); i != run.end(); ++i) {
        auto text = base::read_file_reason(files[i]);
        // A file that cannot be read, or that is not valid UTF-8, counts as mentioning nothing.
        if (!text || !base::is_valid_utf8(*text)) continue;
        // seen records each name at most once per file, even when several of its forms occur.
        std::vector<bool> seen(names.size(), false);
        for (const auto& m : search.find_all(*text)) {
          const size_t owner = m.pattern / 3;
          if (!seen[owner]) {
            seen[owner] = true;
            found[i].push_back(owner);
          }
        }
      }
    });
    for (const auto& list : found)
      for (size_t owner : list) used[owner] = true;
  } catch (const std::exception& e) {
    return std::unexpected(StoreError::audit(e.what()));
  }
  return used;
}

std::expected<VariablesReport, StoreError> audit_workspace_variables(const fs::path& root,
                                                                    const std::optional<std::string>& env_id) {
  auto loaded = store::load_workspace(root);
  if (!loaded) return std::unexpected(loaded.error());
  const LoadedWorkspace& ws = *loaded;

  // Every name of every scope, whatever the selector says.
  std::vector<std::string> names;
  // position maps each key to its first index in names. A key that several scopes define is
  // therefore searched once and shares one used flag.
  std::unordered_map<std::string, size_t> position;
  for (const Scope& s : all_scopes(ws))
    for (const auto& v : *s.variables)
      if (position.emplace(v.key, names.size()).second) names.push_back(v.key);

  auto used = find_mentioned_names(root, names);
  if (!used) return std::unexpected(used.error());

  VariablesReport report;
  for (const Scope& s : selected_scopes(ws, env_id)) {
    for (const auto& v : *s.variables) {
      // Variables with an empty key produce neither an unused row nor an unset row.
      if (v.key.empty()) continue;
      // The unused test is workspace-wide: a key mentioned in any scanned file keeps the variable
      // in every scope, and an unmentioned key gives one row per scope that defines it.
      if (!(*used)[position.at(v.key)]) report.unused.push_back(use_row(v, s.label));
      if (is_unset(v)) report.unset.push_back(use_row(v, s.label));
    }
  }
  // Duplicates come from a separate pass over the values, not from the mention search.
  report.duplicates = duplicates_of(ws, env_id);
  return report;
}

std::expected<void, StoreError> prune_scope_variables(const fs::path& root, const std::optional<std::string>& env_id,
                                                      const RemovalTest& remove, secrets::Secrets& vault) {
  auto loaded = store::load_workspace(root);
  if (!loaded) return std::unexpected(loaded.error());
  const LoadedWorkspace& ws = *loaded;
  // With no selector, the globals are pruned first and then each environment in list order; the
  // first failure stops, leaving earlier scopes already written. "globals" stops after the
  // globals, and an unknown id writes nothing and succeeds.
  if (!env_id || *env_id == kGlobalsSelector) {
    if (auto r = prune_globals(root, remove, vault); !r) return r;
    if (env_id) return {};
    for (size_t i = 0; i < ws.environments.size(); ++i)
      if (auto r = prune_environment(ws, i, remove, vault); !r) return r;
    return {};
  }
  const int i = environment_with_id(ws, *env_id);
  if (i < 0) return {};
  return prune_environment(ws, static_cast<size_t>(i), remove, vault);
}

std::expected<void, StoreError> remove_unused_variables(const fs::path& root, const std::optional<std::string>& env_id,
                                                        secrets::Secrets& vault) {
  auto report = audit_workspace_variables(root, env_id);
  if (!report) return std::unexpected(report.error());
  if (report->unused.empty()) return {};
  // The removal test matches by key alone and is applied to each file as reread under its lock.
  // The keys come from an audit run with the same selector.
  std::set<std::string> keys;
  for (const auto& row : report->unused) keys.insert(row.key);
  return prune_scope_variables(
      root, env_id, [&](const Variable& v) { return keys.count(v.key) > 0; }, vault);
}

std::expected<void, StoreError> remove_unset_variables(const fs::path& root, const std::optional<std::string>& env_id,
                                                       secrets::Secrets& vault) {
  auto report = audit_workspace_variables(root, env_id);
  if (!report) return std::unexpected(report.error());
  if (report->unset.empty()) return {};
  // The test applies is_unset again to the reread variables rather than to the audit rows; the
  // audit only decides whether anything is written at all.
  return prune_scope_variables(
      root, env_id, [](const Variable& v) { return !v.key.empty() && is_unset(v); }, vault);
}

}  // namespace orvanel::audit
