/*
 * Checks the codecs for the files kept beside the request tree: per-host certificates, stored
 * tokens, app preferences, terms acceptance, the active-workspace pointer and the scan cache. It
 * also checks the result records sent to the interface. Each test reads object and positional
 * array forms, compares exact messages from json_error, which add line and column, and from
 * value_error, which do not, then writes with codec::to_json and confirms a round trip. Some
 * helpers are tested directly: stored_token_from_response merges a response into the previous
 * token, pointer_recent compares write times, file_time_from_nanos splits a signed nanosecond
 * count, and cookie_expiry_text formats a cookie time.
 */
#include <gtest/gtest.h>

#include "records_support.hpp"
#include "workspace/results.hpp"
#include "workspace/scan_cache.hpp"
#include "workspace/user_files.hpp"

namespace orvanel::workspace {
namespace {
using namespace testing;

// An empty object or array gives no entries. A HostCert without enabled defaults it to true, with
// an empty id and default TLS.
TEST(HostCerts, Forms) {
  EXPECT_TRUE(json_ok<HostCerts>("{}").entries.empty());
  EXPECT_TRUE(json_ok<HostCerts>("[]").entries.empty());
  auto one = json_ok<HostCerts>(R"({"entries":[{"host":"api.local"}]})");
  ASSERT_EQ(one.entries.size(), 1u);
  EXPECT_EQ(one.entries[0], (HostCert{"", "api.local", true, TlsConfig{}}));
  // The positional form fills id, then host, then enabled and tls.
  EXPECT_EQ(json_ok<HostCert>(R"(["r1","h"])"), (HostCert{"r1", "h", true, TlsConfig{}}));
  EXPECT_EQ(value_ok<HostCert>(R"(["r1","h",false,{"caCertPath":"/ca.pem"}])").tls.ca_cert_path, "/ca.pem");
  // A fifth element is rejected, and each field keeps its own type, so a string enabled or an
  // integer id fails.
  const Case value_cases[] = {
      {R"(["a","b",true,{},1])", "invalid length 5, expected fewer elements in array"},
      {R"({"enabled":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"id":1})", "invalid type: integer `1`, expected a string"},
      {R"({"tls":"x"})", "invalid type: string \"x\", expected struct TlsConfig"},
      {"5", "invalid type: integer `5`, expected struct HostCert"},
  };
  for (const auto& c : value_cases) EXPECT_EQ(value_error<HostCert>(c.input), c.expected) << c.input;
  // entries must be a sequence, and each element must be a HostCert object or array, not an
  // integer.
  EXPECT_EQ(value_error<HostCerts>(R"({"entries":{}})"), "invalid type: map, expected a sequence");
  EXPECT_EQ(value_error<HostCerts>(R"({"entries":[5]})"), "invalid type: integer `5`, expected struct HostCert");
  EXPECT_EQ(value_error<HostCerts>("true"), "invalid type: boolean `true`, expected struct HostCerts");
  // The column points at the end of the offending value inside the nested entry.
  EXPECT_EQ(json_error<HostCerts>(R"({"entries":[{"enabled":1}]})"),
            "invalid type: integer `1`, expected a boolean at line 1 column 24");

  // Writing includes every HostCert key, and the default TLS inside shows its always-written keys.
  HostCerts certs{{HostCert{"r1", "api.local", false, TlsConfig{}}}};
  EXPECT_EQ(codec::to_json(certs),
            R"({"entries":[{"id":"r1","host":"api.local","enabled":false,"tls":{"caCertPath":"","clientCertPath":"",)"
            R"("clientKeyPath":"","clientCertPassword":"","insecureSkipVerify":false}}]})");
  EXPECT_EQ(codec::to_json_pretty(HostCerts{}), "{\n  \"entries\": []\n}");
  // A second entry with a wildcard host, a key reference and a password placeholder must survive a
  // write and a read.
  certs.entries.push_back(HostCert{"r2", "*.local", true, TlsConfig{"/ca", "/c", "/k", "", "ref-1", "{{pw}}", "", true}});
  expect_round_trip(certs);
}

// A missing optional refresh token or expiry and an explicit null both give the defaults. A
// shorter array fills fields from the front.
TEST(StoredToken, Forms) {
  EXPECT_EQ(json_ok<StoredToken>("{}"), StoredToken{});
  EXPECT_EQ(json_ok<StoredToken>("[]"), StoredToken{});
  EXPECT_EQ(json_ok<StoredToken>(R"(["a"])"), (StoredToken{"a", std::nullopt, std::nullopt, ""}));
  EXPECT_EQ(json_ok<StoredToken>(R"(["a","r",5,"Bearer"])"), (StoredToken{"a", "r", 5, "Bearer"}));
  EXPECT_EQ(json_ok<StoredToken>(R"({"refreshToken":null,"expiresAt":null})"), StoredToken{});
  // expiresAt is unsigned, so -1 is a value error, reported at the last character of the number,
  // column 15.
  EXPECT_EQ(json_error<StoredToken>(R"({"expiresAt":-1})"), "invalid value: integer `-1`, expected u64 at line 1 column 15");
  EXPECT_EQ(json_error<StoredToken>("1"), "invalid type: integer `1`, expected struct StoredToken at line 1 column 1");

  // The sixth argument is the current time, added to the lifetime. With no lifetime, no refresh
  // token and no previous token, refreshToken and expiresAt are written as null.
  auto t = stored_token_from_response("", "Bearer", std::nullopt, std::nullopt, std::nullopt, 100);
  EXPECT_EQ(codec::to_json(t), R"({"accessToken":"","refreshToken":null,"expiresAt":null,"tokenType":"Bearer"})");
  // With no refresh token in the response, the previous token's "keep" is carried over. A lifetime
  // of UINT64_MAX plus 100 stays at UINT64_MAX instead of wrapping.
  t = stored_token_from_response("a", "Bearer", UINT64_MAX, std::nullopt, StoredToken{"old", "keep", 1, "x"}, 100);
  EXPECT_EQ(t.expires_at, std::optional<uint64_t>(UINT64_MAX));
  EXPECT_EQ(t.refresh_token, std::optional<std::string>("keep"));
  EXPECT_EQ(codec::to_json(t), R"({"accessToken":"a","refreshToken":"keep","expiresAt":18446744073709551615,"tokenType":"Bearer"})");
  // A new refresh token replaces the old one, and the expiry is 100 + 60 = 160. The old access
  // token and type are dropped.
  t = stored_token_from_response("a", "b", 60, "new", StoredToken{"old", "keep", 1, "x"}, 100);
  EXPECT_EQ(t, (StoredToken{"a", "new", 160, "b"}));
  expect_round_trip(t);
  expect_round_trip(StoredToken{});
}

// Every field is optional and unset ones are left out, so the default writes {} in both compact
// and pretty form.
TEST(AppPrefs, Forms) {
  EXPECT_EQ(codec::to_json(AppPrefs{}), "{}");
  EXPECT_EQ(codec::to_json_pretty(AppPrefs{}), "{}");
  AppPrefs five{std::nullopt, std::nullopt, 5};
  EXPECT_EQ(codec::to_json(five), R"({"maxRedirects":5})");
  EXPECT_EQ(codec::to_json_pretty(five), "{\n  \"maxRedirects\": 5\n}");
  // Zero and false are still written, since only unset fields are left out.
  EXPECT_EQ(codec::to_json(AppPrefs{30000, false, 0}), R"({"timeoutMs":30000,"followRedirects":false,"maxRedirects":0})");
  EXPECT_EQ(json_ok<AppPrefs>(R"({"timeoutMs":null,"maxRedirects":5})"), five);
  EXPECT_EQ(value_ok<AppPrefs>(R"([null,null,5])"), five);
  EXPECT_EQ(value_ok<AppPrefs>("[]"), AppPrefs{});
  EXPECT_EQ(value_ok<AppPrefs>("{}"), AppPrefs{});
  // Unknown keys such as extra are ignored, and null counts as unset.
  EXPECT_EQ(value_ok<AppPrefs>(R"({"timeoutMs":null,"followRedirects":true,"extra":[1]})"), (AppPrefs{std::nullopt, true, std::nullopt}));
  // maxRedirects is u32, so 4294967296 is one past its range. The column is that of the last
  // digit.
  const Case text_cases[] = {
      {R"({"maxRedirects":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 26"},
      {R"({"followRedirects":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 24"},
  };
  for (const auto& c : text_cases) EXPECT_EQ(json_error<AppPrefs>(c.input), c.expected) << c.input;
  // The array form takes at most three elements, and timeoutMs must be a number, not a numeric
  // string.
  const Case value_cases[] = {
      {"[1,true,2,3]", "invalid length 4, expected fewer elements in array"},
      {R"({"timeoutMs":"1"})", "invalid type: string \"1\", expected u64"},
      {R"("x")", "invalid type: string \"x\", expected struct AppPrefs"},
  };
  for (const auto& c : value_cases) EXPECT_EQ(value_error<AppPrefs>(c.input), c.expected) << c.input;
  expect_round_trip(five);
  // 4294967295, the largest u32, round trips.
  expect_round_trip(AppPrefs{1, true, 4294967295u});
}

TEST(Acceptance, Forms) {
  // acceptance_at stamps the given time with the current version string, and terms_accepted
  // compares that string exactly, so a trailing space fails.
  auto a = acceptance_at(1700000000);
  EXPECT_EQ(codec::to_json_pretty(a), "{\n  \"version\": \"2026-10-03\",\n  \"accepted_at\": 1700000000\n}");
  EXPECT_TRUE(terms_accepted(a));
  EXPECT_FALSE(terms_accepted(json_ok<Acceptance>(R"({"version":"2026-10-03 ","accepted_at":1})")));
  EXPECT_EQ(json_ok<Acceptance>(R"(["2026-10-03",5])"), (Acceptance{"2026-10-03", 5}));
  // Both fields are required and the keys are snake_case. acceptedAt is unknown and leaves
  // accepted_at missing, and the array form needs both elements.
  const Case cases[] = {
      {R"({"version":"2026-10-03"})", "missing field `accepted_at` at line 1 column 23"},
      {R"({"accepted_at":1})", "missing field `version` at line 1 column 16"},
      {R"(["2026-10-03"])", "invalid length 1, expected struct Acceptance with 2 elements at line 1 column 13"},
      {R"({"version":"v","acceptedAt":1})", "missing field `accepted_at` at line 1 column 29"},
      {"null", "invalid type: null, expected struct Acceptance at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_error<Acceptance>(c.input), c.expected) << c.input;
  expect_round_trip(a);
}

TEST(ActivePointer, Forms) {
  auto p = json_ok<ActivePointer>(R"({"root":"/w","gui_pid":7,"written_at":1})");
  EXPECT_EQ(p, (ActivePointer{"/w", std::nullopt, 7, 1}));
  // pointer_recent accepts a now up to written_at + 604800 and rejects one second more. A now
  // earlier than written_at, here 0, also counts as recent.
  EXPECT_FALSE(pointer_recent(p, 1 + 604801));
  EXPECT_TRUE(pointer_recent(p, 1 + 604800));
  EXPECT_TRUE(pointer_recent(p, 0));
  // An unset environment is written as null rather than left out, unlike the fields of AppPrefs.
  EXPECT_EQ(codec::to_json(p), R"({"root":"/w","environment":null,"gui_pid":7,"written_at":1})");
  EXPECT_EQ(json_ok<ActivePointer>(R"(["/w","dev",7,1])"), (ActivePointer{"/w", "dev", 7, 1}));
  // gui_pid is u32 and written_at is u64, so 4294967296 and -1 fail. The array form needs all four
  // elements, a null environment included.
  const Case cases[] = {
      {R"({"root":"/w","gui_pid":7,"written_at":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 40"},
      {R"({"root":"/w","gui_pid":4294967296,"written_at":1})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 33"},
      {R"({"gui_pid":7,"written_at":1})", "missing field `root` at line 1 column 27"},
      {R"(["/w"])", "invalid length 2, expected struct ActivePointer with 4 elements at line 1 column 5"},
      {R"(["/w",null,7])", "invalid length 3, expected struct ActivePointer with 4 elements at line 1 column 12"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_error<ActivePointer>(c.input), c.expected) << c.input;
  // The largest pid and time values round trip, along with a root that contains a space.
  expect_round_trip(ActivePointer{"/home/u/My API", "staging", 4294967295u, 18446744073709551615ull});
  // A root that is not valid UTF-8 is written with U+FFFD, as valid JSON.
  std::string text = codec::to_json(ActivePointer{"/w/\xC3(x", std::nullopt, 1, 1});
  EXPECT_EQ(text, "{\"root\":\"/w/\xEF\xBF\xBD(x\",\"environment\":null,\"gui_pid\":1,\"written_at\":1}");
  // Reading the text back gives the replacement character, not the original byte, so the
  // replacement cannot be undone.
  EXPECT_EQ(json_ok<ActivePointer>(text).root, "/w/\xEF\xBF\xBD(x");
}

// Only the path varies. The time pairs a negative seconds part with positive nanoseconds, and two
// secret references are attached.
scan_cache::Entry entry(std::string path) {
  return scan_cache::Entry{std::move(path), 120, -2, 750000000, "id-1", "List", "http", "GET",
                           {{"ref-1", "List · Bearer token"}, {"ref-2", "List · variable k"}}};
}

TEST(ScanCache, Forms) {
  using scan_cache::CacheFile;
  using scan_cache::Entry;
  // version is read as written, so 2 is accepted, but writing always emits 1, as shown below.
  auto empty = json_ok<CacheFile>(R"({"version":1,"root":"/w","entries":[]})");
  EXPECT_EQ(empty, (CacheFile{1, "/w", {}}));
  EXPECT_EQ(json_ok<CacheFile>(R"({"version":2,"root":"/w","entries":[]})").version, 2u);
  CacheFile f{1, "/w", {entry("/w/a.request.yaml")}};
  const std::string written =
      R"({"version":1,"root":"/w","entries":[{"path":"/w/a.request.yaml","len":120,"modified_secs":-2,)"
      R"("modified_nanos":750000000,"id":"id-1","name":"List","protocol":"http","method":"GET",)"
      R"("refs":[["ref-1","List · Bearer token"],["ref-2","List · variable k"]]}]})";
  EXPECT_EQ(codec::to_json(f), written);
  EXPECT_EQ(json_ok<CacheFile>(written), f);
  // The array form of an entry has nine elements in field order, with refs last, here an empty
  // list.
  EXPECT_EQ(json_ok<CacheFile>(R"([1,"/w",[["p",1,-1,0,"i","n","http","GET",[]]]])").entries[0].modified_secs, -1);
  // Always written as version 1.
  EXPECT_EQ(codec::to_json(CacheFile{7, "/w", {}}), R"({"version":1,"root":"/w","entries":[]})");

  // with_entry wraps one entry in an otherwise valid cache file. good holds every entry key except
  // refs, so each case varies only the entry.
  auto with_entry = [](std::string_view e) { return R"({"version":1,"root":"/w","entries":[)" + std::string(e) + "]}"; };
  const std::string good = R"("path":"p","len":1,"modified_secs":1,"modified_nanos":0,"id":"i","name":"n","protocol":"http","method":"GET")";
  // refs is required, and each reference must be a two-element string array, not an object.
  // Columns count from the start of the whole wrapped text.
  const Case cases[] = {
      {R"({"root":"/w","entries":[]})", "missing field `version` at line 1 column 25"},
      {R"({"version":1,"entries":[]})", "missing field `root` at line 1 column 25"},
      {R"([1,"/w"])", "invalid length 2, expected struct CacheFile with 3 elements at line 1 column 7"},
      {"5", "invalid type: integer `5`, expected struct CacheFile at line 1 column 1"},
      {with_entry("{" + good + "}"), "missing field `refs` at line 1 column 145"},
      {with_entry("{" + good + R"(,"refs":[["a"]]})"), "invalid length 1, expected a tuple of size 2 at line 1 column 159"},
      {with_entry("{" + good + R"(,"refs":[{"reference":"a","label":"b"}]})"),
       "invalid type: map, expected a tuple of size 2 at line 1 column 154"},
      {with_entry("{" + good + R"(,"refs":["a"]})"), "invalid type: string \"a\", expected a tuple of size 2 at line 1 column 157"},
      {with_entry("{" + good + R"(,"refs":[["a",1]]})"), "invalid type: integer `1`, expected a string at line 1 column 160"},
      {with_entry("{" + good + R"(,"refs":null})"), "invalid type: null, expected a sequence at line 1 column 157"},
      {with_entry(R"({"path":"p","len":-1})"), "invalid value: integer `-1`, expected u64 at line 1 column 56"},
      {with_entry(R"({"path":"p","modified_nanos":4294967296})"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 75"},
      {with_entry(R"({"path":"p","modifiedSecs":1,"len":1})"), "missing field `modified_secs` at line 1 column 72"},
      {with_entry("[]"), "invalid length 0, expected struct Entry with 9 elements at line 1 column 37"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_error<CacheFile>(c.input), c.expected) << c.input;
  // A three-element reference also fails. Only the failure is pinned, not the message.
  EXPECT_NE(json_error<CacheFile>(with_entry("{" + good + R"(,"refs":[["a","b","c"]]})")), "ok");

  // More than 20000 entries: the first 20000 are written.
  CacheFile big{1, "/w", std::vector<Entry>(20001, entry("p"))};
  // Marking the last entry shows that the cut keeps the first 20000 entries and drops the tail.
  big.entries.back().path = "last";
  auto back = json_ok<CacheFile>(codec::to_json(big));
  EXPECT_EQ(back.entries.size(), 20000u);
  EXPECT_EQ(back.entries.back().path, "p");
  // A root that is not valid UTF-8 is written lossily, as valid JSON.
  std::string lossy = codec::to_json(CacheFile{1, "/w/\xFF", {}});
  EXPECT_EQ(lossy, "{\"version\":1,\"root\":\"/w/\xEF\xBF\xBD\",\"entries\":[]}");
  // Round trip of the full entry, whose time pairs -2 seconds with 750000000 nanoseconds.
  expect_round_trip(f);
}

TEST(ScanCache, FileTimes) {
  using scan_cache::file_time_from_nanos;
  // Seconds are floored so nanos stay non-negative: -1250000000 gives -2 s and 750000000 ns, since
  // -2 + 0.75 = -1.25 s.
  auto t = file_time_from_nanos(-1250000000);
  EXPECT_EQ(t.secs, -2);
  EXPECT_EQ(t.nanos, 750000000u);
  t = file_time_from_nanos(1700000000123456789);
  EXPECT_EQ(t.secs, 1700000000);
  EXPECT_EQ(t.nanos, 123456789u);
  // The 128-bit argument can exceed int64. Four times the largest second count clamps secs at
  // INT64_MAX instead of overflowing.
  t = file_time_from_nanos(static_cast<__int128>(INT64_MAX) * 1000000000 * 4);
  EXPECT_EQ(t.secs, INT64_MAX);
}

TEST(InterfaceResults, Writers) {
  // Unset optional SseEvent fields are left out, but set ones are written, even an empty data
  // string.
  EXPECT_EQ(codec::to_json(SseEvent{"s1", "open", std::nullopt, std::nullopt, std::nullopt}), R"({"id":"s1","kind":"open"})");
  EXPECT_EQ(codec::to_json(SseEvent{"s1", "message", "ping", "", "7"}),
            R"({"id":"s1","kind":"message","event":"ping","data":"","lastEventId":"7"})");
  EXPECT_EQ(codec::to_json(ImportProgress{"/tmp/a.json", 3, 10}), R"({"path":"/tmp/a.json","done":3,"total":10})");
  // token_state reports whether each token is present instead of its text, and an empty refresh
  // token string counts as absent. Expiry and type pass through.
  EXPECT_EQ(codec::to_json(token_state("t1", StoredToken{"a", "", std::nullopt, "Bearer"})),
            R"({"tokenRef":"t1","hasAccessToken":true,"hasRefreshToken":false,"expiresAt":null,"tokenType":"Bearer"})");
  EXPECT_EQ(codec::to_json(token_state("t1", StoredToken{"", "r", 9, ""})),
            R"({"tokenRef":"t1","hasAccessToken":false,"hasRefreshToken":true,"expiresAt":9,"tokenType":""})");
  EXPECT_EQ(codec::to_json(VariablesReport{}), R"({"unused":[],"unset":[],"duplicates":[]})");
  EXPECT_EQ(codec::to_json(VariablesReport{{VariableUse{"k", true, "r", "", "Globals"}}, {},
                                           {VariableDuplicate{"d", false, "", "v", {"Globals", "dev"}}}}),
            R"({"unused":[{"key":"k","isSecret":true,"reference":"r","value":"","environment":"Globals"}],"unset":[],)"
            R"("duplicates":[{"key":"d","isSecret":false,"reference":"","value":"v","environments":["Globals","dev"]}]})");
  EXPECT_EQ(codec::to_json(PickedFile{"/a.txt", "x\n"}), R"({"path":"/a.txt","content":"x\n"})");
  EXPECT_EQ(codec::to_json(CookieRecord{"127.0.0.1", "/", "B", "1", false, true, std::nullopt}),
            R"({"domain":"127.0.0.1","path":"/","name":"B","value":"1","secure":false,"httpOnly":true,"expires":null})");
  // ImportKind is written as a kebab-case string. The substr check pins only the start of the
  // second report.
  EXPECT_EQ(codec::to_json(ImportReport{ImportKind::OpenCollectionEnvironment, ImportResult{"n", 0, 0, 0, 0, {}}}),
            R"({"kind":"opencollection-environment","report":{"name":"n","requests":0,"folders":0,"variables":0,)"
            R"("environments":0,"warnings":[]}})");
  EXPECT_EQ(codec::to_json(ImportReport{ImportKind::OpenApi, ImportResult{"api", 3, 1, 2, 1, {"w1"}}}).substr(0, 17),
            R"({"kind":"openapi")");
  EXPECT_EQ(codec::to_json(RenderedRequest{"GET", "u", {{"a", "b", false}}, ""}),
            R"({"method":"GET","url":"u","headers":[{"key":"a","value":"b","enabled":false}],"body":""})");
  EXPECT_EQ(codec::to_json(McpHostStatus{"/bin/orvanel", "{}", "c", "{}", "pc", true, {}}),
            R"({"binaryPath":"/bin/orvanel","jsonConfig":"{}","cliCommand":"c","pinnedJsonConfig":"{}",)"
            R"("pinnedCliCommand":"pc","clearOnExit":true,"detectedHosts":[]})");
}

TEST(InterfaceResults, CookieExpiryText) {
  // The hour has no leading zero, and the fraction drops trailing zeros but keeps at least one
  // digit: 500000000 gives .5 and 1000 gives .000001. The cases also cover the epoch, one second
  // before it, a leap day and the last second of a four-digit year.
  const std::pair<std::pair<int64_t, uint32_t>, const char*> cases[] = {
      {{1893542400, 0}, "2030-01-02 0:00:00.0 +00:00:00"},
      {{0, 0}, "1970-01-01 0:00:00.0 +00:00:00"},
      {{1700000000, 0}, "2023-11-14 22:13:20.0 +00:00:00"},
      {{1893542400 + 3600 * 9 + 61, 500000000}, "2030-01-02 9:01:01.5 +00:00:00"},
      {{1893542400, 123456789}, "2030-01-02 0:00:00.123456789 +00:00:00"},
      {{1893542400, 1000}, "2030-01-02 0:00:00.000001 +00:00:00"},
      {{-1, 0}, "1969-12-31 23:59:59.0 +00:00:00"},
      {{951782400, 0}, "2000-02-29 0:00:00.0 +00:00:00"},
      {{253402300799, 0}, "9999-12-31 23:59:59.0 +00:00:00"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cookie_expiry_text(in.first, in.second), want) << in.first;
}

}  // namespace
}  // namespace orvanel::workspace
