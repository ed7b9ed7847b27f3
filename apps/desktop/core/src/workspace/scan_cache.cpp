/*
 * Supplies custom codec value operations for the scan cache. Secret references are stored as
 * two-string arrays, and the version field always writes the current kVersion. The entry list is
 * capped at kMaxEntries when written. Version and entries are read with the standard uint32_t and
 * vector operations. file_time_from_nanos splits a signed nanosecond count into whole seconds and
 * a non-negative fraction.
 */
#include "workspace/scan_cache.hpp"

#include <limits>

namespace orvanel::workspace::scan_cache {
namespace {

constexpr std::string_view kPair = "a tuple of size 2";

// One [reference, label] pair: exactly two strings. The sequence's own type
// error names the tuple rather than "a sequence".
codec::Status read_pair(codec::Reader& r, SecretRef& out) {
  size_t n = 0;
  // Set when an element read or the length check failed, so only the sequence's own error is
  // reworded.
  bool inner_error = false;
  auto st = r.sequence([&](codec::Reader& item) -> codec::Status {
    // A third element fails at once, before it is read.
    if (n >= 2) {
      inner_error = true;
      return std::unexpected(codec::custom("trailing characters"));
    }
    auto s = item.text(n == 0 ? out.first : out.second);
    if (!s) inner_error = true;
    ++n;
    return s;
  });
  if (!st) {
    // Only a message ending in "a sequence" is rewritten, with that suffix replaced by kPair;
    // other messages pass unchanged.
    if (!inner_error) {
      std::string& m = st.error().message;
      constexpr std::string_view seq = "a sequence";
      if (m.size() >= seq.size() && m.compare(m.size() - seq.size(), seq.size(), seq) == 0)
        m.replace(m.size() - seq.size(), seq.size(), kPair);
    }
    return st;
  }
  // A sequence holding zero or one element is a length error, reported with the count that was
  // read.
  if (n < 2) return std::unexpected(codec::invalid_length(n, kPair));
  return {};
}

codec::Status read_refs(codec::Reader& r, void* v) {
  auto& list = *static_cast<std::vector<SecretRef>*>(v);
  // Clears first, so after a failed read the list holds only the pairs read before the failure.
  list.clear();
  return r.sequence([&](codec::Reader& item) -> codec::Status {
    SecretRef p;
    if (auto st = read_pair(item, p); !st) return st;
    list.push_back(std::move(p));
    return {};
  });
}

codec::OrderedJson write_refs(const void* v) {
  const auto& list = *static_cast<const std::vector<SecretRef>*>(v);
  codec::OrderedJson a = codec::OrderedJson::array();
  for (const auto& [ref, label] : list) a.push_back(codec::OrderedJson::array({ref, label}));
  return a;
}

bool refs_empty(const void* v) { return static_cast<const std::vector<SecretRef>*>(v)->empty(); }

// Ignores the stored value and always writes kVersion.
codec::OrderedJson write_version(const void*) { return codec::OrderedJson(kVersion); }

codec::OrderedJson write_entries(const void* v) {
  const auto& list = *static_cast<const std::vector<Entry>*>(v);
  codec::OrderedJson a = codec::OrderedJson::array();
  // Entries past kMaxEntries are dropped from the written array.
  size_t n = std::min(list.size(), kMaxEntries);
  for (size_t i = 0; i < n; ++i) a.push_back(codec::to_tree(list[i]));
  return a;
}

}  // namespace

const codec::ValueOps& secret_refs_ops() {
  static const codec::ValueOps ops{&read_refs, &write_refs, &refs_empty};
  return ops;
}

const codec::ValueOps& version_ops() {
  static const codec::ValueOps ops{codec::ops_of<uint32_t>().read, &write_version, codec::ops_of<uint32_t>().is_empty};
  return ops;
}

const codec::ValueOps& entries_ops() {
  static const codec::ValueOps ops{codec::ops_of<std::vector<Entry>>().read, &write_entries,
                                   codec::ops_of<std::vector<Entry>>().is_empty};
  return ops;
}

FileTime file_time_from_nanos(__int128 nanos) {
  constexpr __int128 kBillion = 1000000000;
  __int128 secs = nanos / kBillion;
  // Integer division truncates toward zero, so a negative count leaves a negative remainder;
  // borrowing one second puts frac in 0..999999999. Example: -1 ns gives secs -1 and frac
  // 999999999.
  __int128 frac = nanos % kBillion;
  if (frac < 0) {
    frac += kBillion;
    secs -= 1;
  }
  constexpr __int128 kMax = std::numeric_limits<int64_t>::max();
  constexpr __int128 kMin = std::numeric_limits<int64_t>::min();
  // Seconds outside the int64_t range clamp to its limits; the fraction is kept at the top and
  // zeroed at the bottom.
  if (secs > kMax) return FileTime{std::numeric_limits<int64_t>::max(), static_cast<uint32_t>(frac)};
  if (secs < kMin) return FileTime{std::numeric_limits<int64_t>::min(), 0};
  return FileTime{static_cast<int64_t>(secs), static_cast<uint32_t>(frac)};
}

}  // namespace orvanel::workspace::scan_cache
