/*
 * Turns the arguments of a tool call into argument records, reporting the first problem as an
 * invalid-params error in a fixed wording ("invalid type: …, expected …", "missing field `…`"),
 * and serves each record's JSON Schema. Each parse_tool_params specialization lists one Field per
 * member, each Field holding a closure that writes into the record, and read_fields walks the
 * call's members against that list. The schema texts are parsed once, on first use, and
 * published_input_schema trims one to the form a tool listing carries.
 */
#include "mcp_server/args.hpp"

#include <charconv>
#include <functional>
#include <vector>

namespace orvanel::mcp_server {

namespace {

// ---- schema documents, as published (members in any order; objects are sorted maps)

constexpr const char* kPathArgsSchema = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "title": "PathArgs",
  "type": "object",
  "properties": {
    "path": {
      "description": "Workspace-relative path to the request file, e.g. `Auth/login.request.yaml`.",
      "type": "string"
    }
  },
  "required": ["path"]
})json";

// Only "path" is required; the other members accept null, which the readers turn into an empty
// optional, and the body ceiling in the description is not checked by the parsing here.
constexpr const char* kRunRequestArgsSchema = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "title": "RunRequestArgs",
  "type": "object",
  "properties": {
    "path": {
      "description": "Workspace-relative path to the request file, e.g. `Auth/login.request.yaml`.",
      "type": "string"
    },
    "environment": {
      "description": "Environment to resolve variables against. Defaults to the active environment.",
      "type": ["string", "null"],
      "default": null
    },
    "variables": {
      "description": "Ephemeral variable overrides for this run only (not persisted); highest precedence.",
      "type": ["object", "null"],
      "additionalProperties": {"type": "string"},
      "default": null
    },
    "max_body_bytes": {
      "description": "Maximum response-body bytes to return (default 65536, hard ceiling 1 MiB).",
      "type": ["integer", "null"],
      "format": "uint",
      "minimum": 0,
      "default": null
    }
  },
  "required": ["path"]
})json";

constexpr const char* kHistoryArgsSchema = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "title": "HistoryArgs",
  "type": "object",
  "properties": {
    "path": {
      "description": "Optional workspace-relative request path \u2014 filters history to that request's runs.",
      "type": ["string", "null"],
      "default": null
    },
    "limit": {
      "description": "Maximum number of entries to return (default 20).",
      "type": ["integer", "null"],
      "format": "uint",
      "minimum": 0,
      "default": null
    }
  }
})json";

constexpr const char* kCreateRequestArgsSchema = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "title": "CreateRequestArgs",
  "type": "object",
  "properties": {
    "folder": {
      "description": "Workspace-relative folder to create the request in (`\"\"` for the workspace root).",
      "type": "string",
      "default": ""
    },
    "name": {
      "description": "Display name for the request (the file is named from its slug).",
      "type": "string"
    },
    "method": {
      "description": "HTTP method (default `GET`).",
      "type": ["string", "null"],
      "default": null
    },
    "url": {
      "description": "Request URL (may contain `{{variables}}`).",
      "type": ["string", "null"],
      "default": null
    }
  },
  "required": ["name"]
})json";

constexpr const char* kCreateFolderArgsSchema = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "title": "CreateFolderArgs",
  "type": "object",
  "properties": {
    "parent": {
      "description": "Workspace-relative parent folder (`\"\"` for the workspace root).",
      "type": "string",
      "default": ""
    },
    "name": {
      "description": "Name of the new folder.",
      "type": "string"
    }
  },
  "required": ["name"]
})json";

constexpr const char* kCreateEnvironmentArgsSchema = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "title": "CreateEnvironmentArgs",
  "type": "object",
  "properties": {
    "name": {
      "description": "Name of the new environment.",
      "type": "string"
    }
  },
  "required": ["name"]
})json";

constexpr const char* kSetEnvValueArgsSchema = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "title": "SetEnvValueArgs",
  "type": "object",
  "properties": {
    "environment": {
      "description": "Environment name to modify.",
      "type": "string"
    },
    "key": {
      "description": "Variable key to set.",
      "type": "string"
    },
    "value": {
      "description": "Plain value to set (secret variables can't be set over MCP).",
      "type": "string"
    }
  },
  "required": ["environment", "key", "value"]
})json";

// ---- reading

std::string quoted(const std::string& s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 15];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

// Fixed notation with the shortest digits that read back to the same value; 512 bytes hold the
// longest double written this way. Text without a point gets ".0", so 3.0 gives "3.0" and 1e20
// gives "100000000000000000000.0".
std::string float_text(double d) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// Example: the integer 5 where a string was wanted gives "invalid type: integer `5`, expected a
// string".
std::string invalid_type(const Json& v, const char* expected) {
  return "invalid type: " + unexpected_value_text(v) + ", expected " + expected;
}

using Reason = std::string;

