#include "store/scan_cache.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "base/paths.hpp"
#include "codec/codec.hpp"
#include "store/files.hpp"
#include "store/text.hpp"

namespace orvanel::store {

namespace fs = std::filesystem;
namespace sc = orvanel::workspace::scan_cache;

namespace {

constexpr std::string_view kCacheDir = "scan-cache";

std::atomic<bool> g_first_save_done{false};

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr) != 1) return {};
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 0xf]);
  }
  return out;
}

std::optional<sc::CacheFile> read_cache_file(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::nullopt;
  auto file = codec::from_json<sc::CacheFile>(*text);
  if (!file) return std::nullopt;
  return std::move(*file);
}

void prune(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  for (const auto& name : names) {
    if (!is_valid_utf8(name)) continue;
    fs::path p = folder / name;
    if (name.find(".tmp.") != std::string::npos) {
      ::unlink(p.c_str());
      continue;
    }
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0) {
      auto file = read_cache_file(p);
      if (!file) continue;
      struct stat st {};
      if (::stat(fs::path(file->root).c_str(), &st) != 0) ::unlink(p.c_str());
    }
  }
}

}  // namespace

std::string scan_cache_root_text(const fs::path& root) { return lossy_utf8(root.native()); }

std::optional<fs::path> scan_cache_path(const fs::path& root) {
  auto dir = base::user_data_dir();
  if (!dir) return std::nullopt;
  std::string digest = sha256_hex(scan_cache_root_text(root));
  if (digest.empty()) return std::nullopt;
  return *dir / kCacheDir / (digest + ".json");
}

std::vector<sc::Entry> load_scan_cache(const fs::path& root) {
  auto path = scan_cache_path(root);
  if (!path) return {};
  auto file = read_cache_file(*path);
  if (!file) return {};
  if (file->version != sc::kVersion || file->root != scan_cache_root_text(root)) return {};
  return std::move(file->entries);
}

void save_scan_cache(const fs::path& root, const std::vector<sc::Entry>& entries) {
  try {
    auto path = scan_cache_path(root);
    if (!path) return;
    fs::path folder = path->parent_path();
    if (!g_first_save_done.exchange(true)) prune(folder);

    // The per-user folder and the cache folder are private to the user.
    if (!base::ensure_user_data_dir()) return;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;

    sc::CacheFile file;
    file.root = scan_cache_root_text(root);
    if (entries.size() > sc::kMaxEntries) {
      file.entries.assign(entries.begin(), entries.begin() + sc::kMaxEntries);
    } else {
      file.entries = entries;
    }
    std::string json = codec::to_json(file);

    auto now = std::chrono::system_clock::now().time_since_epoch();
    long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    if (nanos < 0) nanos = 0;
    std::string stem = path->stem().string();  // the digest
    fs::path tmp = folder / (stem + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(nanos));
    if (!write_text_file(tmp, json, 0600)) return;
    if (::rename(tmp.c_str(), path->c_str()) != 0) ::unlink(tmp.c_str());
  } catch (...) {
    // A cache that cannot be written only makes the next open slower.
  }
}

}  // namespace orvanel::store
