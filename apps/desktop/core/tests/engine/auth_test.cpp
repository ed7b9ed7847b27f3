/*
 * Checks the request authentication helpers: Basic and Bearer header text, base64 and hex,
 * HMAC-SHA256, SigV4 signing, and Digest challenge answers. Expected values are either fixed
 * vectors or recomputed here with OpenSSL by the helpers at the top, which do not call the code
 * under test. Digest answers are taken apart with `digest_params`, so each field can be compared
 * by name. The last test runs a Digest exchange over the wire through WireClient against a
 * TestServer that redirects and then checks the answer on its own.
 */
#include "engine/auth.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <map>
#include <regex>

#include "engine/transport.hpp"
#include "test_server.hpp"

namespace orvanel::engine {
namespace {

// Independent helpers for recomputing values in the tests.
std::string hex(const unsigned char* p, size_t n) {
  // Two lower-case hex digits per byte. `b` holds both digits and the terminating NUL that
  // snprintf writes.
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}
// Hashes `s` with the OpenSSL digest of that name ("MD5", "SHA256", "SHA512-256" below) and
// returns it as lower-case hex.
std::string md_hex(const char* name, const std::string& s) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(s.data(), s.size(), out, &n, EVP_get_digestbyname(name), nullptr);
  return hex(out, n);
}
// Returns the raw 32-byte HMAC-SHA256 rather than hex, so each result can serve as the key of the
// next step when the SigV4 signing key is derived.
std::string hmac_raw(const std::string& key, const std::string& msg) {
  unsigned char out[32];
  unsigned n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(msg.data()),
       msg.size(), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

// Each match is key=value, where the value is either a quoted string with backslash escapes or a
// bare token that ends at a comma or space. The leading scheme word has no "=" and is skipped. For
// example `username="a\"b"` yields key username and value a"b. A later duplicate key overwrites an
// earlier one.
std::map<std::string, std::string> digest_params(const std::string& header) {
  std::map<std::string, std::string> out;
  std::regex re(R"re((\w+)=(?:"((?:[^"\\]|\\.)*)"|([^,\s]+)))re");
  for (std::sregex_iterator it(header.begin(), header.end(), re), end; it != end; ++it) {
    std::string v = (*it)[2].matched ? (*it)[2].str() : (*it)[3].str();
    std::string unescaped;
    // Drops each escaping backslash and keeps the next character. A lone backslash at the very end
    // is kept as it is.
    for (size_t i = 0; i < v.size(); ++i) unescaped += (v[i] == '\\' && i + 1 < v.size()) ? v[++i] : v[i];
    out[(*it)[1].str()] = unescaped;
  }
  return out;
}

// Basic encodes "user:pass" even when either part is empty ("u:", ":"). The user name bytes go in
// unchanged, as the two-byte UTF-8 input shows. An empty Bearer token still leaves the space.
// Padding is "==" for one byte and "=" for two, and "+/" shows the standard alphabet.
TEST(Auth, BasicBearerAndEncodings) {
  EXPECT_EQ(basic_authorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(basic_authorization("u", ""), "Basic dTo=");
  EXPECT_EQ(basic_authorization("", ""), "Basic Og==");
  EXPECT_EQ(basic_authorization("\xc3\xa9", "p"), "Basic w6k6cA==");
  EXPECT_EQ(bearer_authorization(""), "Bearer ");
  EXPECT_EQ(bearer_authorization("t.k"), "Bearer t.k");
  EXPECT_EQ(base64_standard(""), "");
  EXPECT_EQ(base64_standard("f"), "Zg==");
  EXPECT_EQ(base64_standard("fo"), "Zm8=");
  EXPECT_EQ(base64_standard("foo"), "Zm9v");
  EXPECT_EQ(base64_standard(std::string("\xfb\xff", 2)), "+/8=");
  // The embedded NUL byte counts, because the string is built with an explicit length.
  EXPECT_EQ(hex_lower(std::string("\x00\xab\xff", 3)), "00abff");
}

TEST(Auth, HmacAndPayloadHash) {
  // RFC 4231 test cases 2 and 6 (a key longer than the block is hashed first).
  EXPECT_EQ(hex_lower(hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hex_lower(hmac_sha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  EXPECT_EQ(sigv4_payload_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// With an empty session token only two headers come back: the date, then Authorization. Only host
// and x-amz-date are signed.
TEST(SigV4, KnownVanillaGet) {
  // The published "get-vanilla" example of the Signature Version 4 test suite.
  SigV4Credentials c{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "", "us-east-1", "service"};
  auto h = sign_sigv4(c, "GET", "/", "", "example.amazonaws.com", std::nullopt, sigv4_payload_hash(""), 1440938160);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0], (HeaderPair{"x-amz-date", "20150830T123600Z"}));
  EXPECT_EQ(h[1], (HeaderPair{"Authorization",
                              "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
                              "SignedHeaders=host;x-amz-date, "
                              "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"}));
}

// The expected value is rebuilt by hand. The query is sorted by key and then by value, a bare
// "flag" gains "=", "+" becomes %2B, and the existing %2F is kept. The content type is trimmed,
// but the session token keeps its spaces both in the canonical text and in the third header.
TEST(SigV4, RecomputedWithBodyQueryAndSessionToken) {
  SigV4Credentials c{"AK", "SECRET", " tok en ", "eu-west-1", "execute-api"};
  const std::string body = "{\"a\":1}";
  const std::string payload = md_hex("SHA256", body);
  auto h = sign_sigv4(c, "POST", "/v1/items", "z=1&a=2&flag&a=1&s=x%2Fy&p=b+c", "api.test:8443",
                      std::string(" application/json "), payload, 1735689600);
  // By hand: 2025-01-01T00:00:00Z.
  const std::string canonical = "POST\n/v1/items\na=1&a=2&flag=&p=b%2Bc&s=x%2Fy&z=1\n"
                                "content-type:application/json\nhost:api.test:8443\nx-amz-date:20250101T000000Z\n"
                                "x-amz-security-token: tok en \n\n"
                                "content-type;host;x-amz-date;x-amz-security-token\n" + payload;
  const std::string scope = "20250101/eu-west-1/execute-api/aws4_request";
  const std::string to_sign = "AWS4-HMAC-SHA256\n20250101T000000Z\n" + scope + "\n" + md_hex("SHA256", canonical);
  // Signing key chain: the HMAC keyed by "AWS4" plus the secret over the date, then over the
  // region, the service and "aws4_request". The last key signs the string to sign.
  std::string k = hmac_raw("AWS4SECRET", "20250101");
  k = hmac_raw(k, "eu-west-1");
  k = hmac_raw(k, "execute-api");
  k = hmac_raw(k, "aws4_request");
  std::string sig = hmac_raw(k, to_sign);
  const std::string want = "AWS4-HMAC-SHA256 Credential=AK/" + scope +
                           ", SignedHeaders=content-type;host;x-amz-date;x-amz-security-token, Signature=" +
                           hex(reinterpret_cast<const unsigned char*>(sig.data()), sig.size());
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0], (HeaderPair{"x-amz-date", "20250101T000000Z"}));
  EXPECT_EQ(h[1], (HeaderPair{"Authorization", want}));
  EXPECT_EQ(h[2], (HeaderPair{"x-amz-security-token", " tok en "}));
}

// Empty query pieces are dropped. "+" is taken as a literal character, escapes of unreserved
// characters are decoded (%7e → ~, %41 → A), an "=" inside a value is encoded, and other escapes
// are kept as written.
TEST(SigV4, CanonicalQueryAndDate) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"z=1&a=2&a=1", "a=1&a=2&z=1"},
      {"flag", "flag="},
      {"&&a=1&", "a=1"},
      {"v=x%2Fy", "v=x%2Fy"},
      {"v=x+y", "v=x%2By"},
      {"v=%7e%41", "v=~A"},
      {"k=a=b", "k=a%3Db"},
      {"sp=a%20b&u=%C3%B6", "sp=a%20b&u=%C3%B6"},
  };
  for (const auto& c : cases) EXPECT_EQ(sigv4_canonical_query(c.in), c.want) << c.in;
  EXPECT_EQ(sigv4_request_date(1440938160), "20150830T123600Z");
  // A negative time gives the same stamp as time zero.
  EXPECT_EQ(sigv4_request_date(-5), "19700101T000000Z");
  EXPECT_EQ(sigv4_request_date(951782400), "20000229T000000Z");
}

TEST(Digest, PublishedVectors) {
  // RFC 2617 section 3.5.
  auto a = answer_digest_challenge(
      "Mufasa", "Circle Of Life",
      "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
      "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
      "GET", "/dir/index.html", "0a4f113b");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a,
            "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
            "uri=\"/dir/index.html\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
            "response=\"6629fae49393a05397450978507c4ef1\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", "
            "algorithm=MD5");
  // RFC 7616 section 3.9.1, MD5 and SHA-256.
  const std::string rest =
      "realm=\"http-auth@example.org\", qop=\"auth, auth-int\", nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
      "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";
  const char* cn = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
  auto md5 = answer_digest_challenge("Mufasa", "Circle of Life", "Digest algorithm=MD5, " + rest, "GET",
                                     "/dir/index.html", cn);
  ASSERT_TRUE(md5);
  EXPECT_EQ(digest_params(*md5)["response"], "8ca523f5e9506fed4657c9700eebdbec");
  // The method is passed in lower case here, and the algorithm is named back in the answer.
  auto sha = answer_digest_challenge("Mufasa", "Circle of Life", "Digest algorithm=SHA-256, " + rest, "get",
                                     "/dir/index.html", cn);
  ASSERT_TRUE(sha);
  EXPECT_EQ(digest_params(*sha)["response"], "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");
  EXPECT_NE(sha->find(", algorithm=SHA-256"), std::string::npos);
}

// In the no-qop form the response is H(HA1:nonce:HA2), with no count or client nonce.
TEST(Digest, VariantsRecomputed) {
  const std::string cn = "00112233445566778899aabbccddeeff";
  // No qop (RFC 2069 form): no qop, nc, cnonce or algorithm for MD5.
  auto old = answer_digest_challenge("u", "p", "Digest realm=\"r\", nonce=\"n\"", "GET", "/a?b=1", cn);
  ASSERT_TRUE(old);
  EXPECT_EQ(*old, "Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"/a?b=1\", response=\"" +
                      md_hex("MD5", md_hex("MD5", "u:r:p") + ":n:" + md_hex("MD5", "GET:/a?b=1")) + "\"");
  // auth-int alone is answered with auth; -sess and SHA-512-256 with userhash.
  auto s = answer_digest_challenge("u", "p",
                                   "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\", algorithm=SHA-512-256-sess, "
                                   "userhash=true",
                                   "PUT", "/x", cn);
  ASSERT_TRUE(s);
  auto p = digest_params(*s);
  // "-sess" hashes HA1 once more with the nonce and client nonce. HA2 covers only method:uri,
  // because the answer uses qop auth. userhash sends H(user:realm) in place of the name.
  std::string ha1 = md_hex("SHA512-256", md_hex("SHA512-256", "u:r:p") + ":n:" + cn);
  std::string ha2 = md_hex("SHA512-256", "PUT:/x");
  EXPECT_EQ(p["response"], md_hex("SHA512-256", ha1 + ":n:00000001:" + cn + ":auth:" + ha2));
  EXPECT_EQ(p["username"], md_hex("SHA512-256", "u:r"));
  EXPECT_EQ(p["qop"], "auth");
  EXPECT_EQ(p["algorithm"], "SHA-512-256-sess");
  EXPECT_EQ(p["userhash"], "true");
  // Quoting of user names.
  auto q = answer_digest_challenge("a\"b\\c", "p", "Digest realm=\"r\", nonce=\"n\"", "GET", "/", cn);
  ASSERT_TRUE(q);
  // A double quote and a backslash in the user name are each escaped with a backslash inside the
  // quoted value.
  EXPECT_EQ(q->rfind("Digest username=\"a\\\"b\\\\c\", ", 0), 0u) << *q;
  // A random client nonce: 32 lower-case hexadecimal digits.
  auto r = answer_digest_challenge("u", "p", "Digest realm=\"r\", nonce=\"n\", qop=auth", "GET", "/");
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::regex_match(digest_params(*r)["cnonce"], std::regex("[0-9a-f]{32}")));
  EXPECT_NE(r->find("qop=auth, nc=00000001, cnonce="), std::string::npos);
  EXPECT_NE(r->find(", algorithm=MD5"), std::string::npos);
}

// Each must yield no answer: a non-Digest scheme, auth-conf as the only qop, an empty qop, SHA-1,
// no nonce, no realm, an unterminated quote that swallows the nonce, a scheme word that only
// starts with "Digest", and an empty challenge.
TEST(Digest, UnanswerableChallenges) {
  for (const char* ch : {"Basic realm=\"r\"", "Digest realm=\"r\", nonce=\"n\", qop=\"auth-conf\"",
                         "Digest realm=\"r\", nonce=\"n\", qop=\"\"", "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-1",
                         "Digest realm=\"r\"", "Digest nonce=\"n\"", "Digest realm=\"r, nonce=\"n\"", "Digestive x=1",
                         ""})
    EXPECT_FALSE(answer_digest_challenge("u", "p", ch, "GET", "/")) << ch;
}

// The path and query of the URL, "/" when there is no path, and an empty string when the URL does
// not parse.
TEST(Digest, RequestUriComesFromTheUrlThatAnswered) {
  EXPECT_EQ(digest_request_uri("http://h.test/a?b=1"), "/a?b=1");
  EXPECT_EQ(digest_request_uri("http://h.test"), "/");
  EXPECT_EQ(digest_request_uri("not a url"), "");
}

// The pieces on the wire: a redirect, a 401 challenge from the URL redirected to,
// and a retry whose answer the server recomputes independently.
TEST(Digest, RetryAfterRedirectIsAcceptedByTheServer) {
  using test::Received;
  using test::Reply;
  const std::string challenge = "Digest realm=\"wire\", nonce=\"abc123\", qop=\"auth\", opaque=\"op\"";
  bool verified = false;
  // The server redirects /start, sends a challenge when there is no Authorization header, and
  // accepts only when the answer's uri equals the path it was actually asked for and the response
  // it recomputes with MD5 matches.
  test::TestServer srv([&](const Received& r) -> Reply {
    if (r.target == "/start") return {302, "Found", {{"Location", "/protected?x=1"}}};
    auto auth = r.get("authorization");
    if (!auth) return {401, "Unauthorized", {{"WWW-Authenticate", challenge}}};
    auto p = digest_params(*auth);
    std::string ha1 = md_hex("MD5", "user:wire:pass");
    std::string ha2 = md_hex("MD5", r.method + ":" + p["uri"]);
    std::string want = md_hex("MD5", ha1 + ":abc123:" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
    verified = p["uri"] == r.target && p["response"] == want && p["opaque"] == "op";
    return verified ? Reply{200, "OK", {}, "in"} : Reply{401, "Unauthorized", {{"WWW-Authenticate", challenge}}};
  });
  WireClientConfig cfg;
  auto client = WireClient::build(cfg);
  ASSERT_TRUE(client);
  // The client follows the redirect itself, so `final_url` is the redirected URL. The Digest uri
  // is taken from it, not from /start.
  auto first = client->send(WireRequest{"GET", srv.url("/start"), {}, std::nullopt});
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 401);
  std::string www;
  // If several WWW-Authenticate headers came back, the last one would be used.
  for (const auto& [k, v] : first->headers)
    if (k == "WWW-Authenticate") www = v;
  auto answer = answer_digest_challenge("user", "pass", www, "GET", digest_request_uri(first->final_url));
  ASSERT_TRUE(answer);
  // The retry is sent to /start again. The server accepts only if the Authorization header reaches
  // /protected?x=1 after the redirect.
  auto second = client->send(WireRequest{"GET", srv.url("/start"), {{"Authorization", *answer}}, std::nullopt});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 200);
  EXPECT_TRUE(verified);
  EXPECT_EQ(client->hops().size(), 2u);  // both exchanges' hops
}

}  // namespace
}  // namespace orvanel::engine
