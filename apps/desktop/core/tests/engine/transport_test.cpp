/*
 * Tests run WireClient against an in-process TestServer on loopback and check both sides of each
 * exchange. They cover the headers and bodies the server receives and the decoding of what it
 * sends back. They also cover redirect following and hop records, cookie flow, credential
 * stripping across origins, timeouts, cancellation and the exact error texts. Each test gives the
 * server a handler that maps a Received request to a Reply, sends through fetch, and then reads
 * srv.requests() to see what actually arrived.
 */
#include "engine/transport.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "support/loopback_env.hpp"
#include "support/support.hpp"
#include "test_pki.hpp"
#include "test_server.hpp"

namespace orvanel::engine {
namespace {

using test::Received;
using test::Reply;
using test::TestServer;
using Clock = std::chrono::steady_clock;

// Builds a fresh client for every call, so only an explicitly shared cookie jar carries state
// between calls. A build failure comes back as the same EngineError a failed send would give. When
// asked, hops is overwritten after send whether it succeeded or not, so a caller reusing one
// vector sees only this call's hops.
std::expected<WireResponse, EngineError> fetch(WireClientConfig cfg, WireRequest req,
                                               std::vector<WireHop>* hops = nullptr) {
  auto client = WireClient::build(std::move(cfg));
  if (!client) return std::unexpected(client.error());
  auto r = client->send(req);
  if (hops) *hops = client->hops();
  return r;
}

// Maps success to "<ok>" so an EXPECT_EQ against an expected error text prints a readable mismatch
// instead of failing on a missing error.
std::string err_text(const std::expected<WireResponse, EngineError>& r) {
  return r ? std::string("<ok>") : engine_error_message(r.error());
}

// Keeps header names in arrival order with repeats, so a test can assert the exact sequence the
// client wrote.
std::vector<std::string> names(const Received& r) {
  std::vector<std::string> out;
  for (const auto& [k, v] : r.headers) out.push_back(k);
  return out;
}

TEST(Transport, GetSendsOnlyTheHeadersAsked) {
  TestServer srv([](const Received&) {
    return Reply{200, "Fine", {{"X-Multi", "1"}, {"Content-Type", "text/plain"}, {"X-Multi", "2"}}, "hello"};
  });
  // Repeated X-A and an empty X-Empty check that the client neither merges duplicates nor drops
  // empty values.
  WireRequest req{"GET", srv.url("/p?q=1"), {{"X-A", "1"}, {"X-A", "2"}, {"X-Empty", ""}}, std::nullopt};
  auto r = fetch({}, req);
  ASSERT_TRUE(r) << err_text(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->reason, "Fine");
  EXPECT_EQ(r->body, "hello");
  EXPECT_EQ(r->http_version, "HTTP/1.1");
  EXPECT_EQ(r->final_url, srv.url("/p?q=1"));
  // The three reply headers arrive with an extra row; the two X-Multi rows stay separate at
  // positions 0 and 2 rather than being folded together.
  ASSERT_EQ(r->headers.size(), 4u);
  EXPECT_EQ(r->headers[0], (std::pair<std::string, std::string>{"X-Multi", "1"}));
  EXPECT_EQ(r->headers[2], (std::pair<std::string, std::string>{"X-Multi", "2"}));
  auto got = srv.requests().at(0);
  EXPECT_EQ(got.method, "GET");
  EXPECT_EQ(got.target, "/p?q=1");
  // The client's own defaults go first, then the caller's headers exactly as given, repeats and
  // case included.
  EXPECT_EQ(names(got), (std::vector<std::string>{"Host", "User-Agent", "Accept-Encoding", "X-A", "X-A", "X-Empty"}));
  EXPECT_EQ(got.get("host"), "127.0.0.1:" + std::to_string(srv.port()));
  EXPECT_EQ(got.get("user-agent"), "Orvanel/0.3.0");
  EXPECT_EQ(got.get("accept-encoding"), "gzip,deflate,br");
  EXPECT_EQ(got.all("x-a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(got.get("x-empty"), "");
}

TEST(Transport, BodiesGoOutExactly) {
  TestServer srv([](const Received&) { return Reply{}; });
  // 2 MiB plus 3 bytes filled with i*7, which runs through every byte value including NUL. A body
  // cut at a NUL or at a buffer boundary would fail the comparison.
  std::string big(2 * 1024 * 1024 + 3, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::vector<WireHeader> headers;
    std::optional<std::string> want_length;
    std::optional<std::string> want_type;
  } cases[] = {
      {"POST", big, {{"Content-Type", "application/octet-stream"}}, std::to_string(big.size()),
       "application/octet-stream"},
      {"PUT", std::string("plain"), {}, "5", std::nullopt},
      {"POST", std::string(), {}, "0", std::nullopt},
      {"POST", std::nullopt, {}, std::nullopt, std::nullopt},
      {"DELETE", std::string("x"), {}, "1", std::nullopt},
      {"GET", std::string("q"), {}, "1", std::nullopt},
      {"PROPFIND", std::nullopt, {}, std::nullopt, std::nullopt},
  };
  // The cases separate an empty body, which must send Content-Length 0, from no body, which sends
  // none. GET and DELETE carry bodies too, and an arbitrary method like PROPFIND goes out
  // unchanged.
  for (const auto& c : cases) {
    auto r = fetch({}, WireRequest{c.method, srv.url("/b"), c.headers, c.body});
    ASSERT_TRUE(r) << err_text(r);
    auto got = srv.requests().back();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.body, c.body.value_or("")) << c.method;
    EXPECT_EQ(got.get("content-length"), c.want_length) << c.method;
    EXPECT_EQ(got.get("content-type"), c.want_type) << c.method;
    // Even the 2 MiB body goes with a fixed length: no Expect: 100-continue, no chunking, and no
    // Accept header added by default.
    EXPECT_FALSE(got.get("expect")) << c.method;
    EXPECT_FALSE(got.get("accept")) << c.method;
    EXPECT_FALSE(got.get("transfer-encoding")) << c.method;
  }
}

TEST(Transport, OwnUserAgentAndAcceptReplaceTheDefaults) {
  TestServer srv([](const Received&) { return Reply{}; });
  // The lowercase accept-encoding still replaces the default Accept-Encoding, so the match on
  // names ignores case. all() returning a single value proves the default was not sent alongside.
  auto r = fetch({}, WireRequest{"HEAD", srv.url(), {{"User-Agent", "mine"}, {"Accept", "*/*"},
                                                      {"accept-encoding", "identity"}}, std::nullopt});
  ASSERT_TRUE(r) << err_text(r);
  auto got = srv.requests().at(0);
  EXPECT_EQ(got.method, "HEAD");
  EXPECT_EQ(got.all("user-agent"), (std::vector<std::string>{"mine"}));
  EXPECT_EQ(got.all("accept"), (std::vector<std::string>{"*/*"}));
  EXPECT_EQ(got.all("accept-encoding"), (std::vector<std::string>{"identity"}));
}

TEST(Transport, BinaryBodyComesBackWhole) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  TestServer srv([&](const Received& r) {
    Reply rep{200, "OK", {}, bytes};
    // The two paths cover a body framed by Content-Length and one that ends only at connection
    // close.
    rep.no_length = r.target == "/close";  // the body ends when the server closes
    return rep;
  });
  for (const char* path : {"/", "/close"}) {
    auto r = fetch({}, WireRequest{"GET", srv.url(path), {}, std::nullopt});
    ASSERT_TRUE(r) << err_text(r);
    EXPECT_EQ(r->body, bytes) << path;
  }
}

// Window bits 15+16 make zlib write a gzip wrapper, while 15 alone writes a zlib-wrapped stream.
// The output buffer is the input size plus 1024 and is trimmed to total_out after one Z_FINISH
// pass.
std::string gzip_bytes(const std::string& in, int window_bits) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(in.size() + 1024, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string brotli_bytes(const std::string& in) {
  // n starts as the encoder's worst-case bound and BrotliEncoderCompress rewrites it with the
  // bytes actually produced, which the resize then keeps.
  size_t n = BrotliEncoderMaxCompressedSize(in.size());
  std::string out(n, '\0');
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                        reinterpret_cast<const uint8_t*>(in.data()), &n, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

TEST(Transport, DecodesGzipDeflateAndBrotli) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "line " + std::to_string(i) + " of a compressible body\n";
  struct Case {
    const char* encoding;
    std::string wire;
  } cases[] = {{"gzip", gzip_bytes(text, 15 + 16)}, {"deflate", gzip_bytes(text, 15)}, {"br", brotli_bytes(text)}};
  for (const auto& c : cases) {
    TestServer srv([&](const Received&) { return Reply{200, "OK", {{"Content-Encoding", c.encoding}}, c.wire}; });
    auto r = fetch({}, WireRequest{"GET", srv.url(), {}, std::nullopt});
    ASSERT_TRUE(r) << c.encoding << ": " << err_text(r);
    EXPECT_EQ(r->body, text) << c.encoding;
    // Proves the wire bytes really were compressed, so a client that passed the body through
    // untouched could not pass.
    EXPECT_NE(c.wire, text);
  }
}

TEST(Transport, ABodyBoundCountsTheDecodedBytes) {
  // 2 MiB (2097152 bytes) of one letter packs into a few KiB. A 1 MiB bound is therefore far above
  // the wire size but below the decoded size, so the failure shows the limit applies after
  // decoding.
  const std::string text(std::size_t{2} << 20, 'z');
  const std::string packed = gzip_bytes(text, 15 + 16);  // a few KiB on the wire
  TestServer srv([&](const Received&) { return Reply{200, "OK", {{"Content-Encoding", "gzip"}}, packed}; });
  WireClientConfig bounded;
  bounded.max_body_bytes = std::uint64_t{1} << 20;
  EXPECT_EQ(err_text(fetch(bounded, WireRequest{"GET", srv.url(), {}, std::nullopt})),
            "request failed: the response is larger than 1 MiB");
  // With the bound set to exactly 2097152 the body succeeds, so the limit is inclusive.
  bounded.max_body_bytes = text.size();  // a body of exactly the bound is whole
  auto whole = fetch(bounded, WireRequest{"GET", srv.url(), {}, std::nullopt});
  ASSERT_TRUE(whole) << err_text(whole);
  EXPECT_EQ(whole->body, text);
}

TEST(Transport, FollowsRedirectsAndRecordsHops) {
  std::string base;
  // The handler captures base by reference and reads it per request; base can only be filled in
  // after construction, once the port is known.
  TestServer srv([&](const Received& r) -> Reply {
    if (r.target == "/a") return {302, "Found", {{"Location", "/b?x=1"}}};
    if (r.target == "/b?x=1") return {301, "Moved", {{"Location", base + "/c"}}};
    if (r.target == "/c") return {200, "OK", {}, "done:" + r.method + ":" + r.body};
    if (r.target == "/post") return {303, "See Other", {{"Location", "/c"}}};
    if (r.target == "/keep") return {307, "Temporary", {{"Location", "/c"}}};
    if (r.target == "/space") return {302, "Found", {{"Location", "/d i\xc3\xb6?q=a b"}}};
    if (r.target == "/d%20i%C3%B6?q=a%20b") return {200, "OK", {}, "encoded"};
    if (r.target == "/ftp") return {302, "Found", {{"Location", "ftp://127.0.0.1/x"}}};
    return {404, "Not Found"};
  });
  base = "http://127.0.0.1:" + std::to_string(srv.port());
  std::vector<WireHop> hops;
  auto r = fetch({}, WireRequest{"GET", srv.url("/a"), {}, std::nullopt}, &hops);
  ASSERT_TRUE(r) << err_text(r);
  EXPECT_EQ(r->body, "done:GET:");
  EXPECT_EQ(r->final_url, base + "/c");
  // Each hop records the requested URL, the status and the Location resolved to an absolute URL,
  // e.g. "/b?x=1" becomes base + "/b?x=1". The final 200 is not a hop.
  EXPECT_EQ(hops, (std::vector<WireHop>{{base + "/a", 302, base + "/b?x=1"}, {base + "/b?x=1", 301, base + "/c"}}));

  // 303 turns POST into GET and drops the body and its headers; 307 keeps both.
  auto post = fetch({}, WireRequest{"POST", srv.url("/post"), {{"Content-Type", "text/plain"}}, "payload"});
  ASSERT_TRUE(post);
  EXPECT_EQ(post->body, "done:GET:");
  // After the 303 the follow-up carries neither Content-Type nor Content-Length, so body headers
  // are dropped along with the body.
  EXPECT_FALSE(srv.requests().back().get("content-type"));
  EXPECT_FALSE(srv.requests().back().get("content-length"));
  auto keep = fetch({}, WireRequest{"POST", srv.url("/keep"), {{"Content-Type", "text/plain"}}, "payload"});
  ASSERT_TRUE(keep);
  EXPECT_EQ(keep->body, "done:POST:payload");
  EXPECT_EQ(srv.requests().back().get("content-type"), "text/plain");

  // A Location with spaces and raw UTF-8 is percent-encoded before it is followed.
  auto spaced = fetch({}, WireRequest{"GET", srv.url("/space"), {}, std::nullopt}, &hops);
  ASSERT_TRUE(spaced) << err_text(spaced);
  EXPECT_EQ(spaced->body, "encoded");
  // The hop stores the already encoded Location, with space as %20 and the UTF-8 bytes as %C3%B6.
  EXPECT_EQ(hops.at(0).location, base + "/d%20i%C3%B6?q=a%20b");
  // Only http and https are followed.
  auto ftp = fetch({}, WireRequest{"GET", srv.url("/ftp"), {}, std::nullopt}, &hops);
  EXPECT_EQ(err_text(ftp), "request failed: redirect to a URL with the unsupported scheme \"ftp\"");
  // The refused ftp hop is not recorded, leaving hops empty even though an earlier call had filled
  // it.
  EXPECT_TRUE(hops.empty());

  // Not following: the 302 is the response.
  WireClientConfig no;
  // With following off, a 3xx is returned as an ordinary response and no hops are recorded.
  no.follow_redirects = false;
  auto stay = fetch(no, WireRequest{"GET", srv.url("/a"), {}, std::nullopt}, &hops);
  ASSERT_TRUE(stay);
  EXPECT_EQ(stay->status, 302);
  EXPECT_TRUE(hops.empty());
}

TEST(Transport, RedirectLimitTexts) {
  // /n redirects to /n+1 forever.
  TestServer srv([](const Received& r) -> Reply {
    // atoi skips the leading '/', so "/7" gives 7; /100 ends the chain with a 200.
    int n = std::atoi(r.target.c_str() + 1);
    if (n >= 100) return {200, "OK"};
    return {302, "Found", {{"Location", "/" + std::to_string(n + 1)}}};
  });
  auto u = [&](int n) { return srv.url("/" + std::to_string(n)); };
  auto run = [&](std::uint32_t max, int start, std::vector<WireHop>* hops) {
    WireClientConfig cfg;
    cfg.max_redirects = max;
    return fetch(cfg, WireRequest{"GET", u(start), {}, std::nullopt}, hops);
  };
  std::vector<WireHop> hops;
  // A limit of 0 fails on the very first 302 and the text says no redirects were followed.
  auto zero = run(0, 1, &hops);
  EXPECT_EQ(err_text(zero),
            "stopped after 0 redirects \u2014 raise Max redirects to follow further:\n  (no redirects followed)");
  EXPECT_TRUE(hops.empty());

  auto one = run(1, 1, &hops);
  // With one redirect the wording is singular and the single followed hop is listed.
  EXPECT_EQ(err_text(one), "stopped after 1 redirect \u2014 raise Max redirects to follow further:\n  302 " + u(1) +
                               " \u2192 " + u(2));

  auto twelve = run(12, 1, &hops);
  ASSERT_EQ(hops.size(), 12u);
  std::string want = "stopped after 12 redirects \u2014 raise Max redirects to follow further:\n";
  // Only the first ten hops are listed and the remaining two are summed as "… 2 more", while hops
  // still holds all twelve.
  for (int i = 1; i <= 10; ++i) want += "  302 " + u(i) + " \u2192 " + u(i + 1) + "\n";
  want += "  \u2026 2 more";
  EXPECT_EQ(err_text(twelve), want);

  // Reaching the 200 after exactly max_redirects redirects is a success, so the limit counts
  // redirects followed, not requests made.
  auto enough = run(2, 98, &hops);  // 98 -> 99 -> 100: two redirects, both followed
  ASSERT_TRUE(enough) << err_text(enough);
  EXPECT_EQ(enough->final_url, u(100));
  EXPECT_EQ(hops.size(), 2u);
}

TEST(Transport, CookiesTravelAcrossHops) {
  cookies::CookieJar jar;
  TestServer srv([](const Received& r) -> Reply {
    if (r.target == "/login") return {302, "Found", {{"Set-Cookie", "sid=abc; Path=/"}, {"Location", "/home"}}};
    return {200, "OK", {{"Set-Cookie", "seen=1"}}};
  });
  WireClientConfig cfg;
  cfg.cookie_jar = &jar;
  auto r = fetch(cfg, WireRequest{"GET", srv.url("/login"), {}, std::nullopt});
  ASSERT_TRUE(r) << err_text(r);
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The Set-Cookie on the 302 is stored before the redirect is followed, so the second request
  // already carries sid=abc.
  EXPECT_FALSE(reqs[0].get("cookie"));
  EXPECT_EQ(reqs[1].get("cookie"), "sid=abc");
  // The jar keeps cookies in the order they were set across both hops.
  EXPECT_EQ(jar.cookie_header_for(srv.url("/")), "sid=abc; seen=1");

  // A Cookie header of the request's own goes alone.
  auto own = fetch(cfg, WireRequest{"GET", srv.url("/x"), {{"cookie", "mine=1"}}, std::nullopt});
  ASSERT_TRUE(own);
  EXPECT_EQ(srv.requests().back().all("cookie"), (std::vector<std::string>{"mine=1"}));

  // A client without the jar neither sends nor keeps cookies.
  auto bare = fetch({}, WireRequest{"GET", srv.url("/x"), {}, std::nullopt});
  ASSERT_TRUE(bare);
  EXPECT_FALSE(srv.requests().back().get("cookie"));
}

TEST(Transport, RedirectToAnotherOriginDropsCredentials) {
  cookies::CookieJar jar;
  TestServer other([](const Received&) { return Reply{}; });
  TestServer srv([&](const Received& r) -> Reply {
    if (r.target == "/same") return {302, "Found", {{"Location", "/end"}}};
    if (r.target == "/away") return {302, "Found", {{"Location", other.url("/end")}}};
    return {};
  });
  jar.store_response_cookies({"jar=1"}, other.url("/"));
  // The third field marks a header for removal on a cross-origin hop; Authorization and a hand-set
  // Cookie are dropped without needing the mark.
  std::vector<WireHeader> creds = {{"Authorization", "Bearer t"}, {"X-Api-Key", "k", true}, {"Cookie", "hand=1"},
                                   {"x-amz-date", "20250101T000000Z", true}, {"X-Plain", "p"}};
  WireClientConfig cfg;
  cfg.cookie_jar = &jar;
  ASSERT_TRUE(fetch(cfg, WireRequest{"GET", srv.url("/same"), creds, std::nullopt}));
  auto kept = srv.requests().back();
  EXPECT_EQ(kept.target, "/end");
  EXPECT_EQ(kept.get("authorization"), "Bearer t");
  EXPECT_EQ(kept.get("x-api-key"), "k");
  // Within the same origin every credential survives, and the hand-set Cookie stands in for the
  // jar's.
  EXPECT_EQ(kept.get("cookie"), "hand=1");

  ASSERT_TRUE(fetch(cfg, WireRequest{"GET", srv.url("/away"), creds, std::nullopt}));
  auto moved = other.requests().at(0);
  EXPECT_FALSE(moved.get("authorization"));
  EXPECT_FALSE(moved.get("x-api-key"));
  EXPECT_FALSE(moved.get("x-amz-date"));
  // On the new origin the hand-set Cookie is gone and the jar supplies its own cookie for that
  // origin; the unmarked X-Plain is still sent.
  EXPECT_EQ(moved.all("cookie"), (std::vector<std::string>{"jar=1"}));  // the jar's own, not the hand-set one
  EXPECT_EQ(moved.get("x-plain"), "p");
}

TEST(Transport, TimeoutEndsTheRequest) {
  // The reply carries 3000 in its fifth field, and the timing bounds below require the 200 ms
  // timeout to fire before any answer.
  TestServer srv([](const Received&) { return Reply{200, "OK", {}, "late", 3000}; });
  WireClientConfig cfg;
  cfg.timeout_ms = 200;
  auto t0 = Clock::now();
  auto r = fetch(cfg, WireRequest{"GET", srv.url(), {}, std::nullopt});
  auto took = Clock::now() - t0;
  EXPECT_EQ(err_text(r), "request failed: operation timed out");
  // The lower bound leaves 10 ms of slack for clock granularity; the upper one shows the client
  // did not wait for the server.
  EXPECT_GE(took, std::chrono::milliseconds(190));
  EXPECT_LT(took, std::chrono::milliseconds(1000));
}

TEST(Transport, CancellationReturnsAtOnce) {
  TestServer srv([](const Received&) { return Reply{200, "OK", {}, "late", 5000}; });
  auto client = WireClient::build({});
  ASSERT_TRUE(client);
  CancelToken token;
  // The token is cancelled from another thread 100 ms into a send that would otherwise wait about
  // 5 s.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    token.cancel();
  });
  auto t0 = Clock::now();
  auto r = client->send(WireRequest{"GET", srv.url(), {}, std::nullopt}, &token);
  auto took = Clock::now() - t0;
  // Joins before any ASSERT can return, so the std::thread is never destroyed while still
  // joinable.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<EngineError::Cancelled>());
  EXPECT_EQ(engine_error_message(r.error()), "request cancelled");
  EXPECT_LT(took, std::chrono::milliseconds(600));

