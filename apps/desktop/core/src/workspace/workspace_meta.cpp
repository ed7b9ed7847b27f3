/*
 * Reads and writes the workspace manifest through the codec; a manifest without "name" fails to
 * read.
 */
#include "workspace/workspace_meta.hpp"

namespace orvanel::workspace {

codec::Result<WorkspaceMeta> read_workspace_meta_yaml(std::string_view text) {
  return codec::from_yaml<WorkspaceMeta>(text);
}

std::string write_workspace_meta_yaml(const WorkspaceMeta& meta) { return codec::to_yaml(meta); }

}  // namespace orvanel::workspace
