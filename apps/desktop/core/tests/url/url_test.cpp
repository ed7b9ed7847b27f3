/*
 * Table-driven tests of the URL parser. Each Case gives an input, an optional base, and either the
 * expected serialisation or the expected error kind. run_table parses the base first, parses the
 * input against it, and for successes also checks that the href reparses to the same href. Further
 * tests check the parsed parts, the messages shown to users, query pairs appended through form
 * encoding, and query pairs decoded back.
 */
#include "url/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace orvanel::url;

namespace {

struct Case {
  const char* input;
  const char* base;      // nullptr: parsed as an absolute URL
  const char* expected;  // nullptr: the parse fails with `error`
  // Read only when `expected` is nullptr. Success rows leave it at its default.
  UrlErrorKind error = UrlErrorKind::EmptyHost;
};

std::string describe(const Case& c) {
  return std::string("input <") + c.input + ">" + (c.base ? std::string(" base <") + c.base + ">" : "");
}

void run_table(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // The parsed base lives in this optional, so the pointer handed to parse() stays valid for the
    // call.
    std::optional<Url> base;
    if (c.base) {
      auto b = parse(c.base);
      // ASSERT returns from run_table, so a base that fails stops the remaining rows.
      ASSERT_TRUE(b) << "base does not parse: " << c.base;
      base = *b;
    }
    auto u = parse(c.input, base ? &*base : nullptr);
    if (c.expected) {
      ASSERT_TRUE(u) << describe(c) << " failed: " << u.error().message();
      EXPECT_EQ(u->href(), c.expected) << describe(c);
      // What is serialised parses back to the same URL.
      auto again = parse(u->href());
      ASSERT_TRUE(again) << describe(c);
      EXPECT_EQ(again->href(), u->href()) << describe(c);
    } else {
      // `u->href()` is only reached when the assertion fails, that is, when the parse unexpectedly
      // succeeded.
      ASSERT_FALSE(u) << describe(c) << " gave " << u->href();
      EXPECT_EQ(u.error().kind, c.error) << describe(c) << ": " << u.error().message();
    }
  }
}

}  // namespace

TEST(UrlParse, SpecialSchemes) {
  // Shows default ports dropped per scheme, a port's leading zeros removed, outer whitespace
  // trimmed, and tab, CR and LF removed inside. Backslashes and missing or extra slashes count as
  // separators. The last '@' splits userinfo, with earlier ones escaped, and an empty password or
  // username is dropped. Each component uses its own set: the query escapes '\'' and not '`',
  // while the fragment escapes '`'.
  run_table({
      {"http://example.com", nullptr, "http://example.com/"},
      {"HTTP://EXAMPLE.COM/A", nullptr, "http://example.com/A"},
      {"https://example.com:443/", nullptr, "https://example.com/"},
      {"https://example.com:8443/x", nullptr, "https://example.com:8443/x"},
      {"http://example.com:0080/", nullptr, "http://example.com/"},
      {"http://example.com:/", nullptr, "http://example.com/"},
      {"ws://h:80/chat", nullptr, "ws://h/chat"},
      {"wss://h:443", nullptr, "wss://h/"},
      {"ftp://h:21/f", nullptr, "ftp://h/f"},
      {"  \t http://a/\nb\r c  ", nullptr, "http://a/b%20c"},
      {"http:\\\\a\\b\\c", nullptr, "http://a/b/c"},
      {"http:/a/b", nullptr, "http://a/b"},
      {"http:a/b", nullptr, "http://a/b"},
      {"http:////a", nullptr, "http://a/"},
      {"http://user:pa ss@h/", nullptr, "http://user:pa%20ss@h/"},
      {"http://a@b@c/", nullptr, "http://a%40b@c/"},
      {"http://:@h/", nullptr, "http://h/"},
      {"http://u:@h/", nullptr, "http://u@h/"},
      {"http://h/a b?c d#e f", nullptr, "http://h/a%20b?c%20d#e%20f"},
      {"http://h/?'x'", nullptr, "http://h/?%27x%27"},
      {"http://h/p?q=\"<>`", nullptr, "http://h/p?q=%22%3C%3E`"},
      {"http://h/#\"<>`", nullptr, "http://h/#%22%3C%3E%60"},
      {"http://h/{}|^`", nullptr, "http://h/%7B%7D|^%60"},
      {"http://h/caf\xC3\xA9", nullptr, "http://h/caf%C3%A9"},
      {"http://h/?", nullptr, "http://h/?"},
      {"http://h/#", nullptr, "http://h/#"},
      {"http://h?q", nullptr, "http://h/?q"},
      {"http://h#f", nullptr, "http://h/#f"},
  });
}