// Only Text is required; TextWithDefault is read the same way but may be absent, leaving the
// record's default.
enum class Kind { Text, TextWithDefault, OptionalText, OptionalUnsigned, OptionalTextMap };

// read captures a reference to a member of the record being filled, so a Field is used only while
// that record lives.
struct Field {
  const char* key;
  Kind kind;
  // Stores a converted value; returns the reason when the value does not convert.
  std::function<std::optional<Reason>(const Json&)> read;
  bool required() const { return kind == Kind::Text; }
};

// On failure out is left as it was.
std::optional<Reason> to_text(const Json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return std::nullopt;
}

std::optional<Reason> to_optional_text(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  std::string s;
  if (auto r = to_text(v, s)) return r;
  out = std::move(s);
  return std::nullopt;
}

// The JSON library stores non-negative integers as unsigned and negative ones as signed, so the
// unsigned test comes first; -3 gives "invalid value: integer `-3`, expected usize", and any
// float, even 2.0, fails as a type error.
std::optional<Reason> to_optional_unsigned(const Json& v, std::optional<std::uint64_t>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n >= 0) {
      out = static_cast<std::uint64_t>(n);
      return std::nullopt;
    }
    return "invalid value: " + unexpected_value_text(v) + ", expected usize";
  }
  return invalid_type(v, "usize");
}

// Each member must be a string; the first one that is not stops the read with its reason and
// leaves out unchanged.
std::optional<Reason> to_optional_map(const Json& v, std::optional<std::map<std::string, std::string>>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  if (!v.is_object()) return invalid_type(v, "a map");
  std::map<std::string, std::string> m;
  for (const auto& [k, item] : v.items()) {
    std::string s;
    if (auto r = to_text(item, s)) return r;
    m[k] = std::move(s);
  }
  out = std::move(m);
  return std::nullopt;
}

// kind defaults to required text; passing TextWithDefault makes the member optional while still
// requiring a string when given.
Field text(const char* key, std::string& out, Kind kind = Kind::Text) {
  return Field{key, kind, [&out](const Json& v) { return to_text(v, out); }};
}
Field optional_text(const char* key, std::optional<std::string>& out) {
  return Field{key, Kind::OptionalText, [&out](const Json& v) { return to_optional_text(v, out); }};
}
Field optional_unsigned(const char* key, std::optional<std::uint64_t>& out) {
  return Field{key, Kind::OptionalUnsigned, [&out](const Json& v) { return to_optional_unsigned(v, out); }};
}
Field optional_map(const char* key, std::optional<std::map<std::string, std::string>>& out) {
  return Field{key, Kind::OptionalTextMap, [&out](const Json& v) { return to_optional_map(v, out); }};
}

// Members in ascending byte order of their keys, unknown keys skipped, the first
// failed conversion reported; then the first missing required field in declaration
// order. Fields not given keep the record's defaults.
std::expected<void, RpcError> read_fields(const std::optional<Json>& arguments, const std::vector<Field>& fields) {
  // Each reason gets kDeserializePrefix and a space in front, under the invalid-params code.
  auto fail = [](const Reason& r) {
    return std::unexpected(RpcError{mcp::kInvalidParams, std::string(kDeserializePrefix) + " " + r, std::nullopt});
  };
  const Json empty = Json::object();
  // Absent or null arguments read as an empty object, so only missing required fields can fail; an
  // array fails as "invalid type: sequence, expected a map".
  const Json& object = arguments && !arguments->is_null() ? *arguments : empty;
  if (!object.is_object()) return fail(invalid_type(object, "a map"));
  std::vector<bool> seen(fields.size(), false);
  // A conversion failure is reported before any missing field: for CreateFolderArgs, {"name": 5}
  // fails on the type, {} fails with "missing field `name`", and {"parent": 1} fails on "parent"
  // although "name" is missing too.
  for (const auto& [key, value] : object.items()) {  // std::map order: ascending bytes
    for (size_t i = 0; i < fields.size(); ++i) {
      if (key != fields[i].key) continue;
      if (auto reason = fields[i].read(value)) return fail(*reason);
      seen[i] = true;
    }
  }
  // Declaration order decides which missing field is named: with no members given to
  // SetEnvValueArgs, "environment" is reported.
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].required() && !seen[i]) return fail(std::string("missing field `") + fields[i].key + "`");
  return {};
}

}  // namespace

// Names a value's type, with the value itself for scalars: true gives "boolean `true`", 7 gives
// "integer `7`", the string a gives `string "a"`, while arrays and objects give only "sequence"
// and "map".
std::string unexpected_value_text(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + quoted(v.get<std::string>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    // Binary and discarded values land here.
    default: return "value";
  }
}

