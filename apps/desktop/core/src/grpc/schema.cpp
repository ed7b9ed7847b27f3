/*
 * Builds and keeps protobuf descriptor pools for the gRPC commands. A SchemaPool owns a descriptor
 * pool, a dynamic message factory and a caching type resolver over that pool. Pools come either
 * from reflected file descriptors through build_pool, where ReferenceLinker adds missing imports
 * and renames map entries before PoolBuilder adds each file after its imports, or from .proto
 * sources through compile_protos, where Compiler maps paths to import names against include
 * folders and built-in texts and compiles imports depth first. register_schema describes a
 * finished pool's services and stores it under a new UUID in a process-wide registry that
 * find_schema and drop_schema share under one mutex.
 */
#include "grpc/schema.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include <google/protobuf/compiler/parser.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/type.pb.h>
#include <google/protobuf/util/type_resolver_util.h>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "grpc/builtin_protos.hpp"
#include "grpc/message_json.hpp"

namespace orvanel::grpc {
namespace pb = google::protobuf;
namespace fs = std::filesystem;

namespace {

// type_url and the resolver both use this prefix; the JSON codec resolves types by URL, so the two
// must agree.
constexpr const char* kTypeUrlPrefix = "type.googleapis.com";

// Describes each type once and keeps the description for the next message.
class KeptTypes final : public pb::util::TypeResolver {
 public:
  // Wraps the library's resolver for the given pool; results are copied into the maps below.
  explicit KeptTypes(const pb::DescriptorPool* pool)
      : inner_(pb::util::NewTypeResolverForDescriptorPool(kTypeUrlPrefix, pool)) {}

  // The JSON transcoder asks for types on every message it converts; a kept result is copied out
  // instead of describing the type again.
  pb::util::Status ResolveMessageType(const std::string& url, pb::Type* type) override {
    return resolve(url, type, types_, [&](pb::Type* t) { return inner_->ResolveMessageType(url, t); });
  }
  pb::util::Status ResolveEnumType(const std::string& url, pb::Enum* type) override {
    return resolve(url, type, enums_, [&](pb::Enum* t) { return inner_->ResolveEnumType(url, t); });
  }

 private:
  template <class T, class Describe>
  pb::util::Status resolve(const std::string& url, T* out, std::map<std::string, T>& kept, Describe describe) {
    {
      // The lock is released while describe runs, so a slow description does not block other
      // threads; two threads missing the same URL may both describe it, and emplace keeps the
      // first result.
      std::lock_guard lock(mutex_);
      if (auto it = kept.find(url); it != kept.end()) {
        *out = it->second;
        return pb::util::Status();
      }
    }
    // Only successful descriptions are kept, so a failure is tried again on the next request.
    pb::util::Status status = describe(out);
    if (status.ok()) {
      std::lock_guard lock(mutex_);
      kept.emplace(url, *out);
    }
    return status;
  }

