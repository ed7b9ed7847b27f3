/*
 * Gives HeaderPairs a codec form, a JSON array of [name, value] string arrays. read_pairs reads
 * each element as a string list, rejects any whose length is not two, and appends each pair to the
 * existing list in order. write_pairs builds the same shape, and header_pairs_ops puts both, with
 * the emptiness test, into one static table.
 */
#include "scripting/scripting.hpp"

namespace orvanel::scripting {
namespace {

codec::Status read_pairs(codec::Reader& r, void* value) {
  auto& out = *static_cast<HeaderPairs*>(value);
  return r.sequence([&](codec::Reader& element) -> codec::Status {
    std::vector<std::string> pair;
    auto st = codec::ops_of<std::vector<std::string>>().read(element, &pair);
    if (!st) return st;
    if (pair.size() != 2) return std::unexpected(codec::Error{"a header is a [name, value] pair"});
    out.emplace_back(std::move(pair[0]), std::move(pair[1]));
    return {};
  });
}

codec::OrderedJson write_pairs(const void* value) {
  codec::OrderedJson out = codec::OrderedJson::array();
  for (const auto& [name, v] : *static_cast<const HeaderPairs*>(value)) out.push_back({name, v});
  return out;
}

bool pairs_empty(const void* value) { return static_cast<const HeaderPairs*>(value)->empty(); }

}  // namespace

const codec::ValueOps& header_pairs_ops() {
  static const codec::ValueOps ops{&read_pairs, &write_pairs, &pairs_empty};
  return ops;
}

}  // namespace orvanel::scripting
