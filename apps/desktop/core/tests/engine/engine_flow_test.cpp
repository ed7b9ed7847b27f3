// The engine's exchange against real servers: redirects and hops, cookies across
// hops, time-outs, cancellation, decoding, binary bodies, error texts, and the
// execute_request gate.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine_test_support.hpp"
#include "support/support.hpp"

namespace orvanel::engine {
namespace {

using workspace::RedirectHop;
using Clock = std::chrono::steady_clock;

// windowBits 31 (15 plus 16) writes a gzip wrapper and 15 a zlib wrapper; the cases below use them
// for "gzip" and "deflate" bodies.
std::string zlib_pack(const std::string& data, int window_bits) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  // The bound plus 32 spare bytes lets a single Z_FINISH call write everything.
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // Cut the buffer down to the bytes actually written.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string brotli_pack(const std::string& data) {
  // n is the buffer capacity going into BrotliEncoderCompress and the written size coming out, so
  // the resize below keeps only the output.
  size_t n = BrotliEncoderMaxCompressedSize(data.size());
  std::string out(n, '\0');
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                        reinterpret_cast<const uint8_t*>(data.data()), &n, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

// "/a" → 302 "/b" (relative) → 307 absolute "/c" → 200; "/loop" → itself.
Reply chain(const TestServer* self, const Received& in) {
  if (in.target == "/a") return Reply{302, "Found", {{"Location", "/b"}}, ""};
  if (in.target == "/b") return Reply{307, "Temporary Redirect", {{"Location", self->url("/c")}}, ""};
  if (in.target == "/loop") return Reply{302, "Found", {{"Location", "/loop"}}, ""};
  // A POST to /post is answered 303 to /c, for the method-change check at the end of the redirect
  // test.
  if (in.target == "/post") return Reply{303, "See Other", {{"Location", "/c"}}, ""};
  // Every other target, /c included, answers 200 with its own target in the body, so the body
  // shows where a chain ended.
  return Reply{200, "OK", {}, "at " + in.target};
}

TEST_F(EngineTest, RedirectsAreFollowedAndRecordedHopByHop) {
  TestServer* self = nullptr;
  TestServer srv([&](const Received& in) { return chain(self, in); });
  self = &srv;

  auto spec = spec_for("GET", srv.url("/a"));
  // Two is exactly the number of hops in /a → /b → /c, so the limit is reached but not exceeded.
  spec.max_redirects = 2;
  auto r = execute_http(spec, true);
  ASSERT_TRUE(r) << err(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "at /c");
  EXPECT_EQ(r->final_url, srv.url("/c"));
  // Each hop records its source URL, the status and the absolute destination; the relative "/b" is
  // resolved against the server.
  EXPECT_EQ(r->redirects, (std::vector<RedirectHop>{{srv.url("/a"), 302, srv.url("/b")},
                                                     {srv.url("/b"), 307, srv.url("/c")}}));
  // The sent record is the first request's.
  EXPECT_EQ(r->sent_request->url, srv.url("/a"));

  // Limit errors say "redirect" or "redirects" by count and list the hops followed. With none
  // followed they show "(no redirects followed)".
  const std::string arrow = " \u2192 ";
  struct Case {
    std::string path;
    std::uint32_t max;
    std::string text;
  } limits[] = {
      {"/a", 0, "stopped after 0 redirects \u2014 raise Max redirects to follow further:\n  (no redirects followed)"},
      {"/a", 1, "stopped after 1 redirect \u2014 raise Max redirects to follow further:\n  302 " + srv.url("/a") + arrow +
                    srv.url("/b")},
  };
  for (const auto& c : limits) {
    auto s = spec_for("GET", srv.url(c.path));
    s.max_redirects = c.max;
    EXPECT_EQ(err(execute_http(s, true)), c.text);
  }
  auto loop = spec_for("GET", srv.url("/loop"));
  loop.max_redirects = 12;
  std::string want = "stopped after 12 redirects \u2014 raise Max redirects to follow further:";
  // A loop stopped at 12 lists only its first 10 hops and sums up the other 2 in the final "… 2
  // more" line.
  for (int i = 0; i < 10; ++i) want += "\n  302 " + srv.url("/loop") + arrow + srv.url("/loop");
  want += "\n  \u2026 2 more";
  EXPECT_EQ(err(execute_http(loop, true)), want);

  auto stay = spec_for("GET", srv.url("/a"));
  // With following off, the 302 itself is the result and no hop is recorded.
  stay.follow_redirects = false;
  auto s = execute_http(stay, true);
  ASSERT_TRUE(s) << err(s);
  EXPECT_EQ(s->status, 302);
  EXPECT_EQ(s->status_text, "Found");
  EXPECT_TRUE(s->redirects.empty());
  EXPECT_EQ(s->final_url, srv.url("/a"));

  // 303 turns a POST into a GET without its body.
  auto post = spec_for("POST", srv.url("/post"));
  post.body = RequestBody{RequestBody::Raw{"payload", "text/plain"}};
  auto p = execute_http(post, true);
  ASSERT_TRUE(p) << err(p);
  // The last request is the GET to /c that the 303 led to.
  auto last = srv.requests().back();
  EXPECT_EQ(last.method, "GET");
  EXPECT_EQ(last.body, "");
  EXPECT_FALSE(last.get("content-type"));
}

TEST_F(EngineTest, CookiesTravelAcrossHopsAndLaterRequests) {
  // /login sets sid and redirects to /home; every other path sets seen=1.
  TestServer srv([](const Received& in) {
    if (in.target == "/login")
      return Reply{302, "Found", {{"Set-Cookie", "sid=abc; Path=/"}, {"Location", "/home"}}, ""};
    return Reply{200, "OK", {{"Set-Cookie", "seen=1"}}, ""};
  });
  auto r = execute_http(spec_for("GET", srv.url("/login")), true);
  ASSERT_TRUE(r) << err(r);
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_FALSE(reqs[0].get("cookie"));
  // The cookie set on the redirect response is already sent on the hop it leads to.
  EXPECT_EQ(reqs[1].get("cookie"), "sid=abc");

  auto next = execute_http(spec_for("GET", srv.url("/other")), true);
  ASSERT_TRUE(next) << err(next);
  // The later request carries both cookies from the earlier exchange, sid before seen.
  EXPECT_EQ(srv.requests().back().get("cookie"), "sid=abc; seen=1");
  EXPECT_EQ(wire_headers(srv.requests().back()), record_headers(*next->sent_request));

  // A Cookie row of the user's own is sent alone.
  auto own = spec_for("GET", srv.url("/x"));
  own.headers = {{"Cookie", "mine=1", true}};
  ASSERT_TRUE(execute_http(own, true));
  // A single Cookie header holding only the user's value: the jar's cookies are not added to it.
  EXPECT_EQ(srv.requests().back().all("cookie"), std::vector<std::string>{"mine=1"});

  auto listed = cookies::shared_cookie_jar().list();
  ASSERT_EQ(listed.size(), 2u);
  // The jar lists seen before sid, each with an empty domain and path "/".
  EXPECT_EQ(listed[0], (workspace::CookieRecord{"", "/", "seen", "1", false, false, std::nullopt}));
  EXPECT_EQ(listed[1], (workspace::CookieRecord{"", "/", "sid", "abc", false, false, std::nullopt}));
}

// The two servers listen on different ports, so the redirect crosses to another origin.
TEST_F(EngineTest, RedirectToAnotherOriginDropsCredentials) {
  TestServer other([](const Received&) { return Reply{}; });
  TestServer first([&](const Received&) { return Reply{302, "Found", {{"Location", other.url("/landed")}}, ""}; });
  struct Case {
    Auth auth;
    std::string header;
  } cases[] = {
      {Auth{Auth::Bearer{"secret", "", false}}, "authorization"},
      {Auth{Auth::ApiKey{"X-Key", "secret", "", false, workspace::ApiKeyLocation::Header}}, "x-key"},
      {Auth{Auth::SigV4{"A", "S", "", false, "tok", "r", "s"}}, "x-amz-security-token"},
  };
  for (const auto& c : cases) {
    auto spec = spec_for("GET", first.url("/go"));
    spec.auth = c.auth;
    spec.headers = {{"Cookie", "by=hand", true}, {"X-Keep", "1", true}};
    auto r = execute_http(spec, true);
    ASSERT_TRUE(r) << err(r);
    // The credential did reach the first server, so its absence at the second comes from the
    // origin change.
    EXPECT_TRUE(first.requests().back().get(c.header)) << c.header;
    auto landed = other.requests().back();
    EXPECT_FALSE(landed.get(c.header)) << c.header;
    // Authorization is checked for every case because SigV4 carries its signature there as well as
    // the token header.
    EXPECT_FALSE(landed.get("authorization"));
    // Cookies are dropped even when the user wrote the row by hand.
    EXPECT_FALSE(landed.get("cookie"));
    // Ordinary headers still travel to the new origin.
    EXPECT_EQ(landed.get("x-keep"), "1");
  }
}

TEST_F(EngineTest, TimeOutEndsTheRequest) {
  TestServer srv([](const Received&) {
    Reply r;
    r.delay_ms = 3000;
    return r;
  });
  auto spec = spec_for("GET", srv.url("/slow"));
  // A 300 ms limit against a 3000 ms delay; the 250 to 1500 ms bounds leave room for scheduling.
  spec.timeout_ms = 300;
  const auto t0 = Clock::now();
  auto r = execute_http(spec, true);
  const auto took = Clock::now() - t0;
  EXPECT_EQ(err(r), "request failed: operation timed out");
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  EXPECT_GE(took, std::chrono::milliseconds(250));
}

// Adds the trust store and secrets flag that execute_request needs, both built from std::nullopt.
struct GateTest : EngineTest {
  script_trust::ScriptTrust trust{std::nullopt};
  script_secrets::ScriptSecretsFlag secrets{std::nullopt};
};

TEST_F(GateTest, CancellationStopsTheRequestAndLeavesTheRegistry) {
  TestServer srv([](const Received&) {
    Reply r;
    r.delay_ms = 5000;
    return r;
  });
  std::thread canceller([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Cancels through the free function, by id, while the request below is still waiting on the
    // server.
    cancel_request("req-1");
  });
  const auto t0 = Clock::now();
  auto r = execute_request(spec_for("GET", srv.url("/slow")), std::string("req-1"), trust, secrets);
  canceller.join();
  EXPECT_EQ(err(r), "request cancelled");
  // The request ends long before the server's 5000 ms delay would have finished it.
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(2000));
  // On the way out the request removed its own registry entry.
  EXPECT_FALSE(cancel_registry().contains("req-1"));

