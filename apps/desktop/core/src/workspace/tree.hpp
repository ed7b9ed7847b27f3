#pragma once
// What the interface receives when a workspace opens or is created: the tree
// of requests and folders, the secret references whose vault entry is
// missing, and the results of the open, create and save-environment commands.
// These records are only written, as JSON.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codec/codec.hpp"
#include "workspace/folder_settings.hpp"
#include "workspace/variable.hpp"

namespace orvanel::workspace {

struct TreeNode;

// A request node: the request file's own id, name, protocol and method.
struct TreeRequestNode {
  std::string id;
  std::string name;
  std::string protocol;
  std::string method;
  std::string path;           // the request file
  bool has_examples = false;  // the folder holds the request's examples file
};

// A folder node.
struct TreeFolderNode {
  std::string name;  // the folder's own name
  std::string path;
  // As read from the folder's "settings.yaml" (the defaults when it is
  // missing or unreadable); the overrides are written as null when absent.
  FolderSettings settings;
  std::vector<TreeNode> nodes;  // children in tree order
};

// One node of the workspace tree, tagged by "type".
struct TreeNode {
  using Request = TreeRequestNode;
  using Folder = TreeFolderNode;
  std::variant<Request, Folder> value;
};

// A vault reference that a workspace file names and the vault does not hold.
struct MissingSecret {
  std::string reference;
  std::string label;  // "{owner} · {use}"
  bool operator==(const MissingSecret&) const = default;
};

// The result of `open_workspace` and `create_workspace`.
struct LoadedWorkspace {
  std::string root;
  std::string name;
  std::vector<Variable> globals;
  std::vector<TreeNode> nodes;
  std::vector<Environment> environments;
  std::vector<std::string> environment_paths;  // element i: the file of environments[i]
  FolderSettings root_settings;
  // Null when the references could not be looked up, and always on create.
  std::optional<std::vector<MissingSecret>> missing_secrets;
  // Every secret reference the scan found, in scan order; never written. The
  // open command keeps those whose vault entry is missing.
  std::vector<MissingSecret> found_secrets;
};

// The result of `save_environment`.
struct SavedEnvironment {
  std::string path;  // where the environment was written (it moves when renamed)
  Environment environment;
  bool operator==(const SavedEnvironment&) const = default;
};

namespace tree_detail {
template <class M>
struct member_of;
template <class C, class T>
struct member_of<T C::*> {
  using cls = C;
  using type = T;
};

// A field of member Inner of the record held in member Outer, written as if it
// stood in the outer record itself.
template <auto Outer, auto Inner>
codec::Field flattened(std::string_view key) {
  using C = typename member_of<decltype(Outer)>::cls;
  codec::Field f = codec::field<Inner>(key);
  f.member = [](void* r) -> void* { return &((static_cast<C*>(r)->*Outer).*Inner); };
  f.cmember = [](const void* r) -> const void* { return &((static_cast<const C*>(r)->*Outer).*Inner); };
  return f;
}
}  // namespace tree_detail

inline const codec::Record& describe(codec::Tag<TreeNode::Request>) {
  using T = TreeNode::Request;
  static const codec::Record r = codec::variant_record<T>(
      "TreeNode::Request",
      codec::field<&T::id>("id"),
      codec::field<&T::name>("name"),
      codec::field<&T::protocol>("protocol"),
      codec::field<&T::method>("method"),
      codec::field<&T::path>("path"),
      codec::field<&T::has_examples>("hasExamples"));
  return r;
}

inline const codec::Record& describe(codec::Tag<TreeNode::Folder>) {
  using T = TreeNode::Folder;
  using S = FolderSettings;
  using tree_detail::flattened;
  static const codec::Record r = codec::variant_record<T>(
      "TreeNode::Folder",
      codec::field<&T::name>("name"),
      codec::field<&T::path>("path"),
      flattened<&T::settings, &S::variables>("variables"),
      flattened<&T::settings, &S::auth>("auth"),
      flattened<&T::settings, &S::headers>("headers"),
      flattened<&T::settings, &S::pre_script>("preScript"),
      flattened<&T::settings, &S::post_script>("postScript"),
      flattened<&T::settings, &S::timeout_ms>("timeoutMs"),
      flattened<&T::settings, &S::follow_redirects>("followRedirects"),
      flattened<&T::settings, &S::max_redirects>("maxRedirects"),
      codec::field<&T::nodes>("nodes"));
  return r;
}

inline const codec::Tagged& describe(codec::Tag<TreeNode>) {
  static const codec::Tagged t =
      codec::tagged<TreeNode, &TreeNode::value>("TreeNode", "type", {{"request"}, {"folder"}});
  return t;
}

inline const codec::Record& describe(codec::Tag<MissingSecret>) {
  using T = MissingSecret;
  static const codec::Record r = codec::record<T>(
      "MissingSecret", codec::field<&T::reference>("reference"), codec::field<&T::label>("label"));
  return r;
}

inline const codec::Record& describe(codec::Tag<LoadedWorkspace>) {
  using T = LoadedWorkspace;
  static const codec::Record r = codec::record<T>(
      "LoadedWorkspace",
      codec::field<&T::root>("root"),
      codec::field<&T::name>("name"),
      codec::field<&T::globals>("globals"),
      codec::field<&T::nodes>("nodes"),
      codec::field<&T::environments>("environments"),
      codec::field<&T::environment_paths>("environmentPaths"),
      codec::field<&T::root_settings>("rootSettings"),
      codec::field<&T::missing_secrets>("missingSecrets"));
  return r;
}

inline const codec::Record& describe(codec::Tag<SavedEnvironment>) {
  using T = SavedEnvironment;
  static const codec::Record r = codec::record<T>(
      "SavedEnvironment", codec::field<&T::path>("path"), codec::field<&T::environment>("environment"));
  return r;
}

// Compact JSON, children written recursively under "nodes". A text (a path)
// that is not valid UTF-8 is written with U+FFFD in place of the bad bytes.
std::string write_tree_node_json(const TreeNode& node);
std::string write_missing_secret_json(const MissingSecret& secret);
std::string write_loaded_workspace_json(const LoadedWorkspace& workspace);
std::string write_saved_environment_json(const SavedEnvironment& saved);

}  // namespace orvanel::workspace
