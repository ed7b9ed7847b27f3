/*
 * Runs a saved request for the `run_request` tool. It resolves the request with secrets blanked,
 * strips its scripts, sends it through the engine and shapes the response. Secret values from the
 * exchange are collected into one masker, which masks the response headers, body, final URL and
 * error text before anything is returned. The body is masked first and then cut to the asked limit
 * without splitting a UTF-8 sequence.
 */
#include "mcp_server/run.hpp"

#include <algorithm>
#include <variant>

#include "base/overloaded.hpp"
#include "engine/engine.hpp"
#include "mcp_server/documents.hpp"
#include "mcp_server/tools.hpp"
#include "resolve/headless.hpp"
#include "vars/expand.hpp"
#include "vars/redact.hpp"
#include "vars/redact_records.hpp"

namespace orvanel::mcp_server {

namespace {

using base::overloaded;

}  // namespace

// An absent limit gives `kDefaultBodyLimit`, and an asked limit is capped at `kBodyCeiling`. Zero
// stays zero, so the body is cut to nothing whenever it is non-empty.
std::uint64_t body_limit(std::optional<std::uint64_t> asked) {
  return asked ? std::min(*asked, kBodyCeiling) : kDefaultBodyLimit;
}

// Steps back over UTF-8 continuation bytes so the cut falls on a character boundary. For example,
// "é" is C3 A9; with limit 1, text[1] is A9, so the cut moves back to 0 and gives an empty,
// truncated body.
CutBody cut_body(std::string_view text, std::uint64_t limit) {
  if (text.size() <= limit) return CutBody{std::string(text), false};
  size_t cut = static_cast<size_t>(limit);
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return CutBody{std::string(text.substr(0, cut)), true};
}


ToolOutcome run_request(const WorkspaceMcpServer& server, RunRequestArgs args) {
  auto path = resolve_tool_path(server, args.path);
  if (!path) return std::unexpected(path.error());
  // An environment named in the arguments wins over the server's active one. Absent variable
  // overrides become an empty map.
  const std::optional<std::string> environment = args.environment ? args.environment : server.active_environment;
  const std::map<std::string, std::string> overrides = args.variables.value_or(std::map<std::string, std::string>{});

  // `blank_secrets` makes secret-backed variables resolve empty. Their names come back in
  // `built->blanked` and are listed as "redactedVars".
  auto built = resolve::resolve_stored_request(std::filesystem::path(path_text(server.root)),
                                               std::filesystem::path(path_text(*path)), environment, overrides,
                                               /*blank_secrets=*/true);
  // A resolution failure is a -32602 without the deserialize prefix, so `call_tool` returns it as
  // a protocol error, not a tool result.
  if (!built) return std::unexpected(RpcError{mcp::kInvalidParams, built.error().text(), std::nullopt});
  workspace::HttpRequestSpec spec = std::move(built->spec);

  Json notes = Json::array();
  if (has_content(spec.pre_script)) notes.push_back("Pre-request script was not run (scripts are disabled over MCP).");
  if (has_content(spec.post_script))
    notes.push_back("Post-response script was not run (scripts are disabled over MCP).");
  // The scripts are cleared after their notes are recorded, so the engine receives a request with
  // empty pre- and post-scripts.
  spec.pre_script.clear();
  spec.post_script.clear();

  // What the engine will put on the wire, credentials from the vault included: the
  // agent may send them but never reads them back, even from a server that echoes
  // them.
  const workspace::HttpRequestSpec given = spec;
  // The API key query name is worked out from the template-resolved spec and passed to
  // `redact_url` for the final URL.
  const std::optional<std::string> api_key_name = vars::api_key_query_name(vars::resolve_spec_templates(spec));

  auto response = engine::execute_http(std::move(spec), /*hide_secrets=*/true);
  if (!response) {
    // On an engine failure there is no response, so only the request's values feed the masker.
    vars::SecretMasker masker(exchange_secret_values(given, workspace::HttpResponseData{}));
    return std::unexpected(
        RpcError{mcp::kInternalError, masker.mask(engine::engine_error_message(response.error())), std::nullopt});
  }
  const workspace::HttpResponseData& r = *response;
  const vars::SecretMasker masker(exchange_secret_values(given, r));

  Json headers = Json::array();
  // Header values are masked twice: first by header name, then by any secret value the masker
  // knows.
  for (const auto& h : r.headers)
    headers.push_back(Json{{"key", h.key}, {"value", masker.mask(shown_header_value(h.key, h.value))}});

  CutBody body;
  // A binary body is never returned. `body` stays default-constructed, a note gives its size and
  // type, and "bodyBase64" is always null here.
  if (r.body_base64) {
    std::string note = "Binary body omitted (" + std::to_string(r.size_bytes) + " bytes";
    if (r.content_type) note += ", " + *r.content_type;
    note += ").";
    notes.push_back(std::move(note));
  } else {
    // Masked before the cut, so that no cut can leave the head of a secret behind.
    body = cut_body(masker.mask(r.body), body_limit(args.max_body_bytes));
  }

  Json redacted = Json::array();
  for (const auto& name : built->blanked) redacted.push_back(name);

  // A string holding invalid UTF-8 makes `tool_json_result` fail with -32603 instead of producing
  // a result.
  return tool_json_result(Json{
      {"status", r.status},
      {"statusText", r.status_text},
      {"timingMs", r.timing_ms},
      {"finalUrl", vars::redact_url(r.final_url, masker, api_key_name)},
      {"httpVersion", r.http_version},
      {"contentType", r.content_type ? Json(*r.content_type) : Json(nullptr)},
      {"sizeBytes", r.size_bytes},
      {"headers", std::move(headers)},
      {"body", std::move(body.text)},
      {"bodyTruncated", body.truncated},
      {"bodyBase64", nullptr},
      {"redactedVars", std::move(redacted)},
      {"notes", std::move(notes)},
  });
}

}  // namespace orvanel::mcp_server
