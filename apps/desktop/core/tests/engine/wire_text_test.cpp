/*
 * Unit tests for the text helpers that shape requests and records: form and percent encoding,
 * Content-Disposition lines, multipart boundaries and framing, and media-type checks. They also
 * cover file names taken from paths, method normalization, header grouping, storing a body as text
 * or base64, and sent_headers. The last is checked against what a real WireClient writes to the
 * TestServer, so the recorded headers and the wire cannot drift apart.
 */
#include "engine/wire_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "test_server.hpp"

namespace orvanel::engine {
namespace {

TEST(WireText, Encodings) {
  // Form encoding turns space into + and keeps *-._ while encoding ~ and /; UTF-8 bytes become
  // uppercase %XX pairs.
  EXPECT_EQ(url::form_urlencode("a b&c=d*-._~/\xc3\xb6"), "a+b%26c%3Dd*-._%7E%2F%C3%B6");
  EXPECT_EQ(url::form_urlencoded_serialize({{"a b", "x&y"}, {"k", ""}}), "a+b=x%26y&k=");
  // This set encodes * but keeps ~, the reverse of form encoding for those two, and space becomes
  // %20 rather than +.
  EXPECT_EQ(url::percent_encode("a b*~", url::kUnreservedComplementSet), "a%20b%2A~");
  // Pair encoding uses %20 for spaces, unlike form_urlencoded_serialize above.
  EXPECT_EQ(pair_encode_pairs({{"a b", "x&y"}}), "a%20b=x%26y");
}

TEST(WireText, MultipartDisposition) {
  struct Case {
    std::string name;
    std::optional<std::string> file;
    std::string want;
  } cases[] = {
      {"field", std::nullopt, "Content-Disposition: form-data; name=\"field\""},
      {"gr\xc3\xb6\xc3\x9f" "e", std::nullopt, "Content-Disposition: form-data; name*=utf-8''gr%C3%B6%C3%9Fe"},
      {"a/b", std::nullopt, "Content-Disposition: form-data; name*=utf-8''a%2Fb"},
      {"f", std::string("my \"pic\".png"), "Content-Disposition: form-data; name=\"f\"; filename=\"my \\\"pic\\\".png\""},
      {"f", std::string("a\\b\r\n"), "Content-Disposition: form-data; name=\"f\"; filename=\"a\\\\b\\\r\\\n\""},
  };
  // A plain ASCII name is quoted, while non-ASCII or '/' switches to the name*=utf-8'' form.
  // Filenames stay quoted with backslash escapes for quote, backslash, CR and LF.
  for (const auto& c : cases) EXPECT_EQ(multipart_disposition(c.name, c.file), c.want);
}

TEST(WireText, MultipartFraming) {
  auto b = multipart_boundary();
  // Four groups of 16 hex digits joined by three dashes make 4*16+3 = 67 characters; two calls
  // must not return the same value.
  EXPECT_TRUE(std::regex_match(b, std::regex("[0-9a-f]{16}(-[0-9a-f]{16}){3}")));
  EXPECT_EQ(b.size(), 67u);
  EXPECT_NE(b, multipart_boundary());
  std::vector<MultipartPart> parts = {{"t", std::nullopt, std::nullopt, "v"},
                                      {"f", std::string("x.png"), std::string("image/png"), std::string("\x89PNG", 4)}};
  // Each part opens with "--B", its headers and a blank line, and ends its body with CRLF;
  // Content-Type appears only when given, and "--B--" closes the body.
  EXPECT_EQ(encode_multipart(parts, "B"),
            "--B\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\nv\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.png\"\r\nContent-Type: image/png\r\n\r\n"
            "\x89PNG\r\n--B--\r\n");
  // A quoted parameter value may contain ';', but a bare trailing ';' or a parameter without '='
  // is rejected.
  for (const char* ok : {"text/plain", "application/json; charset=utf-8", "a/b;x=\"q;v\""})
    EXPECT_TRUE(is_valid_media_type(ok)) << ok;
  for (const char* bad : {"", "text", "text/", "/plain", "text/plain;", "te xt/plain", "a/b; x"})
    EXPECT_FALSE(is_valid_media_type(bad)) << bad;
}

TEST(WireText, MultipartNames) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {{"/tmp/pic.png", "pic.png"}, {"pic.png", "pic.png"}, {"dir/sub/", "sub"}, {"dir/file.txt/.", "file.txt"},
               {"/", "file"},           {"a/..", "file"},      {"", "file"},         {"d/\xff\xfe", "file"}};
  // The last real path component wins, skipping a trailing "/" or "/.". Root, "..", empty and
  // non-UTF-8 names fall back to "file".
  for (const auto& c : cases) EXPECT_EQ(multipart_file_name(c.path), c.want) << c.path;
  EXPECT_EQ(multipart_boundary_of(std::string("multipart/form-data; boundary=abc-1")), "abc-1");
  EXPECT_EQ(multipart_boundary_of(std::string("multipart/form-data")), "");
  EXPECT_EQ(multipart_boundary_of(std::nullopt), "");
  // A boundary with a non-ASCII byte yields "" just as a missing one does.
  EXPECT_EQ(multipart_boundary_of(std::string("multipart/form-data; boundary=\x80")), "");
}

TEST(WireText, MethodsAndVisibleText) {
  EXPECT_EQ(normalize_method("patch"), "PATCH");
  EXPECT_EQ(normalize_method("X-Custom"), "X-CUSTOM");
  // Empty names, names with spaces and unexpanded {{...}} placeholders are refused.
  EXPECT_FALSE(normalize_method(""));
  EXPECT_FALSE(normalize_method("GE T"));
  EXPECT_FALSE(normalize_method("{{method}}"));
  EXPECT_TRUE(is_visible_text("a\tb ~"));
  EXPECT_FALSE(is_visible_text("caf\xc3\xa9"));
  // Names are lowercased and equal names are grouped together in first-seen order with values kept
  // in order; a non-visible value such as 0x80 is recorded as "".
  EXPECT_EQ(group_headers({{"Set-Cookie", "a"}, {"Content-Type", "x"}, {"set-cookie", "b"}, {"X-Bin", "\x80"}}),
            (TextPairs{{"set-cookie", "a"}, {"set-cookie", "b"}, {"content-type", "x"}, {"x-bin", ""}}));
}

TEST(WireText, BodyAsTextOrBase64) {
  struct Case {
    std::string bytes;
    std::optional<std::string> type;
    bool as_text;
  } cases[] = {
      {std::string("{\"a\":\"\0\"}", 9), std::string("application/json"), true},
      {"plain words", std::string("application/octet-stream"), true},
      {std::string("a\0b", 3), std::string("application/octet-stream"), false},
      {std::string("a\0b", 3), std::nullopt, false},
      {"\xff\xfe", std::string("text/plain"), false},
      {"\xed\xa0\x80", std::string("text/plain"), false},  // a surrogate is not UTF-8
  };
  for (const auto& c : cases) {
    // A JSON type keeps text even with a NUL, an octet-stream type keeps text only without NUL,
    // and invalid UTF-8 (including an encoded surrogate) becomes base64 even for text/plain.
    auto r = record_body(c.bytes, c.type);
    EXPECT_EQ(r.base64.has_value(), !c.as_text);
    EXPECT_EQ(r.text, c.as_text ? c.bytes : "");
  }
  auto empty = record_body("", std::nullopt);
  EXPECT_EQ(empty.text, "");
  EXPECT_FALSE(empty.base64);
  // The single byte 0xFF encodes as "/w==", with padding kept.
  EXPECT_EQ(record_body("\xff", std::nullopt).base64, "/w==");
  EXPECT_TRUE(is_text_content_type(std::string("Text/HTML")));
  EXPECT_TRUE(is_text_content_type(std::string("text/")));
  EXPECT_FALSE(is_text_content_type(std::string("text")));
  // Case is ignored, "text/" alone counts, and a +json suffix also counts as text.
  EXPECT_TRUE(is_text_content_type(std::string("application/vnd.api+json")));
  EXPECT_FALSE(is_text_content_type(std::nullopt));
  EXPECT_EQ(sent_body_text(std::nullopt), "");
  // Non-text bytes are summarized by their count instead of being shown.
  EXPECT_EQ(sent_body_text(std::string("\xff\xfe")), "[binary body \u2014 2 bytes]");
}

// What the record says was sent is what the server received.
TEST(WireText, SentHeadersMatchTheWire) {
  cookies::CookieJar jar;
  test::TestServer srv([](const test::Received&) { return test::Reply{}; });
  jar.store_response_cookies({"sid=1"}, srv.url("/"));
  WireRequest req{"POST", srv.url("/x"), {{"X-B", "1"}, {"X-A", "2"}, {"x-b", "3"}}, std::string("hello")};
  auto recorded = sent_headers(req, &jar);
  // Recorded order is host, then the caller's rows lowercased and grouped, then the jar cookie,
  // user-agent, accept-encoding and content-length.
  EXPECT_EQ(recorded, (TextPairs{{"host", "127.0.0.1:" + std::to_string(srv.port())},
                                 {"x-b", "1"},
                                 {"x-b", "3"},
                                 {"x-a", "2"},
                                 {"cookie", "sid=1"},
                                 {"user-agent", "Orvanel/0.3.0"},
                                 {"accept-encoding", "gzip,deflate,br"},
                                 {"content-length", "5"}}));
  WireClientConfig cfg;
  cfg.cookie_jar = &jar;
  auto client = WireClient::build(cfg);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->send(req));
  TextPairs wire;
  auto got = srv.requests();
  ASSERT_EQ(got.size(), 1u);
  // Passing one pair at a time through group_headers lowercases each name the same way the record
  // does; both lists are then sorted because the wire order differs.
  for (const auto& [k, v] : got[0].headers) wire.emplace_back(group_headers({{k, v}}).at(0));
  std::sort(wire.begin(), wire.end());
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(wire, recorded);

  // Rows of its own replace what the transport would add; a multipart-style body
  // that carries its own Content-Length gets no second one.
  WireRequest own{"PUT", "https://h.test:443/", {{"User-Agent", "me"}, {"Cookie", "c=1"}, {"Content-Length", "2"}},
                  std::string("ab")};
  // The default https port is dropped from host. The caller's own rows come right after host and
  // suppress the jar cookie and a second content-length, and only the defaults left over follow.
  EXPECT_EQ(sent_headers(own, &jar), (TextPairs{{"host", "h.test"},
                                                {"user-agent", "me"},
                                                {"cookie", "c=1"},
                                                {"content-length", "2"},
                                                {"accept-encoding", "gzip,deflate,br"}}));
  WireRequest bare{"GET", "http://h.test:8443/", {}, std::nullopt};
  // A non-default port stays in host, a null jar adds no cookie, and no body means no
  // content-length.
  EXPECT_EQ(sent_headers(bare, nullptr),
            (TextPairs{{"host", "h.test:8443"}, {"user-agent", "Orvanel/0.3.0"}, {"accept-encoding", "gzip,deflate,br"}}));
}

}  // namespace
}  // namespace orvanel::engine
