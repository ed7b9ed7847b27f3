/*
 * Checks the workspace request history, kept as one JSON line per entry in a history file under
 * the .orvanel state folder. The entry helper builds a minimal entry, and line serializes it with
 * the same history_line call the store uses, so fixture files written straight to disk match what
 * append_history_entry produces. The tests cover appending, loading newest first up to a limit,
 * deleting by timestamp and URL, and clearing. They also check how blank, unreadable and invalid
 * UTF-8 content is handled, that secrets are masked before writing, that concurrent writers lose
 * no line, and that a state folder or file linked out of the workspace is refused.
 */
#include "store/history.hpp"

#include <functional>
#include <thread>

#include "codec/codec.hpp"
#include "ops_fixture.hpp"

namespace orvanel::store::testing {
namespace {

using workspace::HistoryEntry;

// Only ts and url vary. Name "n", method GET and status 200 are fixed, which gives the first test
// a known prefix for the compact line.
HistoryEntry entry(uint64_t ts, const std::string& url) {
  HistoryEntry e;
  e.ts = ts;
  e.name = "n";
  e.method = "GET";
  e.url = url;
  e.status = 200;
  e.spec.method = "GET";
  e.spec.url = url;
  return e;
}

// Each line ends in one newline, as the count in the first test shows. That lets the delete test
// build expected file text by joining these strings.
std::string line(uint64_t ts, const std::string& url) { return workspace::history_line(entry(ts, url)); }

class HistoryTest : public OpsTest {
 protected:
  fs::path file() const { return root / ".orvanel" / "history.jsonl"; }
  // value() throws on an error result, which fails the test. Only the timestamps are kept, so
  // cases can compare order and count.
  std::vector<uint64_t> stamps(uint64_t limit) {
    std::vector<uint64_t> out;
    auto entries = load_history(root, limit).value();
    for (auto& e : entries) out.push_back(e.ts);
    return out;
  }
};

TEST_F(HistoryTest, AppendWritesOneCompactLineAndRecreatesTheFolder) {
  // A missing history file loads as an empty list, not as an error.
  EXPECT_TRUE(load_history(root, 10).value().empty());
  EXPECT_FALSE(fs::exists(root / ".orvanel"));  // reading creates nothing
  // Appending creates the missing .orvanel folder and the file.
  append_history_entry(root, entry(5, "http://127.0.0.1/a")).value();
  const std::string text = read(file());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  // The key order is fixed: ts, name, method, url, status, timingMs, then spec. timingMs is 0
  // because entry never sets it.
  EXPECT_TRUE(text.starts_with("{\"ts\":5,\"name\":\"n\",\"method\":\"GET\",\"url\":\"http://127.0.0.1/a\",\"status\":200,"
                               "\"timingMs\":0,\"spec\":{"))
      << text;
  // An absent response and sourcePath are left out rather than written as null. No space appears
  // anywhere, so the line stays compact.
  EXPECT_EQ(text.find("\"response\""), std::string::npos);
  EXPECT_EQ(text.find("\"sourcePath\""), std::string::npos);
  EXPECT_EQ(text.find(' '), std::string::npos);
}

TEST_F(HistoryTest, ReadingNewestFirstSkipsWhatDoesNotRead) {
  // The lines are: a valid one, a line of spaces, a non-JSON line ending in CRLF, and a valid one.
  // The two unreadable lines are skipped.
  write(".orvanel/history.jsonl", line(1, "A") + "   \n" + "oops\r\n" + line(2, "B"));
  EXPECT_EQ(stamps(10), (std::vector<uint64_t>{2, 1}));
  // A limit of 0 yields nothing, not everything.
  EXPECT_TRUE(load_history(root, 0).value().empty());

  std::string many;
  for (uint64_t i = 1; i <= 150; ++i) many += line(i, "u");
  write(".orvanel/history.jsonl", many);
  // The 150 lines hold ts 1 to 150. A limit of 100 keeps the newest, so the list runs from 150
  // down to 51 (150 - 100 + 1).
  auto last = stamps(100);
  ASSERT_EQ(last.size(), 100u);
  EXPECT_EQ(last.front(), 150u);
  EXPECT_EQ(last.back(), 51u);
}

TEST_F(HistoryTest, DeletingDropsEveryMatchAndKeepsUnreadableLines) {
  // Two lines match (5, "U"). (5, "V") and (6, "U") each share only one of the two fields, and the
  // file also holds an empty line and a non-JSON line with CRLF.
  write(".orvanel/history.jsonl", line(5, "U") + line(5, "V") + "\n" + line(6, "U") + line(5, "U") + "not json\r\n");
  delete_history_lines(root, 5, "U").value();
  // Both matches go, because ts and URL must both match. The empty line is dropped, and the
  // unreadable line stays with its CRLF rewritten as LF.
  EXPECT_EQ(read(file()), line(5, "V") + line(6, "U") + "not json\n");
  // A key that matches nothing leaves the file byte for byte as it was.
  delete_history_lines(root, 9, "none").value();
  EXPECT_EQ(read(file()), line(5, "V") + line(6, "U") + "not json\n");

  write(".orvanel/history.jsonl", line(1, "only"));
  delete_history_lines(root, 1, "only").value();
  // When the last line is deleted, the file itself is removed rather than left empty.
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(load_history(root, 10).value().empty());
  clear_history(root).value();  // no file: nothing to do
  append_history_entry(root, entry(1, "x")).value();
  clear_history(root).value();
  EXPECT_FALSE(fs::exists(file()));
  // Clearing removes only the file; the state folder stays.
  EXPECT_TRUE(fs::exists(root / ".orvanel"));
}

// A single byte that is not valid UTF-8 makes loading and deleting fail as a whole instead of
// skipping that line. Clearing still succeeds.
TEST_F(HistoryTest, InvalidUtf8FailsReadingAndDeletingButNotClearing) {
  write(".orvanel/history.jsonl", line(1, "a") + "\xff\n");
  // The error names the full file path, so the expected text is built from file().
  const std::string expected = "io error at '" + file().string() + "': stream did not contain valid UTF-8";
  EXPECT_EQ(load_history(root, 10).error().text(), expected);
  EXPECT_EQ(delete_history_lines(root, 1, "a").error().text(), expected);
  EXPECT_TRUE(clear_history(root));
}

TEST_F(HistoryTest, NoSecretValueReachesTheFile) {
  // Secret values are planted everywhere: the URL query, vars listed in secret_vars, flagged
  // headers and query items, the basic auth password, the TLS client key, and a response body, its
  // logs and the sent request.
  HistoryEntry e = entry(1, "http://127.0.0.1/p?token=TOPSECRET1");
  e.spec.vars = {{"token", "TOPSECRET1"}, {"pw", "PASSWORD2"}};
  e.spec.secret_vars = {"token", "pw"};
  e.spec.url = "http://127.0.0.1/p?token=TOPSECRET1";
  e.spec.headers = {{"Cookie", "c=1", true}, {"X-Pw", "PASSWORD2", true}};
  e.spec.query = {{"token", "TOPSECRET1", true}};
  e.spec.auth = workspace::Auth{workspace::Auth::Basic{"user", "PASSWORD2", "", true}};
  e.spec.tls.client_key_pem = "KEYPEM";
  workspace::HttpResponseData resp;
  resp.body = "you sent TOPSECRET1";
  resp.logs = {"log PASSWORD2"};
  resp.sent_request = workspace::SentRequest{"GET", "http://127.0.0.1/p?token=TOPSECRET1", {{"Authorization", "Basic x", true}}, "PASSWORD2"};
  e.response = resp;
  append_history_entry(root, e).value();
  const std::string text = read(file());
  // Even the flagged header values c=1 and Basic x must be absent from the file.
  for (auto s : {"TOPSECRET1", "PASSWORD2", "KEYPEM", "c=1", "Basic x"}) EXPECT_EQ(text.find(s), std::string::npos) << s;
  EXPECT_EQ(e.spec.vars.size(), 2u);  // the caller's entry is unchanged
  auto back = load_history(root, 1).value().at(0);
  // Masked values are replaced by *** in place rather than dropped: here the query value in the
  // URL and the basic auth password.
  EXPECT_EQ(back.url, "http://127.0.0.1/p?token=***");
  EXPECT_EQ(std::get<workspace::Auth::Basic>(back.spec.auth.value).password, "***");
}

// Six threads each append 50 entries while a seventh runs 50 deletes that match nothing. If a
// delete's rewrite read the file before an append and wrote after it, that line would vanish. So
// all 6 × 50 = 300 must remain, and the limit of 1000 is above that.
TEST_F(HistoryTest, ConcurrentAppendsAndDeletesLoseNoLine) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) append_history_entry(root, entry(1000 + t, "u")).value();
    });
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) delete_history_lines(root, 1, "nothing").value();
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_history(root, 1000).value().size(), 300u);
}

