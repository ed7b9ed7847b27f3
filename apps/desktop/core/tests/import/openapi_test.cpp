// The OpenAPI importer on small documents for the exact mappings, and on
// real-world descriptions through the bridge.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.hpp"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;


// Fixture with no members of its own; the tests below use only the helpers and state it inherits,
// such as import_text, bridge, root and request.
class OpenApiImportTest : public ImportTest {};

TEST_F(OpenApiImportTest, OpenApi3MapsServersParametersBodiesAndSecurity) {
  // One document covers several mappings: a server URL template with variables, a self-referencing
  // schema, a path-level parameter, operation security overriding the global one, an empty
  // security list, a cookie parameter and two unresolvable $refs.
  auto r = import_text("api.yaml", R"(openapi: 3.0.0
info: {title: Zoo}
servers:
  - url: '{scheme}://{host}/{version}'
    variables: {scheme: {default: https}, version: {default: '2'}, port: {default: '1'}}
components:
  securitySchemes:
    key: {type: apiKey, name: X-Key, in: header}
    tok: {type: http, scheme: Bearer}
  schemas:
    Node:
      type: object
      properties:
        child: {$ref: '#/components/schemas/Node'}
        name: {type: string}
security: [{tok: []}]
paths:
  /b/{id}:
    parameters: [{name: id, in: path, required: true, schema: {type: integer}}]
    post:
      summary: List pets
      parameters:
        - {name: limit, in: query, schema: {type: integer, default: 10}}
        - {name: q, in: query, required: true, schema: {enum: [A, B]}}
        - {name: sid, in: cookie}
      security: []
      requestBody:
        content:
          application/json:
            schema: {$ref: '#/components/schemas/Node'}
    get:
      operationId: getB
      tags: [zoo, pets]
      security: [{key: []}]
      requestBody:
        content:
          application/xml: {example: '<a/>'}
          text/plain: {}
  /a:
    get:
      summary: List pets
      parameters: [{name: missing, in: query, schema: {$ref: '#/nope'}}, {name: again, in: header, schema: {$ref: '#/nope'}}]
)");
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["kind"], "openapi");
  const Json& rep = r.value["report"];
  EXPECT_EQ(rep["name"], "Zoo");
  // Three requests: POST and GET on /b/{id} and GET on /a. The one folder is 'zoo', the first tag
  // of getB; its second tag makes no folder.
  EXPECT_EQ(rep["requests"], 3);
  EXPECT_EQ(rep["folders"], 1);
  // baseUrl plus the three names used in the URL template; 'port' has a default but is not in the
  // template, so it is not counted.
  EXPECT_EQ(rep["variables"], 4);
  // Two parameters point at the same missing $ref, yet the warning appears once, so repeated
  // warnings collapse to one.
  EXPECT_EQ(rep["warnings"], (Json{"could not resolve $ref '#/nope' — left empty",
                                   "cookie parameter 'sid' on 'List pets' not imported"}));

  // Collection variables and default auth live on the workspace node, not in the import report, so
  // the workspace is reopened to read them.
  auto settings = bridge.invoke("open_workspace", {{"root", root.string()}}).value;
  Json zoo;
  for (const auto& n : settings["nodes"])
    if (n["name"] == "Zoo") zoo = n;
  ASSERT_FALSE(zoo.is_null());
  std::vector<std::pair<std::string, std::string>> vars;
  for (const auto& v : zoo["variables"]) vars.emplace_back(v["key"], v["value"]);
  // 'host' has no default in the server entry and is kept with an empty value.
  EXPECT_EQ(vars, (std::vector<std::pair<std::string, std::string>>{
                      {"baseUrl", "{{scheme}}://{{host}}/{{version}}"}, {"scheme", "https"}, {"host", ""}, {"version", "2"}}));
  // The document-level security [{tok: []}] becomes the collection's auth; an http scheme of
  // 'Bearer' maps to "bearer".
  EXPECT_EQ(zoo["auth"]["type"], "bearer");

  // Untagged operations, /a first; two of one name get the free file names.
  Json a = request("Zoo/list-pets.request.yaml");
  EXPECT_EQ(a["url"], "{{baseUrl}}/a");
  // The unresolved $ref leaves the parameter without a value, and since it is not required it
  // starts disabled.
  EXPECT_EQ(a["query"][0]["value"], "");
  EXPECT_EQ(a["query"][0]["enabled"], false);
  // Both operations are summarised 'List pets', so /a takes the plain slug and the POST on /b/{id}
  // gets the '-2' suffix.
  Json b = request("Zoo/list-pets-2.request.yaml");
  EXPECT_EQ(b["method"], "POST");
  EXPECT_EQ(b["url"], "{{baseUrl}}/b/{{id}}");
  EXPECT_EQ(b["variables"][0]["key"], "id");
  // The path-level {id} becomes a request variable; an integer schema with no default yields "0".
  EXPECT_EQ(b["variables"][0]["value"], "0");
  // 'limit' is optional, so it is disabled but keeps its default as text; 'q' is required and
  // enabled, taking the first enum value. The cookie 'sid' is absent.
  EXPECT_EQ(b["query"], (Json{{{"key", "limit"}, {"value", "10"}, {"enabled", false}},
                              {{"key", "q"}, {"value", "A"}, {"enabled", true}}}));
  // An empty security list on the operation clears the inherited bearer auth.
  EXPECT_EQ(b["auth"]["type"], "none");
  EXPECT_EQ(b["body"]["contentType"], "application/json");
  // The recursive 'child' property stops at null instead of expanding again, and a string property
  // gets the placeholder "string".
  EXPECT_EQ(Json::parse(b["body"]["content"].get<std::string>()), Json::parse(R"({"child":null,"name":"string"})"));

  // A tagged operation goes under its first tag's folder, and the file name is the lowercased
  // operationId.
  Json g = request("Zoo/zoo/getb.request.yaml");
  EXPECT_EQ(g["auth"]["type"], "apiKey");
  EXPECT_EQ(g["auth"]["key"], "X-Key");
  // Of the two content types, application/xml is chosen over text/plain and its example becomes
  // the body.
  EXPECT_EQ(g["body"]["contentType"], "application/xml");
  EXPECT_EQ(g["body"]["content"], "<a/>");
}