TEST(UrlParse, DotSegments) {
  run_table({
      {"http://h/a/b/../c", nullptr, "http://h/a/c"},
      {"http://h/a/./b/.", nullptr, "http://h/a/b/"},
      {"http://h/a/..", nullptr, "http://h/"},
      {"http://h/../../x", nullptr, "http://h/x"},
      {"http://h/a/%2e%2E/b", nullptr, "http://h/b"},
      {"http://h/a/.%2e/b", nullptr, "http://h/b"},
      {"http://h/a/%2e/b", nullptr, "http://h/a/b"},
      {"http://h/a/...", nullptr, "http://h/a/..."},
      {"http://h/a\\..\\b", nullptr, "http://h/b"},
      {"http://h/a/..?q", nullptr, "http://h/?q"},
      {"foo://h/a/../b", nullptr, "foo://h/b"},
      {"foo:/a/../../b", nullptr, "foo:/b"},
      {"foo:/.//p", nullptr, "foo:/.//p"},
      {"foo:/..//p", nullptr, "foo:/.//p"},
  });
}

TEST(UrlParse, Hosts) {
  run_table({
      {"http://EXAMPLE.Com./", nullptr, "http://example.com./"},
      {"http://ex%41mple.com/", nullptr, "http://example.com/"},
      {"http://b\xC3\xBC" "cher.example/", nullptr, "http://xn--bcher-kva.example/"},
      {"http://XN--BCHER-KVA.example/", nullptr, "http://xn--bcher-kva.example/"},
      {"http://\xEF\xBC\xA1\xEF\xBC\xA2.com/", nullptr, "http://ab.com/"},  // full-width letters
      {"http://a\xE3\x80\x82" "b/", nullptr, "http://a.b/"},                   // ideographic full stop
      {"http://stra\xC3\x9F" "e.de/", nullptr, "http://xn--strae-oqa.de/"},    // non-transitional
      {"http://-x-.test/", nullptr, "http://-x-.test/"},                      // hyphens not checked
      {"http://a_b.test/", nullptr, "http://a_b.test/"},
      {"http://192.168.0.1/", nullptr, "http://192.168.0.1/"},
      {"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
      {"http://0300.0250.0.1/", nullptr, "http://192.168.0.1/"},
      {"http://3232235521/", nullptr, "http://192.168.0.1/"},
      {"http://127.1/", nullptr, "http://127.0.0.1/"},
      {"http://1.2.3.4./", nullptr, "http://1.2.3.4/"},
      {"http://0x/", nullptr, "http://0.0.0.0/"},
      {"http://4294967295/", nullptr, "http://255.255.255.255/"},
      {"http://1.2.3.09a/", nullptr, "http://1.2.3.09a/"},  // last label not a number: a domain
      {"http://[::1]/", nullptr, "http://[::1]/"},
      {"http://[0:0:0:0:0:0:0:1]:8080/", nullptr, "http://[::1]:8080/"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", nullptr, "http://[2001:db8::1:0:0:1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", nullptr, "http://[1:0:0:2::3]/"},
      {"http://[1:2:3:4:5:6:7:8]/", nullptr, "http://[1:2:3:4:5:6:7:8]/"},
      {"http://[::ffff:192.168.0.1]/", nullptr, "http://[::ffff:c0a8:1]/"},
      {"http://[::]/", nullptr, "http://[::]/"},
      {"http://[1::]/", nullptr, "http://[1::]/"},
      {"foo://Ex%41mple.COM/", nullptr, "foo://Ex%41mple.COM/"},  // opaque host kept as written
      {"foo://h\xC3\xA9/", nullptr, "foo://h%C3%A9/"},
      {"foo://[::1]:99/", nullptr, "foo://[::1]:99/"},
      {"foo://h:80/", nullptr, "foo://h:80/"},
      {"http://B\xC3\x9C" "CHER.example/", nullptr, "http://xn--bcher-kva.example/"},
      {"http://fa\xC3\x9F.de/", nullptr, "http://xn--fa-hia.de/"},
      {"http://\xE2\x98\x83.net/", nullptr, "http://xn--n3h.net/"},
      {"http://%30%78%63%30%2e%30%32%35%30.01/", nullptr, "http://192.168.0.1/"},
      {"http://[::127.0.0.1]/", nullptr, "http://[::7f00:1]/"},
      {"http://[0:0::0:0:8]/", nullptr, "http://[::8]/"},
      {"http://[1:0:0:0:2:0:0:0]/", nullptr, "http://[1::2:0:0:0]/"},
      {"http://www/foo%2Ehtml", nullptr, "http://www/foo%2Ehtml"},
      {"http://h/foo/%2e%2", nullptr, "http://h/foo/%2e%2"},
      {"foo:\\a", nullptr, "foo:\\a"},
      {"http://h/\xFF", nullptr, "http://h/%FF"},
      {"foo:///p", nullptr, "foo:///p"},
      {"foo://", nullptr, "foo://"},
  });
}

TEST(UrlParse, Failures) {
  // "1http" cannot be a scheme, since a scheme must start with a letter, so it is a relative URL
  // without a base. Ports above 65535, including ones too long for any integer, fail. 4294967296
  // and 0x100000000 are both 2^32, one past the IPv4 range. "a.0x1g" is a domain because its last
  // label is not a number, while the digits-only label of "a.09" sends the host to the IPv4
  // parser, which rejects it.
  run_table({
      {"", nullptr, nullptr, UrlErrorKind::RelativeUrlWithoutBase},
      {"example.com/x", nullptr, nullptr, UrlErrorKind::RelativeUrlWithoutBase},
      {"/path", nullptr, nullptr, UrlErrorKind::RelativeUrlWithoutBase},
      {"{{base}}/users?id=1", nullptr, nullptr, UrlErrorKind::RelativeUrlWithoutBase},
      {"1http://h/", nullptr, nullptr, UrlErrorKind::RelativeUrlWithoutBase},
      {"http://", nullptr, nullptr, UrlErrorKind::EmptyHost},
      {"http:///", nullptr, nullptr, UrlErrorKind::EmptyHost},
      {"https://", nullptr, nullptr, UrlErrorKind::EmptyHost},
      {"http://user@/", nullptr, nullptr, UrlErrorKind::EmptyHost},
      {"http://:80/", nullptr, nullptr, UrlErrorKind::EmptyHost},
      {"foo://:80/", nullptr, nullptr, UrlErrorKind::EmptyHost},
      {"http://h:65536/", nullptr, nullptr, UrlErrorKind::InvalidPort},
      {"http://h:8o/", nullptr, nullptr, UrlErrorKind::InvalidPort},
      {"http://h:-1/", nullptr, nullptr, UrlErrorKind::InvalidPort},
      {"http://h:99999999999999999999/", nullptr, nullptr, UrlErrorKind::InvalidPort},
      {"http://a b/", nullptr, nullptr, UrlErrorKind::InvalidDomainCharacter},
      {"http://a<b/", nullptr, nullptr, UrlErrorKind::InvalidDomainCharacter},
      {"http://a%25b/", nullptr, nullptr, UrlErrorKind::InvalidDomainCharacter},
      {"http://a%00b/", nullptr, nullptr, UrlErrorKind::InvalidDomainCharacter},
      {"http://a|b/", nullptr, nullptr, UrlErrorKind::InvalidDomainCharacter},
      {"foo://a b/", nullptr, nullptr, UrlErrorKind::InvalidDomainCharacter},
      {"http://xn--a/", nullptr, nullptr, UrlErrorKind::IdnaError},
      {"http://\xE2\x80\x8D" "a/", nullptr, nullptr, UrlErrorKind::IdnaError},  // zero-width joiner
      {"http://%ff/", nullptr, nullptr, UrlErrorKind::IdnaError},
      {"http://1.2.3.256/", nullptr, nullptr, UrlErrorKind::InvalidIpv4Address},
      {"http://1.2.3.4.5/", nullptr, nullptr, UrlErrorKind::InvalidIpv4Address},
      {"http://256.1.1.1/", nullptr, nullptr, UrlErrorKind::InvalidIpv4Address},
      {"http://4294967296/", nullptr, nullptr, UrlErrorKind::InvalidIpv4Address},
      {"http://1..2/", nullptr, nullptr, UrlErrorKind::InvalidIpv4Address},
      {"http://a.0x1g/", nullptr, "http://a.0x1g/"},
      {"http://a.09/", nullptr, nullptr, UrlErrorKind::InvalidIpv4Address},
      {"http://[::1/", nullptr, nullptr, UrlErrorKind::InvalidIpv6Address},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr, UrlErrorKind::InvalidIpv6Address},
      {"http://[1::2::3]/", nullptr, nullptr, UrlErrorKind::InvalidIpv6Address},
      {"http://[:1]/", nullptr, nullptr, UrlErrorKind::InvalidIpv6Address},
      {"http://[1:]/", nullptr, nullptr, UrlErrorKind::InvalidIpv6Address},
      {"http://[12345::]/", nullptr, nullptr, UrlErrorKind::InvalidIpv6Address},
      {"http://[::1.2.3]/", nullptr, nullptr, UrlErrorKind::InvalidIpv6Address},
      {"http://[::1.2.3.04]/", nullptr, nullptr, UrlErrorKind::InvalidIpv6Address},
      {"http://[g::]/", nullptr, nullptr, UrlErrorKind::InvalidIpv6Address},
      {"http://0x100000000/", nullptr, nullptr, UrlErrorKind::InvalidIpv4Address},
      {"http://[::1]x/", nullptr, nullptr, UrlErrorKind::InvalidIpv6Address},
      {"http://h:80:80/", nullptr, nullptr, UrlErrorKind::InvalidPort},
      {"x", "mailto:a@b", nullptr, UrlErrorKind::RelativeUrlWithCannotBeABaseBase},
  });
}

TEST(UrlParse, NonSpecialAndOpaquePaths) {
  // Opaque paths keep spaces as written and escape control bytes. "localhost:50051" parses with
  // "localhost" as its scheme. A non-special query keeps '\''. A fragment-only reference resolves
  // against an opaque base, where "x" fails in the previous table.
  run_table({
      {"mailto:Someone@Example.com", nullptr, "mailto:Someone@Example.com"},
      {"data:text/plain,a b", nullptr, "data:text/plain,a b"},
      {"javascript:alert(1)", nullptr, "javascript:alert(1)"},
      {"sc:\x01x?q#f", nullptr, "sc:%01x?q#f"},
      {"urn:isbn:0451450523", nullptr, "urn:isbn:0451450523"},
      {"localhost:50051", nullptr, "localhost:50051"},
      {"git+ssh://git@host/repo.git", nullptr, "git+ssh://git@host/repo.git"},
      {"foo:/p?a b", nullptr, "foo:/p?a%20b"},
      {"foo://h/p?'", nullptr, "foo://h/p?'"},
      {"#frag", "mailto:a@b", "mailto:a@b#frag"},
  });
  // Confirms that the scheme takes "localhost" and that nothing is parsed as host or port.
  auto u = parse("localhost:50051");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "localhost");
  EXPECT_FALSE(u->host.has_value());
  EXPECT_TRUE(u->opaque_path);
}