  std::unique_ptr<pb::util::TypeResolver> inner_;
  // Guards both maps; inner_ is called without it.
  std::mutex mutex_;
  std::map<std::string, pb::Type> types_;
  std::map<std::string, pb::Enum> enums_;
};

}  // namespace

// The factory and the resolver are both bound to this pool's pointer and serve only types built
// into it.
SchemaPool::SchemaPool()
    : pool_(std::make_unique<pb::DescriptorPool>()),
      factory_(std::make_unique<pb::DynamicMessageFactory>(pool_.get())),
      resolver_(std::make_unique<KeptTypes>(pool_.get())) {}
SchemaPool::~SchemaPool() = default;

// e.g. helloworld.HelloRequest gives "type.googleapis.com/helloworld.HelloRequest".
std::string SchemaPool::type_url(const pb::Descriptor* type) {
  return std::string(kTypeUrlPrefix) + "/" + type->full_name();
}

std::unique_ptr<pb::Message> SchemaPool::new_message(const pb::Descriptor* type) const {
  // The new message is created from the factory's prototype, and messages from a
  // DynamicMessageFactory must be destroyed before the factory, so the message must not outlive
  // this SchemaPool.
  return std::unique_ptr<pb::Message>(factory_->GetPrototype(type)->New());
}

// ---- registry ----

namespace {

struct SchemaRegistry {
  std::mutex mutex;
  std::map<std::string, SchemaHandle> pools;
};

// Never destroyed: call threads may still look schemas up while the process exits.
SchemaRegistry& schema_registry() {
  // The registry is allocated once and never deleted, so no destructor runs for it at exit.
  static SchemaRegistry* registry = new SchemaRegistry;
  return *registry;
}

}  // namespace

GrpcSchema register_schema(std::shared_ptr<const SchemaPool> pool) {
  // Every call gets a new id, even for a pool equal to one already registered.
  GrpcSchema schema{base::new_uuid_v4(), {}};
  // Services are listed in the order their files were added to pool->files, which puts imported
  // files before the files that import them.
  for (const pb::FileDescriptor* file : pool->files)
    for (int s = 0; s < file->service_count(); ++s) {
      const pb::ServiceDescriptor* service = file->service(s);
      GrpcService out{service->full_name(), {}};
      for (int m = 0; m < service->method_count(); ++m) {
        const pb::MethodDescriptor* method = service->method(m);
        // Each method's request template is its empty input message rendered as JSON, or "{}" when
        // rendering fails.
        auto empty = pool->new_message(method->input_type());
        auto rendered = render_message_json(*pool, *empty);
        out.methods.push_back({method->name(), "/" + service->full_name() + "/" + method->name(),
                               method->client_streaming(), method->server_streaming(),
                               rendered ? std::move(*rendered) : std::string("{}")});
      }
      schema.services.push_back(std::move(out));
    }
  auto& registry = schema_registry();
  // The schema description is built before the lock is taken; the lock covers only the map insert.
  std::lock_guard lock(registry.mutex);
  registry.pools[schema.schema_id] = std::move(pool);
  return schema;
}

std::optional<SchemaHandle> find_schema(const std::string& schema_id) {
  auto& registry = schema_registry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.pools.find(schema_id);
  if (it == registry.pools.end()) return std::nullopt;
  // The handle is copied out while the lock is still held.
  return it->second;
}

void drop_schema(const std::string& schema_id) {
  // Declared before the lock guard, so it is destroyed after the guard unlocks and the pool's
  // teardown runs outside the registry mutex.
  SchemaHandle dropped;  // released after the lock
  auto& registry = schema_registry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.pools.find(schema_id);
  // An unknown id is ignored.
  if (it == registry.pools.end()) return;
  dropped = std::move(it->second);
  registry.pools.erase(it);
}

std::vector<std::string> parent_folders(const std::vector<std::string>& files) {
  std::vector<std::string> out;
  for (const std::string& f : files) {
    // Both slash and backslash count as separators; a path with no separator, or whose only
    // separator leads it, is skipped, e.g. {"a/x.proto", "a/y.proto", "/z.proto"} gives {"a"},
    // each folder once in first-seen order.
    auto cut = f.find_last_of("/\\");
    if (cut == std::string::npos || cut == 0) continue;
    std::string parent = f.substr(0, cut);
    if (std::find(out.begin(), out.end(), parent) == out.end()) out.push_back(std::move(parent));
  }
  return out;
}

// ---- compiling ----

namespace {

// Files of 2 GiB or more are refused before reading, which keeps every accepted size within the
// int length passed to ArrayInputStream.
constexpr std::uintmax_t kMaxProtoBytes = 2147483648ull;

GrpcError compile_failed(std::string text) { return grpc_error(GrpcErrorKind::CompileFailed, std::move(text)); }

// Where a name was found: a file of an include folder, or a built-in text.
struct Located {
  // A built-in has no path, so shown() yields empty text for it.
  fs::path path;                       // empty for a built-in
  std::string_view builtin;            // the built-in text
  std::string shown() const { return path.empty() ? std::string() : path.string(); }
};

class ParseErrors : public pb::io::ErrorCollector {
 public:
  explicit ParseErrors(std::string name) : name_(std::move(name)) {}
  void AddError(int line, pb::io::ColumnNumber column, const std::string& message) override {
    if (first_.empty())
      first_ = name_ + ":" + std::to_string(line + 1) + ":" + std::to_string(column + 1) + ": " + message;
  }
  const std::string& first() const { return first_; }

