/*
 * Reads and writes the per-user scan cache file of one workspace root. Loading tries FastReader
 * first and falls back to the general record reader, so a document the fast path rejects can still
 * load; a read, parse, version or root mismatch gives an empty list. Saving builds the JSON with
 * the entries appended one by one, writes it to a uniquely named temporary file and renames that
 * over the cache file. The first save in a process also prunes the cache folder, and
 * g_first_save_done makes sure only one save does so.
 */
#include "store/scan_cache.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <limits>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "base/json_text.hpp"
#include "base/paths.hpp"
#include "codec/codec.hpp"
#include "store/files.hpp"
#include "store/text.hpp"

namespace orvanel::store {

namespace fs = std::filesystem;
namespace sc = orvanel::workspace::scan_cache;

namespace {

constexpr std::string_view kCacheDir = "scan-cache";

// exchange(true) returns false to exactly one caller, so concurrent first saves still prune the
// folder once per process.
std::atomic<bool> g_first_save_done{false};

// A direct reader for the cache's own compact form, about ten times faster
// than the general record reader on large caches. It accepts only what it is
// sure of (the known keys, each once, of the right types); anything else is
// left to the general reader, which has the final say.
class FastReader {
 public:
  explicit FastReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // Each top-level key sets its own bit in seen (version 1, root 2, entries 4); once() fails on a
  // repeated key, and seen must equal 7, so all three keys must appear exactly once, and only
  // whitespace may follow.
  std::optional<sc::CacheFile> read() {
    sc::CacheFile file;
    unsigned seen = 0;
    if (!object([&](std::string_view key) -> bool {
          if (key == "version") return once(seen, 1) && unsigned_value(file.version);
          if (key == "root") return once(seen, 2) && string(file.root);
          if (key == "entries") return once(seen, 4) && entries(file.entries);
          return false;
        }))
      return std::nullopt;
    ws();
    if (p_ != end_ || seen != 7) return std::nullopt;
    return file;
  }

 private:
  static bool once(unsigned& seen, unsigned bit) {
    if (seen & bit) return false;
    seen |= bit;
    return true;
  }

