#pragma once
// An exclusive advisory lock on a lock file, held across processes for the
// life of the object.
#include <expected>
#include <filesystem>
#include <string>

namespace orvanel::base {

class FileLock {
 public:
  // Creates the lock file (0600) when missing and waits for the lock.
  // The error is the system's text.
  static std::expected<FileLock, std::string> acquire(const std::filesystem::path& lock_path);
  // A shared lock for reading, which needs no write access: the lock file is
  // opened for reading (created when missing and the folder allows it). When it
  // can be neither opened nor created for want of permission (a read-only
  // folder), no writer can hold it either and the lock is held without a file.
  static std::expected<FileLock, std::string> acquire_shared(const std::filesystem::path& lock_path);
  // An exclusive lock whose lock file exists only while it is held: created
  // when missing, removed by the holder before it lets go, so that a folder of
  // such files does not grow with every path ever locked. A waiter that wins a
  // file removed meanwhile takes the lock again on the one now in its place.
  static std::expected<FileLock, std::string> acquire_transient(const std::filesystem::path& lock_path);
  FileLock(FileLock&& other) noexcept : fd_(other.fd_), remove_(std::move(other.remove_)) {
    other.fd_ = -1;
    other.remove_.clear();
  }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd, std::filesystem::path remove = {}) : fd_(fd), remove_(std::move(remove)) {}
  int fd_ = -1;
  std::filesystem::path remove_;  // the transient lock file, removed on release
};

// Creates `dir` (mode 0700) and its missing ancestors (ordinary folders).
// The error is the system's text.
std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& dir);

}  // namespace orvanel::base