template <>
std::expected<PathArgs, RpcError> parse_tool_params<PathArgs>(const std::optional<Json>& arguments) {
  PathArgs r;
  // The field list decides which members are read; any other member of the arguments is ignored.
  if (auto ok = read_fields(arguments, {text("path", r.path)}); !ok) return std::unexpected(ok.error());
  return r;
}

template <>
std::expected<HistoryArgs, RpcError> parse_tool_params<HistoryArgs>(const std::optional<Json>& arguments) {
  HistoryArgs r;
  if (auto ok = read_fields(arguments, {optional_text("path", r.path), optional_unsigned("limit", r.limit)}); !ok)
    return std::unexpected(ok.error());
  return r;
}

template <>
std::expected<RunRequestArgs, RpcError> parse_tool_params<RunRequestArgs>(const std::optional<Json>& arguments) {
  RunRequestArgs r;
  // Only "path" is required; null in any other member leaves that member empty, the same as
  // leaving it out.
  if (auto ok = read_fields(arguments, {text("path", r.path), optional_text("environment", r.environment),
                                        optional_map("variables", r.variables),
                                        optional_unsigned("max_body_bytes", r.max_body_bytes)});
      !ok)
    return std::unexpected(ok.error());
  return r;
}

template <>
std::expected<CreateRequestArgs, RpcError> parse_tool_params<CreateRequestArgs>(const std::optional<Json>& arguments) {
  CreateRequestArgs r;
  // "folder" may be left out, keeping the record's default, but a null folder is a type error
  // because it is read as plain text.
  if (auto ok = read_fields(arguments, {text("folder", r.folder, Kind::TextWithDefault), text("name", r.name),
                                        optional_text("method", r.method), optional_text("url", r.url)});
      !ok)
    return std::unexpected(ok.error());
  return r;
}

template <>
std::expected<CreateFolderArgs, RpcError> parse_tool_params<CreateFolderArgs>(const std::optional<Json>& arguments) {
  CreateFolderArgs r;
  if (auto ok = read_fields(arguments, {text("parent", r.parent, Kind::TextWithDefault), text("name", r.name)}); !ok)
    return std::unexpected(ok.error());
  return r;
}

template <>
std::expected<CreateEnvironmentArgs, RpcError> parse_tool_params<CreateEnvironmentArgs>(
    const std::optional<Json>& arguments) {
  CreateEnvironmentArgs r;
  if (auto ok = read_fields(arguments, {text("name", r.name)}); !ok) return std::unexpected(ok.error());
  return r;
}

template <>
std::expected<SetEnvValueArgs, RpcError> parse_tool_params<SetEnvValueArgs>(const std::optional<Json>& arguments) {
  SetEnvValueArgs r;
  if (auto ok = read_fields(arguments, {text("environment", r.environment), text("key", r.key),
                                        text("value", r.value)});
      !ok)
    return std::unexpected(ok.error());
  return r;
}

// Each schema is parsed on the first call into a function-local static, which C++ initializes once
// even when threads race; later calls return the same object.
#define ORVANEL_SCHEMA(Record, text_constant)          \
  template <>                                          \
  const Json& tool_params_schema<Record>() {           \
    static const Json schema = Json::parse(text_constant); \
    return schema;                                     \
  }
ORVANEL_SCHEMA(PathArgs, kPathArgsSchema)
ORVANEL_SCHEMA(RunRequestArgs, kRunRequestArgsSchema)
ORVANEL_SCHEMA(HistoryArgs, kHistoryArgsSchema)
ORVANEL_SCHEMA(CreateRequestArgs, kCreateRequestArgsSchema)
ORVANEL_SCHEMA(CreateFolderArgs, kCreateFolderArgsSchema)
ORVANEL_SCHEMA(CreateEnvironmentArgs, kCreateEnvironmentArgsSchema)
ORVANEL_SCHEMA(SetEnvValueArgs, kSetEnvValueArgsSchema)
#undef ORVANEL_SCHEMA

std::expected<Json, std::string> published_input_schema(const Json& document) {
  // Works on a copy: "title" and "description" are dropped, every other member, "$schema"
  // included, is kept, and the root type must be exactly the string "object".
  if (!document.is_object()) return std::unexpected(std::string("the schema is not an object"));
  Json copy = document;
  std::string title = copy.value("title", std::string());
  copy.erase("title");
  copy.erase("description");
  auto type = copy.find("type");
  if (type == copy.end()) return std::unexpected("the schema of " + title + " has no root type");
  // A type list such as ["object", "null"] is rejected as well; dump gives its JSON text for the
  // message.
  if (*type != "object") return std::unexpected("the schema of " + title + " has the root type " + type->dump() +
                                                ", not \"object\"");
  return copy;
}

// The schema of a tool without arguments: an object type with no properties, built once on first
// use.
const Json& empty_input_schema() {
  static const Json schema = Json{{"type", "object"}, {"properties", Json::object()}};
  return schema;
}

}  // namespace orvanel::mcp_server
