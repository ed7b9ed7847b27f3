#pragma once
// The record engine: every record is read from and written to YAML and JSON
// through one description declared beside the record.
//
// HOW TO DESCRIBE A NEW RECORD
//
// 1. Write the record as a plain aggregate. Its default member values are the
//    defaults a reader takes for absent keys; std::optional members are
//    optional (absent or null leaves them unset).
//
//      struct Hop {
//        std::string url;
//        uint16_t status = 0;
//        std::string location;
//        std::optional<std::string> note;
//        std::vector<KeyValue> headers;
//      };
//
// 2. Beside it, in the same namespace, declare its description once: a
//    function `describe(codec::Tag<T>)` found by argument-dependent lookup.
//    Fields are listed in declaration order (the order of the keys on write,
//    of missing-field checks and of the positional form).
//
//      inline const codec::Record& describe(codec::Tag<Hop>) {
//        static const codec::Record r = codec::record<Hop>("Hop",   // "struct Hop"
//            codec::field<&Hop::url>("url").required(),          // missing: "missing field `url`"
//            codec::field<&Hop::status>("status").required(),
//            codec::field<&Hop::location>("location").alias("loc"),  // "loc" accepted on read
//            codec::field<&Hop::note>("note").omit_empty(),      // left out on write when unset
//            codec::field<&Hop::headers>("headers"));            // default: the member's own
//        return r;
//      }
//
//    Field options: .required(); .alias("k") (read only, never written);
//    .omit_empty() (not written when "", [], {}, false or unset; without it an
//    unset optional is written as null); .positional_defaulted() (an optional
//    that may also be left off at the end of the positional array form);
//    .with(ops) (hand-written ValueOps for a field whose record is special).
//
// 3. A tagged record (a tag key naming one of several kinds) holds a
//    std::variant of its kinds, one struct per kind in declaration order.
//    Kinds with fields describe their body with codec::variant_record; kinds
//    without fields are empty structs and need nothing:
//
//      struct Body {
//        struct None {};
//        struct Raw { std::string content; std::string content_type; };
//        std::variant<None, Raw> value;
//      };
//      inline const codec::Record& describe(codec::Tag<Body::Raw>) {
//        static const codec::Record r = codec::variant_record<Body::Raw>("Body::Raw",
//            codec::field<&Body::Raw::content>("content").required(),
//            codec::field<&Body::Raw::content_type>("contentType").alias("content_type"));
//        return r;
//      }
//      inline const codec::Tagged& describe(codec::Tag<Body>) {
//        static const codec::Tagged t = codec::tagged<Body, &Body::value>("Body", "kind",
//            {{"none"}, {"raw", {"RAW"}}});                    // names, then aliases
//        return t;
//      }
//
// 4. A name list (an enumeration read and written as a text) is an enum with
//    values 0, 1, ...:
//      inline const codec::NameList& describe(codec::Tag<Where>) {
//        static const codec::NameList n = codec::name_list<Where>("Where", {"header", "query"});
//        return n;
//      }
//
// Then every reader and writer below works for the record, and for lists and
// optionals of it. Supported field types: std::string, bool, uint16_t,
// uint32_t, uint64_t, int64_t, std::optional<X>, std::vector<X>,
// std::map<std::string, std::string>, nlohmann::json (any value, kept as it
// is; its objects are written in byte order of their keys), and described
// records, tagged records and name lists.
//
// Reading rules shared by every record (keys exact and case-sensitive, unknown
// keys skipped with their value, duplicates and missing required fields
// refused, blank YAML values read as empty mappings, tagged bodies buffered and
// typed, the positional form, nesting limit 128, alias limit, one document)
// and the exact error texts are the engine's; a record declares only its
// fields. Errors read as "path: message at line L column C" for YAML, "message
// at line L column C" for JSON text, and the bare message for JSON values.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "codec/describe.hpp"
#include "codec/error.hpp"

namespace orvanel::codec {

// Untyped entry points (the templates below call them).
Status read_yaml(std::string_view text, const ValueOps& ops, void* out);
Status read_json(std::string_view text, const ValueOps& ops, void* out);
Status read_json_value(const nlohmann::json& value, const ValueOps& ops, void* out);
std::string write_yaml(const OrderedJson& value);
std::string write_json(const OrderedJson& value);
std::string write_json_pretty(const OrderedJson& value);
nlohmann::json write_json_value(const OrderedJson& value);

// A whole JSON text or YAML document as an untyped value (objects keyed in
// byte order, a repeated key keeping its last value; a YAML key that is not a
// text is keyed by its JSON text), under the engine's nesting and alias limits
// and a bound on the nodes that expanded aliases may build.
//
// json_document is the one reader of JSON text that comes from outside (peers,
// other programs' files, the interface): nothing nested deeper than the limit
// is ever built, so the value can be copied, compared, dumped and destroyed
// without deep recursion. Errors read "message at line L column C".
Result<nlohmann::json> json_document(std::string_view text);
Result<nlohmann::json> yaml_document(std::string_view text);

// One YAML document (a workspace file). An empty document is a blank value.
template <class T>
Result<T> from_yaml(std::string_view text) {
  T out{};
  auto st = read_yaml(text, ops_of<T>(), &out);
  if (!st) return std::unexpected(std::move(st).error());
  return out;
}

// JSON text (per-user files, history lines): one value, white space after it.
template <class T>
Result<T> from_json(std::string_view text) {
  T out{};
  auto st = read_json(text, ops_of<T>(), &out);
  if (!st) return std::unexpected(std::move(st).error());
  return out;
}

// A parsed JSON value (a command argument): errors carry no position.
template <class T>
Result<T> from_json_value(const nlohmann::json& value) {
  T out{};
  auto st = read_json_value(value, ops_of<T>(), &out);
  if (!st) return std::unexpected(std::move(st).error());
  return out;
}

// The record as its description writes it: keys in order, omissions applied.
template <class T>
OrderedJson to_tree(const T& value) {
  return ops_of<T>().write(&value);
}
// Block YAML, one document without markers, ending in a line break.
template <class T>
std::string to_yaml(const T& value) {
  return write_yaml(to_tree(value));
}
// Compact JSON: no white space between tokens.
template <class T>
std::string to_json(const T& value) {
  return write_json(to_tree(value));
}
// Pretty JSON indented by two spaces (no final line break).
template <class T>
std::string to_json_pretty(const T& value) {
  return write_json_pretty(to_tree(value));
}
// A JSON value: the same keys and omissions, object keys in byte order.
template <class T>
nlohmann::json to_json_value(const T& value) {
  return write_json_value(to_tree(value));
}

}  // namespace orvanel::codec
