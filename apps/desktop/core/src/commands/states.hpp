#pragma once
// The registry of managed states: at most one value of each type, found by its
// type. A command declares a state under a parameter key; the key only names it
// in the error text when the state is missing.
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace orvanel::commands {

class StateRegistry {
 public:
  // Registers `state` as the value of type T, replacing an earlier one.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::unique_lock lock(mutex_);
    states_[std::type_index(typeid(T))] = std::move(state);
  }

  // The registered value of type T, or null.
  template <class T>
  std::shared_ptr<T> find() const {
    std::shared_lock lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace orvanel::commands
