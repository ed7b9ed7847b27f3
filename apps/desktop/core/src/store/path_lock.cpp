/*
 * Implements PathLocks. A path is keyed by its absolute, resolved text; each key has a slot with a
 * recursive mutex for threads of this process and, while held, a byte lock in a per-user lock file
 * for other processes. lock_key joins the slot under the map mutex, blocks on the slot mutex
 * outside it, and takes the byte lock at the holding thread's first level; each Lock handle undoes
 * one level through unlock, and leave erases the slot once no holder or waiter counts it.
 */
#include "store/path_lock.hpp"

#include <algorithm>
#include <charconv>

#include "base/paths.hpp"
#include "store/text.hpp"

namespace orvanel::store {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLockDir = "locks";
constexpr std::string_view kLockFile = "paths.lock";

// The locks between processes of every process of the user: one byte of
// "<per-user folder>/locks/paths.lock" per path, at the first 64 bits of the
// SHA-256 of its key. The folders are made and checked whenever the lock file
// is opened: the first time, and when its name has come to lead elsewhere (a
// per-user folder replaced meanwhile).
std::expected<base::ByteLocks::Held, StoreError> lock_between_processes(const std::string& key) {
  static base::ByteLocks table([](const fs::path&) -> std::expected<void, std::string> {
    if (auto made = base::ensure_user_subfolder(kLockDir); !made) return std::unexpected(made.error());
    return {};
  });
  auto refused = [&](const std::string& why) {
    return std::unexpected(
        StoreError::message("cannot lock '" + display_path(key) + "' against other processes: " + why));
  };
  const auto user = base::user_data_dir();
  if (!user) return refused("the per-user folder cannot be located (HOME is not set)");
  const fs::path file = *user / kLockDir / kLockFile;
  const std::string digest = sha256_hex(key);
  std::uint64_t number = 0;
  // The first 16 hex digits of the digest give the 64-bit number of the byte to lock.
  std::from_chars(digest.data(), digest.data() + std::min<std::size_t>(16, digest.size()), number, 16);
  auto held = table.lock(file, number);
  if (!held) return refused(held.error().text);
  return std::move(*held);
}

}  // namespace

PathLocks::Lock::Lock(Lock&& other) noexcept
    : owner_(other.owner_), key_(std::move(other.key_)), slot_(other.slot_) {
  // The source is emptied so that its destructor releases nothing.
  other.owner_ = nullptr;
  other.slot_ = nullptr;
}

PathLocks::Lock& PathLocks::Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is let go before this one takes over the other's.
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
  // A default-made or moved-from Lock has null fields and releases nothing.
  if (owner_ && slot_) owner_->unlock(key_, slot_);
  owner_ = nullptr;
  slot_ = nullptr;
}

std::string PathLocks::key_of(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  // Each step falls back instead of failing: the path as given when it cannot be made absolute, a
  // lexical normal form when it cannot be resolved. Trailing separators go but "/" stays, so
  // "/a/b/" keys as "/a/b".
  if (ec) resolved = absolute.lexically_normal();
  std::string key = resolved.native();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

std::expected<PathLocks::Lock, StoreError> PathLocks::lock(const fs::path& path) { return lock_key(key_of(path)); }

std::expected<std::vector<PathLocks::Lock>, StoreError> PathLocks::lock_all(const std::vector<fs::path>& paths) {
  std::vector<std::string> keys;
  keys.reserve(paths.size());
  for (const auto& p : paths) keys.push_back(key_of(p));
  // Sorting the key texts gives the same order in every thread and process, so two lock_all calls
  // cannot wait on each other crosswise; unique takes each file once.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<Lock> locks;
  locks.reserve(keys.size());
  for (const auto& k : keys) {
    auto held = lock_key(k);
    if (!held) return std::unexpected(std::move(held).error());  // those taken are let go
    locks.push_back(std::move(*held));
  }
  return locks;
}

std::expected<PathLocks::Lock, StoreError> PathLocks::lock_key(const std::string& key) {
  Slot* slot;
  {
    std::lock_guard guard(mutex_);
    auto& entry = slots_[key];
    if (!entry) entry = std::make_unique<Slot>();
    slot = entry.get();
    // users is raised before blocking, so a leave from another thread cannot erase the slot while
    // this one waits; the unique_ptr keeps the Slot's address fixed as the map grows.
    ++slot->users;
  }
  // Waiting happens outside mutex_, so locks on other paths are not held up.
  slot->mutex.lock();
  if (slot->depth == 0) {
    auto shared = lock_between_processes(key);
    if (!shared) {
      slot->mutex.unlock();
      // Undoes this call's increment of users; the slot mutex is let go first, since this thread
      // never got the path.
      leave(key);
      return std::unexpected(std::move(shared).error());
    }
    slot->shared.emplace(std::move(*shared));
  }
  ++slot->depth;
  return Lock(this, key, slot);
}

void PathLocks::unlock(const std::string& key, Slot* slot) {
  // The byte is let go at the last level and before the mutex, so the next thread of this process
  // takes it afresh.
  if (--slot->depth == 0) slot->shared.reset();
  slot->mutex.unlock();
  leave(key);
}

void PathLocks::leave(const std::string& key) {
  std::lock_guard guard(mutex_);
  auto it = slots_.find(key);
  if (it != slots_.end() && --it->second->users == 0) slots_.erase(it);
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
