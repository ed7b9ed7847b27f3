#pragma once
// `orvanel ls` / `orvanel list`: the requests of a workspace, as an indented
// tree for people or, with --json, as a flat JSON list for tools.
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "workspace/records.hpp"

namespace orvanel::cli {

// Appends the text listing of `nodes` at `depth` (two spaces per level): a
// folder as "{indent}{name}/" followed by its children one level deeper; a
// request as "{indent}{method:<7}{name}{ [protocol] unless exactly http}  ({path})"
// with the path relative to `root`. Every line ends with a line feed.
void print_request_tree(const std::vector<workspace::TreeNode>& nodes, size_t depth,
                        const std::filesystem::path& root, std::string& out);

// The whole command: the listing on standard output and exit code 0, or
// "error: " and the reason on standard error and exit code 2. Reads only the
// `workspace` and `json` options; writes nothing into the workspace.
int run_ls(const CliOptions& options);

}  // namespace orvanel::cli