TEST(UrlParse, RelativeReferences) {
  // A same-scheme reference with no slashes, such as "http:g", is resolved as relative, while
  // "https:g" against an http base makes "g" the host. Userinfo and port come from the base when
  // only the path is replaced.
  const char* base = "http://a/b/c/d;p?q";
  run_table({
      {"g", base, "http://a/b/c/g"},
      {"./g", base, "http://a/b/c/g"},
      {"g/", base, "http://a/b/c/g/"},
      {"/g", base, "http://a/g"},
      {"//g", base, "http://g/"},
      {"?y", base, "http://a/b/c/d;p?y"},
      {"g?y", base, "http://a/b/c/g?y"},
      {"#s", base, "http://a/b/c/d;p?q#s"},
      {"", base, "http://a/b/c/d;p?q"},
      {".", base, "http://a/b/c/"},
      {"..", base, "http://a/b/"},
      {"../g", base, "http://a/b/g"},
      {"../../../../g", base, "http://a/g"},
      {"g;x=1/../y", base, "http://a/b/c/y"},
      {"\\g", base, "http://a/g"},
      {"https://other/x", base, "https://other/x"},
      {"http:g", base, "http://a/b/c/g"},
      {"http:/g", base, "http://a/g"},
      {"https:g", base, "https://g/"},
      {"/x", "https://user:pw@h:8443/a", "https://user:pw@h:8443/x"},
      {"x", "foo://h/a/b", "foo://h/a/x"},
      {"/login", "http://api.example.test/path/x", "http://api.example.test/login"},
  });
}