 private:
  std::string name_;
  std::string first_;
};

class BuildErrors : public pb::DescriptorPool::ErrorCollector {
 public:
  void AddError(const std::string& filename, const std::string& element_name, const pb::Message*,
                ErrorLocation, const std::string& message) override {
    if (!first_.empty()) return;
    // Duplicate-symbol errors are reworded to name only the element, e.g. "name 'pkg.Foo' is
    // defined twice"; others keep the file and element in front of the runtime's message.
    if (message.find("is already defined") != std::string::npos && !element_name.empty())
      first_ = "name '" + element_name + "' is defined twice";
    else
      first_ = filename + ": " + (element_name.empty() ? "" : element_name + ": ") + message;
  }
  const std::string& first() const { return first_; }

 private:
  std::string first_;
};

// Compiles root files and their imports into the output pool, each file once by import name;
// compiled_ records where each name was found and opening_ is the stack of files whose imports are
// being compiled, used to report cycles.
class Compiler {
 public:
  Compiler(const std::vector<std::string>& includes, SchemaPool& out) : out_(out) {
    for (const std::string& i : includes) includes_.emplace_back(i);
  }

  std::expected<void, GrpcError> open_root(const std::string& p) {
    fs::path path(p);
    // The user's path becomes an import name, e.g. with include folder "protos" the path
    // "protos/a/b.proto" becomes "a/b.proto", resolved.
    auto name = root_name(path);
    if (!name) return std::unexpected(compile_failed("file '" + p + "' is not in any include path"));
    auto [text, resolved] = *name;
    // A root already compiled, as a root or as an import, is not compiled again; only a resolved
    // path is compared with where that name was first found.
    if (auto done = compiled_.find(text); done != compiled_.end()) {
      if (resolved && !done->second.path.empty() && !same_path(done->second.path, path))
        return std::unexpected(shadowed(p, done->second.shown()));
      return {};
    }
    auto found = locate(text);
    if (!found) return std::unexpected(compile_failed("file '" + p + "' is not in any include path"));
    // A resolved root must be the file the include chain finds first for its name, e.g. with
    // includes {"x", "y"} the path "y/a.proto" is refused when x/a.proto exists.
    if (resolved && !same_path(found->path, path)) return std::unexpected(shadowed(p, found->shown()));
    return compile(text, *found);
  }

 private:
  static GrpcError shadowed(const std::string& p, const std::string& by) {
    return compile_failed("path '" + p + "' is shadowed by '" + by + "' in the include paths");
  }

  static bool same_path(const fs::path& a, const fs::path& b) {
    return a.lexically_normal() == b.lexically_normal();
  }

  static bool plain(const fs::path& part) {
    std::string s = part.string();
    // A plain part is non-empty, not ".", "..", or the root "/", and valid UTF-8, so an import
    // name never climbs out of its folder.
    return !s.empty() && s != "." && s != ".." && s != "/" && base::is_valid_utf8(s);
  }

  // The file's import name: the rest of the path below the first include folder
  // that leads it (resolved), or a plain relative path as it is (unresolved).
  std::optional<std::pair<std::string, bool>> root_name(const fs::path& path) const {
    for (const fs::path& inc : includes_) {
      auto pi = path.begin();
      bool leads = true;
      for (auto ii = inc.begin(); ii != inc.end(); ++ii) {
        if (ii->empty()) continue;  // a trailing separator
        if (pi == path.end() || *pi != *ii) {
          leads = false;
          break;
        }
        ++pi;
      }
      // The path must continue below the folder; a path equal to the folder names no file in it.
      if (!leads || pi == path.end()) continue;
      std::string name;
      bool ok = true;
      for (; pi != path.end(); ++pi) {
        if (!plain(*pi)) ok = false;
        name += (name.empty() ? "" : "/") + pi->string();
      }
      // A name with a part that is not plain is not accepted under this folder, and the next
      // folder is tried.
      if (ok) return std::pair{name, true};
    }
    // A relative path that no include folder leads is taken as an import name as it stands,
    // unresolved; an absolute path outside every folder fails.
    if (path.is_relative()) {
      std::string name;
      for (const fs::path& part : path) {
        if (!plain(part)) return std::nullopt;
        name += (name.empty() ? "" : "/") + part.string();
      }
      if (!name.empty()) return std::pair{name, false};
    }
    return std::nullopt;
  }

