/*
 * Checks how RequestBody and its multipart fields are read and written by the codec. A body is
 * read either as a mapping whose `kind` key picks the variant, or as a sequence whose first
 * element is the kind and whose later elements fill the variant's fields by position. YAML is fed
 * through a small Holder record, and JSON through text and through parsed values. Exact error
 * texts are compared, including which errors carry a path and position. The last test pins the
 * exact written JSON and YAML and round-trips a set of bodies chosen for awkward scalars.
 */
#include <gtest/gtest.h>

#include "records_support.hpp"
#include "workspace/records.hpp"

namespace orvanel::workspace {
namespace {
using namespace testing;

// Bodies are read where a request file holds them: under "body".
struct Holder {
  std::string id;
  RequestBody body;
  // Defaulted equality lets expect_round_trip compare whole Holders.
  bool operator==(const Holder&) const = default;
};
// Describes Holder to the codec, which finds it through the Tag overload: the record name used in
// errors and the keys in the order they are written, id then body. The static is built on the
// first call and returned by reference afterwards.
const codec::Record& describe(codec::Tag<Holder>) {
  static const codec::Record r =
      codec::record<Holder>("Holder", codec::field<&Holder::id>("id"), codec::field<&Holder::body>("body"));
  return r;
}

// The accepted kind names in the order errors list them; both graphQl and graphql select the
// GraphQl variant, and the writer uses graphql.
const char* kBodyNames =
    "one of `none`, `raw`, `formUrlencoded`, `multipart`, `file`, `graphQl`, `graphql`";

TEST(RequestBody, YamlForms) {
  // None takes no fields, so the content key is ignored.
  auto b = yaml_ok<Holder>("body:\n  kind: none\n  content: x\n").body;
  EXPECT_TRUE(std::holds_alternative<RequestBody::None>(b.value));
  // Key order inside the mapping does not matter: kind may come after the fields it governs.
  b = yaml_ok<Holder>("body:\n  content: hi\n  kind: raw\n").body;
  EXPECT_EQ(std::get<RequestBody::Raw>(b.value), (RequestBody::Raw{"hi", ""}));
  // Raw accepts content_type as a spelling of contentType.
  b = yaml_ok<Holder>("body:\n  kind: raw\n  content: hi\n  content_type: text/plain\n").body;
  EXPECT_EQ(std::get<RequestBody::Raw>(b.value), (RequestBody::Raw{"hi", "text/plain"}));
  // For File the content_type key is not taken, so the content type stays empty.
  b = yaml_ok<Holder>("body:\n  kind: file\n  path: a.bin\n  content_type: text/plain\n").body;
  EXPECT_EQ(std::get<RequestBody::File>(b.value), (RequestBody::File{"a.bin", ""}));
  b = yaml_ok<Holder>("body:\n  kind: graphQl\n").body;
  EXPECT_EQ(std::get<RequestBody::GraphQl>(b.value), (RequestBody::GraphQl{}));
  // Integer keys address fields by position: 0 is content, 1 is the content type, and 2 points
  // past Raw's two fields and is skipped.
  b = yaml_ok<Holder>("body:\n  kind: raw\n  0: hi\n  1: text/plain\n  2: skipped\n").body;
  EXPECT_EQ(std::get<RequestBody::Raw>(b.value), (RequestBody::Raw{"hi", "text/plain"}));
  // The quoted '42' stays a string, and an unknown key such as other is dropped whatever its value
  // holds.
  b = yaml_ok<Holder>("body:\n  kind: raw\n  content: '42'\n  other: {kind: x, 7: [1]}\n").body;
  EXPECT_EQ(std::get<RequestBody::Raw>(b.value).content, "42");
  // In sequence form the kind comes first and the fields follow in order; the missing trailing
  // content type defaults to empty.
  b = yaml_ok<Holder>("body: [raw, hi]\n").body;
  EXPECT_EQ(std::get<RequestBody::Raw>(b.value), (RequestBody::Raw{"hi", ""}));
  b = yaml_ok<Holder>("body: [graphql]\n").body;
  EXPECT_EQ(std::get<RequestBody::GraphQl>(b.value), (RequestBody::GraphQl{}));
  // A Holder with no body key gets the default body, None.
  b = yaml_ok<Holder>("id: a\n").body;
  EXPECT_TRUE(std::holds_alternative<RequestBody::None>(b.value));
}

TEST(RequestBody, YamlErrors) {
  // Errors at the tag or mapping level carry the body path and a position, while errors inside a
  // variant's own fields carry neither. Kind names are case sensitive. Giving both contentType and
  // content_type counts as a duplicate in either order. Sequence lengths count the elements after
  // the kind: [raw, a, b, c] has three where Raw takes two, so the error says length 3. An empty
  // sequence reads as a mapping that is missing kind.
  const Case cases[] = {
      {"body:\n  content: x\n", "body: missing field `kind` at line 2 column 3"},
      {"body:\n  kind: raw\n  kind: raw\n", "body: duplicate field `kind` at line 2 column 3"},
      {"body:\n  kind: text\n", std::string("body.kind: unknown variant `text`, expected ") + kBodyNames +
                                    " at line 2 column 9"},
      {"body:\n  kind: Raw\n", std::string("body.kind: unknown variant `Raw`, expected ") + kBodyNames +
                                   " at line 2 column 9"},
      {"body:\n", "body: invalid type: unit value, expected internally tagged enum RequestBody at line 1 column 6"},
      {"body: ~\n", "body: invalid type: unit value, expected internally tagged enum RequestBody at line 1 column 7"},
      {"body: raw\n", "body: invalid type: string \"raw\", expected internally tagged enum RequestBody at line 1 column 7"},
      {"body:\n  kind: raw\n", "missing field `content`"},
      {"body:\n  kind: file\n", "missing field `path`"},
      {"body:\n  kind: multipart\n", "missing field `fields`"},
      {"body:\n  kind: formUrlencoded\n", "missing field `fields`"},
      {"body:\n  kind: raw\n  content: a\n  contentType: x\n  content_type: y\n", "duplicate field `contentType`"},
      {"body:\n  kind: raw\n  content_type: y\n  contentType: x\n  content: a\n", "duplicate field `contentType`"},
      {"body:\n  kind: graphql\n  variables: {a: 1}\n", "invalid type: map, expected a string"},
      {"body:\n  kind: raw\n  content: 42\n", "invalid type: integer `42`, expected a string"},
      {"body:\n  kind: raw\n  content: a\n  contentType:\n", "invalid type: unit value, expected a string"},
      {"body:\n  kind: raw\n  content: true\n", "invalid type: boolean `true`, expected a string"},
      {"body:\n  kind: raw\n  content: 1.5\n", "invalid type: floating point `1.5`, expected a string"},
      {"body:\n  kind: raw\n  content: -3\n", "invalid type: integer `-3`, expected a string"},
      {"body:\n  kind: multipart\n  fields:\n", "invalid type: unit value, expected a sequence"},
      {"body:\n  kind: raw\n  true: a\n", "invalid type: boolean `true`, expected field identifier"},
      {"body:\n  kind: raw\n  -1: a\n", "invalid type: integer `-1`, expected field identifier"},
      {"body: [raw]\n", "invalid length 0, expected struct variant RequestBody::Raw with 2 elements"},
      {"body: [formUrlencoded]\n",
       "invalid length 0, expected struct variant RequestBody::FormUrlencoded with 1 element"},
      {"body: [multipart]\n", "invalid length 0, expected struct variant RequestBody::Multipart with 1 element"},
      {"body: [file]\n", "invalid length 0, expected struct variant RequestBody::File with 2 elements"},
      {"body: [multipart, [], x]\n", "invalid length 2, expected 1 element in sequence"},
      {"body: [raw, a, b, c]\n", "invalid length 3, expected 2 elements in sequence"},
      {"body: [none, x]\n", "invalid length 1, expected 0 elements in sequence"},
      {"body: []\n", "body: missing field `kind` at line 1 column 7"},
      {"id: x\nbody:\n  kind: raw\n  content: 42\n", "invalid type: integer `42`, expected a string"},
      {"body:\n  kind: [raw]\n", "body.kind: invalid type: sequence, expected variant identifier at line 2 column 9"},
  };
  // Each input is matched on its full error text, so any change to the wording, the path prefix or
  // the position breaks these cases.
  for (const auto& c : cases) EXPECT_EQ(yaml_error<Holder>(c.input), c.expected) << c.input;
}

// Reads RequestBody directly, without Holder, from JSON text and from parsed JSON values.
TEST(RequestBody, JsonForms) {
  auto b = json_ok<RequestBody>(R"({"content":"hi","kind":"raw"})");
  EXPECT_EQ(std::get<RequestBody::Raw>(b.value), (RequestBody::Raw{"hi", ""}));
  // The parsed-value path accepts the sequence form too, with the content type third.
  b = value_ok<RequestBody>(R"(["raw","hi","text/plain"])");
  EXPECT_EQ(std::get<RequestBody::Raw>(b.value), (RequestBody::Raw{"hi", "text/plain"}));
  // Errors from JSON text end with a line and column, while the same failures from a parsed value
  // below have no position. A JSON null is not a string, so an explicit null contentType fails
  // instead of meaning empty.
  const Case text_cases[] = {
      {R"({"content":"x"})", "missing field `kind` at line 1 column 14"},
      {R"({"kind":"raw","kind":"raw"})", "duplicate field `kind` at line 1 column 20"},
      {R"({"kind":"RAW"})", std::string("unknown variant `RAW`, expected ") + kBodyNames + " at line 1 column 13"},
      {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"({"kind":"raw","content":"a","contentType":null})",
       "invalid type: null, expected a string at line 1 column 47"},
      {R"([])", "missing field `kind` at line 1 column 1"},
      {R"(null)", "invalid type: null, expected internally tagged enum RequestBody at line 1 column 4"},
      {R"({"kind":"formUrlencoded","fields":null})", "invalid type: null, expected a sequence at line 1 column 39"},
  };
  for (const auto& c : text_cases) EXPECT_EQ(json_error<RequestBody>(c.input), c.expected) << c.input;
  // In a parsed value the key "0" is a string and does not address a field by position, so content
  // is still missing.
  const Case value_cases[] = {
      {R"({"kind":"raw","0":"a"})", "missing field `content`"},
      {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum RequestBody"},
      {R"(["none",1])", "invalid length 1, expected 0 elements in sequence"},
  };
  for (const auto& c : value_cases) EXPECT_EQ(value_error<RequestBody>(c.input), c.expected) << c.input;
}

// MultipartField is internally tagged like RequestBody and has two kinds, text and file. A kind
// may also be given as an index, and 1 selects file, as the checks below show.
TEST(MultipartField, Forms) {
  // Builds a multipart body whose fields list is the given YAML lines, already indented as
  // sequence items.
  auto parts = [](std::string_view yaml_fields) {
    return "body:\n  kind: multipart\n  fields:\n" + std::string(yaml_fields);
  };
  // The text field ignores its path key, the second field takes content_type, the sequence item
  // fills key then path, and the last field's kind 1 picks file.
  auto b = yaml_ok<Holder>(parts("  - key: a\n    kind: text\n    value: '42'\n    path: ignored\n"
                                 "  - {kind: file, key: f, content_type: image/png, path: ./a.png}\n"
                                 "  - [file, doc, ./a.bin]\n  - {kind: 1, key: g, path: p}\n"))
               .body;
  auto& m = std::get<RequestBody::Multipart>(b.value);
  // Stops before the indexing below if the list has any other length.
  ASSERT_EQ(m.fields.size(), 4u);
  EXPECT_EQ(std::get<MultipartField::Text>(m.fields[0].value), (MultipartField::Text{"a", "42"}));
  EXPECT_EQ(std::get<MultipartField::File>(m.fields[1].value), (MultipartField::File{"f", "./a.png", "image/png"}));
  EXPECT_EQ(std::get<MultipartField::File>(m.fields[2].value), (MultipartField::File{"doc", "./a.bin", ""}));
  EXPECT_EQ(std::get<MultipartField::File>(m.fields[3].value), (MultipartField::File{"g", "p", ""}));
  // Errors inside fields carry no path or position. Kind names are case sensitive, and an index
  // outside 0..1 is an invalid value. Sequence lengths count the elements after the kind: [file,
  // a] gives one of File's three.
  const Case cases[] = {
      {parts("  - {kind: text, key: a, value: 42}\n"), "invalid type: integer `42`, expected a string"},
      {parts("  - {kind: text, key: a, value: }\n"), "invalid type: unit value, expected a string"},
      {parts("  - {kind: Text, key: a}\n"), "unknown variant `Text`, expected `text` or `file`"},
      {parts("  - {kind: File, key: a}\n"), "unknown variant `File`, expected `text` or `file`"},
      {parts("  - {kind: 2, key: a}\n"), "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {parts("  - {kind: ~, key: a}\n"), "invalid type: unit value, expected variant identifier"},
      {parts("  - {kind: text, kind: text, key: a, value: b}\n"), "duplicate field `kind`"},
      {parts("  - {key: a, value: b}\n"), "missing field `kind`"},
      {parts("  - {kind: text, value: b}\n"), "missing field `key`"},
      {parts("  - {kind: text, key: a}\n"), "missing field `value`"},
      {parts("  - {kind: file, key: a}\n"), "missing field `path`"},
      {parts("  - {kind: file, path: a}\n"), "missing field `key`"},
      {parts("  - {kind: file, key: a, path: p, contentType: x, content_type: y}\n"), "duplicate field `contentType`"},
      {parts("  - {kind: file, key: a, path: p, contentType: ~}\n"), "invalid type: unit value, expected a string"},
      {parts("  - word\n"), "invalid type: string \"word\", expected internally tagged enum MultipartField"},
      {parts("  - [text, name]\n"), "invalid length 1, expected struct variant MultipartField::Text with 2 elements"},
      {parts("  - [text, a, b, c]\n"), "invalid length 3, expected 2 elements in sequence"},
      {parts("  - [file, a]\n"), "invalid length 1, expected struct variant MultipartField::File with 3 elements"},
      {parts("  - [file, a, b, c, d]\n"), "invalid length 4, expected 3 elements in sequence"},
      {parts("  - []\n"), "missing field `kind`"},
      {"body:\n  kind: multipart\n  fields: {a: 1}\n", "invalid type: map, expected a sequence"},
      {parts("  - {kind: text, key: a, value: b, true: x}\n"), "invalid type: boolean `true`, expected field identifier"},
  };
  for (const auto& c : cases) EXPECT_EQ(yaml_error<Holder>(c.input), c.expected) << c.input;
  // From JSON the number 1 selects the file kind; the text "1" names no kind.
  auto j = value_ok<RequestBody>(R"({"kind":"multipart","fields":[{"kind":1,"key":"k","path":"p"}]})");
  EXPECT_EQ(std::get<MultipartField::File>(std::get<RequestBody::Multipart>(j.value).fields[0].value),
            (MultipartField::File{"k", "p", ""}));
  EXPECT_EQ(value_error<RequestBody>(R"({"kind":"multipart","fields":[{"kind":"1","key":"k","path":"p"}]})"),
            "unknown variant `1`, expected `text` or `file`");
  // A null contentType is rejected in a parsed value too, instead of meaning empty.
  EXPECT_EQ(value_error<RequestBody>(R"({"kind":"multipart","fields":[{"kind":"file","key":"k","path":"p","contentType":null}]})"),
            "invalid type: null, expected a string");
}

// Writing always uses the mapping form with every field of the variant, empty ones included, under
// the camelCase contentType key.
TEST(RequestBody, WritesEveryFormAndReadsItBack) {
  EXPECT_EQ(codec::to_json(RequestBody{}), R"({"kind":"none"})");
  EXPECT_EQ(codec::to_json(RequestBody{RequestBody::Raw{"x", ""}}), R"({"kind":"raw","content":"x","contentType":""})");
  // GraphQl is written under the lowercase name graphql, with its empty query and variables.
  EXPECT_EQ(codec::to_json(RequestBody{RequestBody::GraphQl{}}), R"({"kind":"graphql","query":"","variables":""})");
  EXPECT_EQ(codec::to_json(RequestBody{RequestBody::Multipart{{MultipartField{MultipartField::File{"f", "p", ""}},
                                                                MultipartField{MultipartField::Text{"t", "v"}}}}}),
            R"({"kind":"multipart","fields":[{"kind":"file","key":"f","path":"p","contentType":""},{"kind":"text","key":"t","value":"v"}]})");
  // Strings that would read back as numbers are quoted, as with id '1' and content '42'.
  EXPECT_EQ(codec::to_yaml(Holder{"1", RequestBody{RequestBody::Raw{"42", "text/plain"}}}),
            "id: '1'\nbody:\n  kind: raw\n  content: '42'\n  contentType: text/plain\n");
  // A sequence under a mapping key is written at the same indent as that key, and empty text is
  // written as ''.
  EXPECT_EQ(codec::to_yaml(Holder{"a", RequestBody{RequestBody::FormUrlencoded{{{"k", "v", true}, {"n", "", false}}}}}),
            "id: a\nbody:\n  kind: formUrlencoded\n  fields:\n  - key: k\n    value: v\n    enabled: true\n"
            "  - key: n\n    value: ''\n    enabled: false\n");
  // These bodies stress quoting and escaping: multi-line text, empty text, words that look like
  // booleans or null, a repeated key, a lone ~, leading zeros, a decimal, a backslash path and
  // spaces.
  const RequestBody bodies[] = {
      RequestBody{},
      RequestBody{RequestBody::Raw{"{\n  \"a\": 1\n}\n", "application/json"}},
      RequestBody{RequestBody::Raw{"", ""}},
      RequestBody{RequestBody::Raw{"true", "null"}},
      RequestBody{RequestBody::FormUrlencoded{}},
      RequestBody{RequestBody::FormUrlencoded{{{"a", "1", true}, {"a", "~", false}}}},
      RequestBody{RequestBody::Multipart{{MultipartField{MultipartField::Text{"007", "1.5"}},
                                           MultipartField{MultipartField::File{"f", "C:\\x y.bin", ""}}}}},
      RequestBody{RequestBody::File{"./a b.bin", ""}},
      RequestBody{RequestBody::GraphQl{"query {\n  a\n}", "{\"x\": 1}"}},
  };
  // Each body is checked bare and inside Holder, so it must survive both as a top-level value and
  // as a nested field.
  for (const auto& b : bodies) {
    expect_round_trip(b);
    expect_round_trip(Holder{"id", b});
  }
}

}  // namespace
}  // namespace orvanel::workspace
