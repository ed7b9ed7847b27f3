#pragma once
// The published protobuf well-known type files (and the compiler plugin file),
// stored inside the executable: the last place the .proto compiler searches.
#include <string_view>
#include <vector>

namespace orvanel::grpc {

struct BuiltinProto {
  std::string_view name;  // the import name, e.g. "google/protobuf/empty.proto"
  std::string_view text;
};

const std::vector<BuiltinProto>& builtin_protos();

}  // namespace orvanel::grpc
