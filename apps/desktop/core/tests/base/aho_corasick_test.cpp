#include "base/aho_corasick.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using orvanel::base::AcMatch;
using orvanel::base::AhoCorasick;

namespace orvanel::base {
void PrintTo(const AcMatch& m, std::ostream* os) { *os << "{" << m.pattern << "," << m.begin << "," << m.end << "}"; }
}  // namespace orvanel::base

namespace {

std::string hexed(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// Every occurrence by plain search, in the order find_all promises.
std::vector<AcMatch> naive_all(const std::vector<std::string>& patterns, std::string_view text) {
  std::vector<AcMatch> out;
  for (std::size_t end = 1; end <= text.size(); ++end) {
    std::vector<AcMatch> here;
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      const auto& pat = patterns[p];
      if (pat.empty() || pat.size() > end) continue;
      if (text.substr(end - pat.size(), pat.size()) != pat) continue;
      bool earlier_equal = false;
      for (std::size_t q = 0; q < p; ++q)
        if (patterns[q] == pat) earlier_equal = true;
      if (!earlier_equal) here.push_back({p, end - pat.size(), end});
    }
    std::stable_sort(here.begin(), here.end(), [](auto& a, auto& b) { return a.begin < b.begin; });
    out.insert(out.end(), here.begin(), here.end());
  }
  return out;
}

std::vector<AcMatch> naive_leftmost_longest(const std::vector<std::string>& patterns, std::string_view text) {
  auto all = naive_all(patterns, text);
  std::vector<AcMatch> out;
  std::size_t pos = 0;
  while (true) {
    const AcMatch* best = nullptr;
    for (const auto& m : all) {
      if (m.begin < pos) continue;
      if (!best || m.begin < best->begin || (m.begin == best->begin && m.end > best->end)) best = &m;
    }
    if (!best) return out;
    out.push_back(*best);
    pos = best->end;
  }
}

}  // namespace

TEST(AhoCorasick, FindAllOverlappingAndNested) {
  AhoCorasick ac({"he", "she", "his", "hers"});
  std::vector<AcMatch> expected = {{1, 1, 4}, {0, 2, 4}, {3, 2, 6}};
  EXPECT_EQ(ac.find_all("ushers"), expected);
  AhoCorasick aa({"a", "aa"});
  expected = {{0, 0, 1}, {1, 0, 2}, {0, 1, 2}, {1, 1, 3}, {0, 2, 3}};
  EXPECT_EQ(aa.find_all("aaa"), expected);
}

TEST(AhoCorasick, LeftmostLongest) {
  struct Row {
    std::vector<std::string> patterns;
    std::string text;
    std::vector<AcMatch> expected;
  };
  const std::vector<Row> rows = {
      // A prefix of a longer pattern never cuts the longer one apart.
      {{"secret", "secret123"}, "x secret123 y secret z", {{1, 2, 11}, {0, 14, 20}}},
      {{"secret123", "secret"}, "secret123", {{0, 0, 9}}},
      // A pattern inside a longer one.
      {{"cret", "secret"}, "secret", {{1, 0, 6}}},
      // Overlapping, neither inside the other: the leftmost wins, then scanning goes on
      // after it.
      {{"bcdef", "abc"}, "abcdef", {{1, 0, 3}}},
      {{"abcd", "cdef", "ef"}, "abcdef", {{0, 0, 4}, {2, 4, 6}}},
      // Repeats are found without overlap.
      {{"aa"}, "aaaaa", {{0, 0, 2}, {0, 2, 4}}},
      // A long candidate that fails late gives way to a shorter one found meanwhile.
      {{"abcdx", "bc"}, "abcdy", {{1, 1, 3}}},
      {{"abcdx", "b", "bcd"}, "abcdy", {{2, 1, 4}}},
      {{"ab", "abcd", "bcde"}, "abcdz", {{1, 0, 4}}},
      // Equal patterns: the first index.
      {{"x", "x"}, "x", {{0, 0, 1}}},
      // Empty patterns never match.
      {{"", "b"}, "abc", {{1, 1, 2}}},
      {{"q"}, "", {}},
      // Non-ASCII bytes: UTF-8 and bytes that are not UTF-8.
      {{"\xC3\xA9t\xC3\xA9", std::string("\xFF\x00\x80", 3)}, std::string("\xC3\xA9t\xC3\xA9 \xFF\x00\x80!", 10), {{0, 0, 5}, {1, 6, 9}}},
      {{"\xE2\x82\xAC"}, "5\xE2\x82\xAC and \xE2\x82", {{0, 1, 4}}},
  };
  for (const auto& r : rows) {
    AhoCorasick ac(r.patterns);
    EXPECT_EQ(ac.find_leftmost_longest(r.text), r.expected) << r.text;
    EXPECT_EQ(naive_leftmost_longest(r.patterns, r.text), r.expected) << r.text;
  }
}