TEST_F(OpenApiImportTest, SelfReferencingAndFanOutSchemasStopCleanly) {
  // Each level names the next twice: expanded afresh it would double per level.
  std::string doc = R"({"openapi":"3.0.0","info":{"title":"Fan"},"servers":[{"url":"http://127.0.0.1:9"}],"components":{"schemas":{)";
  // Builds S0 to S39, each with two properties referring to the next; expanding S0 fully would
  // produce 2^40 leaves.
  for (int i = 0; i < 40; ++i) {
    std::string next = "#/components/schemas/S" + std::to_string(i + 1);
    doc += (i ? "," : "") + std::string("\"S") + std::to_string(i) + R"(":{"type":"object","properties":{"a":{"$ref":")" +
           next + R"("},"b":{"$ref":")" + next + R"("}}})";
  }
  // S40 is a plain string that ends the chain, and the only operation posts an S0 body.
  doc += R"(,"S40":{"type":"string"}}},"paths":{"/x":{"post":{"requestBody":{"content":{"application/json":{"schema":{"$ref":"#/components/schemas/S0"}}}}}}}})";
  auto r = import_text("fan.json", doc);
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["report"]["requests"], 1);
  // The importer gives up on the example with a single warning and leaves the body empty, but
  // still writes the request.
  EXPECT_EQ(r.value["report"]["warnings"], (Json{"schema example too large or too deep — left empty"}));
  EXPECT_EQ(request("Fan/post-x.request.yaml")["body"]["content"], "");

  auto circular = import_path(fixture("schema-circular.openapi3.json"));
  ASSERT_TRUE(circular.ok) << circular.value.dump();
  EXPECT_GT(circular.value["report"]["requests"].get<uint64_t>(), 0u);
}

TEST_F(OpenApiImportTest, RealWorldDescriptionsImportAndReadBack) {
  struct Case {
    const char* file;
    const char* name;
    uint64_t requests;
    uint64_t folders;
  } cases[] = {
      {"petstore.openapi3.json", "Swagger Petstore", 20, 3},
      {"petstore.swagger2.json", "Swagger Petstore", 20, 3},
      {"star-trek.openapi3.json", "STAPI", 120, 0},
  };
  // Sums the expected requests across all cases; read_back_all at the end must see every one, so
  // successive imports into the same root do not overwrite each other.
  uint64_t written = 0;
  for (const auto& c : cases) {
    auto events = bridge.events();
    auto r = import_path(fixture(c.file));
    ASSERT_TRUE(r.ok) << c.file << ": " << r.value.dump();
    EXPECT_EQ(r.value["kind"], "openapi");
    EXPECT_EQ(r.value["report"]["name"], c.name) << c.file;
    EXPECT_EQ(r.value["report"]["requests"], c.requests) << c.file;
    if (c.folders) {
      EXPECT_EQ(r.value["report"]["folders"], c.folders) << c.file;
    }
    written += c.requests;
    // The final progress event reports done equal to total, both equal to the request count.
    Json last = last_progress(events);
    EXPECT_EQ(last["done"], c.requests) << c.file;
    EXPECT_EQ(last["total"], c.requests) << c.file;
  }
  EXPECT_EQ(read_back_all().size(), written);

  // Tagged 'pet', and named from the operation's summary slug.
  Json pet = request("Swagger Petstore/pet/finds-pets-by-status.request.yaml");
  EXPECT_EQ(pet["method"], "GET");
  EXPECT_EQ(pet["url"], "{{baseUrl}}/pet/findByStatus");
}

}  // namespace
}  // namespace orvanel::test
