/*
 * A header, query, form, metadata or environment row with its codec description; only key is
 * required when reading, and enabled starts as true.
 */
#pragma once
// One header, query, form, metadata or environment row.
#include <string>

#include "codec/codec.hpp"

namespace orvanel::workspace {

struct KeyValue {
  std::string key;
  std::string value;
  bool enabled = true;
  bool operator==(const KeyValue&) const = default;
};

inline const codec::Record& describe(codec::Tag<KeyValue>) {
  static const codec::Record r = codec::record<KeyValue>(
      "KeyValue",
      codec::field<&KeyValue::key>("key").required(),
      codec::field<&KeyValue::value>("value"),
      codec::field<&KeyValue::enabled>("enabled"));
  return r;
}

}  // namespace orvanel::workspace
