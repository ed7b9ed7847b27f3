#pragma once
// The pending launch folder: the folder the application was asked to open and has
// not yet handed to the interface, kept exactly as the arguments gave it.
#include <mutex>
#include <optional>
#include <string>

namespace orvanel::launch {

class LaunchPath {
 public:
  LaunchPath() = default;
  explicit LaunchPath(std::optional<std::string> path) : path_(std::move(path)) {}
  LaunchPath(const LaunchPath&) = delete;
  LaunchPath& operator=(const LaunchPath&) = delete;

  // Replaces whatever was pending.
  void set(std::string path) {
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
  }
  // The pending folder, leaving none.
  std::optional<std::string> take() {
    std::lock_guard lock(mutex_);
    auto out = std::move(path_);
    path_.reset();
    return out;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> path_;
};

}  // namespace orvanel::launch
