/*
 * Builds what the server sends back: the text-item tool result, the pretty-printed JSON result,
 * the instructions and the "initialize" answer. Serialization is strict, so `path_text` passes
 * path bytes through a lossy UTF-8 repair before they reach a JSON string.
 */
#include "mcp_server/results.hpp"

#include <string_view>
#include <vector>

namespace orvanel::mcp_server {

namespace {


// Replaces every byte sequence that is not UTF-8 by U+FFFD.
std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    // Reads the sequence length from the lead byte: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx
    // gives 3 and 11110xxx gives 4. A continuation byte or 0xF8 and above gives 0. For example,
    // 0xC3 >> 5 is 0x6, so the length is 2.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    bool ok = len > 0 && i + len <= in.size();
    if (ok && len > 1) {
      for (size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(in[i + k]) & 0xc0) != 0x80) ok = false;
      if (ok) {
        // Keeps the lead byte's payload bits: 0x1f for length 2, 0x0f for length 3 and 0x07 for
        // length 4.
        unsigned cp = c & (0x7f >> len);
        for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3f);
        // Rejects overlong forms, values above U+10FFFF and surrogates. For example, C0 80 decodes
        // to 0, which is below 0x80, so it is refused.
        static const unsigned minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) ok = false;
      }
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      // Only one byte is skipped, so the next byte is tried again as a lead. For example, C3 41
      // gives U+FFFD followed by "A".
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

Json ToolResult::to_json() const {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = text;
  Json j = Json::object();
  j["content"] = Json::array({item});
  j["isError"] = is_error;
  return j;
}

ToolOutcome tool_json_result(const Json& value) {
  try {
    // Indent 2, no ASCII escaping, and a strict handler that throws on invalid UTF-8 instead of
    // replacing it.
    return ToolResult{value.dump(2, ' ', false, Json::error_handler_t::strict), false};
  } catch (const Json::exception& e) {
    std::string what = e.what();
    // Drops the exception's leading bracketed tag and the space after it, so only the reason
    // follows "serialize: ".
    if (auto close = what.find("] "); !what.empty() && what[0] == '[' && close != std::string::npos)
      what.erase(0, close + 2);
    return std::unexpected(RpcError{mcp::kInternalError, "serialize: " + what, std::nullopt});
  }
}

std::string server_instructions(bool read_only) {
  std::string text =
      "Orvanel exposes your open API workspace. Use list_workspace to browse requests, get_request to inspect "
      "one, list_environments to see variables, and run_request to send a request and read the response. "
      "Secrets are redacted and scripts do not run.";
  // This matches the router, which registers the four authoring tools only when `read_only` is
  // false.
  if (!read_only)
    text += " Authoring tools (create_request/create_folder/create_environment/set_environment_value) are enabled.";
  return text;
}

mcp::InitializeResult server_information(bool read_only) {
  mcp::InitializeResult r;
  r.capabilities = Json{{"tools", Json::object()}};
  r.server_info = mcp::Implementation{kServerName, kServerVersion};
  r.instructions = server_instructions(read_only);
  return r;
}

// The path's native text is repaired here, so a file name with stray bytes can still be written by
// the strict serializer in `tool_json_result`.
std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }


}  // namespace orvanel::mcp_server
