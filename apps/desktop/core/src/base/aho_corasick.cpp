/*
 * Builds an Aho-Corasick automaton over bytes and searches text with it in three ways. The
 * constructor inserts each non-empty pattern into a trie whose edges stay sorted for child's
 * binary search, then sets fail and dict links breadth first. step follows fail links until the
 * byte has an edge. longest_output and the dict chain then give the patterns ending at a state.
 * The three searches share this walk and differ only in which matches they keep.
 */
#include "base/aho_corasick.hpp"

#include <algorithm>
#include <deque>

namespace orvanel::base {

// Node 0 is the root. With no other node, empty() is true and every search returns nothing.
AhoCorasick::AhoCorasick() : nodes_(1) {}

AhoCorasick::AhoCorasick(const std::vector<std::string>& patterns, Case letter_case)
    : nodes_(1), fold_case_(letter_case == Case::AsciiInsensitive) {
  // The trie.
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const std::string& p = patterns[i];
    if (p.empty()) continue;
    std::int32_t node = 0;
    for (char ch : p) {
      // The same folding is applied to pattern bytes here and to text bytes in step, so both sides
      // compare folded.
      auto c = fold(static_cast<unsigned char>(ch));
      std::int32_t next = child(node, c);
      if (next < 0) {
        next = static_cast<std::int32_t>(nodes_.size());
        Node fresh;
        fresh.depth = nodes_[static_cast<std::size_t>(node)].depth + 1;
        nodes_.push_back(std::move(fresh));
        auto& edges = nodes_[static_cast<std::size_t>(node)].next;
        // Inserting at lower_bound keeps the edges sorted by byte, which child's binary search
        // needs. The -1 in the key sorts before any real node index.
        edges.insert(std::lower_bound(edges.begin(), edges.end(), std::make_pair(c, std::int32_t{-1})),
                     {c, next});
      }
      node = next;
    }
    auto& end = nodes_[static_cast<std::size_t>(node)];
    // Only the first pattern to end at a node keeps its index. Example: for {"ab", "ab"} the
    // shared end node records 0.
    if (end.pattern < 0) end.pattern = static_cast<std::int32_t>(i);
  }
  // Fail and dictionary links, breadth first.
  std::deque<std::int32_t> queue;
  // Depth-one nodes fail to the root. Working breadth first means every shallower node, including
  // any fail target, already has its own links.
  for (auto [c, n] : nodes_[0].next) {
    nodes_[static_cast<std::size_t>(n)].fail = 0;
    queue.push_back(n);
  }
  while (!queue.empty()) {
    std::int32_t u = queue.front();
    queue.pop_front();
    for (auto [c, v] : nodes_[static_cast<std::size_t>(u)].next) {
      std::int32_t f = nodes_[static_cast<std::size_t>(u)].fail;
      while (f != 0 && child(f, c) < 0) f = nodes_[static_cast<std::size_t>(f)].fail;
      std::int32_t target = child(f, c);
      // When not even the root has an edge for c, the fail link is the root.
      if (target < 0 || target == v) target = 0;
      auto& node = nodes_[static_cast<std::size_t>(v)];
      node.fail = target;
      const auto& t = nodes_[static_cast<std::size_t>(target)];
      // Example: for the patterns "he" and "she", the node for "she" fails to the node for "he",
      // and its dict points there because "he" ends a pattern.
      node.dict = t.pattern >= 0 ? target : t.dict;
      queue.push_back(v);
    }
  }
}

std::int32_t AhoCorasick::child(std::int32_t node, unsigned char c) const {
  const auto& edges = nodes_[static_cast<std::size_t>(node)].next;
  auto it = std::lower_bound(edges.begin(), edges.end(), std::make_pair(c, std::int32_t{-1}));
  return it != edges.end() && it->first == c ? it->second : -1;
}

std::int32_t AhoCorasick::step(std::int32_t node, unsigned char c) const {
  c = fold(c);
  while (true) {
    std::int32_t next = child(node, c);
    if (next >= 0) return next;
    // A byte with no edge from the root keeps the state at the root.
    if (node == 0) return 0;
    node = nodes_[static_cast<std::size_t>(node)].fail;
  }
}

std::vector<AcMatch> AhoCorasick::find_all(std::string_view text) const {
  std::vector<AcMatch> out;
  if (empty()) return out;
  std::int32_t state = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    state = step(state, static_cast<unsigned char>(text[i]));
    for (std::int32_t o = longest_output(state); o >= 0; o = nodes_[static_cast<std::size_t>(o)].dict) {
      const auto& n = nodes_[static_cast<std::size_t>(o)];
      // The start is the end minus the ending node's depth, which is the pattern's length.
      // Example: "he" ending at i = 4 gives [3, 5).
      out.push_back({static_cast<std::size_t>(n.pattern), i + 1 - n.depth, i + 1});
    }
  }
  return out;
}

std::vector<AcMatch> AhoCorasick::find_longest_per_end(std::string_view text) const {
  std::vector<AcMatch> out;
  if (empty()) return out;
  std::int32_t state = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    state = step(state, static_cast<unsigned char>(text[i]));
    // Only the deepest output is kept, which is the longest pattern ending at i.
    std::int32_t o = longest_output(state);
    if (o >= 0) {
      const auto& n = nodes_[static_cast<std::size_t>(o)];
      out.push_back({static_cast<std::size_t>(n.pattern), i + 1 - n.depth, i + 1});
    }
  }
  return out;
}

std::vector<AcMatch> AhoCorasick::find_leftmost_longest(std::string_view text) const {
  std::vector<AcMatch> out;
  if (empty()) return out;
  std::int32_t state = 0;
  bool have = false;
  AcMatch best{};
  std::size_t i = 0;
  while (true) {
    if (i == text.size()) {
      // The end of the text settles the best match; what follows it is scanned again.
      if (!have) break;
      out.push_back(best);
      // Restarting from the root at best.end means the next match starts at or after it, so the
      // kept matches never overlap.
      i = best.end;
      state = 0;
      have = false;
      continue;
    }
    state = step(state, static_cast<unsigned char>(text[i]));
    std::int32_t o = longest_output(state);
    if (o >= 0) {
      const auto& n = nodes_[static_cast<std::size_t>(o)];
      std::size_t begin = i + 1 - n.depth;
      // A match ending later with the same start is longer; an earlier start wins.
      if (!have || begin <= best.begin) {
        best = {static_cast<std::size_t>(n.pattern), begin, i + 1};
        have = true;
      }
    }
    // Once the text being matched no longer reaches back to the best start, no later
    // match can start at or before it: the best is final.
    if (have && i + 1 - nodes_[static_cast<std::size_t>(state)].depth > best.begin) {
      out.push_back(best);
      i = best.end;
      state = 0;
      have = false;
      continue;
    }
    ++i;
  }
  return out;
}

}  // namespace orvanel::base
