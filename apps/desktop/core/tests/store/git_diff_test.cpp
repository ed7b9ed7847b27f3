/*
 * Exercises git_diff_file against a real repository built by the GitTest fixture. Each test writes
 * files, sometimes commits them, and then checks the GitFileDiff it gets back. Plain files come
 * back as kind "text", with a line diff in text. Files named *.request.yaml come back as kind
 * "request", with labelled before/after rows in changes, where a null side means the field is
 * absent on that side. The cases cover a repository with no commits, deleted files, field-level
 * edits, and versions that fail to parse.
 */
#include <optional>

#include "git_fixture.hpp"
#include "store/git.hpp"

namespace orvanel::store::testing {
namespace {

using workspace::GitChangeKind;
using workspace::GitFieldChange;
using workspace::GitFileDiff;
using K = GitChangeKind;
using Rows = std::vector<GitFieldChange>;
// Stands for an absent side in the expected rows, matching the null that the JSON form writes.
constexpr auto null = std::nullopt;

// Used as the added file in the first test and as the committed version in FieldByFieldRows. It
// sets a method, URL, two headers, bearer auth and a timeout, so each case can show which of these
// fields yield a row.
const std::string kBase =
    "id: 1\nname: Get user\nmethod: GET\nurl: https://api.example.invalid/u\n"
    "headers:\n- key: Accept\n  value: json\n- key: X-Trace\n  value: on\n"
    "auth:\n  type: bearer\n  token: abc\n"
    "timeoutMs: 5000\n";

class GitDiffTest : public GitTest {
 protected:
  void SetUp() override {
    GitTest::SetUp();
    r = repo("r");
  }
  // Uses add -A, so every other work-tree change is committed as well; the fixture's git helper
  // fails the test whenever git fails.
  void commit(const std::string& file, const std::string& text) {
    put(r / file, text);
    git(r, {"add", "-A"});
    git(r, {"commit", "-qm", "c"});
  }
  // Reports a failed git_diff_file with its error text and hands back an empty GitFileDiff, so the
  // caller never dereferences an error.
  GitFileDiff diff(const std::string& path) {
    auto d = git_diff_file(r, path);
    EXPECT_TRUE(d) << d.error().text();
    return d ? *d : GitFileDiff{};
  }
  fs::path r;
};

TEST_F(GitDiffTest, RepositoryWithoutCommitsShowsEveryFileAsAdded) {
  put(r / "notes.txt", "one\r\ntwo\n\nthree");
  put(r / "empty.txt", "");
  put(r / "a.request.yaml", kBase);
  auto text = diff("notes.txt");
  EXPECT_EQ(text.kind, "text");
  EXPECT_EQ(text.overall, K::Added);
  // CRLF and LF both end a line, and the blank line stays as a bare "+". The last line has no
  // newline but still gets its prefix, and the result carries no trailing newline.
  EXPECT_EQ(text.text, "+one\n+two\n+\n+three");
  EXPECT_TRUE(text.changes.empty());
  // An empty added file gives an empty diff text rather than a lone "+".
  EXPECT_EQ(diff("empty.txt").text, "");

  auto req = diff("a.request.yaml");
  EXPECT_EQ(req.kind, "request");
  EXPECT_EQ(req.overall, K::Added);
  EXPECT_EQ(req.text, "");
  // Only four rows appear for an added request: name, headers and timeout produce none here. Auth
  // reads as Bearer, and Body reads as none even though kBase has no body section.
  EXPECT_EQ(req.changes, (Rows{{"Method", null, "GET"},
                               {"URL", null, "https://api.example.invalid/u"},
                               {"Auth", null, "Bearer"},
                               {"Body", null, "none"}}));
  // Keys come out in the order kind, overall, changes, text, and an absent side is written as JSON
  // null.
  EXPECT_EQ(codec::to_json(req),
            R"({"kind":"request","overall":"added","changes":[{"label":"Method","before":null,"after":"GET"},)"
            R"({"label":"URL","before":null,"after":"https://api.example.invalid/u"},)"
            R"({"label":"Auth","before":null,"after":"Bearer"},{"label":"Body","before":null,"after":"none"}],"text":""})");
}

TEST_F(GitDiffTest, DeletedRequestAndTextFiles) {
  // method '' yields no Method row on deletion. The body content counts its accented letter as one
  // character, hence "5 chars".
  commit("a.request.yaml", "id: 1\nname: n\nmethod: ''\nbody:\n  kind: raw\n  content: h\u00e9llo\n");
  commit("t.txt", "line\n");
  fs::remove(r / "a.request.yaml");
  fs::remove(r / "t.txt");
  auto req = diff("a.request.yaml");
  EXPECT_EQ(req.overall, K::Deleted);
  // A request with no auth section shows Auth as Inherit.
  EXPECT_EQ(req.changes, (Rows{{"Auth", "Inherit", null}, {"Body", "raw text (5 chars)", null}}));
  auto text = diff("t.txt");
  EXPECT_EQ(text.kind, "text");
  EXPECT_EQ(text.overall, K::Deleted);
  EXPECT_NE(text.text.find("-line"), std::string::npos) << text.text;
}

TEST_F(GitDiffTest, FieldByFieldRows) {
  struct Case {
    std::string name, after;
    Rows rows;
  };
  // Each case is compared with kBase. Reordered keys, quoting, blank lines and flow-style maps
  // compare equal and give no rows. Header keys compare case-sensitively, so a case change reads
  // as one removal plus one addition. A changed token shows only "(updated)", never the token.
  // Absent fields take defaults on the before side: http protocol, inherit redirects, "0 set"
  // variables. An id change gives no row, an empty URL counts as absent, and a whitespace-only
  // script still gives a row with both sides null.
  const std::vector<Case> cases = {
      {"formatting only",
       "name: 'Get user'\nid: 1\n\nmethod: \"GET\"\nurl: https://api.example.invalid/u\n"
       "timeoutMs: 5000\nauth: {type: bearer, token: abc}\n"
       "headers:\n- {key: Accept, value: json}\n- {key: X-Trace, value: on}\n",
       {}},
      {"header key case",
       "id: 1\nname: Get user\nmethod: GET\nurl: https://api.example.invalid/u\n"
       "headers:\n- key: accept\n  value: json\n- key: X-Trace\n  value: on\n"
       "auth:\n  type: bearer\n  token: abc\ntimeoutMs: 5000\n",
       {{"Header: Accept", "json", null}, {"Header: accept", null, "json"}}},
      {"disabled header, bearer updated, timeout removed",
       "id: 1\nname: Get user\nmethod: GET\nurl: https://api.example.invalid/u\n"
       "headers:\n- key: Accept\n  value: json\n- key: X-Trace\n  value: on\n  enabled: false\n"
       "auth:\n  type: bearer\n  token: xyz\n",
       {{"Header: X-Trace", "on", "on (disabled)"}, {"Auth", "Bearer", "Bearer (updated)"}, {"Timeout", "5000 ms", null}}},
      {"everything else",
       "id: 2\nname: Renamed\nprotocol: ws\nmethod: POST\nurl: ''\n"
       "headers:\n- key: Accept\n  value: json\n- key: X-Trace\n  value: on\n"
       "query:\n- key: page\n  value: ''\n"
       "body:\n  kind: formUrlencoded\n  fields:\n  - key: a\n    value: b\n"
       "auth:\n  type: basic\n  username: u\n"
       "preScript: \"a\\nb\\n\"\npostScript: \"  \\n\"\n"
       "timeoutMs: 5000\nfollowRedirects: false\nmaxRedirects: 3\n"
       "variables:\n- key: v\n  value: '1'\n"
       "tls:\n  insecureSkipVerify: true\n",
       {{"Name", "Get user", "Renamed"},
        {"Protocol", "http", "ws"},
        {"Method", "GET", "POST"},
        {"URL", "https://api.example.invalid/u", null},
        {"Query: page", null, ""},
        {"Body", "none", "form-urlencoded (1 fields)"},
        {"Auth", "Bearer", "Basic"},
        {"Pre-request script", null, "2 lines"},
        {"Post-response script", null, null},
        {"Follow redirects", "inherit", "off"},
        {"Max redirects", null, "3 max"},
        {"Request variables", "0 set", "1 set"},
        {"TLS config", "changed", null}}},
  };
  // Committed once. Each case only overwrites the work-tree file, so every case diffs against
  // kBase and not against the previous case.
  commit("a.request.yaml", kBase);
  for (const auto& c : cases) {
    put(r / "a.request.yaml", c.after);
    auto d = diff("a.request.yaml");
    EXPECT_EQ(d.kind, "request") << c.name;
    EXPECT_EQ(d.overall, K::Modified) << c.name;
    EXPECT_EQ(d.changes, c.rows) << c.name;
  }
}

TEST_F(GitDiffTest, UnreadableRequestVersionsFallBackOrCountAsOneSided) {
  commit("bad.request.yaml", "id: [unclosed\n");
  put(r / "bad.request.yaml", "still: [broken\n");
  auto both_bad = diff("bad.request.yaml");
  // When neither version parses, the diff falls back to a plain line diff of the raw text.
  EXPECT_EQ(both_bad.kind, "text");
  EXPECT_EQ(both_bad.overall, K::Modified);
  EXPECT_NE(both_bad.text.find("+still: [broken"), std::string::npos) << both_bad.text;

  // A committed version broken by hand: the current one reads as added.
  put(r / "bad.request.yaml", "id: 1\nname: n\nmethod: GET\n");
  auto repaired = diff("bad.request.yaml");
  EXPECT_EQ(repaired.kind, "request");
  EXPECT_EQ(repaired.overall, K::Modified);
  // Overall stays Modified even though every before side is null, because the unparsable committed
  // side contributes no fields.
  EXPECT_EQ(repaired.changes, (Rows{{"Method", null, "GET"}, {"Auth", null, "Inherit"}, {"Body", null, "none"}}));

  // Neither side exists at all.
  auto none = diff("ghost.txt");
  EXPECT_EQ(none.kind, "text");
  EXPECT_EQ(none.overall, K::Modified);
  // A path missing from both HEAD and the work tree is not an error: it gives an empty text diff
  // marked Modified.
  EXPECT_EQ(none.text, "");
}

}  // namespace
}  // namespace orvanel::store::testing
