// Digest and AWS Signature Version 4 through the engine, against servers that
// check the answers with their own computation.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <regex>

#include "engine_test_support.hpp"
#include "support/support.hpp"

namespace orvanel::engine {
namespace {

using workspace::MultipartField;

// Writes each byte as two lowercase hex digits, high nibble first; byte 0x3c becomes "3c". Digest
// and SigV4 values both use this lowercase form.
std::string hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// One-shot hash of text with the given algorithm, returned as raw bytes; EVP_Digest sets len to
// the algorithm's size, such as 16 for MD5 or 32 for SHA-256.
std::string digest_of(const EVP_MD* md, const std::string& text) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(text.data(), text.size(), out, &len, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

// HMAC-SHA256 of msg under key, returned raw rather than as hex, because the SigV4 key chain below
// feeds each result in as the next key.
std::string hmac(const std::string& key, const std::string& msg) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(msg.data()),
       msg.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

// The parameters of a Digest Authorization value.
std::map<std::string, std::string> digest_params(const std::string& value) {
  std::map<std::string, std::string> out;
  // A value is either quoted, with backslash escapes, into group 2, or bare up to a comma or
  // whitespace, into group 3. The scheme word "Digest" has no '=', so it never matches. For
  // nc=00000001, realm="a\"b" the map gets nc → 00000001 and realm → a"b. A repeated name keeps
  // its last value.
  static const std::regex param(R"re(([A-Za-z0-9_-]+)=(?:"((?:[^"\\]|\\.)*)"|([^,\s]*)))re");
  for (auto it = std::sregex_iterator(value.begin(), value.end(), param); it != std::sregex_iterator(); ++it)
    out[(*it)[1]] = (*it)[2].matched ? std::regex_replace(std::string((*it)[2]), std::regex(R"(\\(.))"), "$1")
                                     : std::string((*it)[3]);
  return out;
}

// Checks Digest answers independently of the engine. It replies 401 with the challenge until a
// Digest Authorization arrives, then rebuilds the expected response and replies 200 or 403.
// last_error names the first field that did not match, for failure messages.
struct DigestServer {
  std::string challenge;
  const EVP_MD* md;
  // When set, HA1 is hashed again with nonce and cnonce, as the -sess algorithms require.
  bool sess = false;
  std::string user = "Mufasa", pass = "Circle of Life";
  std::string last_error;

  Reply answer(const Received& in) {
    auto auth = in.get("authorization");
    // rfind with position 0 is a prefix test; a missing header or another scheme draws the
    // challenge again.
    if (!auth || auth->rfind("Digest ", 0) != 0) return Reply{401, "Unauthorized", {{"WWW-Authenticate", challenge}}, ""};
    auto p = digest_params(*auth);
    auto h = [&](const std::string& s) { return hex(digest_of(md, s)); };
    std::string ha1 = h(user + ":" + p["realm"] + ":" + pass);
    if (sess) ha1 = h(ha1 + ":" + p["nonce"] + ":" + p["cnonce"]);
    // HA2 covers the method and the target exactly as received, query included, so an answer that
    // signs only the path fails.
    const std::string ha2 = h(in.method + ":" + in.target);
    // With qop the response also covers nc, cnonce and qop. Without it the shorter nonce:HA2 form
    // applies, as in the second case, whose challenge offers no qop.
    const bool qop = p.count("qop") != 0;
    const std::string want = qop ? h(ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":" + p["qop"] + ":" + ha2)
                                 : h(ha1 + ":" + p["nonce"] + ":" + ha2);
    // Fields are checked in the order uri, username, response, and only the first mismatch is
    // recorded.
    if (p["uri"] != in.target) last_error = "uri " + p["uri"];
    else if (p["username"] != user) last_error = "username";
    else if (p["response"] != want) last_error = "response";
    else return Reply{200, "OK", {{"Content-Type", "text/plain"}}, "welcome"};
    return Reply{403, "Forbidden", {}, ""};
  }
};

TEST_F(EngineTest, DigestChallengesAreAnsweredOnceAndVerifyOnTheServer) {
  // present and absent are substrings looked for in the retry's Authorization value. In the third
  // case "qop=auth," matches only the bare auth token, which the test expects even though the
  // challenge lists auth-int alone.
  struct Case {
    std::string challenge;
    const EVP_MD* md;
    bool sess;
    std::vector<std::string> present, absent;
  } cases[] = {
      {R"(Digest realm="testrealm@host.com", qop="auth", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", opaque="5ccc069c403ebaf9f0171e9517f40e41")",
       EVP_md5(), false, {"qop=auth", "nc=00000001", "algorithm=MD5", "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""}, {}},
      {R"(Digest realm="r", nonce="n2")", EVP_md5(), false, {}, {"qop=", "nc=", "cnonce=", "algorithm="}},
      {R"(Digest realm="r", nonce="n3", qop="auth-int", algorithm=SHA-256)", EVP_sha256(), false,
       {"qop=auth,", "algorithm=SHA-256"}, {}},
      {R"(Digest realm="r", nonce="n4", qop="auth, auth-int", algorithm=MD5-sess)", EVP_md5(), true,
       {"algorithm=MD5-sess"}, {}},
      {R"(Digest realm="r", nonce="n5", qop="auth", algorithm=SHA-512-256)", EVP_sha512_256(), false,
       {"algorithm=SHA-512-256"}, {}},
  };
  for (const auto& c : cases) {
    // A fresh verifier and server per case, so neither the request list nor last_error carries
    // over between cases.
    DigestServer ds{c.challenge, c.md, c.sess};
    TestServer srv([&](const Received& in) { return ds.answer(in); });
    auto spec = spec_for("GET", srv.url("/a?b=1"));
    spec.auth = Auth{Auth::Digest{ds.user, ds.pass, "", false}};
    auto r = execute_http(spec, true);
    ASSERT_TRUE(r) << err(r);
    EXPECT_EQ(r->status, 200) << c.challenge << " " << ds.last_error;
    EXPECT_EQ(r->body, "welcome");
    auto reqs = srv.requests();
    // Exactly two requests: the plain one that draws the 401 and a single answered retry.
    ASSERT_EQ(reqs.size(), 2u);
    const std::string sent = reqs[1].get("authorization").value_or("");
    for (const auto& p : c.present) EXPECT_NE(sent.find(p), std::string::npos) << p << " in " << sent;
    for (const auto& p : c.absent) EXPECT_EQ(sent.find(p), std::string::npos) << p << " in " << sent;
    // When a cnonce is sent, it must be 32 lowercase hex characters.
    if (sent.find("cnonce=") != std::string::npos)
      EXPECT_TRUE(std::regex_search(sent, std::regex("cnonce=\"[0-9a-f]{32}\"")));
    // The uri parameter must carry the query as well as the path.
    EXPECT_EQ(sent.find("uri=\"/a?b=1\"") != std::string::npos, true);
    // The record is the retry's.
    EXPECT_EQ(wire_headers(reqs[1]), record_headers(*r->sent_request));
    // The authenticated retry is not recorded as a redirect hop.
    EXPECT_TRUE(r->redirects.empty());
  }
}

TEST_F(EngineTest, DigestAfterRedirectSignsTheUrlThatAnswered) {
  // sess keeps its default of false.
  DigestServer ds{R"(Digest realm="r", nonce="n", qop="auth")", EVP_md5()};
  TestServer srv([&](const Received& in) {
    // Only /start redirects; every other target goes to the Digest check.
    if (in.target == "/start") return Reply{302, "Found", {{"Location", "/prot?x=1"}}, ""};
    return ds.answer(in);
  });
  auto spec = spec_for("GET", srv.url("/start"));
  spec.auth = Auth{Auth::Digest{ds.user, ds.pass, "", false}};
  auto r = execute_http(spec, true);
  ASSERT_TRUE(r) << err(r);
  EXPECT_EQ(r->status, 200) << ds.last_error;
  std::vector<std::string> targets;
  for (const auto& q : srv.requests()) targets.push_back(q.target);
  // After the 401 at /prot the engine starts again from /start and follows the redirect a second
  // time. The answer is therefore checked against the target /prot?x=1, and each pass adds the
  // same hop.
  EXPECT_EQ(targets, (std::vector<std::string>{"/start", "/prot?x=1", "/start", "/prot?x=1"}));
  const workspace::RedirectHop hop{srv.url("/start"), 302, srv.url("/prot?x=1")};
  EXPECT_EQ(r->redirects, (std::vector<workspace::RedirectHop>{hop, hop}));
  EXPECT_EQ(r->final_url, srv.url("/prot?x=1"));
}

// None of these 401s draws a further answer. A Basic challenge, a qop list holding only auth-conf,
// or Bearer credentials mean one request. In "second 401" the one Digest retry is rejected again,
// making two. Either way the last 401 comes back as the result, not an error.
TEST_F(EngineTest, UnanswerableChallengesLeaveTheFirstResponse) {
  struct Case {
    std::string name;
    Auth auth;
    std::string challenge;
    bool always_401;
    size_t requests;
  } cases[] = {
      {"basic challenge", Auth{Auth::Digest{"u", "p", "", false}}, R"(Basic realm="r")", false, 1},
      {"unknown qop", Auth{Auth::Digest{"u", "p", "", false}}, R"(Digest realm="r", nonce="n", qop="auth-conf")", false,
       1},
      {"bearer", Auth{Auth::Bearer{"t", "", false}}, R"(Digest realm="r", nonce="n")", false, 1},
      {"second 401", Auth{Auth::Digest{"u", "p", "", false}}, R"(Digest realm="r", nonce="n")", true, 2},
  };
  for (const auto& c : cases) {
    // The server rejects every request, whatever Authorization it carries.
    TestServer srv([&](const Received&) {
      return Reply{401, "Unauthorized", {{"WWW-Authenticate", c.challenge}}, "no"};
    });
    auto spec = spec_for("GET", srv.url("/"));
    spec.auth = c.auth;
    auto r = execute_http(spec, true);
    ASSERT_TRUE(r) << err(r);
    EXPECT_EQ(r->status, 401) << c.name;
    EXPECT_EQ(r->status_text, "Unauthorized");
    EXPECT_EQ(srv.requests().size(), c.requests) << c.name;
  }
}

// Signature Version 4, computed here from what arrived.
std::string uri_encode(const std::string& s) {
  // Keeps letters, digits and - . _ ~, and writes every other byte as % plus two uppercase hex
  // digits; "a/b" becomes "a%2Fb" and a space "%20".
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
    else {
      out += '%';
      out += d[c >> 4];
      out += d[c & 15];
    }
  }
  return out;
}

// Turns %XX with two hex digits back into that byte and copies anything else unchanged; "a%2Fb"
// becomes "a/b".
std::string pct_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string canonical_query(const std::string& q) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  // Using <= lets the loop also read the piece after the last '&'. An empty query yields one empty
  // piece and returns "".
  while (start <= q.size()) {
    size_t amp = q.find('&', start);
    std::string piece = q.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    if (!piece.empty()) {
      auto eq = piece.find('=');
      std::string n = eq == std::string::npos ? piece : piece.substr(0, eq);
      std::string v = eq == std::string::npos ? "" : piece.substr(eq + 1);
      // Decoding and then encoding again gives one spelling for equal values, so "a%2fb" and "a/b"
      // both become "a%2Fb". A name without '=' gets an empty value.
      pairs.emplace_back(uri_encode(pct_decode(n)), uri_encode(pct_decode(v)));
    }
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  std::stable_sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [n, v] : pairs) out += (out.empty() ? "" : "&") + n + "=" + v;
  return out;
}

std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(0, 1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

TEST_F(EngineTest, SigV4SignaturesVerifyOnTheServer) {
  // The server accepts everything; each signature is rebuilt afterwards from requests().
  TestServer srv([](const Received&) { return Reply{}; });
  test::TempDir dir;
  const std::string missing = (dir.path() / "missing.bin").string();
  EXPECT_EQ(canonical_query("z=1&a=2&a=1&flag&p=a%2Fb"), "a=1&a=2&flag=&p=a%2Fb&z=1");
  // signed_headers is the SignedHeaders list the engine should send, and wire_body the body bytes
  // it should send. unsigned_payload marks the multipart case, whose body hash is replaced by
  // UNSIGNED-PAYLOAD.
  struct Case {
    std::string name, method, path;
    std::vector<workspace::KeyValue> query;
    RequestBody body;
    std::string session;
    std::optional<std::string> signed_type;  // content type as signed
    bool unsigned_payload;
    std::string signed_headers, wire_body;
  } cases[] = {
      {"get", "GET", "/s?z=1&a=2&a=1&flag", {{"p", "a/b", true}}, RequestBody{}, "", std::nullopt, false,
       "host;x-amz-date", ""},
      {"raw json with a session", "POST", "/put", {}, RequestBody{RequestBody::Raw{"{\"a\":1}", " application/json "}},
       "tok", "application/json", false, "content-type;host;x-amz-date;x-amz-security-token", "{\"a\":1}"},
      {"form", "POST", "/f", {}, RequestBody{RequestBody::FormUrlencoded{{{"a b", "x*", true}}}}, "",
       "application/x-www-form-urlencoded", false, "content-type;host;x-amz-date", "a%20b=x%2A"},
      {"multipart", "POST", "/m", {}, RequestBody{RequestBody::Multipart{{MultipartField{MultipartField::Text{"t", "v"}}}}},
       "", std::nullopt, true, "host;x-amz-date", ""},
  };
  for (const auto& c : cases) {
    auto spec = spec_for(c.method, srv.url(c.path));
    spec.query = c.query;
    spec.body = c.body;
    spec.auth = Auth{Auth::SigV4{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "", false, c.session,
                                 "eu-west-1", "execute-api"}};
    // Taken just before sending, so that x-amz-date can be checked to within 5 seconds of it.
    const std::time_t before = std::time(nullptr);
    auto r = execute_http(spec, true);
    ASSERT_TRUE(r) << c.name << ": " << err(r);
    const Received in = srv.requests().back();
    const std::string date = in.get("x-amz-date").value_or("");
    ASSERT_TRUE(std::regex_match(date, std::regex("\\d{8}T\\d{6}Z"))) << date;
    std::tm tm{};
    // The date is parsed as UTC through timegm, so the comparison does not depend on the local
    // time zone.
    strptime(date.c_str(), "%Y%m%dT%H%M%SZ", &tm);
    EXPECT_LE(std::llabs(static_cast<long long>(timegm(&tm) - before)), 5);

    const auto q = in.target.find('?');
    const std::string path = in.target.substr(0, q);
    const std::string query = q == std::string::npos ? "" : in.target.substr(q + 1);
    std::string headers;
    // The content type is signed trimmed: " application/json " is signed as "application/json".
    if (c.signed_type) headers += "content-type:" + trim(*c.signed_type) + "\n";
    // Header lines use lowercase names in sorted order: content-type, host, x-amz-date,
    // x-amz-security-token, the same order as signed_headers.
    headers += "host:" + in.get("host").value_or("") + "\n";
    headers += "x-amz-date:" + date + "\n";
    if (!c.session.empty()) headers += "x-amz-security-token:" + c.session + "\n";
    const std::string payload = c.unsigned_payload ? "UNSIGNED-PAYLOAD" : hex(digest_of(EVP_sha256(), in.body));
    // The header block ends with its own newline, so the added "\n" leaves the blank line between
    // the headers and the signed-header list.
    const std::string canonical =
        in.method + "\n" + path + "\n" + canonical_query(query) + "\n" + headers + "\n" + c.signed_headers + "\n" + payload;
    // The first 8 characters of the date are its YYYYMMDD part.
    const std::string scope = date.substr(0, 8) + "/eu-west-1/execute-api/aws4_request";
    const std::string to_sign =
        "AWS4-HMAC-SHA256\n" + date + "\n" + scope + "\n" + hex(digest_of(EVP_sha256(), canonical));
    // The signing key is an HMAC chain. It starts from "AWS4" followed by the secret, applies it
    // to the date, then region, service and "aws4_request", and each raw result keys the next
    // step.
    std::string key = hmac("AWS4wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", date.substr(0, 8));
    key = hmac(hmac(hmac(key, "eu-west-1"), "execute-api"), "aws4_request");
    // The whole Authorization value is compared exactly, so any difference in order, commas or
    // spacing fails.
    const std::string want = "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/" + scope + ", SignedHeaders=" +
                             c.signed_headers + ", Signature=" + hex(hmac(key, to_sign));
    EXPECT_EQ(in.get("authorization"), want) << c.name;
    // The Host header includes the port, and that value is what was signed.
    EXPECT_EQ(in.get("host"), "127.0.0.1:" + std::to_string(srv.port()));
    // The engine must not send a payload-hash header; the hash appears only inside the signature.
    EXPECT_FALSE(in.get("x-amz-content-sha256"));
    EXPECT_EQ(in.get("x-amz-security-token").has_value(), !c.session.empty());
    // The multipart case's wire body is not compared.
    if (!c.unsigned_payload) EXPECT_EQ(in.body, c.wire_body) << c.name;
    EXPECT_EQ(wire_headers(in), record_headers(*r->sent_request)) << c.name;
  }
  EXPECT_EQ(canonical_query("z=1&a=2&a=1&flag&p=a%2Fb"), "a=1&a=2&flag=&p=a%2Fb&z=1");
  // On the wire the query keeps its written order, with the extra row appended and encoded as
  // a%2Fb; only the signature uses the sorted form.
  EXPECT_EQ(srv.requests()[0].target, "/s?z=1&a=2&a=1&flag&p=a%2Fb");

  // A file that cannot be read is signed unsigned, then fails while the body is built.
  auto spec = spec_for("PUT", srv.url("/file"));
  spec.body = RequestBody{RequestBody::File{missing, ""}};
  spec.auth = Auth{Auth::SigV4{"A", "S", "", false, "", "r", "s"}};
  // The message ends with the platform's strerror text for ENOENT, so it matches on any system.
  EXPECT_EQ(err(execute_http(spec, true)), "failed to read file '" + missing + "': " + std::strerror(ENOENT));
}

}  // namespace
}  // namespace orvanel::engine
