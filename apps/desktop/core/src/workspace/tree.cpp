/*
 * Writes each interface result as compact JSON through the codec; the keys, the tree's "type" tag
 * and the leaving out of found_secrets all follow the header's descriptions.
 */
#include "workspace/tree.hpp"

namespace orvanel::workspace {

std::string write_tree_node_json(const TreeNode& node) { return codec::to_json(node); }
std::string write_missing_secret_json(const MissingSecret& secret) { return codec::to_json(secret); }
std::string write_loaded_workspace_json(const LoadedWorkspace& workspace) { return codec::to_json(workspace); }
std::string write_saved_environment_json(const SavedEnvironment& saved) { return codec::to_json(saved); }

}  // namespace orvanel::workspace
