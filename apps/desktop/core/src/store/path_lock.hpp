#pragma once
// One lock per file, shared by every thread and every process of the user, so
// that read-change-write sequences on one workspace file (order lists,
// examples, environments, folder settings, the manifest, history) do not undo
// each other, whether the window, the bridge or `orvanel mcp` makes them.
//
// Inside the process a thread takes the path's slot; the first time it does
// (not again when it takes the slot once more) it also takes the key's byte
// lock in one lock file of the per-user folder ("locks/paths.lock"), so that
// nothing shows in the workspace or in git and no file is made per lock. The
// byte is let go when the thread lets go of the slot for the last time. The
// slot keeps threads of one process apart, the byte processes. When that lock
// cannot be taken
// (no per-user folder, a folder that cannot be written), taking the path's lock
// fails and nothing is written unlocked.
//
// Paths are keyed as the system resolves them (links and ".." resolved in the
// existing part, the rest normalised), so two spellings of one file share a
// lock. The locks are recursive: a thread holding a path's lock may take it
// again, so composed store operations cannot deadlock on their own file. To
// hold several at once, take them together with lock_all, which takes them in
// one fixed order. Choosing a free name in a folder and creating it is kept
// apart from a rival doing the same by holding the folder's lock across both.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/file_lock.hpp"
#include "store/error.hpp"

namespace orvanel::store {

class PathLocks {
  struct Slot {
    std::recursive_mutex mutex;
    size_t users = 0;  // holders and waiters; the slot goes when it reaches 0
    // Touched only by the thread holding `mutex`:
    size_t depth = 0;                        // how often that thread holds it
    std::optional<base::ByteLocks::Held> shared;  // the lock between processes
  };

 public:
  class Lock {
   public:
    Lock() = default;
    Lock(Lock&& other) noexcept;
    Lock& operator=(Lock&& other) noexcept;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock();

   private:
    friend class PathLocks;
    Lock(PathLocks* owner, std::string key, Slot* slot) : owner_(owner), key_(std::move(key)), slot_(slot) {}
    void release();
    PathLocks* owner_ = nullptr;
    std::string key_;
    Slot* slot_ = nullptr;
  };

  PathLocks() = default;
  PathLocks(const PathLocks&) = delete;
  PathLocks& operator=(const PathLocks&) = delete;

  // Blocks until this thread holds the lock of `path`, in this process and
  // across processes.
  std::expected<Lock, StoreError> lock(const std::filesystem::path& path);
  // Locks every path (each distinct file once) in a fixed order, the same in
  // every process.
  std::expected<std::vector<Lock>, StoreError> lock_all(const std::vector<std::filesystem::path>& paths);

  // Paths whose lock is held or awaited now.
  size_t active() const;

  // The key a path is locked under.
  static std::string key_of(const std::filesystem::path& path);

 private:
  std::expected<Lock, StoreError> lock_key(const std::string& key);
  void unlock(const std::string& key, Slot* slot);
  void leave(const std::string& key);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::unique_ptr<Slot>> slots_;
};

// The process-wide instance.
PathLocks& path_locks();

// Shorthand for path_locks().lock(path).
inline std::expected<PathLocks::Lock, StoreError> lock_path(const std::filesystem::path& path) {
  return path_locks().lock(path);
}

}  // namespace orvanel::store