  // Only the four JSON whitespace bytes are skipped.
  void ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  // Skips whitespace first, so callers never skip it themselves before a punctuation check.
  bool eat(char c) {
    ws();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool peek(char c) {
    ws();
    return p_ != end_ && *p_ == c;
  }

  template <class F>
  bool object(F&& member) {
    if (!eat('{')) return false;
    if (eat('}')) return true;
    std::string key;
    for (;;) {
      if (!string(key) || !eat(':') || !member(key)) return false;
      if (eat(',')) continue;
      return eat('}');
    }
  }

  template <class F>
  bool array(F&& item) {
    if (!eat('[')) return false;
    if (eat(']')) return true;
    for (;;) {
      if (!item()) return false;
      if (eat(',')) continue;
      return eat(']');
    }
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool hex4(unsigned& out) {
    // Checks that four bytes remain before reading them, so a truncated escape at the end of the
    // text fails instead of reading past end_.
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex(p_[i]);
      if (h < 0) return false;
      out = out * 16 + static_cast<unsigned>(h);
    }
    p_ += 4;
    return true;
  }
  // Standard UTF-8 encoding; for example cp 0xE9 becomes the two bytes 0xC3 0xA9. Callers pass at
  // most 0x10FFFF, the largest value a surrogate pair yields.
  static void put_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // The text is valid UTF-8 already (read_text_file checks it).
  bool string(std::string& out) {
    if (!eat('"')) return false;
    out.clear();
    for (;;) {
      const char* start = p_;
      // json_plain_prefix gives the run of bytes that need no handling, copied in one append; the
      // loop then deals with a single quote or backslash.
      p_ += base::json_plain_prefix(std::string_view(p_, static_cast<size_t>(end_ - p_)));
      out.append(start, p_);
      // A raw control byte below 0x20 inside a string is not valid JSON and rejects.
      if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
      char c = *p_++;
      if (c == '"') return true;
      if (p_ == end_) return false;
      char e = *p_++;
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          unsigned cp;
          if (!hex4(cp)) return false;
          // A low surrogate with no high surrogate before it rejects.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned lo;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          put_utf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
  }

  // Plain integers only; fractions, exponents and overflow go to the general reader.
  bool integer(bool& negative, uint64_t& magnitude) {
    ws();
    negative = false;
    if (p_ != end_ && *p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    // A leading zero followed by another digit, such as "01", rejects; "0" on its own is accepted.
    if (*p_ == '0' && p_ + 1 != end_ && p_[1] >= '0' && p_[1] <= '9') return false;
    magnitude = 0;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
      uint64_t d = static_cast<uint64_t>(*p_ - '0');
      // Tests before multiplying: magnitude * 10 + d fits in uint64_t only if magnitude <=
      // (UINT64_MAX - d) / 10, so an overlong number rejects instead of wrapping.
      if (magnitude > (UINT64_MAX - d) / 10) return false;
      magnitude = magnitude * 10 + d;
      ++p_;
    }
    // A following '.', 'e' or 'E' rejects, so "1.5" is never read as 1.
    return p_ == end_ || (*p_ != '.' && *p_ != 'e' && *p_ != 'E');
  }
  template <class U>
  bool unsigned_value(U& out) {
    bool neg;
    uint64_t m;
    // "-0" is accepted as 0; any other negative value, or a value above U's maximum, rejects.
    if (!integer(neg, m) || (neg && m != 0) || m > std::numeric_limits<U>::max()) return false;
    out = static_cast<U>(m);
    return true;
  }
  bool signed_value(int64_t& out) {
    bool neg;
    uint64_t m;
    if (!integer(neg, m)) return false;
    if (neg) {
      if (m > static_cast<uint64_t>(INT64_MAX) + 1) return false;
      // A magnitude of 2^63 does not fit in int64_t and cannot be negated, so it maps straight to
      // INT64_MIN.
      out = m == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(m);
    } else {
      if (m > static_cast<uint64_t>(INT64_MAX)) return false;
      out = static_cast<int64_t>(m);
    }
    return true;
  }

  // Each entry object uses bits 1 to 256 for its nine keys, so seen must reach 511: every key
  // present exactly once.
  bool entries(std::vector<sc::Entry>& out) {
    return array([&]() -> bool {
      sc::Entry e;
      unsigned seen = 0;
      if (!object([&](std::string_view key) -> bool {
            if (key == "path") return once(seen, 1) && string(e.path);
            if (key == "len") return once(seen, 2) && unsigned_value(e.len);
            if (key == "modified_secs") return once(seen, 4) && signed_value(e.modified_secs);
            if (key == "modified_nanos") return once(seen, 8) && unsigned_value(e.modified_nanos);
            if (key == "id") return once(seen, 16) && string(e.id);
            if (key == "name") return once(seen, 32) && string(e.name);
            if (key == "protocol") return once(seen, 64) && string(e.protocol);
            if (key == "method") return once(seen, 128) && string(e.method);
            if (key == "refs") return once(seen, 256) && refs(e.refs);
            return false;
          }))
        return false;
      if (seen != 511) return false;
      out.push_back(std::move(e));
      return true;
    });
  }

  bool refs(std::vector<sc::SecretRef>& out) {
    return array([&]() -> bool {
      sc::SecretRef r;
      // Each reference is a two-element array of strings read into first and second; any other
      // shape rejects.
      if (!eat('[') || !string(r.first) || !eat(',') || !string(r.second) || !eat(']')) return false;
      out.push_back(std::move(r));
      return true;
    });
  }

  const char* p_;
  const char* end_;
};

std::optional<sc::CacheFile> read_cache_file(const fs::path& path) {
  // A file that is missing or cannot be read gives nullopt, which callers treat as an empty cache.
  auto text = read_text_file(path);
  if (!text) return std::nullopt;
  // A fast read that succeeds is final; otherwise codec::from_json decides whether the text is a
  // valid CacheFile.
  if (auto fast = FastReader(*text).read()) return fast;
  auto file = codec::from_json<sc::CacheFile>(*text);
  if (!file) return std::nullopt;
  return std::move(*file);
}

// The cache document, the record writer's bytes. The entries, last in the
// record, are written one at a time into the document written without them, so
// that no tree of the whole list is ever held.
std::string cache_file_json(std::string root, std::vector<sc::Entry> entries) {
  sc::CacheFile file;
  file.root = std::move(root);
  // The record is serialized with an empty entry list; the splice below works only when that list
  // closes the document as "[]}".
  std::string json = codec::to_json(file);
  constexpr std::string_view kNoEntries = "[]}";
  // When the writer does not end with "[]}", the entries cannot be spliced in, so the whole record
  // is serialized the usual way.
  if (!json.ends_with(kNoEntries)) {
    file.entries = std::move(entries);
    return codec::to_json(file);
  }
  size_t size = json.size();
  for (const auto& e : entries) {
    // Reserves string lengths plus 128 bytes per entry for keys, numbers and punctuation, and 8
    // per reference for brackets, quotes and comma; a low estimate only lets json grow past it.
    size += e.path.size() + e.id.size() + e.name.size() + e.protocol.size() + e.method.size() + 128;
    for (const auto& [ref, label] : e.refs) size += ref.size() + label.size() + 8;
  }
  // Cuts the trailing "[]}" back to "[": a document ending in ":[]}" now ends in ":[", ready for
  // the entries.
  json.resize(json.size() - kNoEntries.size() + 1);  // up to the list's "["
  json.reserve(size);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) json.push_back(',');
    json.append(codec::to_json(entries[i]));
  }
  json.append("]}");
  return json;
}

// Collects every name and closes the folder before unlinking anything, so no file is deleted while
// readdir is still walking the folder.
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
    // Names that are not valid UTF-8 are neither temporary files nor cache files for this code and
    // are left alone.
    if (!is_valid_utf8(name)) continue;
    fs::path p = folder / name;
    // Temporary files from saves that never reached their rename are deleted.
    if (name.find(".tmp.") != std::string::npos) {
      ::unlink(p.c_str());
      continue;
    }
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0) {
      auto file = read_cache_file(p);
      // A .json file that cannot be read or parsed is kept; only a readable file can prove its
      // root is gone.
      if (!file) continue;
      struct stat st {};
      // The cache file is removed only when stat of its recorded root fails.
      if (::stat(fs::path(file->root).c_str(), &st) != 0) ::unlink(p.c_str());
    }
  }
}

}  // namespace