TEST(AhoCorasick, LongestPerEnd) {
  AhoCorasick ac({"b", "abc", "bc", "c"});
  std::vector<AcMatch> expected = {{0, 1, 2}, {1, 0, 3}};
  EXPECT_EQ(ac.find_longest_per_end("abc"), expected);
}

TEST(AhoCorasick, EmptySets) {
  EXPECT_TRUE(AhoCorasick().empty());
  EXPECT_TRUE(AhoCorasick({"", ""}).empty());
  EXPECT_TRUE(AhoCorasick({"", ""}).find_all("anything").empty());
  EXPECT_FALSE(AhoCorasick({"a"}).empty());
}

// Random patterns over a small alphabet (with a byte above 0x7F and a zero byte)
// checked against plain search.
TEST(AhoCorasick, AgreesWithPlainSearch) {
  std::mt19937 rng(12345);
  const std::string alphabet("ab\xC3\x00", 4);
  auto word = [&](std::size_t max) {
    std::string s;
    std::size_t len = rng() % (max + 1);
    for (std::size_t i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> patterns;
    std::size_t count = 1 + rng() % 5;
    for (std::size_t i = 0; i < count; ++i) patterns.push_back(word(5));
    std::string text = word(40);
    AhoCorasick ac(patterns);
    ASSERT_EQ(ac.find_all(text), naive_all(patterns, text)) << round;
    std::string shown;
    for (auto& p : patterns) shown += hexed(p) + " ";
    ASSERT_EQ(ac.find_leftmost_longest(text), naive_leftmost_longest(patterns, text))
        << shown << "| " << hexed(text);
  }
}

// Without regard to ASCII letter case, the same as plain search over texts with
// their ASCII letters lower-cased; other bytes (UTF-8 included) compare exactly.
TEST(AhoCorasick, AsciiCaseInsensitiveAgreesWithFoldedSearch) {
  auto fold = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  std::mt19937 rng(777);
  const std::string alphabet("aAbB\xC3\xA4\xC4", 7);
  auto word = [&](std::size_t max) {
    std::string s;
    std::size_t len = rng() % (max + 1);
    for (std::size_t i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> patterns, folded;
    std::size_t count = 1 + rng() % 5;
    for (std::size_t i = 0; i < count; ++i) {
      patterns.push_back(word(5));
      folded.push_back(fold(patterns.back()));
    }
    std::string text = word(40);
    AhoCorasick ac(patterns, AhoCorasick::Case::AsciiInsensitive);
    ASSERT_EQ(ac.find_all(text), naive_all(folded, fold(text))) << round;
    ASSERT_EQ(ac.find_leftmost_longest(text), naive_leftmost_longest(folded, fold(text))) << round;
  }
  EXPECT_EQ(AhoCorasick({"Tok"}, AhoCorasick::Case::AsciiInsensitive).find_all("xTOKtok"),
            (std::vector<AcMatch>{{0, 1, 4}, {0, 4, 7}}));
  EXPECT_TRUE(AhoCorasick({"Tok"}).find_all("xTOKtok").empty());
}
