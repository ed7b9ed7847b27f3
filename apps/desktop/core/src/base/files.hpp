#pragma once
// Small whole-file helpers shared by every component that touches the disk.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace orvanel::base {

// The whole file as bytes; the error text names the path and the system's reason.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// The same read, failing with the system's reason alone ("No such file or directory"),
// for callers that word their own error around the path.
std::expected<std::string, std::string> read_file_reason(const std::filesystem::path& path);

// The rest of an open file, read to its end (the descriptor stays open), or the
// errno of the failed read.
std::expected<std::string, int> read_rest(int fd);

// Writes `bytes` to a unique temporary sibling, flushes it to disk and renames it over
// `path`, so that readers see the old file or the new one, never half of either.
// `mode` is applied to the new file (0600 for secret-bearing files).
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes, unsigned mode = 0644);

// How many bytes the name of a temporary sibling adds to the name of the file
// it is written for: "." before it, and ".~" with five letters or digits after
// it (a tail that names of people's own files hardly ever have).
inline constexpr size_t kTemporarySiblingExtra = 8;

// Replaces the file `path` leads to with `bytes`, crash-safely: when `path` is a
// symbolic link, the file at the end of its links is the one replaced (the link
// stays a link); the bytes go to a unique temporary sibling of that file, are
// flushed to disk and renamed over it, and the folder is flushed, so that after a
// crash or kill at any moment the file holds the old bytes or the new ones. The
// new file keeps the mode (and, where allowed, the owner) of the one it replaces;
// a file that did not exist is created with `new_mode` less the umask. The error
// is the system's (a link chain longer than 40 links: ELOOP).
std::expected<void, std::error_code> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                                  unsigned new_mode = 0666);

// Writes `bytes` as a new file at `path`, crash-safely and never over an entry
// another writer made meanwhile: the bytes go to a unique temporary sibling,
// are flushed, and the sibling is renamed into place only where nothing is
// (rename_no_replace), then the folder is flushed. After a crash or kill there
// is no file at `path` or the whole one. EEXIST when any entry, a dangling link
// too, is at `path`; the new file gets `new_mode` less the umask.
std::expected<void, std::error_code> create_file(const std::filesystem::path& path, std::string_view bytes,
                                                 unsigned new_mode = 0666);

// Renames `from` to `to` without ever replacing an entry already at `to`
// (files, folders and links alike; a link is renamed, not followed): renameat2
// with RENAME_NOREPLACE, or, where the file system has no such rename, a file
// is linked to its new name and unlinked from the old, and a folder (or a file
// that cannot be linked) is renamed over an exclusive reservation of its kind.
// The failure is the errno (EEXIST: `to` is taken).
std::expected<void, int> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

namespace detail {
// The path taken when the exclusive rename is not supported; exposed for tests.
std::expected<void, int> rename_no_replace_fallback(const std::filesystem::path& from,
                                                    const std::filesystem::path& to);
}  // namespace detail

// Writes `bytes` in place (truncating), for files the format wants written directly.
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes,
                                            unsigned mode = 0644);

// The file name whose write a temporary sibling named `name` was made for, when
// `name` has the shape the writes above give their siblings ("." + that name +
// ".~" + five letters or digits); none otherwise. A write that was killed before
// its rename leaves such a sibling behind.
std::optional<std::string_view> temporary_sibling_target(std::string_view name);

}  // namespace orvanel::base
