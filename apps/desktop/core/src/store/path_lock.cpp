#include "store/path_lock.hpp"

#include <algorithm>

namespace orvanel::store {
namespace fs = std::filesystem;

PathLocks::Lock::Lock(Lock&& other) noexcept
    : owner_(other.owner_), key_(std::move(other.key_)), slot_(other.slot_) {
  other.owner_ = nullptr;
  other.slot_ = nullptr;
}

PathLocks::Lock& PathLocks::Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = other.owner_;
    key_ = std::move(other.key_);
    slot_ = other.slot_;
    other.owner_ = nullptr;
    other.slot_ = nullptr;
  }
  return *this;
}

PathLocks::Lock::~Lock() { release(); }

void PathLocks::Lock::release() {
  if (owner_ && slot_) owner_->unlock(key_, slot_);
  owner_ = nullptr;
  slot_ = nullptr;
}

std::string PathLocks::key_of(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) resolved = absolute.lexically_normal();
  std::string key = resolved.native();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

PathLocks::Lock PathLocks::lock(const fs::path& path) { return lock_key(key_of(path)); }

std::vector<PathLocks::Lock> PathLocks::lock_all(const std::vector<fs::path>& paths) {
  std::vector<std::string> keys;
  keys.reserve(paths.size());
  for (const auto& p : paths) keys.push_back(key_of(p));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<Lock> locks;
  locks.reserve(keys.size());
  for (const auto& k : keys) locks.push_back(lock_key(k));
  return locks;
}

PathLocks::Lock PathLocks::lock_key(const std::string& key) {
  Slot* slot;
  {
    std::lock_guard guard(mutex_);
    auto& entry = slots_[key];
    if (!entry) entry = std::make_unique<Slot>();
    slot = entry.get();
    ++slot->users;
  }
  slot->mutex.lock();
  return Lock(this, key, slot);
}

void PathLocks::unlock(const std::string& key, Slot* slot) {
  slot->mutex.unlock();
  std::lock_guard guard(mutex_);
  if (--slot->users == 0) slots_.erase(key);
}

size_t PathLocks::active() const {
  std::lock_guard guard(mutex_);
  return slots_.size();
}

PathLocks& path_locks() {
  static PathLocks instance;
  return instance;
}

}  // namespace orvanel::store