  // The name along the chain: each include folder in order, then the built-ins.
  std::optional<Located> locate(const std::string& name) const {
    for (const fs::path& inc : includes_) {
      fs::path candidate = inc / name;
      std::error_code ec;
      // An error from is_regular_file, such as a missing file or a denied access, counts as not
      // found and the next folder is tried.
      if (fs::is_regular_file(candidate, ec)) return Located{candidate, {}};
    }
    // Built-in texts are searched after every include folder, so a user's file of the same name
    // takes precedence.
    for (const BuiltinProto& b : builtin_protos())
      if (b.name == name) return Located{{}, b.text};
    return std::nullopt;
  }

  std::expected<std::string, GrpcError> read(const Located& at) const {
    if (at.path.empty()) return std::string(at.builtin);
    std::error_code ec;
    auto size = fs::file_size(at.path, ec);
    // A size that cannot be read does not refuse the file here; reading it then reports its own
    // error.
    if (!ec && size >= kMaxProtoBytes) return std::unexpected(compile_failed("file '" + at.shown() + "' is too large"));
    auto bytes = base::read_file_reason(at.path);
    if (!bytes) return std::unexpected(compile_failed("error opening file '" + at.shown() + "'"));
    if (!base::is_valid_utf8(*bytes)) return std::unexpected(compile_failed("file '" + at.shown() + "' is not valid utf-8"));
    return std::move(*bytes);
  }

  // Parses the file, compiles its imports depth first, then checks and adds it.
  std::expected<void, GrpcError> compile(const std::string& name, const Located& at) {
    auto text = read(at);
    if (!text) return std::unexpected(text.error());
    pb::FileDescriptorProto proto;
    {
      // The int cast fits because read refuses files of kMaxProtoBytes or more.
      pb::io::ArrayInputStream input(text->data(), static_cast<int>(text->size()));
      ParseErrors errors(name);
      pb::io::Tokenizer tokenizer(&input, &errors);
      pb::compiler::Parser parser;
      parser.RecordErrorsTo(&errors);
      // Parse can return true while the collector has recorded errors, so both are checked.
      if (!parser.Parse(&tokenizer, &proto) || !errors.first().empty())
        return std::unexpected(compile_failed(errors.first().empty() ? name + ": parse error" : errors.first()));
    }
    // The file is named by its import name rather than its disk path, so other files' imports of
    // that name match it in the pool.
    proto.set_name(name);

    // Pushed before the imports are followed and popped after, so opening_ holds the chain from
    // the root to this file; e.g. if a imports b and b imports a, opening_ is [a, b] when b lists
    // a, giving "import cycle detected: a -> b -> a".
    opening_.push_back(name);
    std::set<std::string> listed;
    for (const std::string& import : proto.dependency()) {
      if (!listed.insert(import).second) return std::unexpected(compile_failed("import '" + import + "' was listed twice"));
      // An import already compiled, by another root or an earlier file, is not compiled again.
      if (compiled_.contains(import)) continue;
      if (auto on = std::find(opening_.begin(), opening_.end(), import); on != opening_.end()) {
        std::string cycle;
        for (auto i = on; i != opening_.end(); ++i) cycle += *i + " -> ";
        return std::unexpected(compile_failed("import cycle detected: " + cycle + import));
      }
      auto found = locate(import);
      if (!found) return std::unexpected(compile_failed("import '" + import + "' not found"));
      // Each import is compiled and added to the pool before this file is built.
      if (auto r = compile(import, *found); !r) return r;
    }
    opening_.pop_back();

    BuildErrors errors;
    // Building a file requires every file it imports to be in the pool already, which the
    // depth-first order above provides.
    const pb::FileDescriptor* file = out_.pool().BuildFileCollectingErrors(proto, &errors);
    if (!file) return std::unexpected(compile_failed(errors.first().empty() ? name + ": invalid file" : errors.first()));
    // The name is recorded only after a successful build, so a failed file is never counted as
    // compiled.
    compiled_.emplace(name, at);
    out_.files.push_back(file);
    return {};
  }

  SchemaPool& out_;
  std::vector<fs::path> includes_;
  std::map<std::string, Located> compiled_;
  std::vector<std::string> opening_;
};

// Adds files to a pool, each after the files it imports.
class PoolBuilder {
 public:
  PoolBuilder(std::vector<pb::FileDescriptorProto> files, SchemaPool& out) : files_(std::move(files)), out_(out) {
    // When two files share a name, emplace keeps the first file's index.
    for (size_t i = 0; i < files_.size(); ++i) by_name_.emplace(files_[i].name(), i);
  }

