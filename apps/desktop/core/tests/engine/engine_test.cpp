// The request engine against real servers on 127.0.0.1: a resolved spec goes out,
// what arrives on the wire is checked, and the response record comes back exact.
#include "engine/engine.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <regex>

#include "engine_test_support.hpp"
#include "support/support.hpp"
#include "test_server.hpp"

namespace orvanel::engine {
namespace {

using workspace::HttpResponseData;
using workspace::KeyValue;
using workspace::MultipartField;
using workspace::SentRequest;

// Drives the request engine against the in-process test server on 127.0.0.1. For each request it
// compares the engine's response record, its record of what it sent, and what the server actually
// received. wire_headers and record_headers normalise both header sets so that the sent record can
// be checked to match the wire exactly. The cases cover the exact response record, query encoding,
// every in-memory body kind, multipart framing, failures that stop before sending, and
// authentication headers and query keys.
TEST_F(EngineTest, ResponseRecordIsExactAndSentHeadersMatchTheWire) {
  // The reply uses a nonstandard status code, a repeated header and a header value with non-ASCII
  // bytes.
  TestServer srv([](const Received&) {
    return Reply{299, "Whatever",
                 {{"X-Multi", "1"}, {"Content-Type", "application/json"}, {"X-Bin", "caf\xc3\xa9"}, {"X-Multi", "2"}},
                 "{\"a\":1}"};
  });
  auto spec = spec_for("get", srv.url("/p?a=1"));
  // Disabled rows and rows without a key are left out of both the wire and the record, and the
  // same holds for query rows.
  spec.headers = {{"X-Row", "r1", true}, {"X-Off", "v", false}, {"", "no key", true}};
  spec.query = {{"b", "x y", true}, {"", "v", true}, {"c", "1", false}};
  auto r = execute_http(spec, true);
  ASSERT_TRUE(r) << err(r);

  HttpResponseData want;
  want.status = 299;
  // The reason phrase the server sent is not kept in the record.
  want.status_text = "";
  // Names are lower-cased and same-name headers are gathered at the first one's place. The
  // non-ASCII value is recorded empty, and content-length comes after the reply's own headers.
  want.headers = {{"x-multi", "1", true},
                  {"x-multi", "2", true},
                  {"content-type", "application/json", true},
                  {"x-bin", "", true},
                  {"content-length", "7", true}};
  want.body = "{\"a\":1}";
  want.content_type = "application/json";
  want.size_bytes = 7;
  // The query row is appended after the URL's own query with '&', with its space as '+'.
  want.final_url = srv.url("/p?a=1&b=x+y");
  want.http_version = "HTTP/1.1";
  // The method is upper-cased. The sent headers are host, the enabled row, then the engine's
  // user-agent and accept-encoding, and a request with no body records an empty body.
  want.sent_request = SentRequest{"GET",
                                  srv.url("/p?a=1&b=x+y"),
                                  {{"host", "127.0.0.1:" + std::to_string(srv.port()), true},
                                   {"x-row", "r1", true},
                                   {"user-agent", "Orvanel/0.3.0", true},
                                   {"accept-encoding", "gzip,deflate,br", true}},
                                  ""};
  HttpResponseData got = *r;
  // Timing varies between runs, so it is zeroed before the whole record is compared.
  got.timing_ms = 0;
  EXPECT_EQ(got, want);

  ASSERT_EQ(srv.requests().size(), 1u);
  const Received in = srv.requests()[0];
  EXPECT_EQ(in.method, "GET");
  EXPECT_EQ(in.target, "/p?a=1&b=x+y");
  // The header set the server received matches the sent record after lower-casing, trimming and
  // sorting.
  EXPECT_EQ(wire_headers(in), record_headers(*r->sent_request));
}

TEST_F(EngineTest, QueryRowsAndQueryApiKeyAreFormEncoded) {
  TestServer srv([](const Received&) { return Reply{}; });
  Auth key;
  key.value = Auth::ApiKey{"k/", "v&w", "", false, workspace::ApiKeyLocation::Query};
  // Each case gives a URL path, query rows and auth, and the target the server must receive.
  struct Case {
    std::string path;
    std::vector<KeyValue> rows;
    Auth auth;
    std::string target;
  } cases[] = {
      {"/q", {}, {}, "/q"},
      {"/q", {{"", "v", true}, {"off", "1", false}}, {}, "/q"},
      {"/q?a=1", {{"b", "x y", true}}, {}, "/q?a=1&b=x+y"},
      {"/q", {{"z", "\xc3\xa9*~", true}}, key, "/q?z=%C3%A9*%7E&k%2F=v%26w"},
      {"/q", {}, key, "/q?k%2F=v%26w"},
  };
  // From the cases: no rows means no '?', and disabled and keyless rows vanish. Rows join an
  // existing query with '&'. Space becomes '+', '*' stays, '~' becomes %7E and non-ASCII bytes
  // become upper-case %XX. A query API key comes after the rows, with '/' and '&' in it escaped as
  // %2F and %26.
  for (const auto& c : cases) {
    auto spec = spec_for("GET", srv.url(c.path));
    spec.query = c.rows;
    spec.auth = c.auth;
    auto r = execute_http(spec, true);
    ASSERT_TRUE(r) << err(r);
    EXPECT_EQ(srv.requests().back().target, c.target) << c.path;
    // The sent record and final_url both carry the same encoded target.
    EXPECT_EQ(r->sent_request->url, srv.url(c.target));
    EXPECT_EQ(r->final_url, srv.url(c.target));
  }
}

TEST_F(EngineTest, EveryInMemoryBodyKindGoesOutAsRecorded) {
  TestServer srv([](const Received&) { return Reply{}; });
  test::TempDir dir;
  const std::string bin_path = dir.write("bin.dat", std::string("\xff\xfe", 2)).string();
  const std::string txt_path = dir.write("note.txt", "file text").string();
  // raw and gql build body variants; gql always sends the query { a } and varies only the
  // variables text.
  auto raw = [](std::string content, std::string type) {
    return RequestBody{RequestBody::Raw{std::move(content), std::move(type)}};
  };
  auto gql = [](std::string vars) { return RequestBody{RequestBody::GraphQl{"{ a }", std::move(vars)}}; };
  // Each case lists the body, extra header rows, the bytes that must arrive, every content-type
  // value that arrived in order, and the body text the record shows.
  struct Case {
    std::string name;
    RequestBody body;
    std::vector<KeyValue> headers;
    std::string wire_body;
    std::vector<std::string> content_types;  // as they arrived
    std::string record_body;
  } cases[] = {
      {"raw without type", raw("hello", ""), {}, "hello", {}, "hello"},
      {"raw with a row type", raw("hello", "text/plain"), {{"Content-Type", "application/json", true}}, "hello",
       {"application/json", "text/plain"}, "hello"},
      {"empty raw", raw("", ""), {}, "", {}, ""},
      {"form",
       RequestBody{RequestBody::FormUrlencoded{{{"a b", "x&y", true}, {"off", "1", false}, {"", "v", true},
                                                {"k", "*~", true}}}},
       {}, "a+b=x%26y&k=*%7E", {"application/x-www-form-urlencoded"}, "a+b=x%26y&k=*%7E"},
      {"form under a row type", RequestBody{RequestBody::FormUrlencoded{{{"a", "1", false}}}},
       {{"Content-Type", "text/x", true}}, "", {"text/x"}, ""},
      {"binary file", RequestBody{RequestBody::File{bin_path, ""}}, {}, std::string("\xff\xfe", 2),
       {"application/octet-stream"}, "[binary body \u2014 2 bytes]"},
      {"text file", RequestBody{RequestBody::File{txt_path, "text/plain"}}, {}, "file text", {"text/plain"},
       "file text"},
      {"graphql blank variables", gql("  \n "), {}, "{\"query\":\"{ a }\"}", {"application/json"},
       "{\"query\":\"{ a }\"}"},
      {"graphql bad variables", gql("{bad"), {}, "{\"query\":\"{ a }\",\"variables\":{}}", {"application/json"},
       "{\"query\":\"{ a }\",\"variables\":{}}"},
      {"graphql variables", gql(" {\"x\": [1, \"y\"]} "), {}, "{\"query\":\"{ a }\",\"variables\":{\"x\":[1,\"y\"]}}",
       {"application/json"}, "{\"query\":\"{ a }\",\"variables\":{\"x\":[1,\"y\"]}}"},
  };
  // From the cases: a raw body without a type sends no content-type, and a Content-Type row goes
  // before the body's own type. A form drops disabled and keyless fields, and with no enabled
  // field under a row type it sends nothing and adds no form type. A file without a type goes as
  // application/octet-stream, and its non-text bytes show in the record as a byte count. GraphQL
  // leaves out blank variables, sends {} for unparseable ones and re-serialises valid ones
  // compactly.
  for (const auto& c : cases) {
    auto spec = spec_for("POST", srv.url("/b"));
    spec.body = c.body;
    spec.headers = c.headers;
    auto r = execute_http(spec, true);
    ASSERT_TRUE(r) << c.name << ": " << err(r);
    const Received in = srv.requests().back();
    EXPECT_EQ(in.body, c.wire_body) << c.name;
    EXPECT_EQ(in.all("content-type"), c.content_types) << c.name;
    // content-length matches the wire size in every case, so the empty raw body sends 0.
    EXPECT_EQ(in.get("content-length"), std::to_string(c.wire_body.size())) << c.name;
    EXPECT_EQ(r->sent_request->body, c.record_body) << c.name;
    EXPECT_EQ(wire_headers(in), record_headers(*r->sent_request)) << c.name;
  }

  // Without a body there is no content length in the record or on the wire.
  auto r = execute_http(spec_for("GET", srv.url("/none")), true);
  ASSERT_TRUE(r) << err(r);
  EXPECT_FALSE(srv.requests().back().get("content-length"));
  for (const auto& h : r->sent_request->headers) EXPECT_NE(h.key, "content-length");
}

TEST_F(EngineTest, MultipartFramingOnTheWireAndInTheRecord) {
  TestServer srv([](const Received&) { return Reply{}; });
  test::TempDir dir;
  const std::string png = dir.write("pics/cat.png", std::string("\x89PNG\r\n\x00\x01", 8)).string();
  // The second file sits in a subdirectory and this one has quotes in its name, which shows which
  // part of the path becomes the filename and how quotes are escaped.
  const std::string doc = dir.write("say \"hi\".txt", "hello").string();
  auto spec = spec_for("POST", srv.url("/upload"));
  // There are three parts: a text field, a file with a non-ASCII field name and no type, and a
  // file with an explicit type.
  spec.body = RequestBody{RequestBody::Multipart{{
      MultipartField{MultipartField::Text{"title", "a b"}},
      MultipartField{MultipartField::File{"gr\xc3\xb6\xc3\x9f" "e", png, ""}},
      MultipartField{MultipartField::File{"doc", doc, "text/plain; charset=utf-8"}},
  }}};
  auto r = execute_http(spec, true);
  ASSERT_TRUE(r) << err(r);
  const Received in = srv.requests().back();
  auto type = in.get("content-type").value_or("");
  std::smatch m;
  // The boundary is four groups of sixteen lower-case hex digits joined by '-', captured so the
  // expected bodies can be built from it.
  ASSERT_TRUE(std::regex_match(type, m, std::regex("multipart/form-data; boundary=([0-9a-f]{16}(-[0-9a-f]{16}){3})")))
      << type;
  const std::string b = m[1];
  // On the wire lines end in CRLF and a non-ASCII name goes as name*=utf-8'' with
  // percent-encoding. The filename is the last path part with quotes backslash-escaped, a file
  // part without a type has no Content-Type line, and the body ends with the closing boundary and
  // CRLF.
  const std::string want_wire =
      "--" + b + "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\na b\r\n" +
      "--" + b + "\r\nContent-Disposition: form-data; name*=utf-8''gr%C3%B6%C3%9Fe; filename=\"cat.png\"\r\n\r\n" +
      std::string("\x89PNG\r\n\x00\x01", 8) + "\r\n" +
      "--" + b +
      "\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"say \\\"hi\\\".txt\"\r\nContent-Type: text/plain; "
      "charset=utf-8\r\n\r\nhello\r\n" +
      "--" + b + "--\r\n";
  EXPECT_EQ(in.body, want_wire);
  // There is exactly one content-length, equal to the framed size.
  EXPECT_EQ(in.all("content-length"), std::vector<std::string>{std::to_string(want_wire.size())});
  // The record keeps the framing with LF line ends, replaces each file's bytes with its byte count
  // and drops the final line end.
  const std::string want_record =
      "--" + b + "\nContent-Disposition: form-data; name=\"title\"\n\na b\n" +
      "--" + b + "\nContent-Disposition: form-data; name*=utf-8''gr%C3%B6%C3%9Fe; filename=\"cat.png\"\n\n" +
      "[file \u2014 8 bytes]\n" +
      "--" + b + "\nContent-Disposition: form-data; name=\"doc\"; filename=\"say \\\"hi\\\".txt\"\n" +
      "Content-Type: text/plain; charset=utf-8\n\n[file \u2014 5 bytes]\n" +
      "--" + b + "--";
  EXPECT_EQ(r->sent_request->body, want_record);
  EXPECT_EQ(wire_headers(in), record_headers(*r->sent_request));

  // Each build gets a new boundary.
  auto again = execute_http(spec, true);
  ASSERT_TRUE(again) << err(again);
  // Comparing the whole content-type catches a changed boundary.
  EXPECT_NE(srv.requests().back().get("content-type"), type);
}

// A body whose file cannot be read fails with the path and the operating system's message, and a
// part type that doesn't parse fails as a request error.
TEST_F(EngineTest, UnreadableBodyFilesAndBadPartTypesStopBeforeSending) {
  TestServer srv([](const Received&) { return Reply{}; });
  test::TempDir dir;
  const std::string missing = (dir.path() / "gone.bin").string();
  const std::string ok = dir.write("ok.txt", "x").string();
  // The expected text uses strerror(ENOENT), so it follows the platform's wording.
  const std::string os_text = std::strerror(ENOENT);
  auto file = spec_for("POST", srv.url("/"));
  file.body = RequestBody{RequestBody::File{missing, ""}};
  EXPECT_EQ(err(execute_http(file, true)), "failed to read file '" + missing + "': " + os_text);

  auto part = spec_for("POST", srv.url("/"));
  part.body = RequestBody{RequestBody::Multipart{{MultipartField{MultipartField::File{"f", missing, ""}}}}};
  EXPECT_EQ(err(execute_http(part, true)), "failed to read file '" + missing + "': " + os_text);

  auto bad_type = spec_for("POST", srv.url("/"));
  bad_type.body = RequestBody{RequestBody::Multipart{{MultipartField{MultipartField::File{"f", ok, "not a type"}}}}};
  EXPECT_TRUE(err(execute_http(bad_type, true)).starts_with("request failed: "));
  // None of the three requests reached the server.
  EXPECT_TRUE(srv.requests().empty());
}

TEST_F(EngineTest, AuthenticationHeadersAndQueryKeys) {
  TestServer srv([](const Received&) { return Reply{}; });
  auto auth = [](auto v) { return Auth{std::move(v)}; };
  Auth::OAuth2 no_token;
  Auth::OAuth2 with_token;
  with_token.access_token = "tok";
  // Each case names the auth, header rows, the header to inspect, every value of it that arrived,
  // and the target, which defaults to /a.
  struct Case {
    std::string name;
    Auth auth;
    std::vector<KeyValue> rows;
    std::string header;
    std::vector<std::string> values;
    std::string target = "/a";
  } cases[] = {
      {"bearer", auth(Auth::Bearer{"t0k", "", false}), {}, "authorization", {"Bearer t0k"}},
      {"empty bearer", auth(Auth::Bearer{"", "", false}), {}, "authorization", {"Bearer "}},
      {"basic", auth(Auth::Basic{"user", "p\xc3\xa4ss", "", false}), {}, "authorization", {"Basic dXNlcjpww6Rzcw=="}},
      {"basic empty password", auth(Auth::Basic{"u", "", "", false}), {}, "authorization", {"Basic dTo="}},
      {"basic all empty", auth(Auth::Basic{"", "", "", false}), {}, "authorization", {"Basic Og=="}},
      {"row then bearer", auth(Auth::Bearer{"t", "", false}), {{"Authorization", "Row", true}}, "authorization",
       {"Row", "Bearer t"}},
      {"api key header", auth(Auth::ApiKey{"X-Api-Key", "k1", "", false, workspace::ApiKeyLocation::Header}), {},
       "x-api-key", {"k1"}},
      {"api key query", auth(Auth::ApiKey{"api key", "a b", "", false, workspace::ApiKeyLocation::Query}), {},
       "authorization", {}, "/a?api+key=a+b"},
      {"oauth2 without token", auth(no_token), {}, "authorization", {}},
      {"oauth2", auth(with_token), {}, "authorization", {"Bearer tok"}},
      {"digest before a challenge", auth(Auth::Digest{"u", "p", "", false}), {}, "authorization", {}},
      {"none", Auth{}, {}, "authorization", {}},
  };
  // From the cases: an empty bearer token still sends 'Bearer ', and basic auth sends a header
  // even with empty fields. A row Authorization goes before the auth's own, and a header API key
  // uses the given name. A query API key encodes space as '+' and adds no header. OAuth2 sends a
  // bearer only with an access token, while digest before any challenge and no auth send nothing.
  for (const auto& c : cases) {
    auto spec = spec_for("GET", srv.url("/a"));
    spec.auth = c.auth;
    spec.headers = c.rows;
    auto r = execute_http(spec, true);
    ASSERT_TRUE(r) << c.name << ": " << err(r);
    const Received in = srv.requests().back();
    EXPECT_EQ(in.all(c.header), c.values) << c.name;
    EXPECT_EQ(in.target, c.target) << c.name;
    // The record matches the wire here too, including when two Authorization values are sent.
    EXPECT_EQ(wire_headers(in), record_headers(*r->sent_request)) << c.name;
  }
}

}  // namespace
}  // namespace orvanel::engine
