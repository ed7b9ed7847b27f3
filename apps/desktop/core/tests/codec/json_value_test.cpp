// A field that keeps any JSON value as it is.
#include <gtest/gtest.h>

#include "codec/codec.hpp"

namespace orvanel::codec {
namespace {

// Schema holds any JSON value and defaults to an empty object. Data is optional, so an absent
// value and a present JSON null stay distinct.
struct Carrier {
  std::string name;
  nlohmann::json schema = nlohmann::json::object();
  std::optional<nlohmann::json> data;
};
const Record& describe(Tag<Carrier>) {
  // The record is built once on the first call. Data is left out of the output only when it has no
  // value.
  static const Record r = record<Carrier>("Carrier", field<&Carrier::name>("name").required(),
                                          field<&Carrier::schema>("schema"),
                                          field<&Carrier::data>("data").omit_empty());
  return r;
}

TEST(JsonValueField, ReadsAnyValueAndWritesObjectsInKeyOrder) {
  const char* text = R"({"schema": {"z": [1, -2, 2.5, "s", null, true], "a": {"y": 1, "b": {}}}, "name": "n"})";
  for (auto r : {from_json<Carrier>(text), from_json_value<Carrier>(nlohmann::json::parse(text)),
                 from_yaml<Carrier>("name: n\nschema:\n  z: [1, -2, 2.5, s, null, true]\n  a: {y: 1, b: {}}\n")}) {
    ASSERT_TRUE(r) << r.error().text();
    // Object keys come back sorted, so a precedes z and b precedes y. The array keeps its order.
    EXPECT_EQ(r->schema.dump(), R"({"a":{"b":{},"y":1},"z":[1,-2,2.5,"s",null,true]})");
    EXPECT_FALSE(r->data);
    EXPECT_EQ(to_json(*r), R"({"name":"n","schema":{"a":{"b":{},"y":1},"z":[1,-2,2.5,"s",null,true]}})");
  }
  // A present null is kept apart from an absent value.
  Carrier c{"n", nlohmann::json::object(), nlohmann::json(nullptr)};
  EXPECT_EQ(to_json(c), R"({"name":"n","schema":{},"data":null})");
  c.data = nlohmann::json::parse(R"({"b": 1, "_a": [2]})");
  // Keys sort by byte, so _a comes before b.
  EXPECT_EQ(to_json(c), R"({"name":"n","schema":{},"data":{"_a":[2],"b":1}})");
}

}  // namespace
}  // namespace orvanel::codec
