#pragma once
// Saved examples of a request ("<stem>.examples.yaml" beside the request
// file): the full records, and the light summaries that listing reads without
// building the resolved request or the response.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "workspace/exchange.hpp"

namespace orvanel::workspace {

struct Example {
  std::string id;
  std::string name;
  uint64_t ts = 0;  // seconds since the Unix epoch
  uint16_t status = 0;
  HttpRequestSpec spec;
  std::optional<HttpResponseData> response;
  bool operator==(const Example&) const = default;
};

inline const codec::Record& describe(codec::Tag<Example>) {
  using T = Example;
  static const codec::Record r = codec::record<T>(
      "Example",
      codec::field<&T::id>("id").required(),
      codec::field<&T::name>("name").required(),
      codec::field<&T::ts>("ts").required(),
      codec::field<&T::status>("status").required(),
      codec::field<&T::spec>("spec").required(),
      codec::field<&T::response>("response").omit_empty().positional_defaulted());
  return r;
}

// The summary of one example. Every other key of the example ("ts", "spec",
// "response") is skipped unread.
struct ExampleMeta {
  std::string id;
  std::string name;
  uint16_t status = 0;
  bool operator==(const ExampleMeta&) const = default;
};

inline const codec::Record& describe(codec::Tag<ExampleMeta>) {
  using T = ExampleMeta;
  static const codec::Record r = codec::record<T>(
      "ExampleMeta",
      codec::field<&T::id>("id").required(),
      codec::field<&T::name>("name").required(),
      codec::field<&T::status>("status").required());
  return r;
}

struct ExamplesFile {
  std::vector<Example> examples;  // oldest first
  bool operator==(const ExamplesFile&) const = default;
};

inline const codec::Record& describe(codec::Tag<ExamplesFile>) {
  static const codec::Record r =
      codec::record<ExamplesFile>("ExamplesFile", codec::field<&ExamplesFile::examples>("examples"));
  return r;
}

// The light reading of an examples file (read only, never written).
struct ExamplesFileMeta {
  std::vector<ExampleMeta> examples;
  bool operator==(const ExamplesFileMeta&) const = default;
};

inline const codec::Record& describe(codec::Tag<ExamplesFileMeta>) {
  static const codec::Record r = codec::record<ExamplesFileMeta>(
      "ExamplesFileMeta", codec::field<&ExamplesFileMeta::examples>("examples"));
  return r;
}

}  // namespace orvanel::workspace
