/*
 * A set of SHA-256 hex digests is loaded once from a JSON array file. is_trusted and
 * untrusted_texts test texts against it, and trust_texts adds to it and rewrites the whole file.
 * The digest set and the path each have their own mutex, and blank texts bypass the set in every
 * method.
 */
#include "script_trust/trust_store.hpp"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "codec/codec.hpp"
#include "script_trust/white_space.hpp"

namespace orvanel::script_trust {
namespace fs = std::filesystem;

namespace {

// A single non-string element discards the whole file, giving an empty store. String elements are
// taken as they are.
std::set<std::string> read_digests(const std::optional<fs::path>& path) {
  if (!path) return {};
  auto text = base::read_private_file(*path);
  if (!text) return {};
  auto doc = codec::json_document(*text);
  if (!doc || !doc->is_array()) return {};
  std::set<std::string> out;
  for (const auto& item : *doc) {
    if (!item.is_string()) return {};
    out.insert(item.get<std::string>());
  }
  return out;
}

}  // namespace

std::string trust_digest(std::string_view text) {
  // The static runs sodium_init once, before the first hash.
  static const int sodium_ready = sodium_init();
  (void)sodium_ready;
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof hash);
  for (unsigned char b : hash) {
    // High nibble first: 32 hash bytes give 64 characters.
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 0xF]);
  }
  return out;
}

std::string serialize_digests(const std::set<std::string>& digests) {
  std::string out = "[\n";
  size_t i = 0;
  for (const auto& d : digests) {  // std::set<std::string> iterates in ascending byte order
    // The replace handler substitutes invalid UTF-8 instead of throwing.
    out += "  " + nlohmann::json(d).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Example: {"a","b"} gives "[\n  \"a\",\n  \"b\"\n]", and an empty set gives "[\n]".
    out += ++i < digests.size() ? ",\n" : "\n";
  }
  out += "]";
  return out;
}

// digests_ is declared before path_, so it is built from `path` before the path is moved.
// Reordering those members would read a moved-from path.
TrustStore::TrustStore(std::optional<fs::path> path) : digests_(read_digests(path)), path_(std::move(path)) {}

bool TrustStore::is_trusted(std::string_view text) const {
  if (is_blank(text)) return true;
  std::lock_guard lock(digest_mutex_);
  return !is_untrusted_text(text);
}

bool TrustStore::is_untrusted_text(std::string_view text) const {
  return digests_.count(trust_digest(text)) == 0;
}

void TrustStore::trust_texts(const std::vector<std::string>& texts) {
  std::lock_guard lock(digest_mutex_);
  bool added = false;
  for (const auto& t : texts) {
    if (is_blank(t)) continue;
    // `added` becomes true only for a digest not already present.
    added |= digests_.insert(trust_digest(t)).second;
  }
  // Nothing new means no file write.
  if (!added) return;
  std::optional<fs::path> path;
  {
    std::lock_guard plock(path_mutex_);
    path = path_;
  }
  if (!path) return;  // no per-user folder: trusted for this process only
  if (!base::ensure_private_folder(path->parent_path())) return;  // trusted for this process only
  (void)base::write_file(*path, serialize_digests(digests_), 0600);
}

std::vector<std::string> TrustStore::untrusted_texts(const std::vector<std::string>& texts) const {
  std::lock_guard lock(digest_mutex_);
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (const auto& t : texts) {
    if (is_blank(t)) continue;
    auto digest = trust_digest(t);
    // Repeats of a text are skipped by digest, keeping its first occurrence.
    if (!seen.insert(digest).second) continue;
    if (digests_.count(digest) == 0) out.push_back(t);
  }
  return out;
}

std::optional<fs::path> TrustStore::path() const {
  std::lock_guard plock(path_mutex_);
  return path_;
}

ScriptTrust load_script_trust() { return ScriptTrust(base::user_file(kScriptTrustFile)); }
McpTrust load_mcp_trust() { return McpTrust(base::user_file(kMcpTrustFile)); }

}  // namespace orvanel::script_trust
