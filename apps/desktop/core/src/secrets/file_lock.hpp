#pragma once
// An exclusive advisory lock on a lock file, held across processes for the
// life of the object. Internal to the secrets service.
#include <expected>
#include <filesystem>
#include <string>

namespace orvanel::secrets {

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
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Creates `dir` (mode 0700) and its missing ancestors (ordinary folders).
// The error is the system's text.
std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& dir);

}  // namespace orvanel::secrets
