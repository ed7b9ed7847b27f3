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
  EventReader r(*doc, pos, ".", internal::kDepthLimit, 0);
  auto st = ops.read(r, out);
  if (!st) {
    if (st.error().place == Error::Place::Unplaced) st.error().place = Error::Place::Final;
    return st;
  }
  return r.finish_document();
}

Status read_json(std::string_view text, const ValueOps& ops, void* out) {
  auto doc = internal::load_json(text);
  if (!doc) return std::unexpected(std::move(doc).error());
  size_t pos = 0;
  EventReader r(*doc, pos, "", internal::kDepthLimit, 0);
  auto st = ops.read(r, out);
  if (!st) doc->place_json(st.error(), doc->cur);
  return st;
}

Status read_json_value(const nlohmann::json& value, const ValueOps& ops, void* out) {
  auto c = internal::content_from_json(value);
  if (!c) return std::unexpected(std::move(c).error());
  ContentReader r(*c, internal::Mode::JsonValue);
  return ops.read(r, out);
}

std::string write_yaml(const OrderedJson& value) { return emit_yaml(value); }

std::string write_json(const OrderedJson& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string write_json_pretty(const OrderedJson& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json write_json_value(const OrderedJson& value) {
  return nlohmann::json::parse(write_json(value));
}

}  // namespace orvanel::codec
