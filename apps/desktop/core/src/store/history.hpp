#pragma once
// The run history of a workspace: ".orvanel/history.jsonl", one redacted
// HistoryEntry per line as compact JSON, oldest first.
//
// The four operations on one file are kept apart inside the process by the
// file's path lock; an append is one write at the end of the file (O_APPEND).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "store/error.hpp"
#include "workspace/records.hpp"

namespace orvanel::store {

// root/.orvanel/history.jsonl
std::filesystem::path history_file_path(const std::filesystem::path& root);

// Writes the redacted entry as a new last line, creating ".orvanel" and the file.
std::expected<void, StoreError> append_history_entry(const std::filesystem::path& root,
                                                     const workspace::HistoryEntry& entry);

// At most `limit` entries, newest first; blank and unreadable lines are
// skipped. No file: the empty list.
std::expected<std::vector<workspace::HistoryEntry>, StoreError> load_history(const std::filesystem::path& root,
                                                                             uint64_t limit);

// Removes every entry with this ts and url; blank lines go, unreadable lines
// stay. A file left without lines is removed.
std::expected<void, StoreError> delete_history_lines(const std::filesystem::path& root, uint64_t ts,
                                                     std::string_view url);

// Removes the history file; no file is no error.
std::expected<void, StoreError> clear_history(const std::filesystem::path& root);

}  // namespace orvanel::store
