#pragma once
// The per-user scan cache: per workspace root, one JSON file in the per-user
// folder's "scan-cache" listing what the scan learnt from each request file,
// so that a new process opens an unchanged workspace without parsing its
// request files. A pure optimisation: no failure here is ever reported, a
// missing or broken cache only makes the next open slower.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "workspace/records.hpp"

namespace orvanel::store {

// The root's path text as the cache knows it: the root exactly as given,
// lossy UTF-8. Not canonicalised: two spellings of one folder have two files.
std::string scan_cache_root_text(const std::filesystem::path& root);

// "<per-user folder>/scan-cache/<sha256 of the root text, lower-case hex>.json";
// nullopt when the per-user folder cannot be located.
std::optional<std::filesystem::path> scan_cache_path(const std::filesystem::path& root);

// The cached entries of `root` in file order; empty when there is no file, it
// does not read or parse, its version is not 1 or its root differs byte for
// byte from the root's text. Never fails.
std::vector<workspace::scan_cache::Entry> load_scan_cache(const std::filesystem::path& root);

// Stores the first 20000 entries for `root` through the temporary sibling
// "<digest>.tmp.<pid>.<nanoseconds>" and a rename, so readers only ever see
// whole files. The first save of a process first prunes the folder:
// leftovers whose name contains ".tmp." are deleted, and so are cache files
// whose recorded root folder no longer exists. Reports nothing.
void save_scan_cache(const std::filesystem::path& root, std::vector<workspace::scan_cache::Entry> entries);

}  // namespace orvanel::store
