// Schemas from .proto files: the search along the include folders and the
// built-in files, the file-location errors, the request templates and the
// registry.
#include <gtest/gtest.h>

#include "grpc/calls.hpp"
#include "grpc/message_json.hpp"
#include "grpc/schema.hpp"
#include "peer.hpp"
#include "support/support.hpp"

namespace orvanel::grpc {
namespace {

using test::TempDir;

// Compiles and expects failure, then returns the error text. If compilation unexpectedly succeeds
// it returns an empty string, so the caller's text comparison fails as well as the EXPECT_FALSE
// here.
std::string compile_error(const std::vector<std::string>& files, const std::vector<std::string>& includes) {
  auto r = compile_protos(files, includes);
  EXPECT_FALSE(r.has_value());
  return r ? std::string() : grpc_error_message(r.error());
}

// Searches services by their fully qualified name, then that service's methods by name. Returns a
// pointer into the schema's own vectors, so it is only usable while that schema lives, and nullptr
// when either name is absent.
const GrpcMethod* find_method(const GrpcSchema& s, std::string_view service, std::string_view method) {
  for (const auto& svc : s.services)
    if (svc.name == service)
      for (const auto& m : svc.methods)
        if (m.name == method) return &m;
  return nullptr;
}

// The include folders are taken from parent_folders of the single file. Imports therefore resolve
// from the folder beside echo.proto and otherwise from the built-in files.
TEST(GrpcSchema, LoadsFilesWithImportsFromBesideAndBuiltIns) {
  std::string dir = test::test_protos();
  auto schema = compile_protos({dir + "/echo.proto"}, parent_folders({dir + "/echo.proto"}));
  ASSERT_TRUE(schema) << grpc_error_message(schema.error());
  // The schema id is checked only for its fixed length of 36 characters.
  EXPECT_EQ(schema->schema_id.size(), 36u);
  // Services come in declaration order, each named with its package prefix.
  ASSERT_EQ(schema->services.size(), 2u);  // nothing of the imported files, which have no services
  EXPECT_EQ(schema->services[0].name, "demo.Echo");
  EXPECT_EQ(schema->services[1].name, "demo.Extra");
  // Chat streams in both directions, so both flags are set; Count below streams only from the
  // server.
  const GrpcMethod* chat = find_method(*schema, "demo.Echo", "Chat");
  ASSERT_TRUE(chat);
  // full_path is "/" + package-qualified service + "/" + method, the form a gRPC call path takes.
  EXPECT_EQ(chat->full_path, "/demo.Echo/Chat");
  EXPECT_TRUE(chat->client_streaming);
  EXPECT_TRUE(chat->server_streaming);
  const GrpcMethod* count = find_method(*schema, "demo.Echo", "Count");
  EXPECT_FALSE(count->client_streaming);
  EXPECT_TRUE(count->server_streaming);
  // Ping's request template renders as the empty object.
  EXPECT_EQ(find_method(*schema, "demo.Echo", "Ping")->request_template, "{}");
  // Number order, defaults shown, 64-bit as text, enum by name, the unset message left out.
  EXPECT_EQ(find_method(*schema, "demo.Echo", "Describe")->request_template,
            "{\n  \"id\": \"0\",\n  \"name\": \"\",\n  \"tags\": [],\n  \"color\": \"COLOR_UNSPECIFIED\"\n}");
  // compile_protos registers the schema under its id; drop_schema removes it, after which
  // find_schema finds nothing.
  EXPECT_TRUE(find_schema(schema->schema_id).has_value());
  drop_schema(schema->schema_id);
  EXPECT_FALSE(find_schema(schema->schema_id).has_value());
  drop_schema("never-issued");  // accepted
}

// The schema serialises without whitespace and with method keys in a fixed order: name, fullPath,
// clientStreaming, serverStreaming, requestTemplate. The template is a JSON string inside the
// JSON, so its newlines and quotes appear escaped.
TEST(GrpcSchema, JsonFormIsCompactWithKeysInOrder) {
  TempDir dir;
  auto f = dir.write("a.proto",
                     "syntax = \"proto3\";\npackage p;\nmessage M { string s = 1; }\n"
                     "service S { rpc Go(M) returns (M); }\n");
  // The temp folder itself is the include folder, so a.proto resolves at its top level.
  auto schema = compile_protos({f.string()}, {dir.path().string()});
  ASSERT_TRUE(schema);
  EXPECT_EQ(write_grpc_schema(*schema),
            "{\"schemaId\":\"" + schema->schema_id +
                "\",\"services\":[{\"name\":\"p.S\",\"methods\":[{\"name\":\"Go\",\"fullPath\":\"/p.S/Go\","
                "\"clientStreaming\":false,\"serverStreaming\":false,\"requestTemplate\":\"{\\n  \\\"s\\\": \\\"\\\"\\n}\"}]}]}");
}

// Each error case sits in its own subfolder, so the include folders passed to each call isolate
// that case from the others.
TEST(GrpcSchema, FileLocationErrors) {
  TempDir dir;
  const std::string d = dir.path().string();
  auto x1 = dir.write("one/x.proto", "syntax = \"proto3\";\npackage one;\n").string();
  auto x2 = dir.write("two/x.proto", "syntax = \"proto3\";\npackage two;\n").string();
  auto a = dir.write("cyc/a.proto", "syntax = \"proto3\";\nimport \"b.proto\";\n").string();
  dir.write("cyc/b.proto", "syntax = \"proto3\";\nimport \"a.proto\";\n");
  auto twice = dir.write("twice/t.proto",
                         "syntax = \"proto3\";\nimport \"google/protobuf/empty.proto\";\n"
                         "import \"google/protobuf/empty.proto\";\n").string();
  auto missing = dir.write("miss/m.proto", "syntax = \"proto3\";\nimport \"nowhere/n.proto\";\n").string();
  auto bad = dir.write("bad/b.proto", "syntax = \"proto3\";\nmessage {\n").string();
  auto wrong = dir.write("wrong/w.proto", "syntax = \"proto3\";\nmessage W { Nope n = 1; }\n").string();

  // Both folders hold a file named x.proto. The file given second is reported as shadowed by the
  // one found first, following include-path order.
  EXPECT_EQ(compile_error({x1, x2}, {d + "/one", d + "/two"}),
            "proto compile failed: path '" + x2 + "' is shadowed by '" + x1 + "' in the include paths");
  // The cycle is reported as the chain of relative names, starting and ending at the file
  // compiled.
  EXPECT_EQ(compile_error({a}, {d + "/cyc"}), "proto compile failed: import cycle detected: a.proto -> b.proto -> a.proto");
  // Importing the same built-in file twice is refused even though that file exists.
  EXPECT_EQ(compile_error({twice}, {d + "/twice"}),
            "proto compile failed: import 'google/protobuf/empty.proto' was listed twice");
  EXPECT_EQ(compile_error({missing}, {d + "/miss"}), "proto compile failed: import 'nowhere/n.proto' not found");
  // x1 lies under one/, but only two/ is given as an include folder.
  EXPECT_EQ(compile_error({x1}, {d + "/two"}), "proto compile failed: file '" + x1 + "' is not in any include path");
  // Syntax errors carry the file name relative to its include folder and the line where the broken
  // message starts; only that prefix is checked.
  EXPECT_TRUE(compile_error({bad}, {d + "/bad"}).starts_with("proto compile failed: b.proto:2:"));
  // An unknown field type fails with the common prefix; the rest of the text is not pinned.
  EXPECT_TRUE(compile_error({wrong}, {d + "/wrong"}).starts_with("proto compile failed: "));
}

// An include folder is searched before the built-in files, and only the given folders are
// searched.
TEST(GrpcSchema, IncludeFoldersWinOverBuiltInsAndOnlyTheyAreSearched) {
  TempDir dir;
  // An include folder's own empty.proto is used: this one defines a field.
  dir.write("inc/google/protobuf/empty.proto",
            "syntax = \"proto3\";\npackage google.protobuf;\nmessage Empty { string mine = 1; }\n");
  auto f = dir.write("inc/a.proto",
                     "syntax = \"proto3\";\nimport \"google/protobuf/empty.proto\";\n"
                     "service A { rpc Go(google.protobuf.Empty) returns (google.protobuf.Empty); }\n");
  auto schema = compile_protos({f.string()}, {(dir.path() / "inc").string()});
  ASSERT_TRUE(schema) << grpc_error_message(schema.error());
  // The template shows the field "mine", which only the include folder's Empty defines, so that
  // copy won over the built-in one.
  EXPECT_EQ(schema->services.at(0).methods.at(0).request_template, "{\n  \"mine\": \"\"\n}");

  // A "common" folder elsewhere is not searched.
  dir.write("elsewhere/common/types.proto", "syntax = \"proto3\";\n");
  // Only main/ is an include folder, so common/types.proto under elsewhere/ is not found even
  // though it exists in the same temp folder.
  auto g = dir.write("main/g.proto", "syntax = \"proto3\";\nimport \"common/types.proto\";\n");
  EXPECT_EQ(compile_error({g.string()}, {(dir.path() / "main").string()}),
            "proto compile failed: import 'common/types.proto' not found");
}

// An empty file list is not an error: the result has no services and is still registered under its
// id.
TEST(GrpcSchema, NoFilesGiveAnEmptyRegisteredSchema) {
  auto schema = compile_protos({}, {});
  ASSERT_TRUE(schema);
  EXPECT_TRUE(schema->services.empty());
  EXPECT_TRUE(find_schema(schema->schema_id).has_value());
}

// In proto2, optional scalar fields are left out of the template, while repeated fields still
// appear as empty arrays. So M gives "{}" and N shows only "r".
TEST(GrpcSchema, Proto2SingularFieldsAreLeftOutOfTheTemplate) {
  TempDir dir;
  auto f = dir.write("p2.proto",
                     "syntax = \"proto2\";\npackage p;\nmessage M { optional int32 a = 1; optional string b = 2; }\n"
                     "message N { optional int32 a = 1; repeated int32 r = 2; }\n"
                     "service S { rpc Go(M) returns (M); rpc Two(N) returns (N); }\n");
  auto schema = compile_protos({f.string()}, {dir.path().string()});
  ASSERT_TRUE(schema) << grpc_error_message(schema.error());
  EXPECT_EQ(schema->services[0].methods[0].request_template, "{}");
  EXPECT_EQ(schema->services[0].methods[1].request_template, "{\n  \"r\": []\n}");
}

// Folders are deduplicated and kept in first-seen order, so /p appears once before /q.
// "/root.proto" and "bare.proto" add nothing, and a backslash path keeps its drive-letter folder.
TEST(GrpcSchema, ParentFoldersAreDistinctAndInFileOrder) {
  EXPECT_EQ(parent_folders({"/p/a.proto", "/q/b.proto", "/p/c.proto", "/root.proto", "bare.proto"}),
            (std::vector<std::string>{"/p", "/q"}));
  EXPECT_EQ(parent_folders({"C:\\p\\a.proto"}), (std::vector<std::string>{"C:\\p"}));
}

// Compiles echo.proto before each test and keeps the registry's handle, whose pool() supplies the
// request and reply descriptors that the tests parse and render against.
class GrpcMessageJson : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = test::test_protos();
    auto schema = compile_protos({dir + "/echo.proto"}, {dir});
    ASSERT_TRUE(schema);
    // The ASSERT above guarantees success, so the registered handle can be taken without a check.
    pool = *find_schema(schema->schema_id);
    request = pool->pool().FindMessageTypeByName("demo.EchoRequest");
    reply = pool->pool().FindMessageTypeByName("demo.EchoReply");
  }
  SchemaHandle pool;
  const google::protobuf::Descriptor* request = nullptr;
  const google::protobuf::Descriptor* reply = nullptr;
};

