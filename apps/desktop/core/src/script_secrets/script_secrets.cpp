/*
 * Holds the per-user switch in memory and mirrors it to a file. The constructor reads the file
 * once, and set updates memory before rewriting the file. Separate mutexes guard the value, the
 * path and the ordering of writes, so reads never wait on file input or output.
 */
#include "script_secrets/script_secrets.hpp"

#include "base/files.hpp"
#include "base/paths.hpp"
#include "codec/codec.hpp"
#include "script_trust/white_space.hpp"

namespace orvanel::script_secrets {
namespace fs = std::filesystem;

// Example: " true\n" gives true, while "1", "\"true\"" and "false" give false.
bool parse_script_secrets_flag(std::string_view text) {
  auto trimmed = script_trust::trim_white_space(text);
  if (trimmed.empty()) return false;
  auto doc = codec::json_document(trimmed);
  return doc && doc->is_boolean() && doc->get<bool>();
}

ScriptSecretsFlag::ScriptSecretsFlag(std::optional<fs::path> path) : path_(std::move(path)) {
  if (path_) {
    // An unreadable file leaves the flag false.
    if (auto text = base::read_private_file(*path_)) allowed_ = parse_script_secrets_flag(*text);
  }
}

bool ScriptSecretsFlag::read() const {
  std::lock_guard lock(value_mutex_);
  return allowed_;
}

// The value lock is released before the write lock is taken, so readers see the new value at once.
void ScriptSecretsFlag::set(bool allowed) {
  {
    std::lock_guard lock(value_mutex_);
    allowed_ = allowed;
  }
  // Whoever writes last writes the value current at that moment, so the file
  // always ends with what the process holds.
  std::lock_guard wlock(write_mutex_);
  bool current = read();
  std::optional<fs::path> path;
  {
    std::lock_guard plock(path_mutex_);
    path = path_;
  }
  // Without a path, or when its folder cannot be made, the value stays in memory only.
  if (!path || !base::ensure_private_folder(path->parent_path())) return;
  (void)base::write_file(*path, current ? "true" : "false", 0600);
}

std::optional<fs::path> ScriptSecretsFlag::path() const {
  std::lock_guard lock(path_mutex_);
  return path_;
}

ScriptSecretsFlag load_script_secrets_flag() { return ScriptSecretsFlag(base::user_file(kScriptSecretsFile)); }

}  // namespace orvanel::script_secrets
