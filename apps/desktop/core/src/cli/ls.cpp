#include "cli/ls.hpp"

#include <cstdio>
#include <exception>
#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "base/utf8.hpp"
#include "cli/output.hpp"
#include "store/relative_path.hpp"
#include "store/scan.hpp"

namespace orvanel::cli {

namespace ws = orvanel::workspace;

namespace {

// Characters (code points) of valid UTF-8 text.
size_t char_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

void print_request_tree(const std::vector<ws::TreeNode>& nodes, size_t depth, const std::filesystem::path& root,
                        std::string& out) {
  const std::string indent(depth * 2, ' ');
  for (const auto& node : nodes) {
    if (const auto* f = std::get_if<ws::TreeNode::Folder>(&node.value)) {
      // Names come from the workspace: control characters are shown escaped.
      out.append(indent).append(terminal_text(f->name)).append("/\n");
      print_request_tree(f->nodes, depth + 1, root, out);
    } else if (const auto* r = std::get_if<ws::TreeNode::Request>(&node.value)) {
      const std::string method = terminal_text(r->method);
      out.append(indent).append(method);
      for (size_t n = char_count(method); n < 7; ++n) out.push_back(' ');
      out.append(terminal_text(r->name));
      if (r->protocol != "http") out.append(" [").append(terminal_text(r->protocol)).append("]");
      out.append("  (").append(terminal_text(store::workspace_relative_path(root, r->path))).append(")\n");
    }
  }
}

namespace {

// The request rows of the JSON listing, depth first in tree order.
struct Row {
  const ws::TreeNode::Request* request;
  std::string path;
};

void collect_rows(const std::vector<ws::TreeNode>& nodes, const std::filesystem::path& root, std::vector<Row>& out) {
  for (const auto& node : nodes) {
    if (const auto* f = std::get_if<ws::TreeNode::Folder>(&node.value)) {
      collect_rows(f->nodes, root, out);
    } else if (const auto* r = std::get_if<ws::TreeNode::Request>(&node.value)) {
      out.push_back(Row{r, store::workspace_relative_path(root, r->path)});
    }
  }
}

// The JSON writer's error for a text that is not valid UTF-8.
std::string utf8_error(std::string_view text) {
  try {
    (void)nlohmann::ordered_json(std::string(text)).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return std::string("serialize: ") + e.what();
  }
  return "serialize: invalid UTF-8";
}

void append_member(std::string& out, std::string_view key, std::string_view value, bool last) {
  out.append("    \"").append(key).append("\": \"");
  base::append_json_escaped(out, value);
  out.append(last ? "\"\n" : "\",\n");
}

// The listing as the JSON writer lays it out with an indent of two, written
// directly: the same bytes, without building the document as values first.
// A text that is not valid UTF-8 fails with the JSON writer's own error for it.
std::expected<std::string, std::string> requests_json_text(const std::vector<ws::TreeNode>& nodes,
                                                           const std::filesystem::path& root) {
  std::vector<Row> rows;
  collect_rows(nodes, root, rows);
  if (rows.empty()) return std::string("[]");
  std::size_t size = 2;
  for (const auto& row : rows) {
    const auto& r = *row.request;
    for (std::string_view text : {std::string_view(r.method), std::string_view(r.name), std::string_view(row.path),
                                  std::string_view(r.protocol)}) {
      if (!base::is_valid_utf8(text)) return std::unexpected(utf8_error(text));
      size += text.size();
    }
    size += 80;
  }
  std::string out;
  out.reserve(size);
  out.append("[\n");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = *rows[i].request;
    out.append("  {\n");
    append_member(out, "method", r.method, false);
    append_member(out, "name", r.name, false);
    append_member(out, "path", rows[i].path, false);
    append_member(out, "protocol", r.protocol, true);
    out.append(i + 1 < rows.size() ? "  },\n" : "  }\n");
  }
  out.append("]");
  return out;
}

}  // namespace

int run_ls(const CliOptions& options) {
  auto root = cli_workspace_root(options.workspace);
  if (!root) return fail(root.error());
  auto loaded = store::load_workspace(*root);
  if (!loaded) return fail(loaded.error().text());
  const auto& nodes = loaded->nodes;

  std::string out;
  if (!options.json) {
    print_request_tree(nodes, 0, *root, out);
  } else {
    auto text = requests_json_text(nodes, *root);
    if (!text) return fail(text.error());
    out = std::move(*text);
    out.push_back('\n');
  }
  write_all(stdout, out);
  return 0;
}

}  // namespace orvanel::cli