// Each case gives the input text, whether parsing should succeed, and a fragment the error text
// must contain.
TEST_F(GrpcMessageJson, ParsesTrimmedTextsAndRefusesWhatIsNotTheMessage) {
  struct Case {
    std::string text;
    bool ok;
    std::string error_part;
  };
  // Blank and empty texts parse as an empty message. The proto field name fail_code is accepted
  // beside the JSON name, and an unknown key is refused by name. A second object after the first
  // is located at column 4. Truncated input is a parse error, and 200 nested arrays exceed the
  // recursion limit.
  const std::vector<Case> cases = {
      {"   ", true, ""},
      {"", true, ""},
      {" {\"text\": \"hi\", \"fail_code\": 3} ", true, ""},  // declared names are accepted too
      {"{\"nope\": 1}", false, "nope"},
      {"{} {}", false, "line 1, column 4"},
      {"{\"text\": ", false, "parse error"},
      {std::string(200, '[') + std::string(200, ']'), false, "recursion"},
  };
  for (const auto& c : cases) {
    auto r = parse_grpc_message(*pool, request, c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (!r) {
      std::string msg = grpc_error_message(r.error());
      EXPECT_TRUE(msg.starts_with("invalid request JSON: ")) << msg;
      // An empty error_part is always found; this check runs only for failing cases.
      EXPECT_NE(msg.find(c.error_part), std::string::npos) << msg;
    }
  }
}

// The reply mixes a 64-bit value above 2^53 given as text, a Timestamp in RFC 3339 form, a nested
// message with an enum and a message inside it, and a string map.
TEST_F(GrpcMessageJson, RendersRepliesWithWellKnownTypesAndNestedMessages) {
  auto m = parse_grpc_message(*pool, reply,
                              R"({"text":"a","seq":"9007199254740993","at":"2024-01-02T03:04:05Z",)"
                              R"("shape":{"id":"7","inner":{"note":"n"},"color":"GREEN"},"metadata":{"k":"v"}})");
  ASSERT_TRUE(m) << grpc_error_message(m.error());
  auto text = render_message_json(*pool, **m);
  ASSERT_TRUE(text);
  // Output follows field-number order, not input order, so metadata precedes seq. The 64-bit value
  // stays exact as text (9007199254740993 = 2^53 + 1 has no exact double). The nested shape's
  // unset name and tags are shown as defaults.
  EXPECT_EQ(*text,
            "{\n  \"text\": \"a\",\n  \"metadata\": {\n    \"k\": \"v\"\n  },\n  \"seq\": \"9007199254740993\",\n"
            "  \"at\": \"2024-01-02T03:04:05Z\",\n  \"shape\": {\n    \"id\": \"7\",\n    \"name\": \"\",\n"
            "    \"tags\": [],\n    \"inner\": {\n      \"note\": \"n\"\n    },\n    \"color\": \"GREEN\"\n  }\n}");
}

}  // namespace
}  // namespace orvanel::grpc

