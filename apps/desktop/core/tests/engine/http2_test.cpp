// HTTP/2 against a real peer: Debian's nghttpd, started on 127.0.0.1 with a
// certificate made for the test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "engine/transport.hpp"
#include "support/support.hpp"
#include "test_pki.hpp"
#include "nghttpd.hpp"

extern char** environ;

namespace orvanel::engine {
namespace {

using test::Nghttpd;

// Sends one GET and one POST to nghttpd and then counts the header lines in the server log. Each
// header the client adds should appear once per request, and the headers it never sets (accept,
// expect, content-type) should not appear at all.
TEST(Http2, RequestsGoOverHttp2WithTheirOwnHeadersOnly) {
  test::TempDir dir;
  Nghttpd server(dir);
  ASSERT_TRUE(server.running()) << "nghttpd (package nghttp2-server) did not start";
  WireClientConfig cfg;
  // nghttpd presents the test server certificate, so the client trusts the test CA through an
  // extra CA file.
  cfg.tls.ca_cert_path = dir.write("ca.pem", test::test_pki().ca.cert_pem).string();
  auto client = WireClient::build(cfg);
  ASSERT_TRUE(client);

  auto get = client->send(WireRequest{"GET", server.url("/hello.txt"), {{"X-Trace", "t1"}}, std::nullopt});
  ASSERT_TRUE(get) << engine_error_message(get.error());
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->http_version, "HTTP/2.0");
  // HTTP/2 has no reason phrase, so the response's reason is expected to be empty.
  EXPECT_EQ(get->reason, "");
  EXPECT_EQ(get->body, "hello over h2\n");
  bool has_type = false;
  for (const auto& [k, v] : get->headers)
    if (k == "content-type") has_type = v == "text/plain";
  EXPECT_TRUE(has_type);

  // The explicit length of 12 (four escaped bytes, a space, then "payload") keeps the leading NUL
  // byte, which a plain C-string constructor would stop at.
  std::string binary("\x00\x01\xff\xfe payload", 12);
  auto post = client->send(WireRequest{"POST", server.url("/hello.txt"), {}, binary});
  ASSERT_TRUE(post) << engine_error_message(post.error());
  // With --echo-upload the server answers with the uploaded bytes, so the body comes back
  // unchanged.
  EXPECT_EQ(post->body, binary);

  auto lines = server.received();
  auto count = [&](const std::string& prefix) {
    int n = 0;
    // rfind(prefix, 0) == 0 is a starts-with test on each "name: value" line.
    for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
  };
  EXPECT_EQ(count(":method: GET"), 1);
  EXPECT_EQ(count(":method: POST"), 1);
  // Two matches are expected, one for each request.
  EXPECT_EQ(count("user-agent: Orvanel/0.3.0"), 2);
  EXPECT_EQ(count("accept-encoding: gzip,deflate,br"), 2);
  EXPECT_EQ(count("x-trace: t1"), 1);
  EXPECT_EQ(count("content-length: 12"), 1);
  EXPECT_EQ(count("accept: "), 0);
  EXPECT_EQ(count("expect: "), 0);
  EXPECT_EQ(count("content-type: "), 0);
}

}  // namespace
}  // namespace orvanel::engine