TEST(UrlParse, FileUrls) {
  run_table({
      {"file:///etc/hosts", nullptr, "file:///etc/hosts"},
      {"file://localhost/etc", nullptr, "file:///etc"},
      {"file://Server/share", nullptr, "file://server/share"},
      {"file:/x", nullptr, "file:///x"},
      {"file:x", nullptr, "file:///x"},
      {"file:///C|/a", nullptr, "file:///C:/a"},
      {"file:///C:/a/../..", nullptr, "file:///C:/"},
      {"file://C:/a", nullptr, "file:///C:/a"},
      {"file:", nullptr, "file:///"},
      {"file:///a?q#f", nullptr, "file:///a?q#f"},
      {"x", "file:///a/b", "file:///a/x"},
      {"/y", "file:///C:/a/b", "file:///C:/y"},
      {"?q", "file:///a", "file:///a?q"},
      {"file://h:80/", nullptr, nullptr, UrlErrorKind::InvalidDomainCharacter},
  });
}

TEST(UrlParts, Accessors) {
  // The host is lowercased and the non-default port 8443 is kept. path_and_query leaves out the
  // fragment.
  auto u = parse("https://u:p@Example.test:8443/a/b?x=1#f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->username, "u");
  EXPECT_EQ(u->password, "p");
  EXPECT_EQ(u->host_text(), "example.test");
  EXPECT_EQ(u->host->kind, HostKind::Domain);
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->pathname(), "/a/b");
  EXPECT_EQ(u->query, "x=1");
  EXPECT_EQ(u->fragment, "f");
  EXPECT_EQ(u->path_and_query(), "/a/b?x=1");
  EXPECT_EQ(u->host_and_port(), "example.test:8443");

  auto d = parse("http://[::1]/");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->host->kind, HostKind::Ipv6);
  // An IPv6 host keeps its brackets, and with no port, only the host is given while
  // port_or_default falls back to the scheme's port, 80 for http.
  EXPECT_EQ(d->host_and_port(), "[::1]");
  EXPECT_EQ(d->port_or_default(), 80);
  EXPECT_EQ(d->path_and_query(), "/");
  auto v4 = parse("http://127.1:8080");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->host->kind, HostKind::Ipv4);
  EXPECT_EQ(v4->host_and_port(), "127.0.0.1:8080");
  // A scheme with no default port gives no value.
  EXPECT_FALSE(parse("foo:x")->port_or_default().has_value());
}

