/*
 * Exercises the cookie jar end to end: Set-Cookie values are stored against the URL of the
 * response that carried them, and the Cookie header is built for each request URL from what the
 * jar holds. The fixture gives the jar a clock read from its own `now` field, so a test moves time
 * by changing that field. Listing, setting by command, deleting and clearing go through the same
 * jar, and the records they show are what the header tests match against. Date parsing, the shared
 * jar, use from several threads and the URL parts the jar relies on are checked at the end.
 */
#include "cookies/cookie_jar.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace orvanel::cookies {
namespace {

// 2025-01-01 00:00:00 UTC
constexpr std::int64_t kStart = 1735689600;

// `now` is declared before `jar`, so it is set before the jar is built. The lambda reads it
// through `this` on each call, so a later `now += 11` is seen by the jar at once.
struct JarTest : ::testing::Test {
  std::int64_t now = kStart;
  CookieJar jar{[this] { return now; }};

  void set(const std::string& url, std::vector<std::string> values) { jar.store_response_cookies(values, url); }
  std::string header(const std::string& url) { return jar.cookie_header_for(url).value_or("<none>"); }
};

// A cookie without a Domain attribute is host-only. It is listed with an empty domain, which is
// also the domain that delete_cookie must be given later.
TEST_F(JarTest, HostOnlyCookieGoesToItsHostOnly) {
  set("http://api.example.test/login", {"sid=abc; Path=/"});
  EXPECT_EQ(header("http://api.example.test/any/path?q=1"), "sid=abc");
  EXPECT_EQ(header("http://app.example.test/"), "<none>");
  EXPECT_EQ(header("http://example.test/"), "<none>");
  auto l = jar.list();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0], (CookieRecord{"", "/", "sid", "abc", false, false, std::nullopt}));
}

// The Domain attribute is matched without regard to case and only on a label boundary, so
// "badexample.test" does not match while the bare "example.test" does.
TEST_F(JarTest, DomainCookieGoesToEverySubdomain) {
  set("http://api.example.test/", {"sid=abc; Domain=.Example.test"});
  EXPECT_EQ(header("http://api.example.test/"), "sid=abc");
  EXPECT_EQ(header("http://x.y.example.test/"), "sid=abc");
  EXPECT_EQ(header("http://example.test/"), "sid=abc");
  EXPECT_EQ(header("http://badexample.test/"), "<none>");
  EXPECT_EQ(jar.list().at(0).domain, "Example.test");  // as received, one dot removed
}

// With no Path attribute the path is the request path up to its last slash, here "/api". It
// matches "/api" and anything below "/api/", but not "/apix". The listing still shows "/".
TEST_F(JarTest, DefaultPathIsTheRequestDirectory) {
  set("http://h.test/api/login", {"t=1"});
  EXPECT_EQ(header("http://h.test/api/x"), "t=1");
  EXPECT_EQ(header("http://h.test/api"), "t=1");
  EXPECT_EQ(header("http://h.test/apix"), "<none>");
  EXPECT_EQ(header("http://h.test/other"), "<none>");
  EXPECT_EQ(jar.list().at(0).path, "/");
}

// "/docs/" matches "/docs/x" but not "/docs". A Path that does not start with "/" falls back to
// the directory of the request "/". In the header, cookies with longer paths come first.
TEST_F(JarTest, PathAttributeMatching) {
  set("http://h.test/", {"a=1; Path=/docs", "b=2; Path=/docs/", "c=3; path=nope"});
  // c=3 has an unusable Path, so it takes the default path "/".
  EXPECT_EQ(header("http://h.test/docs"), "a=1; c=3");
  EXPECT_EQ(header("http://h.test/docs/x"), "b=2; a=1; c=3");  // longer paths first
  EXPECT_EQ(header("http://h.test/docsx"), "c=3");
  auto l = jar.list();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[2].path, "nope");  // listed as received
}

// A cookie with the same name, domain and path replaces the stored value. It keeps its place ahead
// of b, and the count stays at two.
TEST_F(JarTest, SeveralCookiesJoinedAndReplaced) {
  set("http://h.test/", {"a=1", "b=2"});
  EXPECT_EQ(header("http://h.test/"), "a=1; b=2");
  set("http://h.test/", {"a=9"});
  EXPECT_EQ(header("http://h.test/"), "a=9; b=2");
  EXPECT_EQ(jar.list().size(), 2u);
}

