/*
 * Turns workspace records into the JSON shapes the MCP tools answer with. Each builder visits its
 * record once and keeps the record's order in arrays. Tree nodes recurse through folder children,
 * and bodies and multipart fields are tagged by a "type" string chosen by which variant
 * alternative is held. Sensitive header values go through `shown_header_value` and secret
 * variables drop their value. Form fields and body texts are written as stored, with no masking.
 * run.cpp uses `has_content` to decide which script notes to report.
 */
#include "mcp_server/documents.hpp"

#include <type_traits>
#include <variant>

#include "base/overloaded.hpp"
#include "mcp_server/results.hpp"
#include "vars/redact.hpp"
#include "vars/template.hpp"

namespace orvanel::mcp_server {

namespace {

using base::overloaded;

// Writes form-encoded body fields with key, value and enabled flag. Unlike
// `request_headers_to_mcp_json`, values are not masked, so a credential placed in a form field is
// shown as stored.
Json key_value_rows(const std::vector<workspace::KeyValue>& rows) {
  Json out = Json::array();
  for (const auto& r : rows) out.push_back(Json{{"key", r.key}, {"value", r.value}, {"enabled", r.enabled}});
  return out;
}

}  // namespace

// Sensitivity is decided by the header name alone. For example, a sensitive name with an empty
// value is returned empty, and a non-empty one becomes "***" through `mask_if_set`.
std::string shown_header_value(std::string_view name, const std::string& value) {
  if (vars::is_sensitive_header(name)) return vars::mask_if_set(value);
  return value;
}

// White space is judged by `vars::trim_white_space`, so a script made only of blanks and line
// breaks counts as having no content and earns no "not run" note.
bool has_content(std::string_view text) { return !vars::trim_white_space(text).empty(); }

Json variable_to_mcp_json(const workspace::Variable& variable) {
  // A secret variable's value is never put in the document; only its key and the flag go out.
  if (variable.secret) return Json{{"key", variable.key}, {"secret", true}};
  return Json{{"key", variable.key}, {"value", variable.value}, {"secret", false}};
}

// Recurses into each folder's `nodes` in their stored order. Every path is made relative to the
// same `root` by `workspace_relative_path`, so nested entries stay usable as handles for the other
// tools.
Json tree_node_to_mcp_json(const workspace::TreeNode& node, const std::filesystem::path& root) {
  return std::visit(
      overloaded{
          [&](const workspace::TreeNode::Request& r) {
            return Json{{"type", "request"},
                        {"name", r.name},
                        {"path", workspace_relative_path(root, r.path)},
                        {"method", r.method},
                        {"protocol", r.protocol}};
          },
          [&](const workspace::TreeNode::Folder& f) {
            Json children = Json::array();
            for (const auto& child : f.nodes) children.push_back(tree_node_to_mcp_json(child, root));
            return Json{{"type", "folder"},
                        {"name", f.name},
                        {"path", workspace_relative_path(root, f.path)},
                        {"children", std::move(children)}};
          },
      },
      node.value);
}

// Text fields carry their value and file fields carry their path and content type. The file's
// content is not read.
Json multipart_fields_to_mcp_json(const std::vector<workspace::MultipartField>& fields) {
  Json out = Json::array();
  for (const auto& field : fields) {
    out.push_back(std::visit(overloaded{
                                 [](const workspace::MultipartField::Text& t) {
                                   return Json{{"type", "text"}, {"key", t.key}, {"value", t.value}};
                                 },
                                 [](const workspace::MultipartField::File& f) {
                                   return Json{{"type", "file"},
                                               {"key", f.key},
                                               {"path", f.path},
                                               {"contentType", f.content_type}};
                                 },
                             },
                             field.value));
  }
  return out;
}

// Keeps disabled rows and their `enabled` flag, so the agent sees the request as authored.
Json request_headers_to_mcp_json(const std::vector<workspace::KeyValue>& rows) {
  Json out = Json::array();
  for (const auto& r : rows)
    out.push_back(Json{{"key", r.key}, {"value", shown_header_value(r.key, r.value)}, {"enabled", r.enabled}});
  return out;
}

// Has no `enabled` member because response headers are what was received. Masking is the same as
// for request headers.
Json response_headers_to_mcp_json(const std::vector<workspace::KeyValue>& rows) {
  Json out = Json::array();
  for (const auto& r : rows) out.push_back(Json{{"key", r.key}, {"value", shown_header_value(r.key, r.value)}});
  return out;
}

// Each variable is written through `variable_to_mcp_json`, so secret values are left out here as
// well.
Json environment_to_mcp_json(const std::vector<workspace::Environment>& environments) {
  Json out = Json::array();
  for (const auto& e : environments) {
    Json variables = Json::array();
    for (const auto& v : e.variables) variables.push_back(variable_to_mcp_json(v));
    out.push_back(Json{{"name", e.name}, {"variables", std::move(variables)}});
  }
  return out;
}

// The raw text, GraphQL query and GraphQL variables are copied unmasked. A file body reports only
// its path and content type.
Json request_body_to_mcp_json(const workspace::RequestBody& body) {
  using B = workspace::RequestBody;
  return std::visit(overloaded{
                        [](const B::None&) { return Json{{"type", "none"}}; },
                        [](const B::Raw& r) {
                          return Json{{"type", "raw"}, {"text", r.content}, {"contentType", r.content_type}};
                        },
                        [](const B::FormUrlencoded& f) {
                          return Json{{"type", "formUrlencoded"}, {"fields", key_value_rows(f.fields)}};
                        },
                        [](const B::Multipart& m) {
                          return Json{{"type", "multipart"}, {"fields", multipart_fields_to_mcp_json(m.fields)}};
                        },
                        [](const B::File& f) {
                          return Json{{"type", "file"}, {"path", f.path}, {"contentType", f.content_type}};
                        },
                        [](const B::GraphQl& g) {
                          return Json{{"type", "graphql"}, {"query", g.query}, {"variables", g.variables}};
                        },
                    },
                    body.value);
}

}  // namespace orvanel::mcp_server
