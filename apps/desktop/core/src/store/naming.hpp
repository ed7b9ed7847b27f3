#pragma once
// How the names people type become file and folder names in a workspace.
//
// Folders and environment files keep the user's wording (forbidden characters
// replaced, ends trimmed) and resolve clashes as "Name (2)"; request files are
// named after a lower-case slug of the request's name and resolve clashes as
// "slug-2". Names that are not valid UTF-8 are read with U+FFFD in place of
// each ill-formed sequence.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/files.hpp"

namespace orvanel::store {

// The name given to an entry whose name would otherwise be empty.
inline constexpr std::string_view kUntitled = "untitled";

// The longest file or folder name the store makes: the file system's limit
// for one name (255 bytes) less what the name of a temporary sibling adds, so
// that the sibling a write goes through fits too.
inline constexpr size_t kMaxMadeNameBytes = 255 - base::kTemporarySiblingExtra;

// `base` (a name sanitize_file_name made) followed by `counter` (" (2)", or
// empty) and `suffix` (".env.yaml", or empty for a folder). Where that is
// longer than kMaxMadeNameBytes, `base` alone is cut at a character boundary
// (and its end trimmed again as sanitize_file_name trims) so that the three
// fit. Every file and folder name a create, rename or import makes from a name
// is fitted here; the name inside a record stays whole.
std::string fit_file_name(std::string_view base, std::string_view counter = {}, std::string_view suffix = {});

// The file or folder name made from `name` with `counter` and `suffix`:
// sanitize_file_name(name + counter) + suffix, or, where that does not fit,
// fit_file_name(sanitize_file_name(name), counter, suffix).
std::string entry_file_name(std::string_view name, std::string_view counter = {}, std::string_view suffix = {});

// The request file name made from `name` and the clash number `n`: the slug,
// "-n" from 2 on, and ".request.yaml". Where that would not fit, the slug is
// cut at a character boundary so that the name of the request's examples file
// (its longer suffix) fits too.
std::string request_file_name(std::string_view name, unsigned long long n = 1);

// Each of / \ : * ? " < > | and each control character (U+0000..U+001F,
// U+007F..U+009F) becomes "_"; everything else passes through.
std::string replace_forbidden_chars(std::string_view name);

// A folder or environment file name: forbidden characters replaced, Unicode
// whitespace trimmed at both ends, then dots trimmed at both ends; "untitled"
// when nothing is left. Never empty, never "." or "..", never holds "/".
std::string sanitize_file_name(std::string_view name);

// A request file stem: runs of characters that are not letters or numbers
// become one "-" between kept characters, which are lower-cased with their
// full Unicode mapping; "untitled" when nothing is kept.
std::string slugify(std::string_view name);

// The first free path `folder`/entry_file_name(name, counter, suffix), where the
// counter is empty and then " (2)", " (3)", ... A path is free when nothing is
// there, not even a dangling link, or when it equals `exclude` (component by
// component, case-sensitive). One metadata query per candidate.
std::filesystem::path unique_entry_path(const std::filesystem::path& folder, std::string_view name,
                                        std::string_view suffix,
                                        const std::optional<std::filesystem::path>& exclude = std::nullopt);

// The first free path `folder`/request_file_name(name, n) for n = 1, 2, ...;
// free as for unique_entry_path.
std::filesystem::path unique_request_path(const std::filesystem::path& folder, std::string_view name,
                                          const std::optional<std::filesystem::path>& exclude = std::nullopt);

// Where a new request of this name goes: never over an existing file.
std::filesystem::path request_file_path(const std::filesystem::path& folder, std::string_view name);

// The environment file for a name, without looking for clashes:
// root/.env/entry_file_name(name, "", ".env.yaml").
std::filesystem::path environment_file_path(const std::filesystem::path& root, std::string_view name);

// The name of a copy: "{name} copy".
std::string copy_name(std::string_view name);

// The name of a folder's copy: its last component followed by " copy", or
// "folder copy" when it has no name or the name is not valid UTF-8.
std::string folder_copy_name(const std::filesystem::path& folder);

}  // namespace orvanel::store
