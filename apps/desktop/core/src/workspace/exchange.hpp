#pragma once
// One HTTP exchange: the resolved request the engine sends (HttpRequestSpec),
// and what came back (HttpResponseData) with its redirect hops, script test
// results and the request as it went on the wire (SentRequest).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "workspace/auth.hpp"
#include "workspace/key_value.hpp"
#include "workspace/request_body.hpp"
#include "workspace/tls_config.hpp"

namespace orvanel::workspace {

// The request fully resolved: every field holds a value, nothing is optional.
struct HttpRequestSpec {
  std::string method;
  std::string url;
  std::vector<KeyValue> headers;
  std::vector<KeyValue> query;
  RequestBody body;
  bool follow_redirects = true;
  uint32_t max_redirects = 10;
  uint64_t timeout_ms = 0;  // 0: no time limit
  std::map<std::string, std::string> vars;
  std::vector<std::string> secret_vars;  // names of `vars` entries whose values are secret
  Auth auth;                             // default: the none kind
  TlsConfig tls;
  std::string pre_script;
  std::string post_script;
  bool operator==(const HttpRequestSpec&) const = default;
};

inline const codec::Record& describe(codec::Tag<HttpRequestSpec>) {
  using T = HttpRequestSpec;
  static const codec::Record r = codec::record<T>(
      "HttpRequestSpec",
      codec::field<&T::method>("method").required(),
      codec::field<&T::url>("url").required(),
      codec::field<&T::headers>("headers"),
      codec::field<&T::query>("query"),
      codec::field<&T::body>("body"),
      codec::field<&T::follow_redirects>("followRedirects"),
      codec::field<&T::max_redirects>("maxRedirects"),
      codec::field<&T::timeout_ms>("timeoutMs"),
      codec::field<&T::vars>("vars"),
      codec::field<&T::secret_vars>("secretVars"),
      codec::field<&T::auth>("auth"),
      codec::field<&T::tls>("tls"),
      codec::field<&T::pre_script>("preScript"),
      codec::field<&T::post_script>("postScript"));
  return r;
}

// One redirect the engine followed: the URL that answered, its status, and the
// absolute URL it led to.
struct RedirectHop {
  std::string url;
  uint16_t status = 0;
  std::string location;
  bool operator==(const RedirectHop&) const = default;
};

inline const codec::Record& describe(codec::Tag<RedirectHop>) {
  using T = RedirectHop;
  static const codec::Record r = codec::record<T>(
      "RedirectHop",
      codec::field<&T::url>("url").required(),
      codec::field<&T::status>("status").required(),
      codec::field<&T::location>("location").required());
  return r;
}

// One test a script ran. `error` is always written (null when none), and its
// place in the positional form must be filled.
struct TestResult {
  std::string name;
  bool passed = false;
  std::optional<std::string> error;
  bool operator==(const TestResult&) const = default;
};

inline const codec::Record& describe(codec::Tag<TestResult>) {
  using T = TestResult;
  static const codec::Record r = codec::record<T>(
      "TestResult",
      codec::field<&T::name>("name").required(),
      codec::field<&T::passed>("passed").required(),
      codec::field<&T::error>("error"));
  return r;
}

// The request as it went on the wire.
struct SentRequest {
  std::string method;
  std::string url;
  std::vector<KeyValue> headers;
  std::string body;
  bool operator==(const SentRequest&) const = default;
};

inline const codec::Record& describe(codec::Tag<SentRequest>) {
  using T = SentRequest;
  static const codec::Record r = codec::record<T>(
      "SentRequest",
      codec::field<&T::method>("method").required(),
      codec::field<&T::url>("url").required(),
      codec::field<&T::headers>("headers").required(),
      codec::field<&T::body>("body").required());
  return r;
}

struct HttpResponseData {
  uint16_t status = 0;
  std::string status_text;
  std::vector<KeyValue> headers;
  std::string body;
  std::optional<std::string> body_base64;
  std::optional<std::string> content_type;
  uint64_t size_bytes = 0;
  uint64_t timing_ms = 0;
  std::string final_url;
  std::vector<RedirectHop> redirects;
  std::string http_version;
  std::vector<std::string> logs;
  std::vector<TestResult> tests;
  std::map<std::string, std::string> env_changes;
  std::optional<std::string> script_error;
  std::optional<SentRequest> sent_request;
  bool operator==(const HttpResponseData&) const = default;
};

inline const codec::Record& describe(codec::Tag<HttpResponseData>) {
  using T = HttpResponseData;
  // The three optional texts are written as null when unset; `redirects` and
  // `sentRequest` are left out when empty. A positional array may stop after
  // `scriptError` (no sent request).
  static const codec::Record r = codec::record<T>(
      "HttpResponseData",
      codec::field<&T::status>("status").required(),
      codec::field<&T::status_text>("statusText").required(),
      codec::field<&T::headers>("headers").required(),
      codec::field<&T::body>("body").required(),
      codec::field<&T::body_base64>("bodyBase64"),
      codec::field<&T::content_type>("contentType"),
      codec::field<&T::size_bytes>("sizeBytes").required(),
      codec::field<&T::timing_ms>("timingMs").required(),
      codec::field<&T::final_url>("finalUrl").required(),
      codec::field<&T::redirects>("redirects").omit_empty(),
      codec::field<&T::http_version>("httpVersion").required(),
      codec::field<&T::logs>("logs").required(),
      codec::field<&T::tests>("tests").required(),
      codec::field<&T::env_changes>("envChanges").required(),
      codec::field<&T::script_error>("scriptError"),
      codec::field<&T::sent_request>("sentRequest").omit_empty().positional_defaulted());
  return r;
}

}  // namespace orvanel::workspace