std::string scan_cache_root_text(const fs::path& root) { return lossy_utf8(root.native()); }

std::optional<fs::path> scan_cache_path(const fs::path& root) {
  auto dir = base::user_data_dir();
  if (!dir) return std::nullopt;
  // An empty digest gives nullopt, so no path is ever built from it.
  std::string digest = sha256_hex(scan_cache_root_text(root));
  if (digest.empty()) return std::nullopt;
  return *dir / kCacheDir / (digest + ".json");
}

std::vector<sc::Entry> load_scan_cache(const fs::path& root) {
  auto path = scan_cache_path(root);
  // A cache folder that fails check_private_folder is ignored entirely, and the result is empty.
  if (!path || !base::check_private_folder(path->parent_path())) return {};
  auto file = read_cache_file(*path);
  if (!file) return {};
  // A file whose version or recorded root text differs from this root's is treated as absent.
  if (file->version != sc::kVersion || file->root != scan_cache_root_text(root)) return {};
  return std::move(file->entries);
}

void save_scan_cache(const fs::path& root, std::vector<sc::Entry> entries) {
  try {
    auto path = scan_cache_path(root);
    if (!path) return;
    // The per-user folder and the cache folder are private to the user.
    if (!base::ensure_user_subfolder(kCacheDir)) return;
    const fs::path folder = path->parent_path();
    if (!g_first_save_done.exchange(true)) prune(folder);

    // Keeps the first kMaxEntries entries in the order given.
    if (entries.size() > sc::kMaxEntries) entries.resize(sc::kMaxEntries);
    std::string json = cache_file_json(scan_cache_root_text(root), std::move(entries));

    auto now = std::chrono::system_clock::now().time_since_epoch();
    long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    // Clamped so the temporary name never holds a minus sign.
    if (nanos < 0) nanos = 0;
    std::string stem = path->stem().string();  // the digest
    // The pid and nanoseconds keep the temporary names of different processes and saves apart, and
    // ".tmp." lets prune recognise leftovers.
    fs::path tmp = folder / (stem + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(nanos));
    // Written owner-only (0600); if writing fails, the existing cache file stays as it was.
    if (!write_text_file(tmp, json, 0600)) return;
    // The rename replaces the cache file in one step; when it fails, the temporary file is removed
    // so it does not pile up.
    if (::rename(tmp.c_str(), path->c_str()) != 0) ::unlink(tmp.c_str());
  } catch (...) {
    // A cache that cannot be written only makes the next open slower.
  }
}

}  // namespace orvanel::store
