#pragma once
// Shared pieces of the request engine tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "cookies/cookie_jar.hpp"
#include "engine/engine.hpp"
#include "test_server.hpp"

namespace orvanel::engine {

using test::Received;
using test::Reply;
using test::TestServer;
using workspace::Auth;
using workspace::RequestBody;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline std::string lower_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Surrounding spaces and tabs are not part of a field value on the wire.
inline std::string trim_ows(std::string s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// The headers that arrived, lower-case names, sorted: comparable with a record.
inline HeaderList wire_headers(const test::Received& in) {
  HeaderList out;
  for (const auto& [k, v] : in.headers) out.emplace_back(lower_ascii(k), trim_ows(v));
  std::sort(out.begin(), out.end());
  return out;
}

inline HeaderList record_headers(const workspace::SentRequest& sent) {
  HeaderList out;
  for (const auto& h : sent.headers) out.emplace_back(h.key, trim_ows(h.value));
  std::sort(out.begin(), out.end());
  return out;
}

template <class T>
std::string err(const std::expected<T, EngineError>& r) {
  return r ? std::string("<ok>") : engine_error_message(r.error());
}

inline workspace::HttpRequestSpec spec_for(std::string method, std::string url) {
  workspace::HttpRequestSpec s;
  s.method = std::move(method);
  s.url = std::move(url);
  return s;
}

// Every engine test starts with an empty process-wide cookie jar.
struct EngineTest : ::testing::Test {
  void SetUp() override { cookies::shared_cookie_jar().clear(); }
  void TearDown() override { cookies::shared_cookie_jar().clear(); }
};

}  // namespace orvanel::engine