  std::expected<void, GrpcError> build_all() {
    for (size_t i = 0; i < files_.size(); ++i)
      if (auto r = build(i); !r) return r;
    return {};
  }

 private:
  std::expected<void, GrpcError> build(size_t i) {
    // state_ default-inserts 0 for a file not yet visited; 2 means already built and 1 means the
    // file is on the current chain of imports, so reaching it again is a cycle.
    if (state_[i] == 2) return {};
    if (state_[i] == 1)  // an import cycle: the runtime refuses the file below
      return std::unexpected(grpc_error(GrpcErrorKind::DescriptorError, "import cycle at '" + files_[i].name() + "'"));
    state_[i] = 1;
    for (const std::string& import : files_[i].dependency()) {
      auto it = by_name_.find(import);
      // The pool starts empty, so every import must be a file of the batch itself.
      if (it == by_name_.end())
        return std::unexpected(grpc_error(GrpcErrorKind::DescriptorError, "imported file '" + import + "' has not been added"));
      if (auto r = build(it->second); !r) return r;
    }
    BuildErrors errors;
    const pb::FileDescriptor* file = out_.pool().BuildFileCollectingErrors(files_[i], &errors);
    if (!file) return std::unexpected(grpc_error(GrpcErrorKind::DescriptorError, errors.first()));
    out_.files.push_back(file);
    // Marked built only after success, so a failing file is never skipped as done.
    state_[i] = 2;
    return {};
  }

  std::vector<pb::FileDescriptorProto> files_;
  SchemaPool& out_;
  std::map<std::string, size_t> by_name_;
  std::map<size_t, int> state_;  // 1 while its imports are built, 2 once built
};

// A batch is accepted when every type a file refers to is defined somewhere in
// it, whether or not the file lists the defining file as an import (some
// reflection services send files regrouped by package with no imports listed).
// Adds the missing imports so the pool can resolve the references.
class ReferenceLinker {
 public:
  explicit ReferenceLinker(std::vector<pb::FileDescriptorProto>& files) : files_(files) {
    // symbols_ maps each fully qualified name, without a leading dot, of messages, nested
    // messages, enums and services to its file's index; emplace keeps the first file for a name
    // defined twice.
    for (size_t i = 0; i < files_.size(); ++i) {
      const auto& f = files_[i];
      std::string pkg = f.package().empty() ? "" : f.package() + ".";
      for (const auto& m : f.message_type()) index_message(m, pkg, i);
      for (const auto& e : f.enum_type()) symbols_.emplace(pkg + e.name(), i);
      for (const auto& s : f.service()) symbols_.emplace(pkg + s.name(), i);
    }
  }

  // Map entries are renamed in every file before any references are followed.
  void link() {
    for (auto& f : files_)
      for (auto& m : *f.mutable_message_type()) name_map_entries(m);
    for (size_t i = 0; i < files_.size(); ++i) {
      auto& f = files_[i];
      std::string pkg = f.package();
      // A top-level message's scope is its full name, e.g. package "a.b" and message M give
      // "a.b.M", from which its field types are looked up outward.
      for (const auto& m : f.message_type()) visit_message(m, pkg.empty() ? m.name() : pkg + "." + m.name(), i);
      for (const auto& s : f.service())
        for (const auto& method : s.method()) {
          need(method.input_type(), pkg, i);
          need(method.output_type(), pkg, i);
        }
      // An extension needs both its value type and the message it extends, so both can add
      // imports.
      for (const auto& ext : f.extension()) need(ext.type_name(), pkg, i), need(ext.extendee(), pkg, i);
    }
  }

