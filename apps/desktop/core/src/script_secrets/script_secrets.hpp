#pragma once
// The per-user switch that lets scripts see the values of secret variables.
// Off unless the user turns it on.
#include <filesystem>
#include <mutex>
#include <optional>

namespace orvanel::script_secrets {

inline constexpr const char* kScriptSecretsFile = "script-secrets.json";

class ScriptSecretsFlag {
 public:
  // Reads the file at `path`: exactly a JSON boolean (surrounding White_Space
  // allowed); anything else, or no file, reads as false. Without a path (the
  // per-user folder cannot be found) the flag lives in memory only.
  explicit ScriptSecretsFlag(std::optional<std::filesystem::path> path);
  ScriptSecretsFlag(const ScriptSecretsFlag&) = delete;
  ScriptSecretsFlag& operator=(const ScriptSecretsFlag&) = delete;

  bool read() const;
  // Sets the value for the process and writes "true" or "false" to the file;
  // a failed write is not reported. Concurrent sets leave the file holding the
  // value held in memory.
  void set(bool allowed);

  std::optional<std::filesystem::path> path() const;

 private:
  mutable std::mutex path_mutex_;
  std::optional<std::filesystem::path> path_;
  mutable std::mutex value_mutex_;
  bool allowed_ = false;
  std::mutex write_mutex_;  // orders file writes; held without the other two
};

// Parses the flag file's text.
bool parse_script_secrets_flag(std::string_view text);

// The flag of the per-user folder.
ScriptSecretsFlag load_script_secrets_flag();
inline bool read_script_secrets_flag(const ScriptSecretsFlag& flag) { return flag.read(); }
inline void set_script_secrets_flag(ScriptSecretsFlag& flag, bool allowed) { flag.set(allowed); }

}  // namespace orvanel::script_secrets