TEST_F(HistoryTest, StateFolderOrFileLinkedOutOfTheWorkspaceIsRefused) {
  const fs::path outside = ws.path() / "elsewhere";
  fs::create_directories(outside);
  const std::string planted = line(9, "planted");
  // The outside file holds a valid line, so a read that went through the link would return an
  // entry instead of failing.
  std::ofstream(outside / "history.jsonl", std::ios::binary) << planted;
  const std::string refused = StoreError::outside_workspace().text();

  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  // The two cases link out either the whole .orvanel folder or only history.jsonl inside a real
  // folder.
  const Case cases[] = {
      {"state folder linked out", [&] { fs::create_directory_symlink(outside, root / ".orvanel"); }},
      {"history file linked out",
       [&] {
         fs::create_directories(root / ".orvanel");
         fs::create_symlink(outside / "history.jsonl", file());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Each case starts with no state folder. The error code absorbs the removal of a path that
    // does not exist.
    fs::remove_all(root / ".orvanel", ec);
    c.plant();
    // All four operations must fail with the same outside_workspace error.
    auto appended = append_history_entry(root, entry(5, "http://127.0.0.1/a"));
    ASSERT_FALSE(appended.has_value());
    EXPECT_EQ(appended.error().text(), refused);
    auto loaded = load_history(root, 10);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().text(), refused);
    EXPECT_EQ(delete_history_lines(root, 9, "planted").error().text(), refused);
    EXPECT_EQ(clear_history(root).error().text(), refused);
    // The outside file is untouched: no append, delete or clear went through the link.
    EXPECT_EQ(read(outside / "history.jsonl"), planted);
  }

  // A link that stays inside the workspace is followed as usual.
  std::error_code ec;
  fs::remove_all(root / ".orvanel", ec);
  fs::create_directories(root / "state");
  fs::create_directory_symlink(root / "state", root / ".orvanel");
  append_history_entry(root, entry(5, "http://127.0.0.1/a")).value();
  // The append landed in root/state through the inside link and reads back.
  EXPECT_EQ(stamps(10), (std::vector<uint64_t>{5}));
}

}  // namespace
}  // namespace orvanel::store::testing
