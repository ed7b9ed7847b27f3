#pragma once
// One line of the workspace's run history (".orvanel/history.jsonl"): one
// exchange sent from the interface, written as compact JSON.
#include <cstdint>
#include <optional>
#include <string>

#include "codec/codec.hpp"
#include "workspace/exchange.hpp"

namespace orvanel::workspace {

struct HistoryEntry {
  uint64_t ts = 0;  // seconds since the Unix epoch
  std::string name;
  std::string method;
  std::string url;
  uint16_t status = 0;
  uint64_t timing_ms = 0;
  HttpRequestSpec spec;
  std::optional<HttpResponseData> response;
  std::optional<std::string> source_path;  // the request file the tab showed
  bool operator==(const HistoryEntry&) const = default;
};

inline const codec::Record& describe(codec::Tag<HistoryEntry>) {
  using T = HistoryEntry;
  static const codec::Record r = codec::record<T>(
      "HistoryEntry",
      codec::field<&T::ts>("ts").required(),
      codec::field<&T::name>("name").required(),
      codec::field<&T::method>("method").required(),
      codec::field<&T::url>("url").required(),
      codec::field<&T::status>("status").required(),
      codec::field<&T::timing_ms>("timingMs").required(),
      codec::field<&T::spec>("spec").required(),
      codec::field<&T::response>("response").omit_empty().positional_defaulted(),
      codec::field<&T::source_path>("sourcePath").omit_empty().positional_defaulted());
  return r;
}

// The history line of an entry: its compact JSON and one line feed.
inline std::string history_line(const HistoryEntry& entry) { return codec::to_json(entry) + "\n"; }

}  // namespace orvanel::workspace
