#pragma once
// Which script texts and MCP server commands the user has enabled, kept as the
// SHA-256 digests of the exact texts in a small per-user JSON file.
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvanel::script_trust {

// 64 lowercase hexadecimal digits of the SHA-256 of the bytes of `text`.
std::string trust_digest(std::string_view text);

// The trust file's text for a set of digests: ascending byte order, one per line.
std::string serialize_digests(const std::set<std::string>& digests);

class TrustStore {
 public:
  // Loads the file at `path`; a missing, unreadable or malformed file gives an
  // empty store. Without a path (the per-user folder cannot be found) the store
  // lives in memory only and is never written.
  explicit TrustStore(std::optional<std::filesystem::path> path);
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // Blank texts (empty or White_Space only) are always trusted.
  bool is_trusted(std::string_view text) const;
  // Adds the digests of the non-blank texts; rewrites the file when one was new.
  void trust_texts(const std::vector<std::string>& texts);
  // The distinct (by digest), non-blank, untrusted texts in order of first appearance.
  std::vector<std::string> untrusted_texts(const std::vector<std::string>& texts) const;

  std::optional<std::filesystem::path> path() const;

 private:
  bool is_untrusted_text(std::string_view text) const;  // caller holds digest_mutex_

  mutable std::mutex digest_mutex_;
  std::set<std::string> digests_;
  mutable std::mutex path_mutex_;
  std::optional<std::filesystem::path> path_;
};

// The two stores the window shell keeps, distinct types so that each command
// receives its own.
class ScriptTrust : public TrustStore {
 public:
  using TrustStore::TrustStore;
};
class McpTrust : public TrustStore {
 public:
  using TrustStore::TrustStore;
};

inline constexpr const char* kScriptTrustFile = "script-trust.json";
inline constexpr const char* kMcpTrustFile = "mcp-trust.json";

// The stores of the per-user folder (in memory only when it cannot be found).
ScriptTrust load_script_trust();
McpTrust load_mcp_trust();

}  // namespace orvanel::script_trust