TEST(UrlErrors, MessagesUsersSee) {
  // Each error kind has one fixed message, and these are the texts shown to users.
  EXPECT_EQ(parse("https:///").error().message(), "empty host");
  EXPECT_EQ(parse("https://h:x/").error().message(), "invalid port number");
  EXPECT_EQ(parse("https://a b/").error().message(), "invalid domain character");
  EXPECT_EQ(parse("nope").error().message(), "relative URL without a base");
  EXPECT_EQ(parse("http://[x]/").error().message(), "invalid IPv6 address");
  EXPECT_EQ(parse("http://1.2.3.999/").error().message(), "invalid IPv4 address");
  EXPECT_EQ(parse("http://xn--a/").error().message(), "invalid international domain name");
}

TEST(UrlQuery, AppendPairsLikeTheEngine) {
  struct Row {
    const char* url;
    Pairs pairs;
    const char* expected;
  };
  // Pairs are form-encoded, so space becomes '+', '~' is escaped and '*' is kept. They are joined
  // to an existing query with '&', except after a bare "?". A fragment stays after the new query,
  // and no pairs leave the href unchanged, even with its bare '?'.
  const std::vector<Row> rows = {
      {"http://h/p", {}, "http://h/p"},
      {"http://h/p?", {}, "http://h/p?"},
      {"http://h/p", {{"b", "x y"}}, "http://h/p?b=x+y"},
      {"http://h/p?a=1", {{"b", "x y"}}, "http://h/p?a=1&b=x+y"},
      {"http://h/p?", {{"b", "1"}}, "http://h/p?b=1"},
      {"http://h/p?a=1#frag", {{"k", "v"}}, "http://h/p?a=1&k=v#frag"},
      {"http://h/p", {{"a b", "x&y"}, {"*-._~", "\xC3\xB6/="}}, "http://h/p?a+b=x%26y&*-._%7E=%C3%B6%2F%3D"},
      {"http://h/p", {{"", ""}}, "http://h/p?="},
      {"https://auth.test/authorize?prompt=login",
       {{"response_type", "code"}, {"scope", "read write"}},
       "https://auth.test/authorize?prompt=login&response_type=code&scope=read+write"},
  };
  for (const auto& r : rows) {
    auto u = parse(r.url);
    ASSERT_TRUE(u) << r.url;
    u->append_query_pairs(r.pairs);
    EXPECT_EQ(u->href(), r.expected) << r.url;
  }
}

TEST(UrlQuery, QueryPairsDecode) {
  // Query pairs are decoded with form rules: '+' and %20 both become a space, empty segments are
  // skipped, "flag" with no '=' gets an empty value, "%zz" stays literal, and invalid UTF-8
  // becomes the replacement sequence.
  auto u = parse("http://h/?api_key=K&q=a%20b&r=c+d&&flag&e=%zz&u=%C3%B6&bad=%FF");
  ASSERT_TRUE(u);
  Pairs expected = {{"api_key", "K"}, {"q", "a b"},     {"r", "c d"},          {"flag", ""},
                    {"e", "%zz"},     {"u", "\xC3\xB6"}, {"bad", "\xEF\xBF\xBD"}};
  EXPECT_EQ(u->query_pairs(), expected);
  EXPECT_TRUE(parse("http://h/")->query_pairs().empty());
}