 private:
  // A map field's entry type carries the name the runtime expects ("FooBarEntry"
  // for foo_bar); some encoders name it otherwise. The entry keeps its fields.
  static void name_map_entries(pb::DescriptorProto& m) {
    for (auto& nested : *m.mutable_nested_type()) name_map_entries(nested);
    for (auto& field : *m.mutable_field()) {
      // Only a repeated field with a type name can be a map field, and the matching nested type
      // must also be marked as a map entry.
      if (field.label() != pb::FieldDescriptorProto::LABEL_REPEATED || field.type_name().empty()) continue;
      std::string last = field.type_name().substr(field.type_name().rfind('.') + 1);
      for (auto& nested : *m.mutable_nested_type()) {
        if (nested.name() != last || !nested.options().map_entry()) continue;
        std::string expected;
        bool upper = true;
        // Underscores are dropped and the letter after each, and the first letter, is uppercased;
        // digits and capitals are kept as they are, e.g. field "foo_bar" of type
        // ".pkg.Msg.Entry_1" makes the entry "FooBarEntry" and the field type
        // ".pkg.Msg.FooBarEntry".
        for (char c : field.name()) {
          if (c == '_') {
            upper = true;
            continue;
          }
          expected += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
          upper = false;
        }
        expected += "Entry";
        if (nested.name() != expected) {
          nested.set_name(expected);
          field.set_type_name(field.type_name().substr(0, field.type_name().size() - last.size()) + expected);
        }
        break;
      }
    }
  }

  void index_message(const pb::DescriptorProto& m, const std::string& prefix, size_t file) {
    std::string full = prefix + m.name();
    symbols_.emplace(full, file);
    for (const auto& n : m.nested_type()) index_message(n, full + ".", file);
    for (const auto& e : m.enum_type()) symbols_.emplace(full + "." + e.name(), file);
  }

  void visit_message(const pb::DescriptorProto& m, const std::string& scope, size_t file) {
    for (const auto& field : m.field()) need(field.type_name(), scope, file);
    for (const auto& ext : m.extension()) need(ext.type_name(), scope, file), need(ext.extendee(), scope, file);
    for (const auto& n : m.nested_type()) visit_message(n, scope + "." + n.name(), file);
  }

  // The file that defines `name` as seen from `scope`, by the language's scoping.
  std::optional<size_t> resolve(const std::string& name, std::string scope) const {
    // A leading dot marks a fully qualified name, which is looked up directly without the dot.
    if (name.starts_with(".")) {
      auto it = symbols_.find(name.substr(1));
      return it == symbols_.end() ? std::nullopt : std::optional(it->second);
    }
    // A relative name is tried from the innermost scope outward, e.g. "Inner" from scope "a.b.M"
    // tries "a.b.M.Inner", "a.b.Inner", "a.Inner", then "Inner".
    for (;;) {
      auto it = symbols_.find(scope.empty() ? name : scope + "." + name);
      if (it != symbols_.end()) return it->second;
      if (scope.empty()) return std::nullopt;
      auto dot = scope.rfind('.');
      scope = dot == std::string::npos ? "" : scope.substr(0, dot);
    }
  }

  void need(const std::string& name, const std::string& scope, size_t file) {
    if (name.empty()) return;
    auto at = resolve(name, scope);
    // A name not defined in the batch, or defined in the file itself, adds no import; an
    // unresolved name is left for the pool to reject.
    if (!at || *at == file) return;
    auto& f = files_[file];
    const std::string& dep = files_[*at].name();
    // The import is added only if the file does not list it already.
    if (std::find(f.dependency().begin(), f.dependency().end(), dep) == f.dependency().end()) f.add_dependency(dep);
  }

  std::vector<pb::FileDescriptorProto>& files_;
  std::map<std::string, size_t> symbols_;
};

}  // namespace

std::expected<std::shared_ptr<SchemaPool>, GrpcError> build_pool(std::vector<pb::FileDescriptorProto> files) {
  // Linking runs first because PoolBuilder orders and builds files by the import lists it
  // completes.
  ReferenceLinker(files).link();
  auto pool = std::make_shared<SchemaPool>();
  PoolBuilder builder(std::move(files), *pool);
  if (auto r = builder.build_all(); !r) return std::unexpected(r.error());
  return pool;
}

std::expected<GrpcSchema, GrpcError> compile_protos(const std::vector<std::string>& files,
                                                    const std::vector<std::string>& includes) {
  // All roots share one Compiler and one pool, so imports common to several roots compile once;
  // the first failing root returns its error and nothing is registered.
  auto pool = std::make_shared<SchemaPool>();
  Compiler compiler(includes, *pool);
  for (const std::string& f : files)
    if (auto r = compiler.open_root(f); !r) return std::unexpected(r.error());
  return register_schema(std::move(pool));
}

}  // namespace orvanel::grpc
