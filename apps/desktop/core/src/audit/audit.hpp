#pragma once
// The variable audit of a workspace: which environment and global variables no
// request or folder settings file mentions (unused), which have no value
// (unset), and which several scopes define with the same value (duplicates);
// and the removal of the unused or the unset ones.
//
// A mention is the name written as {{name}}, "name" or 'name' (exact bytes, no
// spaces inside the braces) anywhere in a request file or a "settings.yaml",
// scripts included; other files count for nothing. The files are searched for
// every name in one pass each, in parallel on the process-wide oneTBB pool.
//
// The scope selector (envId): none for the globals and every environment,
// "globals" for the globals alone, any other text for the environment with
// that id (none, and so empty results, when no environment has it).
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "secrets/secrets.hpp"
#include "store/error.hpp"
#include "workspace/records.hpp"

namespace orvanel::audit {

inline constexpr std::string_view kGlobalsLabel = "Globals";
inline constexpr std::string_view kGlobalsSelector = "globals";

// Key, then marker (a plain value, or "secret:" and the reference), then the
// labels of the scopes that define it, one per variable.
using ValueEntries = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

// Adds a scope's variables to the duplicate check's entries: variables with an
// empty key, and plain ones with an empty value, take no part.
void audit_variable_values(ValueEntries& entries, const std::vector<workspace::Variable>& variables,
                           const std::string& label);

// True when the variable has no value: a secret one without a reference, a plain one with an empty value.
bool is_unset(const workspace::Variable& variable);

// The names mentioned in the request and folder settings files below `root`
// (links not followed, unreadable and non-UTF-8 files skipped), out of `names`.
std::expected<std::vector<bool>, store::StoreError> find_mentioned_names(const std::filesystem::path& root,
                                                                       const std::vector<std::string>& names);

std::expected<workspace::VariablesReport, store::StoreError> audit_workspace_variables(
    const std::filesystem::path& root, const std::optional<std::string>& env_id);

// Removes, in the selected scope, every variable the test selects and writes
// each scope of the selector back (through a temporary sibling and a rename).
// Vault entries of removed secret variables are deleted; those of kept ones stay.
using RemovalTest = std::function<bool(const workspace::Variable&)>;
std::expected<void, store::StoreError> prune_scope_variables(const std::filesystem::path& root,
                                                             const std::optional<std::string>& env_id,
                                                             const RemovalTest& remove,
                                                             secrets::Secrets& vault = secrets::process_secrets());

// The audit, then the removal of what its unused (or unset) list reports;
// nothing is written when that list is empty.
std::expected<void, store::StoreError> remove_unused_variables(const std::filesystem::path& root,
                                                               const std::optional<std::string>& env_id,
                                                               secrets::Secrets& vault = secrets::process_secrets());
std::expected<void, store::StoreError> remove_unset_variables(const std::filesystem::path& root,
                                                              const std::optional<std::string>& env_id,
                                                              secrets::Secrets& vault = secrets::process_secrets());

}  // namespace orvanel::audit
