// Choosing the host rule for a target: match kinds, ranking, patterns that match
// nothing, and how a target text is reduced to host and port.
#include <gtest/gtest.h>

#include "certs/certs.hpp"

namespace orvanel::certs {
namespace {

using workspace::HostCert;

// Builds a rule that is enabled by default. ca_cert_path is set to the id only so that winner can
// report which rule was chosen.
HostCert rule(const std::string& id, const std::string& host, bool enabled = true) {
  HostCert r;
  r.id = id;
  r.host = host;
  r.enabled = enabled;
  r.tls.ca_cert_path = id;  // names the winner
  return r;
}

// Reduces the target text to host and port, then asks best_host_rule. "(no target)" means
// reduce_target rejected the text, and "(none)" means no rule matched.
std::string winner(const std::vector<HostCert>& rules, const std::string& target) {
  auto t = reduce_target(target);
  if (!t) return "(no target)";
  auto tls = best_host_rule(t->host, t->port, rules);
  return tls ? tls->ca_cert_path : "(none)";
}

// The cases show the ranking. An exact host beats a wildcard, and a rule whose port matches beats
// one with no port. The longer wildcard beats the shorter, and of equal rules the first listed
// wins. Disabled rules are skipped. A wildcard matches deeper subdomains but not the bare parent.
// Rule text is trimmed and lowercased, a port may carry a leading '+', and a scheme this code does
// not know leaves the port unknown.
TEST(HostRules, RankingPicksTheMostSpecificRule) {
  struct Case {
    std::vector<HostCert> rules;
    std::string target, expected;
  } cases[] = {
      {{rule("wild", "*.example.test"), rule("exact", "api.example.test")}, "https://api.example.test/x", "exact"},
      {{rule("port", "api.example.test:443"), rule("any", "api.example.test")}, "https://api.example.test", "port"},
      {{rule("port", "api.example.test:443"), rule("any", "api.example.test")}, "http://api.example.test", "any"},
      {{rule("short", "*.example.test"), rule("long", "*.api.example.test")}, "https://svc.api.example.test", "long"},
      {{rule("first", "a.test"), rule("second", "a.test")}, "https://a.test", "first"},
      {{rule("off", "a.test:443", false), rule("on", "*.test")}, "https://a.test", "on"},
      {{rule("wild", "*.example.test")}, "https://example.test", "(none)"},
      {{rule("wild", "*.example.test")}, "https://a.b.example.test", "wild"},
      {{rule("v6", "[::1]:8443")}, "https://[::1]:8443/", "v6"},
      {{rule("caps", "  API.Example.TEST ")}, "https://api.example.test", "caps"},
      {{rule("grpc", "grpc.example.test:50051")}, "grpc.example.test:50051", "grpc"},
      {{rule("grpc", "grpc.example.test:50051")}, "grpc.example.test", "(none)"},  // bare host: https, 443
      {{rule("port", "h.test:80")}, "custom://h.test/", "(none)"},                  // unknown scheme: no port
      {{rule("any", "h.test")}, "custom://h.test/", "any"},
      {{rule("plus", "h.test:+8080")}, "http://h.test:8080", "plus"},
  };
  // The target is printed on failure because several cases share the same rules.
  for (const auto& c : cases) EXPECT_EQ(winner(c.rules, c.target), c.expected) << c.target;
}

// Each pattern is unusable: a bare or misplaced wildcard, an empty, out-of-range,
// signed-without-digits or non-numeric port, empty text, or empty brackets. None may match any
// host, whether or not the port is known.
TEST(HostRules, UnusablePatternsMatchNothing) {
  for (std::string pattern : {"*", "*example.test", "api.*.test", "*.", "api.example.test:", "api.example.test:65536",
                              "api.example.test:-1", "api.example.test:+", "api.example.test:8x", "", "[]"}) {
    auto r = rule("x", pattern);
    for (std::string host : {"api.example.test", "example.test", "x.example.test"}) {
      EXPECT_FALSE(host_match(r, host, 443)) << pattern << " / " << host;
      EXPECT_FALSE(host_match(r, host, std::nullopt)) << pattern << " / " << host;
    }
  }
}

// host_match reports which kind of match it made. A rule that names a port can never match a
// target whose port is unknown.
TEST(HostRules, MatchKindsAndTargets) {
  EXPECT_EQ(host_match(rule("x", "*.t"), "a.t", 1), MatchKind::WildcardAnyPort);
  EXPECT_EQ(host_match(rule("x", "*.t:1"), "a.t", 1), MatchKind::WildcardPort);
  EXPECT_EQ(host_match(rule("x", "a.t"), "a.t", 1), MatchKind::ExactAnyPort);
  EXPECT_EQ(host_match(rule("x", "a.t:1"), "a.t", 1), MatchKind::ExactPort);
  EXPECT_FALSE(host_match(rule("x", "a.t:1"), "a.t", std::nullopt));
  EXPECT_FALSE(reduce_target("   "));
  EXPECT_FALSE(reduce_target("localhost:50051:9"));  // neither a URL with a host nor a host with a port
  EXPECT_FALSE(reduce_target("file:///etc/passwd"));
  // Scheme and host are compared without regard to case, and wss gets port 443 just as https does.
  auto t = reduce_target("WSS://Svc.Example.Test/socket");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->host, "svc.example.test");
  EXPECT_EQ(t->port, 443);
}

// Here the request's own TLS config sets insecure_skip_verify, which is more than a password, so
// host_tls_for_url returns that config unchanged and no host rule applies.
TEST(HostRules, OwnSettingsWinUnlessOnlyAPasswordIsSet) {
  workspace::TlsConfig own;
  own.insecure_skip_verify = true;
  EXPECT_EQ(host_tls_for_url(own, "https://127.0.0.1:1/"), own);
}

}  // namespace
}  // namespace orvanel::certs
