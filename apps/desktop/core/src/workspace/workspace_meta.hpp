#pragma once
// The workspace manifest "orvanel.workspace.yaml": the workspace's name and
// its global variables, the outermost variable scope.
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "workspace/variable.hpp"

namespace orvanel::workspace {

struct WorkspaceMeta {
  std::string name;
  std::vector<Variable> globals;
  bool operator==(const WorkspaceMeta&) const = default;
};

inline const codec::Record& describe(codec::Tag<WorkspaceMeta>) {
  using T = WorkspaceMeta;
  static const codec::Record r = codec::record<T>(
      "WorkspaceMeta",
      codec::field<&T::name>("name").required(),
      codec::field<&T::globals>("globals"));
  return r;
}

// The manifest's text; a blank manifest fails with "missing field `name`".
codec::Result<WorkspaceMeta> read_workspace_meta_yaml(std::string_view text);
// "name" then "globals", both always (an empty list as []).
std::string write_workspace_meta_yaml(const WorkspaceMeta& meta);

}  // namespace orvanel::workspace
