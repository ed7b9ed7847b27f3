#pragma once
// Small whole-file helpers shared by every component that touches the disk.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvanel::base {

// The whole file as bytes; the error text names the path and the system's reason.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// The same read, failing with the system's reason alone ("No such file or directory"),
// for callers that word their own error around the path.
std::expected<std::string, std::string> read_file_reason(const std::filesystem::path& path);

// Writes `bytes` to a unique temporary sibling, flushes it to disk and renames it over
// `path`, so that readers see the old file or the new one, never half of either.
// `mode` is applied to the new file (0600 for secret-bearing files).
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes, unsigned mode = 0644);

// Writes `bytes` in place (truncating), for files the format wants written directly.
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes,
                                            unsigned mode = 0644);

}  // namespace orvanel::base