// Each of the four hosts stores its own cookie, so every header holds one value. Loopback hosts
// get Secure cookies over plain http and on any port.
TEST_F(JarTest, SecureCookiesOnlyToSecureOrLoopbackUrls) {
  set("https://example.test/", {"s=1; Secure"});
  set("https://localhost/", {"s=1; Secure"});
  set("https://127.0.0.1/", {"s=1; Secure"});
  set("https://[::1]/", {"s=1; Secure"});
  EXPECT_EQ(header("http://example.test/"), "<none>");
  EXPECT_EQ(header("https://example.test/"), "s=1");
  EXPECT_EQ(header("http://localhost:8080/"), "s=1");
  EXPECT_EQ(header("http://127.0.0.1:9/"), "s=1");
  EXPECT_EQ(header("http://[::1]:9/"), "s=1");
  EXPECT_TRUE(jar.list().at(0).secure);
}

// After 11 seconds only the cookie with Max-Age=10 has lapsed. `expires` in the listing is set
// from Expires alone, which is why the Max-Age cookie shows none. The last cookie has an Expires
// that has already passed, but its Max-Age keeps it alive.
TEST_F(JarTest, ExpiryByMaxAgeAndExpires) {
  set("http://h.test/", {"a=1; Max-Age=10", "b=2; Expires=Wed, 15 Jan 2026 08:30:00 GMT", "c=3; HttpOnly"});
  EXPECT_EQ(header("http://h.test/"), "a=1; b=2; c=3");
  now += 11;
  EXPECT_EQ(header("http://h.test/"), "b=2; c=3");
  auto l = jar.list();  // expired cookies are still listed
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].expires, std::nullopt);  // Max-Age only
  EXPECT_EQ(l[1].expires, "2026-01-15 8:30:00.0 +00:00:00");
  EXPECT_TRUE(l[2].http_only);
  // Max-Age wins over Expires.
  set("http://h.test/", {"d=4; Expires=Wed, 15 Jan 2020 08:30:00 GMT; Max-Age=100"});
  EXPECT_EQ(header("http://h.test/"), "b=2; c=3; d=4");
}

// A cookie that arrives already expired, by Max-Age=0 or an Expires at epoch zero, removes the
// stored cookie of the same name and is not kept itself.
TEST_F(JarTest, ExpiredCookieRemovesTheStoredOne) {
  set("http://h.test/", {"a=1", "b=2"});
  set("http://h.test/", {"a=x; Max-Age=0"});
  EXPECT_EQ(header("http://h.test/"), "b=2");
  set("http://h.test/", {"b=x; Expires=Thu, 01 Jan 1970 00:00:00 GMT"});
  EXPECT_EQ(header("http://h.test/"), "<none>");
  EXPECT_TRUE(jar.list().empty());
}

// Dropped: a Domain that is not the host, a Domain that ends inside a label ("pi" of "api"), a
// value with no "=", an empty name, an empty name-value part, a Domain on an IP address host, and
// HttpOnly from a non-HTTP scheme. A plain cookie from ftp is kept.
TEST_F(JarTest, RefusedAndUnparsableCookiesAreDropped) {
  set("http://api.example.test/", {"a=1; Domain=other.test", "b=2; Domain=pi.example.test", "noequals", "=v",
                                   " ; x=1"});
  set("http://127.0.0.1/", {"c=3; Domain=0.0.1"});
  set("ftp://files.test/", {"d=4; HttpOnly"});
  EXPECT_TRUE(jar.list().empty());
  set("ftp://files.test/", {"e=5"});
  EXPECT_EQ(jar.list().size(), 1u);
}

// One cookie whose value holds a control character makes cookie_header_for return nothing at all,
// even for "ok=1". A tab is allowed, and the second set_cookie replaces the bad value.
TEST_F(JarTest, ControlCharacterSuppressesTheWholeHeader) {
  set("http://h.test/", {"ok=1"});
  ASSERT_TRUE(jar.set_cookie("h.test", "/", "bad", "x\x01y"));
  EXPECT_EQ(header("http://h.test/"), "<none>");
  ASSERT_TRUE(jar.set_cookie("h.test", "/", "bad", "x\ty"));
  EXPECT_EQ(header("http://h.test/"), "ok=1; bad=x\ty");
}

// set_cookie stores a domain cookie, so it also reaches "sub.example.test". A path without a
// leading "/" gets the domain-match error text, and the three refused calls store nothing.
TEST_F(JarTest, SetCookieCommand) {
  ASSERT_TRUE(jar.set_cookie("example.test", "/", "n", "v"));
  EXPECT_EQ(jar.list(), (std::vector<CookieRecord>{{"example.test", "/", "n", "v", false, false, std::nullopt}}));
  EXPECT_EQ(header("http://example.test/"), "n=v");
  EXPECT_EQ(header("https://sub.example.test/x"), "n=v");
  auto empty = jar.set_cookie("", "/", "n", "v");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "empty host");
  auto bad = jar.set_cookie("bad host", "/", "n", "v");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid domain character");
  auto nopath = jar.set_cookie("example.test", "x", "n", "v");
  ASSERT_FALSE(nopath);
  EXPECT_EQ(nopath.error(), "request-uri does not domain-match the cookie");
  EXPECT_EQ(jar.list().size(), 1u);
}