namespace orvanel::grpc {
namespace {

// Real FileDescriptorProtos are obtained by compiling u.proto and copying both files out of the
// registered pool. They are then fed to build_pool directly.
TEST(GrpcPoolBatch, ImportsMustBeInTheBatchAndNamesDefinedOnce) {
  TempDir dir;
  dir.write("t.proto", "syntax = \"proto3\";\npackage t;\nmessage T { string s = 1; }\n");
  auto u = dir.write("u.proto",
                     "syntax = \"proto3\";\npackage u;\nimport \"t.proto\";\n"
                     "message U { t.T t = 1; map<string, t.T> m = 2; }\nservice S { rpc Go(U) returns (t.T); }\n");
  auto compiled = compile_protos({u.string()}, {dir.path().string()});
  ASSERT_TRUE(compiled) << grpc_error_message(compiled.error());
  auto handle = *find_schema(compiled->schema_id);
  google::protobuf::FileDescriptorProto types, user;
  handle->pool().FindFileByName("t.proto")->CopyTo(&types);
  handle->pool().FindFileByName("u.proto")->CopyTo(&user);

  // u.proto alone: its dependency t.proto is not in the batch, and the error names it.
  auto missing = build_pool({user});
  ASSERT_FALSE(missing);
  EXPECT_EQ(grpc_error_message(missing.error()), "descriptor error: imported file 't.proto' has not been added");

  // The same content under a second file name defines t.T a second time.
  auto twice = types;
  twice.set_name("t2.proto");
  auto dup = build_pool({types, twice});
  ASSERT_FALSE(dup);
  // The runtime names the first symbol it meets twice.
  std::string dup_text = grpc_error_message(dup.error());
  // Only the start and end are pinned, because which duplicate symbol is met first is up to the
  // runtime.
  EXPECT_TRUE(dup_text.starts_with("descriptor error: name 't.T") && dup_text.ends_with("' is defined twice")) << dup_text;

  // Any order; an import that is not listed but whose types are in the batch, and
  // a map entry named otherwise than the runtime expects, as some servers send them.
  auto loose = user;
  // The dependency list is cleared, and the map's entry type is renamed to M with the map field's
  // type_name pointed at it. build_pool must still accept this with loose listed before types.
  loose.clear_dependency();
  loose.mutable_message_type(0)->mutable_nested_type(0)->set_name("M");
  loose.mutable_message_type(0)->mutable_field(1)->set_type_name(".u.U.M");
  auto pool = build_pool({loose, types});
  ASSERT_TRUE(pool) << grpc_error_message(pool.error());
  // register_schema turns the pool into a schema. U's template omits the unset message field t and
  // shows the map m as {}.
  auto schema = register_schema(std::move(*pool));
  ASSERT_EQ(schema.services.size(), 1u);
  EXPECT_EQ(schema.services[0].methods[0].request_template, "{\n  \"m\": {}\n}");
}

}  // namespace
}  // namespace orvanel::grpc