  // Unknown ids are nothing; a request without an id cannot be cancelled.
  cancel_request("never-sent");
  TestServer quick([](const Received&) {
    Reply r;
    r.delay_ms = 400;
    return r;
  });
  // While a request without an id is in flight, this cancels an id that is no longer registered
  // and the empty id. The request must still succeed after its 400 ms delay.
  std::thread noise([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel_request("req-1");
    cancel_request("");
  });
  auto ok = execute_request(spec_for("GET", quick.url("/")), std::nullopt, trust, secrets);
  noise.join();
  EXPECT_TRUE(ok) << err(ok);
}

// Timeline: a registers "dup" at 0 ms, b replaces that entry at about 200 ms, and the cancel at
// about 500 ms reaches only b. a runs on until its 1500 ms delay ends.
TEST_F(GateTest, TwoRequestsUnderOneIdCancelOnlyTheLater) {
  TestServer srv([](const Received&) {
    Reply r;
    r.delay_ms = 1500;
    return r;
  });
  std::expected<workspace::HttpResponseData, EngineError> first, second;
  std::thread a([&] { first = execute_request(spec_for("GET", srv.url("/1")), std::string("dup"), trust, secrets); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::thread b([&] { second = execute_request(spec_for("GET", srv.url("/2")), std::string("dup"), trust, secrets); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  cancel_request("dup");
  b.join();
  EXPECT_EQ(err(second), "request cancelled");
  // The later request removed its own entry; the earlier one had been replaced.
  EXPECT_FALSE(cancel_registry().contains("dup"));
  a.join();
  EXPECT_TRUE(first) << err(first);
  // a's exit does not bring back an entry for the replaced id.
  EXPECT_FALSE(cancel_registry().contains("dup"));
}

TEST_F(GateTest, UntrustedScriptsAreHeldBackWithANote) {
  TestServer srv([](const Received&) { return Reply{}; });
  // Only this exact script text counts as trusted; every other non-blank script is held back.
  trust.trust_texts({"console.log('trusted')"});
  const std::string note_pre =
      "\u26a0 Pre-request script was not run \u2014 it hasn't been enabled. Review it and enable it to run, or delete "
      "it if you don't trust it.";
  const std::string note_post =
      "\u26a0 Post-response script was not run \u2014 it hasn't been enabled. Review it and enable it to run, or delete "
      "it if you don't trust it.";
  // The expected logs hold the trusted script's output first, then a note for each held-back
  // script, pre before post. Case one shows this: the post script's output comes before the pre
  // note. Blank scripts produce no note.
  struct Case {
    std::string pre, post;
    std::vector<std::string> notes;
  } cases[] = {
      {"evil()", "console.log('trusted')", {"trusted", note_pre}},
      {"evil()", "worse()", {note_pre, note_post}},
      {"  \n ", "", {}},
      {"console.log('trusted')", "other()", {"trusted", note_post}},
  };
  for (const auto& c : cases) {
    auto spec = spec_for("GET", srv.url("/"));
    spec.pre_script = c.pre;
    spec.post_script = c.post;
    auto r = execute_request(spec, std::nullopt, trust, secrets);
    ASSERT_TRUE(r) << err(r);
    EXPECT_EQ(r->logs, c.notes);
  }
  // A failing request carries no note.
  auto bad = spec_for("GET", "no scheme");
  bad.pre_script = "evil()";
  // The error keeps only the URL text; the pre-request note does not appear in it.
  EXPECT_EQ(err(execute_request(bad, std::string("x"), trust, secrets)), "invalid URL: no scheme");
}

// Encoded bodies are decoded, and size_bytes counts the decoded bytes, not the wire bytes. Text
// with a zero byte stays in body when the type is JSON. Printable bytes stay there even under
// octet-stream. A zero byte under octet-stream, or invalid UTF-8 under text/plain, moves the bytes
// to body_base64 and leaves body empty. An empty body has no base64 at all.
TEST_F(EngineTest, DecodedAndBinaryBodiesInTheRecord) {
  const std::string text = "compressible text, compressible text, compressible text";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string wire;
    std::string body;
    std::optional<std::string> base64;
    std::uint64_t size;
  } cases[] = {
      {"gzip", {{"Content-Encoding", "gzip"}, {"Content-Type", "text/plain"}}, zlib_pack(text, 31), text, std::nullopt,
       text.size()},
      {"deflate", {{"Content-Encoding", "deflate"}, {"Content-Type", "text/plain"}}, zlib_pack(text, 15), text,
       std::nullopt, text.size()},
      {"br", {{"Content-Encoding", "br"}, {"Content-Type", "text/plain"}}, brotli_pack(text), text, std::nullopt,
       text.size()},
      {"json with a zero byte", {{"Content-Type", "application/json"}}, std::string("{\"a\":\"\0\"}", 9),
       std::string("{\"a\":\"\0\"}", 9), std::nullopt, 9},
      {"octet text", {{"Content-Type", "application/octet-stream"}}, "plain", "plain", std::nullopt, 5},
      {"octet with zero", {{"Content-Type", "application/octet-stream"}}, std::string("a\0b", 3), "", "YQBi", 3},
      {"invalid utf-8 text", {{"Content-Type", "text/plain"}}, "\xff\xfe\xfd", "", "//79", 3},
      {"empty", {{"Content-Type", "application/octet-stream"}}, "", "", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // Each case gets its own server, which sends c.wire with c.headers.
    TestServer srv([&](const Received&) { return Reply{200, "OK", c.headers, c.wire}; });
    auto r = execute_http(spec_for("GET", srv.url("/")), true);
    ASSERT_TRUE(r) << c.name << ": " << err(r);
    EXPECT_EQ(r->body, c.body) << c.name;
    EXPECT_EQ(r->body_base64, c.base64) << c.name;
    EXPECT_EQ(r->size_bytes, c.size) << c.name;
  }
}

TEST_F(EngineTest, ErrorTextsAndMethods) {
  TestServer srv([](const Received&) { return Reply{}; });
  struct Case {
    std::string method, url;
    std::vector<workspace::KeyValue> headers;
    std::string text;
  } cases[] = {
      {"GE T", srv.url("/"), {}, "invalid HTTP method: GE T"},
      {"", srv.url("/"), {}, "invalid HTTP method: "},
      {"{{verb}}", srv.url("/"), {}, "invalid HTTP method: {{verb}}"},
      {"GET", "example.com/x", {}, "invalid URL: example.com/x"},
      {"GET", "http://[::1/", {}, "invalid URL: http://[::1/"},
      {"GET", srv.url("/"), {{"Bad Name", "v", true}}, "request failed: invalid HTTP header name \"Bad Name\""},
      {"GET", srv.url("/"), {{"X-Ok", "line\nbreak", true}}, "request failed: invalid HTTP header value for \"X-Ok\""},
  };
  for (const auto& c : cases) {
    auto spec = spec_for(c.method, c.url);
    spec.headers = c.headers;
    // The verb variable exists, yet "{{verb}}" is rejected as written, so the method is not filled
    // from variables.
    spec.vars = {{"verb", "GET"}};
    EXPECT_EQ(err(execute_http(spec, true)), c.text);
  }
  // Every case was rejected before a connection was made.
  EXPECT_TRUE(srv.requests().empty());

  // Connection refused: a port nobody listens on.
  std::uint16_t closed;
  {
    TestServer gone([](const Received&) { return Reply{}; });
    // Leaving the block destroys gone, so its port has no listener and the connection is refused.
    // Only the prefix is checked because the rest of the text comes from the platform.
    closed = gone.port();
  }
  auto refused = err(execute_http(spec_for("GET", "http://127.0.0.1:" + std::to_string(closed) + "/"), true));
  EXPECT_TRUE(refused.starts_with("request failed: ")) << refused;

  // Methods go out upper-cased; other tokens are accepted.
  for (const std::string m : {"patch", "Delete", "PURGE"}) {
    auto r = execute_http(spec_for(m, srv.url("/m")), true);
    ASSERT_TRUE(r) << err(r);
    std::string upper = m;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(srv.requests().back().method, upper);
    EXPECT_EQ(r->sent_request->method, upper);
  }
}

TEST_F(EngineTest, OwnTransportHeadersReplaceTheDefaults) {
  TestServer srv([](const Received&) { return Reply{}; });
  auto spec = spec_for("GET", srv.url("/"));
  spec.headers = {{"User-Agent", "mine/1", true}, {"Accept-Encoding", "identity", true}, {"Accept", "*/*", true}};
  auto r = execute_http(spec, true);
  ASSERT_TRUE(r) << err(r);
  auto in = srv.requests().back();
  // Each header the user set replaces the engine's default, so every one appears exactly once on
  // the wire.
  EXPECT_EQ(in.all("user-agent"), std::vector<std::string>{"mine/1"});
  EXPECT_EQ(in.all("accept-encoding"), std::vector<std::string>{"identity"});
  EXPECT_EQ(in.all("accept"), std::vector<std::string>{"*/*"});
  EXPECT_EQ(wire_headers(in), record_headers(*r->sent_request));
  // The recorded headers begin with host.
  EXPECT_EQ(r->sent_request->headers.front().key, "host");
}

TEST_F(EngineTest, TemplatesAreFilledFromTheSpecVariables) {
  TestServer srv([](const Received&) { return Reply{}; });
  auto spec = spec_for("POST", "{{base}}/items/{{id}}");
  // base is the server's root URL, so the whole URL is built from variables.
  spec.vars = {{"base", srv.url("")}, {"id", "7"}, {"tok", "s3cr3t"}, {"who", "ann"}};
  // tok is marked secret, yet it is still filled into the Bearer token sent on the wire.
  spec.secret_vars = {"tok"};
  spec.headers = {{"X-User", "{{who}}", true}};
  spec.query = {{"q", "{{id}}", true}};
  spec.auth = Auth{Auth::Bearer{"{{tok}}", "", false}};
  spec.body = RequestBody{RequestBody::Raw{"{\"id\":{{id}},\"x\":\"{{missing}}\"}", "application/json"}};
  auto r = execute_http(spec, true);
  ASSERT_TRUE(r) << err(r);
  auto in = srv.requests().back();
  EXPECT_EQ(in.target, "/items/7?q=7");
  EXPECT_EQ(in.get("x-user"), "ann");
  EXPECT_EQ(in.get("authorization"), "Bearer s3cr3t");
  // {{missing}} has no variable, so it is sent unchanged while {{id}} is filled.
  EXPECT_EQ(in.body, "{\"id\":7,\"x\":\"{{missing}}\"}");
}

}  // namespace
}  // namespace orvanel::engine