// Deleting matches the listed fields exactly. The host-only "a" is listed with domain "", so the
// call with "h.test" misses it.
TEST_F(JarTest, DeleteByListedFields) {
  set("http://h.test/", {"a=1"});
  set("http://h.test/", {"b=1; Domain=h.test"});
  jar.delete_cookie("h.test", "/", "a");  // no such listed cookie
  EXPECT_EQ(jar.list().size(), 2u);
  jar.delete_cookie("", "/", "a");
  auto l = jar.list();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].name, "b");
  jar.clear();
  EXPECT_TRUE(jar.list().empty());
  EXPECT_EQ(header("http://h.test/"), "<none>");
}

// Plain string order by domain, then by name: "a.tes" sorts before "a.test" because it is a prefix
// of it.
TEST_F(JarTest, ListSortedByDomainThenName) {
  ASSERT_TRUE(jar.set_cookie("b.test", "/", "z", "1"));
  ASSERT_TRUE(jar.set_cookie("a.test", "/", "y", "1"));
  ASSERT_TRUE(jar.set_cookie("a.test", "/", "x", "1"));
  ASSERT_TRUE(jar.set_cookie("a.tes", "/", "w", "1"));
  auto l = jar.list();
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].domain + "/" + l[0].name, "a.tes/w");
  EXPECT_EQ(l[1].domain + "/" + l[1].name, "a.test/x");
  EXPECT_EQ(l[2].domain + "/" + l[2].name, "a.test/y");
  EXPECT_EQ(l[3].domain + "/" + l[3].name, "b.test/z");
}

// The first four forms give the same seconds. They cover a two-digit year (94 read as 1994), the
// asctime layout, and a lower-case month with no weekday or zone. A day past the end of the month,
// a missing time and a year too early are refused.
TEST(CookieDate, Forms) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"6 nov 1994 8:49:37", 784111777},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Sat, 31 Feb 2020 00:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994", std::nullopt},
      {"Sun, 06 Nov 1600 08:49:37 GMT", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cookie_date(c.text), c.want) << c.text;
  // The expiry text writes the hour without a leading zero.
  EXPECT_EQ(workspace::cookie_expiry_text(784111777), "1994-11-06 8:49:37.0 +00:00:00");
  EXPECT_EQ(workspace::cookie_expiry_text(0), "1970-01-01 0:00:00.0 +00:00:00");
}

TEST(SharedJar, OneInstance) { EXPECT_EQ(&shared_cookie_jar(), &shared_cookie_jar()); }

// Each thread overwrites its own cookie "c<t>", so every lookup finds at least that cookie: 4 ×
// 200 = 800 hits. The final list holds one cookie per name.
TEST(JarThreads, ConcurrentUseIsSafe) {
  CookieJar jar;
  std::atomic<int> seen{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        jar.store_response_cookies({"c" + std::to_string(t) + "=" + std::to_string(i)}, "http://h.test/");
        if (jar.cookie_header_for("http://h.test/")) ++seen;
        (void)jar.list();
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(seen.load(), 800);
  EXPECT_EQ(jar.list().size(), 4u);
}

// The jar takes URLs apart with the URL unit: the parts it relies on.
TEST(WebUrl, PartsAndResolution) {
  // The effective port is compared, so an explicit ":80" on http equals no port.
  auto same_origin = [](const url::Url& a, const url::Url& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port_or_default() == b.port_or_default();
  };
  // The scheme and host come back in lower case, and the fragment is left out of path_and_query.
  auto u = url::parse("HTTP://Example.TEST:8080/a/b?x=1#f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->host_text(), "example.test");
  EXPECT_EQ(u->host_and_port(), "example.test:8080");
  EXPECT_EQ(u->path_and_query(), "/a/b?x=1");
  // The default port is left out of host_and_port, and an empty path reads as "/".
  auto d = url::parse("https://h.test:443");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->host_and_port(), "h.test");
  EXPECT_EQ(d->pathname(), "/");
  EXPECT_FALSE(d->query);
  // "../c" from "/a/b" goes up to "/c", keeping the base scheme, host and port and taking the new
  // query.
  auto r = url::join(*u, "../c?y=2");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->href(), "http://example.test:8080/c?y=2");
  auto other = url::join(*u, "https://other.test/z");
  ASSERT_TRUE(other);
  EXPECT_FALSE(same_origin(*other, *u));
  EXPECT_TRUE(same_origin(*url::parse("http://example.test:80/"), *url::parse("http://example.test/")));
  EXPECT_FALSE(url::parse("no-scheme/path"));
}

}  // namespace
}  // namespace orvanel::cookies
