/*
 * Exercises the per-workspace scan cache: where its file lives under the per-user folder, that a
 * save and a load give back the same entries, which file texts load as nothing, the cap on
 * entries, that the saved bytes equal the general record writer's output, and that the direct
 * loader agrees with the general reader on randomly damaged files. Every test points LOCALAPPDATA
 * at a fresh temporary folder through UserFolder, so cache files of different tests never meet.
 */
#include "store/scan_cache.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "store/text.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;
using namespace orvanel::store;
namespace sc = orvanel::workspace::scan_cache;
using orvanel::test::TempDir;

namespace {

// LOCALAPPDATA pointed at a fresh folder for one test.
struct UserFolder {
  TempDir dir;
  // Declared after dir so the folder exists before the variable is set; members are destroyed in
  // reverse order, so the variable is restored before the folder is removed.
  orvanel::test::ScopedEnv env{{"LOCALAPPDATA", dir.path().c_str()}};
};

// Only the path and the seconds vary; the name and the first label carry quotes, a tab, a
// backslash and non-ASCII text, and the second reference has an empty label, so every round trip
// exercises string escaping; the nanoseconds sit at 999999999, the largest value below one second.
sc::Entry entry(const std::string& path, int64_t secs) {
  return sc::Entry{path, 12, secs, 999999999, "id", "N\u00e4me \"q\"\t\\ \U0001F600", "grpc", "POST",
                   {{"ref-1", "N \u00b7 Bearer token"}, {"ref-2", ""}}};
}

TEST(ScanCache, NamedByTheDigestOfTheRootText) {
  UserFolder u;
  auto a = scan_cache_path("/ws");
  // The root text is hashed as given, with no trailing-slash normalisation, so "/ws" and "/ws/"
  // name different files.
  auto b = scan_cache_path("/ws/");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // SHA-256 of "/ws".
  EXPECT_EQ(a->filename().string().size(), 64u + 5u);
  EXPECT_EQ(a->parent_path(), u.dir.path() / "com.orvanel.app" / "scan-cache");
}

TEST(ScanCache, RoundTripAndRejections) {
  UserFolder u;
  TempDir ws;
  // The seconds value -5 checks that negative times survive the round trip.
  std::vector<sc::Entry> entries = {entry("/a/b.request.yaml", -5), entry("/a/c.request.yaml", 1700000000)};
  save_scan_cache(ws.path(), entries);
  EXPECT_EQ(load_scan_cache(ws.path()), entries);

  auto path = *scan_cache_path(ws.path());
  // Overwrites the cache file with raw text, so the loader sees exactly the bytes under test.
  auto put = [&](const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  };
  // The workspace path is escaped by the JSON library, so the "root" value matches what the writer
  // stores.
  const std::string root = "\"root\":" + nlohmann::json(ws.path().string()).dump();
  const std::string one =
      "{\"path\":\"/p\",\"len\":1,\"modified_secs\":2,\"modified_nanos\":3,\"id\":\"i\",\"name\":\"n\","
      "\"protocol\":\"http\",\"method\":\"GET\",\"refs\":[]}";
  // Forms the general reader accepts load too (unknown keys, other key order, spaces).
  put("{\"extra\":[1,{\"x\":null}]," + root + ", \"version\" : 1 ,\"entries\":[" + one + "]}\n");
  EXPECT_EQ(load_scan_cache(ws.path()).size(), 1u);
  // A wrong version, another root, text after the document, a missing entries key, an incomplete
  // entry, a repeated key, non-JSON and an empty file must each load as an empty list rather than
  // fail.
  const std::vector<std::string> unusable = {
      "{\"version\":2," + root + ",\"entries\":[]}",
      "{\"version\":1,\"root\":\"/elsewhere\",\"entries\":[" + one + "]}",
      "{\"version\":1," + root + ",\"entries\":[" + one + "]} trailing",
      "{\"version\":1," + root + "}",
      "{\"version\":1," + root + ",\"entries\":[{\"path\":\"/p\"}]}",
      "{\"version\":1," + root + ",\"entries\":[" + one + "],\"version\":1}",
      "not json",
      "",
  };
  for (const auto& text : unusable) {
    put(text);
    EXPECT_TRUE(load_scan_cache(ws.path()).empty()) << text;
  }

  // At most 20000 entries are kept.
  std::vector<sc::Entry> many(25000, entry("/x", 1));
  // The expected file in the next test is built from the list cut to kMaxEntries, so the surplus
  // is dropped when the cache is saved.
  save_scan_cache(ws.path(), many);
  EXPECT_EQ(load_scan_cache(ws.path()).size(), 20000u);
}

// The file holds the record writer's document of the whole list, byte for byte.
TEST(ScanCache, FileIsTheRecordWritersDocument) {
  UserFolder u;
  TempDir ws;
  auto path = *scan_cache_path(ws.path());
  const std::string file = "com.orvanel.app/scan-cache/" + path.filename().string();
  // The path mixes a non-ASCII letter, a quote, a backslash and the control byte \x01, each of
  // which the writer must escape; clearing refs also covers an empty array.
  sc::Entry odd = entry("/a/\u00e9 \"x\"\\\x01.request.yaml", -5);
  odd.refs.clear();
  // The four lists are: empty, one entry, a mix, and one entry more than the cap.
  const std::vector<std::vector<sc::Entry>> lists = {
      {}, {odd}, {entry("/a/b.request.yaml", -5), odd, entry("/a/c.request.yaml", 1700000000)},
      std::vector<sc::Entry>(20001, odd)};
  for (const auto& list : lists) {
    SCOPED_TRACE(list.size());
    save_scan_cache(ws.path(), list);
    sc::CacheFile whole;
    whole.root = ws.path().string();
    // Mirrors the cap applied by save, so the bytes match only if the writer truncated in the same
    // way.
    whole.entries.assign(list.begin(), list.begin() + std::min<size_t>(list.size(), sc::kMaxEntries));
    EXPECT_EQ(u.dir.read(file), orvanel::codec::to_json(whole));
  }
}

// The direct reader must never read a cache differently from the record reader.
TEST(ScanCache, DirectReaderAgreesWithTheRecordReader) {
  UserFolder u;
  TempDir ws;
  std::vector<sc::Entry> entries = {entry("/a/\u00e9.request.yaml", -5), entry("/a/c.request.yaml", 17)};
  save_scan_cache(ws.path(), entries);
  auto path = *scan_cache_path(ws.path());
  const std::string valid = u.dir.read("com.orvanel.app/scan-cache/" + path.filename().string());
  const std::string root_text = ws.path().string();
  // Holds JSON punctuation, digits, escape letters, spaces and a control byte, so random edits
  // mostly land on syntax that matters.
  const std::string alphabet = "\"\\,:[]{}0123456789-.eEu ntrfabcdDF\x01";
  // The fixed seed makes every run damage the file in the same way.
  std::mt19937 rng(12345);
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = valid;
    // One to three edits per round, each a replacement, a deletion or an insertion at a random
    // position.
    int edits = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < edits; ++k) {
      size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: text.erase(at, 1); break;
        default: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
      }
    }
    {
      FILE* f = std::fopen(path.c_str(), "w");
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    std::vector<sc::Entry> want;
    // The expected result comes from the general reader, filtered by version and root in the same
    // way the loader rejects files.
    auto general = orvanel::codec::from_json<sc::CacheFile>(text);
    if (general && general->version == 1 && general->root == root_text) want = general->entries;
    // Only text that is valid UTF-8 reaches either reader.
    if (!is_valid_utf8(text)) continue;
    auto got = load_scan_cache(ws.path());
    // Counting non-empty loads lets the check at the end prove that some damaged files still
    // parse, so the comparison is not only ever between empty lists.
    if (!got.empty()) ++accepted;
    EXPECT_EQ(got, want) << text;
  }
  EXPECT_GT(accepted, 0);
}

TEST(ScanCache, NoPerUserFolderNoCache) {
  UserFolder u;
  // With all three variables removed no per-user folder can be found: there is no path, the save
  // leaves nothing behind, and the load is empty.
  orvanel::test::ScopedEnv none{{"LOCALAPPDATA", nullptr}, {"HOME", nullptr}, {"XDG_DATA_HOME", nullptr}};
  EXPECT_FALSE(scan_cache_path("/ws"));
  save_scan_cache("/ws", {entry("/ws/a.request.yaml", 1)});
  EXPECT_TRUE(load_scan_cache("/ws").empty());
}

}  // namespace
