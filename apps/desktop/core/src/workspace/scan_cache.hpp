#pragma once
// The per-user scan cache of one workspace root: what a scan learnt from each
// request file, with the file's length and last-write time, so that an
// unchanged file need not be read again. Compact JSON with snake_case keys.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "codec/codec.hpp"

namespace orvanel::workspace::scan_cache {

// A secret reference a request file names, with the label the missing-secrets
// listing shows for it. Written as a two-element array [reference, label].
using SecretRef = std::pair<std::string, std::string>;

// One request file.
struct Entry {
  std::string path;
  uint64_t len = 0;
  int64_t modified_secs = 0;    // seconds relative to 1970-01-01 00:00 UTC
  uint32_t modified_nanos = 0;  // 0 to 999999999, always positive
  std::string id;
  std::string name;
  std::string protocol;
  std::string method;
  std::vector<SecretRef> refs;
  bool operator==(const Entry&) const = default;
};

inline constexpr uint32_t kVersion = 1;
inline constexpr size_t kMaxEntries = 20000;

// The whole document. `version` is always written as 1, and at most the first
// 20000 entries are written.
struct CacheFile {
  uint32_t version = kVersion;
  std::string root;  // the workspace root as text
  std::vector<Entry> entries;
  bool operator==(const CacheFile&) const = default;
};

// Reading and writing of `refs`, `version` and `entries` (scan_cache.cpp).
const codec::ValueOps& secret_refs_ops();
const codec::ValueOps& version_ops();
const codec::ValueOps& entries_ops();

// `refs` has no reader of its own type (a pair is no record), so its field is
// built by hand around secret_refs_ops().
inline codec::Field refs_field() {
  codec::Field f;
  f.key = "refs";
  f.ops = &secret_refs_ops();
  f.member = [](void* r) -> void* { return &static_cast<Entry*>(r)->refs; };
  f.cmember = [](const void* r) -> const void* { return &static_cast<const Entry*>(r)->refs; };
  return std::move(f).required();
}

inline const codec::Record& describe(codec::Tag<Entry>) {
  static const codec::Record r = codec::record<Entry>(
      "Entry",
      codec::field<&Entry::path>("path").required(),
      codec::field<&Entry::len>("len").required(),
      codec::field<&Entry::modified_secs>("modified_secs").required(),
      codec::field<&Entry::modified_nanos>("modified_nanos").required(),
      codec::field<&Entry::id>("id").required(),
      codec::field<&Entry::name>("name").required(),
      codec::field<&Entry::protocol>("protocol").required(),
      codec::field<&Entry::method>("method").required(),
      refs_field());
  return r;
}

inline const codec::Record& describe(codec::Tag<CacheFile>) {
  static const codec::Record r = codec::record<CacheFile>(
      "CacheFile",
      codec::field<&CacheFile::version>("version").required().with(version_ops()),
      codec::field<&CacheFile::root>("root").required(),
      codec::field<&CacheFile::entries>("entries").required().with(entries_ops()));
  return r;
}

// A file time as the cache keeps it: whole seconds (negative before 1970) and
// a positive fraction; seconds beyond the signed range stop at its maximum.
struct FileTime {
  int64_t secs = 0;
  uint32_t nanos = 0;
};
// From nanoseconds relative to the epoch, as a 128-bit count would hold them.
FileTime file_time_from_nanos(__int128 nanos_since_epoch);

}  // namespace orvanel::workspace::scan_cache
