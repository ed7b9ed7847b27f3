#pragma once
// Advisory locks held across processes: a lock file held whole for the life
// of a FileLock, and a table of byte locks in one file (ByteLocks), one byte
// per key.
//
// A lock another process holds is waited for kLockWait at most: a process that
// hangs while it holds one makes the others fail with a Busy error naming the
// lock file, not wait with it. The wait tries again after pauses that grow
// from a millisecond; a free lock is taken at the first try.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace orvanel::base {

inline constexpr std::chrono::seconds kLockWait{30};

// Why a lock was not taken: another process held it for all of kLockWait
// (Busy: "another process holds the lock file ..."), or the system refused
// (System: the system's text; ByteLocks says which file, or gives the text of
// its Prepare).
struct LockError {
  enum class Kind { Busy, System };
  Kind kind = Kind::System;
  std::string text;
};

class FileLock {
 public:
  // Creates the lock file (0600) when missing and waits for the lock.
  static std::expected<FileLock, LockError> acquire(const std::filesystem::path& lock_path);
  // A shared lock for reading, which needs no write access: the lock file is
  // opened for reading (created when missing and the folder allows it). When it
  // can be neither opened nor created for want of permission (a read-only
  // folder), no writer can hold it either and the lock is held without a file.
  static std::expected<FileLock, LockError> acquire_shared(const std::filesystem::path& lock_path);
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Exclusive locks of keys, held across processes as open-file-description
// locks on single bytes of one lock file: the byte at a key's number stands
// for the key, so no file is made or removed per lock and the file stays
// empty. Locks of different keys never wait for each other; two holders of one
// key, in one process or in two, wait in turn (within one process the caller
// keeps threads of one key apart: the lock is the file description's, so a
// second thread of the same process would not wait). The file is opened on
// first use, and again when its name has come to lead to another file.
class ByteLocks {
  struct Descriptor;

 public:
  class Held {
   public:
    Held(Held&& other) noexcept : file_(std::move(other.file_)), offset_(other.offset_) {}
    Held& operator=(Held&&) = delete;
    Held(const Held&) = delete;
    ~Held();

   private:
    friend class ByteLocks;
    Held(std::shared_ptr<Descriptor> file, std::int64_t offset) : file_(std::move(file)), offset_(offset) {}
    std::shared_ptr<Descriptor> file_;
    std::int64_t offset_ = 0;
  };

  // Called before the lock file is opened, the first time and whenever its
  // name has come to lead to another file, with the file's path: it makes and
  // checks the file's folder, and its error is the lock's (as System).
  using Prepare = std::function<std::expected<void, std::string>(const std::filesystem::path& file)>;

  explicit ByteLocks(Prepare prepare = {}) : prepare_(std::move(prepare)) {}
  ByteLocks(const ByteLocks&) = delete;
  ByteLocks& operator=(const ByteLocks&) = delete;

  // Waits for the lock of `key` (any 64-bit number) on the lock file `file`,
  // made 0600 when missing.
  std::expected<Held, LockError> lock(const std::filesystem::path& file, std::uint64_t key);

 private:
  std::expected<std::shared_ptr<Descriptor>, LockError> open(const std::filesystem::path& file, bool reopen);

  Prepare prepare_;
  std::mutex mutex_;
  std::shared_ptr<Descriptor> current_;
};

}  // namespace orvanel::base
