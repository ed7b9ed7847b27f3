// Schemas from a server's reflection service, against the grpc-js peer in each
// of its reflection modes.
#include <gtest/gtest.h>

#include "grpc/reflection.hpp"
#include "grpc/schema.hpp"
#include "peer.hpp"

namespace orvanel::grpc {
namespace {

// Service names in the order the schema lists them.
std::vector<std::string> service_names(const GrpcSchema& s) {
  std::vector<std::string> out;
  for (const auto& svc : s.services) out.push_back(svc.name);
  return out;
}

TEST(GrpcReflect, V1AndV1AlphaOnlyGiveTheSameServices) {
  // "both" serves v1 and v1alpha reflection, while "v1alpha" serves only the older one. Each mode
  // gets its own peer process.
  for (const char* mode : {"both", "v1alpha"}) {
    test::GrpcPeer peer({"--reflection", mode});
    ASSERT_GT(peer.port(), 0);
    auto schema = reflect_schema(peer.target(), {});
    ASSERT_TRUE(schema) << mode << ": " << grpc_error_message(schema.error());
    auto names = service_names(*schema);
    EXPECT_NE(std::find(names.begin(), names.end(), "demo.Echo"), names.end()) << mode;
    EXPECT_NE(std::find(names.begin(), names.end(), "demo.Extra"), names.end()) << mode;
    // A reflected schema is registered under its id, just as a compiled one is.
    EXPECT_TRUE(find_schema(schema->schema_id).has_value());
    for (const auto& svc : schema->services)
      if (svc.name == "demo.Echo")
        for (const auto& m : svc.methods)
          if (m.name == "Describe")
            EXPECT_EQ(m.request_template,
                      "{\n  \"id\": \"0\",\n  \"name\": \"\",\n  \"tags\": [],\n  \"color\": \"COLOR_UNSPECIFIED\"\n}");
  }
}

TEST(GrpcReflect, FailuresNameTheirCause) {
  struct Case {
    const char* mode;
    std::string expected_start;
  };
  // Each mode makes reflection fail in a different way. Only the start of each message is
  // compared, since the unavailable status text goes on with its metadata.
  const std::vector<Case> cases = {
      {"none", "reflection failed: server does not implement gRPC reflection (tried v1 and v1alpha) \u2014 use Load .proto"},
      {"unavailable", "reflection failed: status: Unavailable, message: \"try \\\"later\\\"\", details: [], metadata: "},
      {"error-answer", "reflection failed: listing is switched off"},
      {"empty", "reflection failed: empty reflection response"},
  };
  for (const auto& c : cases) {
    test::GrpcPeer peer({"--reflection", c.mode});
    ASSERT_GT(peer.port(), 0);
    auto schema = reflect_schema(peer.target(), {});
    ASSERT_FALSE(schema) << c.mode;
    EXPECT_TRUE(grpc_error_message(schema.error()).starts_with(c.expected_start))
        << c.mode << ": " << grpc_error_message(schema.error());
  }
}

TEST(GrpcReflect, AnUnimplementedSymbolRequestStartsAgainWithV1Alpha) {
  test::GrpcPeer peer({"--reflection", "symbol-unimplemented"});
  // In this mode v1 answers symbol requests as unimplemented, and the client then starts the whole
  // exchange again on v1alpha.
  auto schema = reflect_schema(peer.target(), {});
  ASSERT_TRUE(schema) << grpc_error_message(schema.error());
  // The v1alpha answer lists every service, not just the one the faulty v1 listed.
  auto names = service_names(*schema);
  EXPECT_NE(std::find(names.begin(), names.end(), "demo.Extra"), names.end());
}

TEST(GrpcReflect, ASilentServerMeetsTheExchangeDeadline) {
  test::GrpcPeer peer({"--reflection", "silent"});
  auto started = std::chrono::steady_clock::now();
  // The exchange deadline is 500 ms. The 5 s bound shows that this deadline, and not some longer
  // wait, ended the call.
  auto schema = reflect_schema(peer.target(), {}, ReflectOptions{std::chrono::milliseconds(500)});
  ASSERT_FALSE(schema);
  EXPECT_TRUE(grpc_error_message(schema.error()).starts_with("reflection failed: status: DeadlineExceeded"))
      << grpc_error_message(schema.error());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(GrpcReflect, NoServerIsAConnectionFailure) {
  auto schema = reflect_schema("127.0.0.1:1", {});
  ASSERT_FALSE(schema);
  EXPECT_EQ(grpc_error_message(schema.error()), "connection failed: transport error");
}

TEST(GrpcReflect, OverTlsWithTheCaFile) {
  test::TempDir dir;
  test::TlsFiles tls(dir);
  // The server has TLS but no client CA, so trusting its chain through the CA file is enough.
  test::GrpcPeer peer({"--tls", tls.server_cert, tls.server_key});
  workspace::TlsConfig config;
  config.ca_cert_path = tls.ca;
  auto schema = reflect_schema(peer.target(), config);
  ASSERT_TRUE(schema) << grpc_error_message(schema.error());
  // Without the CA the server's chain is not trusted.
  auto untrusted = reflect_schema("https://" + peer.target(), {});
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(grpc_error_message(untrusted.error()), "connection failed: transport error");
}

}  // namespace
}  // namespace orvanel::grpc
