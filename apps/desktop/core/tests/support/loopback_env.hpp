#pragma once
// For tests that talk to servers on 127.0.0.1: no proxy from the environment may
// stand between the client and the server, and the servers write to sockets that
// clients may have closed (no SIGPIPE). Including this header registers it once.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace orvanel::test {

struct LoopbackEnv : ::testing::Environment {
  void SetUp() override {
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(v);
    ::signal(SIGPIPE, SIG_IGN);
  }
};

inline const auto* const kLoopbackEnv = ::testing::AddGlobalTestEnvironment(new LoopbackEnv);

}  // namespace orvanel::test
