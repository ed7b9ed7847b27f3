#include "cli/ls.hpp"

#include <cstdio>
#include <exception>
#include <string_view>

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
      out.append(indent).append(f->name).append("/\n");
      print_request_tree(f->nodes, depth + 1, root, out);
    } else if (const auto* r = std::get_if<ws::TreeNode::Request>(&node.value)) {
      out.append(indent).append(r->method);
      for (size_t n = char_count(r->method); n < 7; ++n) out.push_back(' ');
      out.append(r->name);
      if (r->protocol != "http") out.append(" [").append(r->protocol).append("]");
      out.append("  (").append(store::workspace_relative_path(root, r->path)).append(")\n");
    }
  }
}

void list_requests_json(const std::vector<ws::TreeNode>& nodes, const std::filesystem::path& root,
                        nlohmann::ordered_json& out) {
  for (const auto& node : nodes) {
    if (const auto* f = std::get_if<ws::TreeNode::Folder>(&node.value)) {
      list_requests_json(f->nodes, root, out);
    } else if (const auto* r = std::get_if<ws::TreeNode::Request>(&node.value)) {
      nlohmann::ordered_json item = nlohmann::ordered_json::object();
      item["method"] = r->method;
      item["name"] = r->name;
      item["path"] = store::workspace_relative_path(root, r->path);
      item["protocol"] = r->protocol;
      out.push_back(std::move(item));
    }
  }
}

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
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    list_requests_json(nodes, *root, list);
    try {
      out = list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const std::exception& e) {
      return fail(std::string("serialize: ") + e.what());
    }
    out.push_back('\n');
  }
  write_all(stdout, out);
  return 0;
}

}  // namespace orvanel::cli
