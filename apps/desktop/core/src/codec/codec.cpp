/*
 * Connects parsed YAML and JSON documents to the ValueOps of record descriptions, and converts
 * documents into untyped values. Each typed reader loads the text into an event document, then
 * drives an EventReader from position zero, under the depth limit, while ops.read fills the
 * output. YAML errors without a place are marked Final; JSON errors are placed at the document's
 * cursor. untyped_yaml reads any content and turns it recursively into nlohmann::json. The writers
 * dump the ordered tree with the replace error handler.
 */
#include "codec/codec.hpp"

#include "codec/internal.hpp"
#include "codec/yaml_writer.hpp"

namespace orvanel::codec {

using internal::ContentReader;
using internal::EventReader;

Status read_yaml(std::string_view text, const ValueOps& ops, void* out) {
  auto doc = internal::load_yaml(text);
  if (!doc) return std::unexpected(std::move(doc).error());
  size_t pos = 0;
  // The YAML root path is "." while JSON uses "" (the JSON reader below), giving the two error
  // formats.
  EventReader r(*doc, pos, ".", internal::kDepthLimit, 0);
  auto st = ops.read(r, out);
  if (!st) {
    if (st.error().place == Error::Place::Unplaced) st.error().place = Error::Place::Final;
    return st;
  }
  // After a successful value, the reader must still accept the end of the document.
  return r.finish_document();
}

Status read_json(std::string_view text, const ValueOps& ops, void* out) {
  auto doc = internal::load_json(text);
  if (!doc) return std::unexpected(std::move(doc).error());
  size_t pos = 0;
  EventReader r(*doc, pos, "", internal::kDepthLimit, 0);
  auto st = ops.read(r, out);
  // A JSON error is located at the document's current cursor.
  if (!st) doc->place_json(st.error(), doc->cur);
  return st;
}

Status read_json_value(const nlohmann::json& value, const ValueOps& ops, void* out) {
  auto c = internal::content_from_json(value);
  if (!c) return std::unexpected(std::move(c).error());
  // JsonValue mode reads a value already parsed, so its errors carry no position.
  ContentReader r(*c, internal::Mode::JsonValue);
  return ops.read(r, out);
}

namespace {

nlohmann::json untyped(internal::Content&& c) {
  using K = internal::Content::Kind;
  switch (c.kind) {
    case K::Null: return nullptr;
    case K::Bool: return c.b;
    case K::U64: return c.u;
    case K::I64: return c.i;
    case K::F64: return c.f;
    case K::Str: return std::move(c.s);
    case K::Seq: {
      nlohmann::json out = nlohmann::json::array();
      for (auto& item : c.seq) out.push_back(untyped(std::move(item)));
      return out;
    }
    case K::Map: {
      nlohmann::json out = nlohmann::json::object();
      for (auto& entry : c.map) {
        // A key that is not a text is keyed by its compact JSON text, so key 1 becomes "1" and key
        // true becomes "true".
        std::string key = entry.first.kind == K::Str ? std::move(entry.first.s)
                                                     : untyped(std::move(entry.first)).dump(
                                                           -1, ' ', false, nlohmann::json::error_handler_t::replace);
        // Through operator[], a repeated key overwrites the earlier entry, so the last value wins.
        out[std::move(key)] = untyped(std::move(entry.second));
      }
      return out;
    }
  }
  return nullptr;
}

Result<nlohmann::json> untyped_yaml(Result<internal::Document> doc) {
  if (!doc) return std::unexpected(std::move(doc).error());
  uint64_t n = doc->events.size();
  // The budget allows the parsed events plus one million nodes, which bounds what expanded aliases
  // can build.
  doc->node_budget = n + 1'000'000;
  size_t pos = 0;
  EventReader r(*doc, pos, ".", internal::kDepthLimit, 0);
  auto content = r.any();
  if (!content) {
    if (content.error().place == Error::Place::Unplaced) content.error().place = Error::Place::Final;
    return std::unexpected(std::move(content).error());
  }
  if (auto st = r.finish_document(); !st) return std::unexpected(std::move(st).error());
  return untyped(std::move(*content));
}

}  // namespace

Result<nlohmann::json> json_document(std::string_view text) { return internal::load_json_value(text); }

Result<nlohmann::json> yaml_document(std::string_view text) { return untyped_yaml(internal::load_yaml(text)); }

std::string write_yaml(const OrderedJson& value) { return emit_yaml(value); }

std::string write_json(const OrderedJson& value) {
  // The replace handler substitutes bytes that are not UTF-8 instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string write_json_pretty(const OrderedJson& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json write_json_value(const OrderedJson& value) {
  // Parsing the compact text back turns the ordered tree into a plain json value whose object keys
  // are in byte order.
  return nlohmann::json::parse(write_json(value));
}

}  // namespace orvanel::codec
