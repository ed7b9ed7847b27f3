#pragma once
// Records handed to the interface only: command results and event payloads,
// each written as compact JSON (codec::to_json) in the key order below.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec/codec.hpp"
#include "workspace/key_value.hpp"
#include "workspace/user_files.hpp"

namespace orvanel::workspace {

// Payload of "sse:event". "open" and "close" carry only `id` and `kind`.
struct SseEvent {
  std::string id;
  std::string kind;  // "open", "message", "error", "close"
  std::optional<std::string> event;
  std::optional<std::string> data;
  std::optional<std::string> last_event_id;
  bool operator==(const SseEvent&) const = default;
};

inline const codec::Record& describe(codec::Tag<SseEvent>) {
  using T = SseEvent;
  static const codec::Record r = codec::record<T>(
      "SseEvent",
      codec::field<&T::id>("id"),
      codec::field<&T::kind>("kind"),
      codec::field<&T::event>("event").omit_empty(),
      codec::field<&T::data>("data").omit_empty(),
      codec::field<&T::last_event_id>("lastEventId").omit_empty());
  return r;
}

// Payload of "ws:event". "open" and "close" carry only `id` and `kind`; "error"
// adds `data`; "message" has `data` (the text, or the bytes in base64) and `binary`.
struct WsEvent {
  std::string id;
  std::string kind;  // "open", "message", "error", "close"
  std::optional<std::string> data;
  std::optional<bool> binary;
  bool operator==(const WsEvent&) const = default;
};

inline const codec::Record& describe(codec::Tag<WsEvent>) {
  using T = WsEvent;
  static const codec::Record r = codec::record<T>(
      "WsEvent",
      codec::field<&T::id>("id"),
      codec::field<&T::kind>("kind"),
      codec::field<&T::data>("data").omit_empty(),
      codec::field<&T::binary>("binary").omit_empty());
  return r;
}

// Payload of "import:progress".
struct ImportProgress {
  std::string path;
  uint64_t done = 0;
  uint64_t total = 0;
  bool operator==(const ImportProgress&) const = default;
};

inline const codec::Record& describe(codec::Tag<ImportProgress>) {
  using T = ImportProgress;
  static const codec::Record r = codec::record<T>(
      "ImportProgress",
      codec::field<&T::path>("path"),
      codec::field<&T::done>("done"),
      codec::field<&T::total>("total"));
  return r;
}

// What the interface may know of a stored token: never the token itself.
struct TokenState {
  std::string token_ref;
  bool has_access_token = false;
  bool has_refresh_token = false;
  std::optional<uint64_t> expires_at;  // written as null when none
  std::string token_type;
  bool operator==(const TokenState&) const = default;
};

inline const codec::Record& describe(codec::Tag<TokenState>) {
  using T = TokenState;
  static const codec::Record r = codec::record<T>(
      "TokenState",
      codec::field<&T::token_ref>("tokenRef"),
      codec::field<&T::has_access_token>("hasAccessToken"),
      codec::field<&T::has_refresh_token>("hasRefreshToken"),
      codec::field<&T::expires_at>("expiresAt"),
      codec::field<&T::token_type>("tokenType"));
  return r;
}

inline TokenState token_state(std::string token_ref, const StoredToken& t) {
  return TokenState{std::move(token_ref), !t.access_token.empty(),
                    t.refresh_token.has_value() && !t.refresh_token->empty(), t.expires_at, t.token_type};
}

// One row of the audit's "unused" and "unset" lists.
struct VariableUse {
  std::string key;
  bool is_secret = false;
  std::string reference;
  std::string value;
  std::string environment;  // the defining environment's name; "Globals" for the globals
  bool operator==(const VariableUse&) const = default;
};

inline const codec::Record& describe(codec::Tag<VariableUse>) {
  using T = VariableUse;
  static const codec::Record r = codec::record<T>(
      "VariableUse",
      codec::field<&T::key>("key"),
      codec::field<&T::is_secret>("isSecret"),
      codec::field<&T::reference>("reference"),
      codec::field<&T::value>("value"),
      codec::field<&T::environment>("environment"));
  return r;
}

// One row of the audit's "duplicates" list: a variable defined in several scopes.
struct VariableDuplicate {
  std::string key;
  bool is_secret = false;
  std::string reference;
  std::string value;
  std::vector<std::string> environments;
  bool operator==(const VariableDuplicate&) const = default;
};

inline const codec::Record& describe(codec::Tag<VariableDuplicate>) {
  using T = VariableDuplicate;
  static const codec::Record r = codec::record<T>(
      "VariableDuplicate",
      codec::field<&T::key>("key"),
      codec::field<&T::is_secret>("isSecret"),
      codec::field<&T::reference>("reference"),
      codec::field<&T::value>("value"),
      codec::field<&T::environments>("environments"));
  return r;
}

struct VariablesReport {
  std::vector<VariableUse> unused;
  std::vector<VariableUse> unset;
  std::vector<VariableDuplicate> duplicates;
  bool operator==(const VariablesReport&) const = default;
};

inline const codec::Record& describe(codec::Tag<VariablesReport>) {
  using T = VariablesReport;
  static const codec::Record r = codec::record<T>(
      "VariablesReport",
      codec::field<&T::unused>("unused"),
      codec::field<&T::unset>("unset"),
      codec::field<&T::duplicates>("duplicates"));
  return r;
}

// Result of `pick_text_file`.
struct PickedFile {
  std::string path;
  std::string content;
  bool operator==(const PickedFile&) const = default;
};

inline const codec::Record& describe(codec::Tag<PickedFile>) {
  static const codec::Record r = codec::record<PickedFile>(
      "PickedFile", codec::field<&PickedFile::path>("path"), codec::field<&PickedFile::content>("content"));
  return r;
}

// One cookie of the jar as `cookies_list` gives it.
struct CookieRecord {
  std::string domain;
  std::string path;
  std::string name;
  std::string value;
  bool secure = false;
  bool http_only = false;
  std::optional<std::string> expires;  // cookie_expiry_text; null when the cookie has no expiry
  bool operator==(const CookieRecord&) const = default;
};

inline const codec::Record& describe(codec::Tag<CookieRecord>) {
  using T = CookieRecord;
  static const codec::Record r = codec::record<T>(
      "CookieRecord",
      codec::field<&T::domain>("domain"),
      codec::field<&T::path>("path"),
      codec::field<&T::name>("name"),
      codec::field<&T::value>("value"),
      codec::field<&T::secure>("secure"),
      codec::field<&T::http_only>("httpOnly"),
      codec::field<&T::expires>("expires"));
  return r;
}

// An expiry instant as the cookie list shows it, in UTC:
// "2030-01-02 0:00:00.0 +00:00:00" (hour without a leading zero, the fraction
// in up to nine digits with trailing zeros removed but one digit kept).
std::string cookie_expiry_text(int64_t unix_secs, uint32_t nanos = 0);

// The kind of file `import_file_auto` recognised.
enum class ImportKind : uint8_t { Collection, Environment, OpenApi, OpenCollection, OpenCollectionEnvironment };

inline const codec::NameList& describe(codec::Tag<ImportKind>) {
  static const codec::NameList n = codec::name_list<ImportKind>(
      "ImportKind", {"collection", "environment", "openapi", "opencollection", "opencollection-environment"});
  return n;
}

struct ImportResult {
  std::string name;
  uint64_t requests = 0;
  uint64_t folders = 0;
  uint64_t variables = 0;
  uint64_t environments = 0;
  std::vector<std::string> warnings;
  bool operator==(const ImportResult&) const = default;
};

inline const codec::Record& describe(codec::Tag<ImportResult>) {
  using T = ImportResult;
  static const codec::Record r = codec::record<T>(
      "ImportResult",
      codec::field<&T::name>("name"),
      codec::field<&T::requests>("requests"),
      codec::field<&T::folders>("folders"),
      codec::field<&T::variables>("variables"),
      codec::field<&T::environments>("environments"),
      codec::field<&T::warnings>("warnings"));
  return r;
}

struct ImportReport {
  ImportKind kind = ImportKind::Collection;
  ImportResult report;
  bool operator==(const ImportReport&) const = default;
};

inline const codec::Record& describe(codec::Tag<ImportReport>) {
  static const codec::Record r = codec::record<ImportReport>(
      "ImportReport", codec::field<&ImportReport::kind>("kind"), codec::field<&ImportReport::report>("report"));
  return r;
}

// The request as it would be sent, for the copy-as-code views.
struct RenderedRequest {
  std::string method;
  std::string url;
  std::vector<KeyValue> headers;
  std::string body;
  bool operator==(const RenderedRequest&) const = default;
};

inline const codec::Record& describe(codec::Tag<RenderedRequest>) {
  using T = RenderedRequest;
  static const codec::Record r = codec::record<T>(
      "RenderedRequest",
      codec::field<&T::method>("method"),
      codec::field<&T::url>("url"),
      codec::field<&T::headers>("headers"),
      codec::field<&T::body>("body"));
  return r;
}

// What registering the MCP server with an AI host needs.
struct McpHostStatus {
  std::string binary_path;
  std::string json_config;
  std::string cli_command;
  std::string pinned_json_config;
  std::string pinned_cli_command;
  bool clear_on_exit = false;
  std::vector<std::string> detected_hosts;
  bool operator==(const McpHostStatus&) const = default;
};

inline const codec::Record& describe(codec::Tag<McpHostStatus>) {
  using T = McpHostStatus;
  static const codec::Record r = codec::record<T>(
      "McpHostStatus",
      codec::field<&T::binary_path>("binaryPath"),
      codec::field<&T::json_config>("jsonConfig"),
      codec::field<&T::cli_command>("cliCommand"),
      codec::field<&T::pinned_json_config>("pinnedJsonConfig"),
      codec::field<&T::pinned_cli_command>("pinnedCliCommand"),
      codec::field<&T::clear_on_exit>("clearOnExit"),
      codec::field<&T::detected_hosts>("detectedHosts"));
  return r;
}

}  // namespace orvanel::workspace