  // A token cancelled beforehand sends nothing.
  auto before = srv.requests().size();
  // The token stays cancelled, and this send must fail before connecting, leaving the server's
  // request count unchanged.
  auto again = client->send(WireRequest{"GET", srv.url(), {}, std::nullopt}, &token);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is<EngineError::Cancelled>());
  EXPECT_EQ(srv.requests().size(), before);
}

TEST(Transport, ConnectionAndHeaderErrors) {
  int port;
  {
    // The server is destroyed at the end of this scope, so its port no longer accepts and the
    // connect is refused.
    TestServer gone([](const Received&) { return Reply{}; });
    port = gone.port();
  }
  auto refused = fetch({}, WireRequest{"GET", "http://127.0.0.1:" + std::to_string(port) + "/", {}, std::nullopt});
  // Only the prefix is checked because the rest of the text comes from the operating system.
  EXPECT_EQ(err_text(refused).rfind("request failed: ", 0), 0u) << err_text(refused);

  TestServer srv([](const Received&) { return Reply{}; });
  EXPECT_EQ(err_text(fetch({}, WireRequest{"GET", srv.url(), {{"Bad Name", "v"}}, std::nullopt})),
            "request failed: invalid HTTP header name \"Bad Name\"");
  EXPECT_EQ(err_text(fetch({}, WireRequest{"GET", srv.url(), {{"X-Secret", "a\r\nInjected: 1"}}, std::nullopt})),
            "request failed: invalid HTTP header value for \"X-Secret\"");
  // Both bad headers are rejected before anything is written, so the server saw no request at all.
  EXPECT_TRUE(srv.requests().empty());
}

TEST(Transport, ReasonPhrasesAndHopLines) {
  int with = 0;
  // Scans every code from 100 to 599 and counts those with a phrase; 62 means no code outside the
  // expected table gets text.
  for (int s = 100; s < 600; ++s)
    if (!status_reason_phrase(static_cast<std::uint16_t>(s)).empty()) ++with;
  EXPECT_EQ(with, 62);
  EXPECT_EQ(status_reason_phrase(203), "Non Authoritative Information");
  EXPECT_EQ(status_reason_phrase(413), "Payload Too Large");
  EXPECT_EQ(status_reason_phrase(418), "I'm a teapot");
  EXPECT_EQ(status_reason_phrase(422), "Unprocessable Entity");
  EXPECT_EQ(status_reason_phrase(299), "");
  EXPECT_EQ(format_redirect_hops({}), "  (no redirects followed)");
  // A hop line is two spaces, the status, the source URL, an arrow and the target URL.
  EXPECT_EQ(format_redirect_hops({{"http://a/", 301, "http://b/"}}), "  301 http://a/ \u2192 http://b/");
}

}  // namespace
}  // namespace orvanel::engine
