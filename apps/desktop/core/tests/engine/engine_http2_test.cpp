// The engine's record of an exchange over HTTP/2, against nghttpd.
#include <gtest/gtest.h>

#include "engine_test_support.hpp"
#include "nghttpd.hpp"

namespace orvanel::engine {
namespace {

using workspace::RequestBody;

// Sends a GET with a query row and then a POST with a binary body to an nghttpd server over TLS,
// trusting the test CA written into a temporary directory. It checks the engine's record of each
// exchange against the lines nghttpd logged on receiving them. If nghttpd cannot start, the test
// stops at its first assertion.
TEST_F(EngineTest, Http2ExchangeRecord) {
  test::TempDir dir;
  test::Nghttpd server(dir);
  ASSERT_TRUE(server.running()) << "nghttpd (package nghttp2-server) did not start";
  const std::string ca = dir.write("ca.pem", test::test_pki().ca.cert_pem).string();

  auto get = spec_for("get", server.url("/hello.txt"));
  get.tls.ca_cert_path = ca;
  get.query = {{"q", "a b", true}};
  auto r = execute_http(get, true);
  ASSERT_TRUE(r) << err(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->status_text, "OK");
  EXPECT_EQ(r->http_version, "HTTP/2.0");
  EXPECT_EQ(r->body, "hello over h2\n");
  EXPECT_EQ(r->content_type, "text/plain");
  // The space in the query value goes out as '+', and final_url carries the encoded query.
  EXPECT_EQ(r->final_url, server.url("/hello.txt?q=a+b"));
  // Over HTTP/2 every response header name in the record is lower case.
  for (const auto& h : r->headers) EXPECT_EQ(h.key, lower_ascii(h.key));
  // The sent record lists host first, not an :authority pseudo-header.
  EXPECT_EQ(r->sent_request->headers[0].key, "host");

  auto post = spec_for("POST", server.url("/hello.txt"));
  post.tls.ca_cert_path = ca;
  post.body = RequestBody{RequestBody::Raw{std::string("bin\0ary", 7), "application/octet-stream"}};
  auto p = execute_http(post, true);
  ASSERT_TRUE(p) << err(p);
  // The body holds a NUL byte, so the record leaves body empty and gives the seven bytes in
  // body_base64 instead.
  EXPECT_EQ(p->size_bytes, 7u);
  EXPECT_EQ(p->body, "");
  EXPECT_EQ(p->body_base64, "YmluAGFyeQ==");

  // The received lines cover both requests, so headers sent with only one request appear once.
  auto lines = server.received();
  auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
  EXPECT_EQ(count(":path: /hello.txt?q=a+b"), 1);
  EXPECT_EQ(count(":method: POST"), 1);
  EXPECT_EQ(count("content-type: application/octet-stream"), 1);
  EXPECT_EQ(count("content-length: 7"), 1);
  // The user-agent goes out with both the GET and the POST, so it is counted twice.
  EXPECT_EQ(count("user-agent: Orvanel/0.3.0"), 2);
}

}  // namespace
}  // namespace orvanel::engine
