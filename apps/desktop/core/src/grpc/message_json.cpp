/*
 * Converts messages of a schema pool to and from the proto3 JSON mapping. Rendering serializes the
 * message, prints it through the runtime's binary-to-JSON transcoder with the pool's type
 * resolver, reparses the compact text as an ordered tree, reorders that tree against the live
 * message with arrange, then indents it. Parsing trims the text, bounds its bracket depth, checks
 * its syntax with the JSON reader so errors carry positions, then transcodes JSON to binary with
 * the same resolver and decodes the bytes into a fresh dynamic message.
 */
#include "grpc/message_json.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>

#include "script_trust/white_space.hpp"

namespace orvanel::grpc {
namespace pb = google::protobuf;
using Json = nlohmann::ordered_json;

namespace {

// The deepest nesting a request text may have.
constexpr int kMaxDepth = 128;

// The text of a map entry's key as the JSON mapping writes it.
std::string map_key_text(const pb::Message& entry) {
  const pb::Reflection* r = entry.GetReflection();
  const pb::FieldDescriptor* k = entry.GetDescriptor()->map_key();
  // Protobuf map keys can only be strings, bools or integer types, so the default branch covers no
  // valid key type; integers print in decimal, e.g. key 7 gives "7", which matches the quoted
  // object key the JSON mapping writes.
  switch (k->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_STRING: return r->GetString(entry, k);
    case pb::FieldDescriptor::CPPTYPE_BOOL: return r->GetBool(entry, k) ? "true" : "false";
    case pb::FieldDescriptor::CPPTYPE_INT32: return std::to_string(r->GetInt32(entry, k));
    case pb::FieldDescriptor::CPPTYPE_INT64: return std::to_string(r->GetInt64(entry, k));
    case pb::FieldDescriptor::CPPTYPE_UINT32: return std::to_string(r->GetUInt32(entry, k));
    case pb::FieldDescriptor::CPPTYPE_UINT64: return std::to_string(r->GetUInt64(entry, k));
    default: return {};
  }
}

// The runtime's printer writes fields in declaration order and shows proto2
// singular fields at their defaults; the rendering wants number order and shows
// only what has no presence or is set. Walks the printed tree beside the message.
void arrange(Json& node, const pb::Message& message) {
  const pb::Descriptor* type = message.GetDescriptor();
  // Well-known types such as Timestamp, Duration, Any, Struct and the wrappers print as strings or
  // special shapes rather than field objects, so they are left as printed; non-object values also
  // return here.
  if (!node.is_object() || type->well_known_type() != pb::Descriptor::WELLKNOWNTYPE_UNSPECIFIED) return;
  const pb::Reflection* refl = message.GetReflection();
  std::vector<const pb::FieldDescriptor*> fields;
  for (int i = 0; i < type->field_count(); ++i) fields.push_back(type->field(i));
  // Sorting by field number fixes the output order, e.g. fields declared as b = 2 then a = 1 come
  // out as a, then b.
  std::sort(fields.begin(), fields.end(), [](auto* a, auto* b) { return a->number() < b->number(); });

  Json out = Json::object();
  for (const pb::FieldDescriptor* f : fields) {
    // Keys are looked up by json_name because render_message_json turns preserve_proto_field_names
    // off; a field the printer did not write is skipped.
    auto it = node.find(f->json_name());
    if (it == node.end()) continue;
    Json value = std::move(*it);
    // Each matched key is erased, so after the loop the node holds only keys no field claimed,
    // which are appended as they were printed.
    node.erase(it);
    // The printer shows proto2 singular and proto3 optional fields at their defaults when unset;
    // dropping those without HasField keeps only fields with no presence or fields actually set.
    if (f->has_presence() && !refl->HasField(message, f)) continue;
    if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
      if (f->is_map()) {
        const pb::FieldDescriptor* v = f->message_type()->map_value();
        // Only message-valued maps need recursion; each entry's printed value is found by its key
        // text because the JSON mapping prints a map as an object keyed by that text.
        if (v->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE && value.is_object())
          for (int k = 0; k < refl->FieldSize(message, f); ++k) {
            const pb::Message& entry = refl->GetRepeatedMessage(message, f, k);
            auto e = value.find(map_key_text(entry));
            if (e != value.end()) arrange(*e, entry.GetReflection()->GetMessage(entry, v));
          }
      } else if (f->is_repeated()) {
        // Pairs are walked only up to the shorter of the message's element count and the printed
        // array's length, so a mismatch cannot index past the array.
        if (value.is_array())
          for (int k = 0; k < refl->FieldSize(message, f) && k < static_cast<int>(value.size()); ++k)
            arrange(value[k], refl->GetRepeatedMessage(message, f, k));
      } else {
        arrange(value, refl->GetMessage(message, f));
      }
    }
    // Rebuilding into a fresh object gives number order because ordered_json keeps keys in
    // insertion order.
    out[f->json_name()] = std::move(value);
  }
  for (auto& [key, value] : node.items()) out[key] = std::move(value);  // extensions, as printed
  node = std::move(out);
}

// The deepest bracket nesting of a JSON text, strings skipped.
int nesting_of(std::string_view text) {
  // Brackets are counted only outside strings, and a backslash makes the next character inert, so
  // an escaped quote cannot end a string; e.g. {"a":[{"b":"[["}]} gives 3 because the brackets
  // inside the string are skipped.
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

std::expected<std::string, std::string> render_message_json(const SchemaPool& schema, const pb::Message& message) {
  pb::util::JsonPrintOptions options;
  // With primitive fields always printed, a message with nothing set, such as an empty input
  // message, still shows its scalar fields at their defaults.
  options.always_print_primitive_fields = true;
  options.preserve_proto_field_names = false;
  std::string compact;
  // The message goes through its serialized bytes and its type URL, so printing is driven by the
  // pool's resolver rather than by the message object.
  auto status = pb::util::BinaryToJsonString(&schema.type_resolver(), SchemaPool::type_url(message.GetDescriptor()),
                                             message.SerializeAsString(), &compact, options);
  if (!status.ok()) return std::unexpected(std::string(status.message()));
  // With exceptions turned off, text that fails to parse yields a discarded value instead of
  // throwing.
  Json tree = Json::parse(compact, nullptr, false);
  if (tree.is_discarded()) return std::unexpected(std::string("the printed message is not JSON"));
  arrange(tree, message);
  // The replace handler substitutes invalid UTF-8 inside strings with the replacement character,
  // so dump does not throw on such bytes.
  return tree.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<std::unique_ptr<pb::Message>, GrpcError> parse_grpc_message(const SchemaPool& schema,
                                                                        const pb::Descriptor* type,
                                                                        std::string_view text) {
  std::string_view trimmed = script_trust::trim_white_space(text);
  // Blank or whitespace-only input parses as an empty message of the type.
  if (trimmed.empty()) trimmed = "{}";
  // The depth check runs before either parser sees the text, so deeply nested input is refused
  // with a fixed message, e.g. 129 nested opening brackets fail while 128 pass.
  if (nesting_of(trimmed) > kMaxDepth)
    return std::unexpected(grpc_error(GrpcErrorKind::InvalidRequestJson, "recursion limit exceeded"));
  // The JSON reader first: syntax and trailing characters, with positions.
  if (!nlohmann::json::accept(trimmed)) {
    // accept checks without throwing; parse is run again only on failure, solely to obtain the
    // reader's positioned message.
    std::string reader_error = "not JSON";
    try {
      auto discarded = nlohmann::json::parse(trimmed);
      (void)discarded;
    } catch (const nlohmann::json::parse_error& e) {
      reader_error = e.what();
      // "[json.exception.parse_error.101] parse error at line 1, column 4: ..."
      if (auto end = reader_error.find("] "); reader_error.starts_with("[") && end != std::string::npos)
        reader_error.erase(0, end + 2);
    }
    return std::unexpected(grpc_error(GrpcErrorKind::InvalidRequestJson, reader_error));
  }
  // Then the mapping onto the message type.
  auto message = schema.new_message(type);
  pb::util::JsonParseOptions options;
  // Keys that name no field of the type make the parse fail rather than being dropped.
  options.ignore_unknown_fields = false;
  std::string binary;
  auto status = pb::util::JsonToBinaryString(&schema.type_resolver(), SchemaPool::type_url(type),
                                             pb::StringPiece(trimmed.data(), trimmed.size()), &binary, options);
  if (!status.ok())
    return std::unexpected(grpc_error(GrpcErrorKind::InvalidRequestJson, std::string(status.message())));
  // The transcoder's bytes are decoded into a message from the pool's factory, so the caller gets
  // a message of exactly the requested descriptor.
  if (!message->ParseFromString(binary))
    return std::unexpected(grpc_error(GrpcErrorKind::InvalidRequestJson, "JSON transcoder produced invalid protobuf output."));
  return message;
}

}  // namespace orvanel::grpc
