#pragma once
// Schemas: descriptor pools built from .proto files or from a server's
// reflection answers, kept in the process-wide registry under a schema id.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/type_resolver.h>

#include "grpc/error.hpp"
#include "grpc/records.hpp"

namespace orvanel::grpc {

// One immutable descriptor pool with the factory of its dynamic messages and its
// files in pool order (each file after the files it imports). Shared by
// reference: a call that looked a pool up keeps it alive after it is dropped.
class SchemaPool {
 public:
  SchemaPool();
  ~SchemaPool();
  SchemaPool(const SchemaPool&) = delete;
  SchemaPool& operator=(const SchemaPool&) = delete;

  google::protobuf::DescriptorPool& pool() { return *pool_; }
  const google::protobuf::DescriptorPool& pool() const { return *pool_; }
  // A new, empty message of a type of this pool.
  std::unique_ptr<google::protobuf::Message> new_message(const google::protobuf::Descriptor* type) const;
  // The types of this pool as the JSON codec reads them, each described once
  // (the pool no longer changes once it is registered).
  google::protobuf::util::TypeResolver& type_resolver() const { return *resolver_; }
  // The name under which `type_resolver` knows a type.
  static std::string type_url(const google::protobuf::Descriptor* type);

  std::vector<const google::protobuf::FileDescriptor*> files;

 private:
  std::unique_ptr<google::protobuf::DescriptorPool> pool_;
  std::unique_ptr<google::protobuf::DynamicMessageFactory> factory_;
  std::unique_ptr<google::protobuf::util::TypeResolver> resolver_;
};

using SchemaHandle = std::shared_ptr<const SchemaPool>;

// Stores the pool under a new schema id and describes every service of it.
GrpcSchema register_schema(std::shared_ptr<const SchemaPool> pool);
// The pool registered under the id, or nothing.
std::optional<SchemaHandle> find_schema(const std::string& schema_id);
// Forgets the id; an unknown id is accepted.
void drop_schema(const std::string& schema_id);

// Compiles .proto files, searching imports in the include folders in order and
// then in the built-in well-known files, and registers the result.
std::expected<GrpcSchema, GrpcError> compile_protos(const std::vector<std::string>& files,
                                                    const std::vector<std::string>& includes);

// A pool of exactly these files, accepted in any order as long as every import
// is among them ("descriptor error: ..." otherwise).
std::expected<std::shared_ptr<SchemaPool>, GrpcError> build_pool(std::vector<google::protobuf::FileDescriptorProto> files);

// The include folders the interface passes for chosen files: their distinct
// parent folders in the order of the files.
std::vector<std::string> parent_folders(const std::vector<std::string>& files);

}  // namespace orvanel::grpc
