#pragma once
// One lock per file inside the process, so that read-change-write sequences on
// one workspace file (order lists, examples, environments, history) do not undo
// each other.
//
// Paths are keyed as the system resolves them (links and ".." resolved in the
// existing part, the rest normalised), so two spellings of one file share a
// lock. The locks are recursive: a thread holding a path's lock may take it
// again, so composed store operations cannot deadlock on their own file. To
// hold several at once, take them together with lock_all, which takes them in
// one fixed order. Choosing a free name in a folder and creating it is kept
// apart from a rival doing the same by holding the folder's lock across both.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvanel::store {

class PathLocks {
  struct Slot {
    std::recursive_mutex mutex;
    size_t users = 0;  // holders and waiters; the slot goes when it reaches 0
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

  // Blocks until this thread holds the lock of `path`.
  Lock lock(const std::filesystem::path& path);
  // Locks every path (each distinct file once) in a fixed order.
  std::vector<Lock> lock_all(const std::vector<std::filesystem::path>& paths);

  // Paths whose lock is held or awaited now.
  size_t active() const;

  // The key a path is locked under.
  static std::string key_of(const std::filesystem::path& path);

 private:
  Lock lock_key(const std::string& key);
  void unlock(const std::string& key, Slot* slot);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::unique_ptr<Slot>> slots_;
};

// The process-wide instance.
PathLocks& path_locks();

// Shorthand for path_locks().lock(path).
inline PathLocks::Lock lock_path(const std::filesystem::path& path) { return path_locks().lock(path); }

}  // namespace orvanel::store
