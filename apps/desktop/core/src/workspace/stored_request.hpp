#pragma once
// One request file of the workspace, as the user edits it (before folder
// settings, environments and variables apply), and the two light views the
// workspace scan reads from the same text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "workspace/auth.hpp"
#include "workspace/grpc_mcp.hpp"
#include "workspace/key_value.hpp"
#include "workspace/request_body.hpp"
#include "workspace/tls_config.hpp"
#include "workspace/variable.hpp"

namespace orvanel::workspace {

struct StoredRequest {
  std::string id;
  std::string name;
  std::string protocol = "http";  // any text is kept; the interface uses http, ws, sse, grpc, mcp
  std::string method;
  std::string url;
  std::vector<KeyValue> headers;
  std::vector<KeyValue> query;
  RequestBody body;
  std::vector<Variable> variables;
  // Unset leaves the decision to the folder or the preferences.
  std::optional<bool> follow_redirects;
  std::optional<uint32_t> max_redirects;
  std::optional<uint64_t> timeout_ms;
  Auth auth{Auth::Inherit{}};  // an absent "auth" takes the enclosing folder's
  TlsConfig tls;
  std::string pre_script;
  std::string post_script;
  std::optional<GrpcConfig> grpc;
  std::optional<McpConfig> mcp;
  bool operator==(const StoredRequest&) const = default;
};

inline const codec::Record& describe(codec::Tag<StoredRequest>) {
  using T = StoredRequest;
  static const codec::Record r = codec::record<T>(
      "StoredRequest",
      codec::field<&T::id>("id").required(),
      codec::field<&T::name>("name").required(),
      codec::field<&T::protocol>("protocol"),
      codec::field<&T::method>("method").required(),
      codec::field<&T::url>("url"),
      codec::field<&T::headers>("headers"),
      codec::field<&T::query>("query"),
      codec::field<&T::body>("body"),
      codec::field<&T::variables>("variables"),
      codec::field<&T::follow_redirects>("followRedirects").omit_empty().positional_defaulted(),
      codec::field<&T::max_redirects>("maxRedirects").omit_empty().positional_defaulted(),
      codec::field<&T::timeout_ms>("timeoutMs").omit_empty().positional_defaulted(),
      codec::field<&T::auth>("auth"),
      codec::field<&T::tls>("tls"),
      codec::field<&T::pre_script>("preScript"),
      codec::field<&T::post_script>("postScript"),
      codec::field<&T::grpc>("grpc").omit_empty().positional_defaulted(),
      codec::field<&T::mcp>("mcp").omit_empty().positional_defaulted());
  return r;
}

// The tree's view of a request file: four keys, every other key passed over
// unread. Only read.
struct RequestMeta {
  std::string id;
  std::string name;
  std::string protocol = "http";
  std::string method;
  bool operator==(const RequestMeta&) const = default;
};

inline const codec::Record& describe(codec::Tag<RequestMeta>) {
  using T = RequestMeta;
  static const codec::Record r = codec::record<T>(
      "RequestMeta",
      codec::field<&T::id>("id").required(),
      codec::field<&T::name>("name").required(),
      codec::field<&T::protocol>("protocol"),
      codec::field<&T::method>("method").required());
  return r;
}

// The missing-secrets pass's view of a request file: the three values that may
// name vault entries. Nothing required; an absent "auth" is the none form.
// Only read.
struct RequestSecrets {
  std::vector<Variable> variables;
  Auth auth;
  TlsConfig tls;
  bool operator==(const RequestSecrets&) const = default;
};

inline const codec::Record& describe(codec::Tag<RequestSecrets>) {
  using T = RequestSecrets;
  static const codec::Record r = codec::record<T>(
      "RequestSecrets",
      codec::field<&T::variables>("variables"),
      codec::field<&T::auth>("auth"),
      codec::field<&T::tls>("tls"));
  return r;
}

enum class StoredRequestField : uint8_t {
  Id, Name, Protocol, Method, Url, Headers, Query, Body, Variables,
  FollowRedirects, MaxRedirects, TimeoutMs, Auth, Tls, PreScript, PostScript, Grpc, Mcp,
  Ignored,
};

// The key matcher shared by the file reader and the command-argument reader:
// exact, case-sensitive, no aliases; any other key is ignored.
StoredRequestField stored_request_field_id(std::string_view key);

// The whole text of a request file, one YAML document.
codec::Result<StoredRequest> parse_stored_request_yaml(std::string_view text);
// The file's text: keys in order, the unset overrides and gRPC/MCP settings left out.
std::string write_stored_request_yaml(const StoredRequest& request);
// The loaded request as the interface receives it: the same keys, order and
// omissions, compact JSON.
std::string write_loaded_request_json(const StoredRequest& request);

codec::Result<RequestMeta> read_request_meta_yaml(std::string_view text);
codec::Result<RequestSecrets> read_request_secrets_yaml(std::string_view text);

}  // namespace orvanel::workspace
