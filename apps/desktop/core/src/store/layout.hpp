#pragma once
// What the entries of a workspace folder are called and what they mean.
//
// Where the store matches names of a folder listing (tree rules, order lists,
// the presence of the settings and order files) it compares them byte for byte
// and case-sensitively, whatever the file system does with letter case.
#include <filesystem>
#include <string>
#include <string_view>

namespace orvanel::store {

// The marker and manifest at the root; a folder is a workspace when it has one.
inline constexpr std::string_view kManifestFile = "orvanel.workspace.yaml";
// Local state kept out of version control, at the root; holds the history.
inline constexpr std::string_view kLocalStateDir = ".orvanel";
inline constexpr std::string_view kHistoryFile = "history.jsonl";
// Environments, at the root: one file per environment ending in kEnvSuffix.
inline constexpr std::string_view kEnvDir = ".env";
inline constexpr std::string_view kEnvSuffix = ".env.yaml";
// One request per file, in any folder.
inline constexpr std::string_view kRequestSuffix = ".request.yaml";
// A request's saved examples, beside its file: the stem followed by this.
inline constexpr std::string_view kExamplesSuffix = ".examples.yaml";
// Per folder: inherited settings and the order list.
inline constexpr std::string_view kSettingsFile = "settings.yaml";
inline constexpr std::string_view kOrderFile = ".order.yaml";
inline constexpr std::string_view kGitignoreFile = ".gitignore";

// How the tree treats one entry of a listed folder.
enum class EntryKind {
  Folder,   // a directory (links followed) whose name does not begin with "."
  Request,  // a file whose name is valid UTF-8 and ends in ".request.yaml" exactly
  Skipped,  // a hidden folder, or any other file
};

// Classifies an entry by its raw name and whether it is (or leads to) a directory.
// A folder whose name is not valid UTF-8 is not hidden: its name reads as empty.
EntryKind classify_entry(std::string_view raw_name, bool is_directory);

// A folder's entry name: its own name, or empty when that is not valid UTF-8.
std::string folder_entry_name(std::string_view raw_name);

bool is_request_file_name(std::string_view raw_name);
// Names inside ".env" that are environments (".env.yaml" alone included).
bool is_environment_file_name(std::string_view raw_name);

// A temporary sibling that a write of one of the store's own files (its YAML
// files, the ignore file) leaves behind when it is killed before its rename.
bool is_store_temporary_file_name(std::string_view raw_name);

// The last named component of a path: trailing separators and "." are passed
// over; a path ending in ".." or without any name has none (empty result and
// false).
bool last_component(const std::filesystem::path& path, std::string& out);

// The entry name of a request file: its file name without a trailing
// ".request.yaml"; any other name is its own display name; empty when the path
// has no file name or it is not valid UTF-8.
std::string entry_display_name(const std::filesystem::path& path);
// The same for a bare file name (one component, as a folder listing gives it).
std::string file_display_name(std::string_view file_name);

// The examples file of a request file: same folder, the display name followed
// by ".examples.yaml". No file-system access.
std::filesystem::path examples_file_path(const std::filesystem::path& request_path);

// The folder of a path (trailing separators and "." passed over), or "." when
// it has none.
std::filesystem::path parent_or_current(const std::filesystem::path& path);

// Byte order of names (UTF-8 code-point order, case-sensitive, shorter first on
// a common prefix): the order of folder listings and of tree names.
inline bool name_bytes_less(std::string_view a, std::string_view b) { return a.compare(b) < 0; }

}  // namespace orvanel::store
