#pragma once
// Multi-pattern byte search (Aho-Corasick): one pass over a text finds every
// occurrence of any of a set of patterns. Patterns and texts are plain bytes, so
// UTF-8 and any other encoding work alike; matching is exact, or without regard
// to ASCII letter case when asked for (other bytes always compare exactly).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanel::base {

struct AcMatch {
  std::size_t pattern;  // index into the patterns given (the first of equal ones)
  std::size_t begin;    // byte offsets into the text: [begin, end)
  std::size_t end;
  bool operator==(const AcMatch&) const = default;
};

class AhoCorasick {
 public:
  AhoCorasick();
  enum class Case { Exact, AsciiInsensitive };

  // Empty patterns are kept for their index but never match. With
  // Case::AsciiInsensitive "A".."Z" and "a".."z" match each other.
  explicit AhoCorasick(const std::vector<std::string>& patterns, Case letter_case = Case::Exact);

  // True when no pattern can match (none given, or all empty).
  bool empty() const { return nodes_.size() == 1; }

  // Every occurrence of every pattern, overlapping and nested ones included, ordered
  // by end offset and, for one end, longest first.
  std::vector<AcMatch> find_all(std::string_view text) const;

  // For each end offset at which some pattern ends, the longest pattern ending there
  // (every other occurrence lies inside one of these), ordered by end.
  std::vector<AcMatch> find_longest_per_end(std::string_view text) const;

  // Non-overlapping occurrences, left to right: each is the one that starts leftmost
  // among those at or after the previous one's end, and the longest of those.
  std::vector<AcMatch> find_leftmost_longest(std::string_view text) const;

 private:
  struct Node {
    std::vector<std::pair<unsigned char, std::int32_t>> next;  // sorted by byte
    std::int32_t fail = 0;
    std::int32_t dict = -1;       // nearest node on the fail chain that ends a pattern
    std::int32_t pattern = -1;    // pattern ending exactly here
    std::uint32_t depth = 0;
  };
  unsigned char fold(unsigned char c) const {
    return fold_case_ && c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
  }
  std::int32_t child(std::int32_t node, unsigned char c) const;
  std::int32_t step(std::int32_t node, unsigned char c) const;
  // The deepest node ending a pattern among `node` and its fail chain, or -1.
  std::int32_t longest_output(std::int32_t node) const {
    return nodes_[static_cast<std::size_t>(node)].pattern >= 0 ? node : nodes_[static_cast<std::size_t>(node)].dict;
  }

  std::vector<Node> nodes_;
  bool fold_case_ = false;
};

}  // namespace orvanel::base
