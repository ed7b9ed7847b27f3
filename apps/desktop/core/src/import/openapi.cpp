// OpenAPI 3 and Swagger 2 descriptions, with example values built from schemas.
#include <map>
#include <system_error>

#include "base/expected.hpp"
#include "base/uuid.hpp"
#include "import/doc.hpp"
#include "import/import.hpp"
#include "store/folders.hpp"
#include "store/naming.hpp"
#include "store/requests.hpp"
#include "workspace/folder_settings.hpp"
#include "workspace/stored_request.hpp"

namespace orvanel::import {

namespace fs = std::filesystem;
using nlohmann::json;
using workspace::Auth;
using workspace::KeyValue;
using workspace::RequestBody;
using workspace::Variable;

namespace {

using doc::at;
using doc::has;
using doc::text_or;

// The nodes one example may build, and how deep it may nest; past either the
// example is left empty with a warning, so self-referencing and fan-out
// schemas cannot take unbounded time or memory.
constexpr uint64_t kExampleNodeBudget = 20'000;
constexpr int kExampleDepthLimit = 64;
// The same text is pushed for every example that runs out of budget; import_openapi collapses
// repeats before returning.
constexpr std::string_view kTooLarge = "schema example too large or too deep — left empty";

// Builds one example JSON value from a schema by walking it recursively, resolving local $ref
// pointers against doc. stack holds the refs being expanded on the current path, so a cycle ends
// as null instead of recursing forever. nodes and exhausted count the budget for one example only,
// and example() resets them before each build. Warnings go into the shared ImportResult.
struct ExampleBuilder {
  const json& doc;
  ImportResult& result;
  std::vector<std::string> stack;
  uint64_t nodes = 0;
  bool exhausted = false;

  // Precedence runs in this order: $ref, a literal example, a default, the first enum value, an
  // allOf merge, the first oneOf/anyOf option, and then a value from the type. Every call counts
  // one node, refs included. Once exhausted is set, every later call returns null at once, and
  // example() throws away the partial value.
  json build(const json& schema, int depth) {
    if (exhausted) return nullptr;
    if (++nodes > kExampleNodeBudget || depth > kExampleDepthLimit) {
      exhausted = true;
      return nullptr;
    }
    const json& ref = at(schema, "$ref");
    // A ref already on the stack refers back to one of its own ancestors, so that branch becomes
    // null. For example, schema Node with property next = $ref Node gives {"next": null}.
    if (ref.is_string()) {
      auto text = ref.get<std::string>();
      for (const auto& s : stack)
        if (s == text) return nullptr;
      const json* target = resolve_pointer(doc, text);
      if (!target) {
        result.warnings.push_back("could not resolve $ref '" + text + "' — left empty");
        return nullptr;
      }
      // Push before recursing and pop after, so only ancestors block a ref. The same ref can still
      // be expanded again in a sibling branch, and the node budget is what bounds that fan-out.
      stack.push_back(text);
      json out = build(*target, depth + 1);
      stack.pop_back();
      return out;
    }
    // Values written in the schema win over anything derived from its type.
    if (has(schema, "example")) return at(schema, "example");
    if (has(schema, "default")) return at(schema, "default");
    const json& en = at(schema, "enum");
    if (en.is_array() && !en.empty()) return en.front();
    const json& all = at(schema, "allOf");
    // Each part's example is built and its keys are merged into one object, with later parts
    // overwriting earlier keys. Parts that are not objects add nothing. For example, allOf [$ref
    // Base giving {"name":"string"}, {properties:{id:{type:integer}}}] gives
    // {"name":"string","id":0}.
    if (all.is_array()) {
      json out = json::object();
      for (const auto& sub : all) {
        json e = build(sub, depth + 1);
        if (e.is_object())
          for (auto it = e.begin(); it != e.end(); ++it) out[it.key()] = it.value();
      }
      return out;
    }
    // oneOf is checked before anyOf, so when both are present only oneOf is used.
    const json* one = has(schema, "oneOf") ? &at(schema, "oneOf") : has(schema, "anyOf") ? &at(schema, "anyOf") : nullptr;
    if (one && one->is_array() && !one->empty()) {
      result.warnings.push_back("oneOf/anyOf schema — imported using the first option");
      return build(one->front(), depth + 1);
    }
    std::string type;
    const json& t = at(schema, "type");
    // type may be a single string or a list. From a list the first string that is not "null" is
    // taken, so ["null","integer"] gives "integer" and then the value 0.
    if (t.is_string()) {
      type = t.get<std::string>();
    } else if (t.is_array()) {
      for (const auto& e : t)
        if (e.is_string() && e != "null") {
          type = e.get<std::string>();
          break;
        }
    }
    // A missing type, or a type list that holds only "null", is treated as an object. With no
    // properties the result is {}.
    if (type.empty() || type == "object") {
      json out = json::object();
      const json& props = at(schema, "properties");
      if (props.is_object())
        for (auto it = props.begin(); it != props.end(); ++it) out[it.key()] = build(it.value(), depth + 1);
      return out;
    }
    // An array example always has exactly one element: the items example, or null when there is no
    // items schema.
    if (type == "array") return json::array({has(schema, "items") ? build(at(schema, "items"), depth + 1) : json()});
    // The placeholder for each primitive type is fixed. An unknown type name gives null.
    if (type == "string") return "string";
    if (type == "integer" || type == "number") return 0;
    if (type == "boolean") return false;
    return nullptr;
  }

  // Only refs inside the document, starting with '#', are resolved. The rest of the text is read
  // as a JSON Pointer: "#/components/schemas/Pet" becomes "/components/schemas/Pet", and "#" alone
  // names the whole document. External refs and missing targets give null, and so do malformed
  // pointers, whose json::exception is caught. The returned pointer points into doc.
  static const json* resolve_pointer(const json& doc, std::string_view ref) {
    if (!ref.starts_with("#")) return nullptr;
    std::string pointer(ref.substr(1));
    try {
      json::json_pointer p(pointer);
      if (!doc.contains(p)) return nullptr;
      return &doc.at(p);
    } catch (const json::exception&) {
      return nullptr;
    }
  }

  // Resetting here gives every parameter or body the full budget. If the budget was hit anywhere,
  // the whole partial value is dropped: the result is null plus one warning.
  json example(const json& schema) {
    stack.clear();
    nodes = 0;
    exhausted = false;
    json out = build(schema, 0);
    if (exhausted) {
      result.warnings.push_back(std::string(kTooLarge));
      return nullptr;
    }
    return out;
  }
};

// Follows a single level of $ref only, so a target that is itself a $ref comes back unresolved. An
// unresolvable ref returns the original object, $ref key included.
const json& resolve_ref(const json& value, const json& doc) {
  const json& ref = at(value, "$ref");
  if (!ref.is_string()) return value;
  const json* target = ExampleBuilder::resolve_pointer(doc, ref.get<std::string>());
  return target ? *target : value;
}

// Parameter values are written on a single line: strings without quotes, other values as compact
// JSON (5 gives "5"), and null as empty text. Invalid UTF-8 is replaced rather than throwing.
std::string json_value_text(const json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Same as json_value_text, but indented by two spaces, for request bodies.
std::string json_body_text(const json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  return v.dump(2, ' ', false, json::error_handler_t::replace);
}

// The parameter's own example wins. Next comes its schema. Without a schema, the parameter object
// itself is read as a schema, which covers Swagger 2 parameters that carry type and enum directly.
std::string param_example(const json& param, ExampleBuilder& ex) {
  if (has(param, "example")) return json_value_text(at(param, "example"));
  const json& schema = has(param, "schema") ? at(param, "schema") : param;
  return json_value_text(ex.example(schema));
}

// An inline example comes first. Next is the first entry of examples that has a value;
// nlohmann::json keeps object keys sorted, so this is the first entry by name. Then an example
// from the schema, and otherwise empty text.
std::string media_example(const json& media, ExampleBuilder& ex) {
  if (has(media, "example")) return json_body_text(at(media, "example"));
  const json& examples = at(media, "examples");
  if (examples.is_object() && !examples.empty() && has(examples.begin().value(), "value"))
    return json_body_text(at(examples.begin().value(), "value"));
  if (has(media, "schema")) return json_body_text(ex.example(at(media, "schema")));
  return {};
}

std::pair<std::string, std::vector<std::string>> server_template(std::string_view text) {
  std::string out;
  std::vector<std::string> names;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '{') {
      out += text[i++];
      continue;
    }
    auto close = text.find('}', i + 1);
    std::string_view name = text.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
    if (name.empty()) {
      out += '{';
    } else {
      out += "{{" + std::string(name) + "}}";
      names.emplace_back(name);
    }
    i = close == std::string_view::npos ? text.size() : close + 1;
  }
  return {out, names};
}

Variable new_variable(std::string key, std::string value) {
  Variable v;
  v.key = std::move(key);
  v.value = std::move(value);
  return v;
}

// Gives one enabled row with an empty value per top-level property of the schema, after one level
// of $ref. Property schemas are not read. A null schema gives no rows.
std::vector<KeyValue> form_rows(const json* schema, const json& doc) {
  std::vector<KeyValue> rows;
  if (!schema) return rows;
  const json& s = resolve_ref(*schema, doc);
  const json& props = at(s, "properties");
  if (props.is_object())
    for (auto it = props.begin(); it != props.end(); ++it) rows.push_back(KeyValue{it.key(), "", true});
  return rows;
}

// Lowercases ASCII letters only; other bytes, including UTF-8 sequences, pass through unchanged.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A missing or non-array security list gives Inherit, so the folder's auth applies. An empty list
// [] gives None, since it explicitly turns security off. Otherwise only the first scheme name of
// the first requirement object is used.
Auth security_auth(const json* security, const json& schemes, ImportResult& result) {
  if (!security || !security->is_array()) return Auth{Auth::Inherit{}};
  if (security->empty()) return Auth{Auth::None{}};
  const json& req = security->front();
  if (!req.is_object() || req.empty()) return Auth{Auth::Inherit{}};
  std::string name = req.begin().key();
  const json& scheme = at(schemes, name);
  // When the document had no scheme map, schemes is a null value, so every name ends up here as
  // unknown.
  if (!schemes.is_object() || !schemes.contains(name)) {
    result.warnings.push_back("unknown security scheme '" + name + "'");
    return Auth{Auth::Inherit{}};
  }
  std::string type = text_or(at(scheme, "type"), "");
  // Only "basic" maps to Basic. Every other http scheme becomes Bearer, with a warning only when a
  // scheme other than bearer is named, such as "digest".
  if (type == "http") {
    auto s = lower(text_or(at(scheme, "scheme"), ""));
    if (s == "basic") return Auth{Auth::Basic{}};
    if (!s.empty() && s != "bearer") result.warnings.push_back("http auth scheme '" + s + "' unsupported — imported as Bearer");
    return Auth{Auth::Bearer{}};
  }
  // The Swagger 2 spelling of basic authentication.
  if (type == "basic") return Auth{Auth::Basic{}};
  // Only the key name is imported; the value is left for the user. "query" selects query
  // placement, and any other string keeps the default location with a warning.
  if (type == "apiKey") {
    Auth::ApiKey a;
    a.key = text_or(at(scheme, "name"), "");
    const json& in = at(scheme, "in");
    if (in == "query") {
      a.location = workspace::ApiKeyLocation::Query;
    } else if (in.is_string() && in != "header") {
      result.warnings.push_back("apiKey location '" + in.get<std::string>() + "' unsupported — placed in header");
    }
    return Auth{std::move(a)};
  }
  // In OpenAPI 3 a flows object is used, preferring clientCredentials, then authorizationCode,
  // then the first flow by key with a warning. In Swagger 2 the flow sits on the scheme itself,
  // where "accessCode" means authorization code. Scope names are joined with spaces:
  // {"read":…,"write":…} gives "read write".
  if (type == "oauth2") {
    Auth::OAuth2 o;
    o.grant = workspace::OAuth2Grant::ClientCredentials;
    const json* flow = nullptr;
    const json& flows = at(scheme, "flows");
    if (flows.is_object()) {
      if (flows.contains("clientCredentials")) {
        flow = &flows["clientCredentials"];
      } else if (flows.contains("authorizationCode")) {
        flow = &flows["authorizationCode"];
        o.grant = workspace::OAuth2Grant::AuthorizationCode;
      } else if (!flows.empty()) {
        flow = &flows.begin().value();
        result.warnings.push_back("oauth2 flow '" + flows.begin().key() + "' unsupported — imported as client credentials");
      }
    } else {
      flow = &scheme;
      const json& f = at(scheme, "flow");
      if (f == "accessCode") o.grant = workspace::OAuth2Grant::AuthorizationCode;
      else if (f.is_string() && f != "application")
        result.warnings.push_back("oauth2 flow '" + f.get<std::string>() + "' unsupported — imported as client credentials");
    }
    if (flow) {
      o.auth_url = text_or(at(*flow, "authorizationUrl"), "");
      o.token_url = text_or(at(*flow, "tokenUrl"), "");
      const json& scopes = at(*flow, "scopes");
      if (scopes.is_object())
        for (auto it = scopes.begin(); it != scopes.end(); ++it) o.scope += (o.scope.empty() ? "" : " ") + it.key();
    }
    return Auth{std::move(o)};
  }
  result.warnings.push_back("security scheme '" + name + "' of type '" + type + "' unsupported");
  return Auth{Auth::Inherit{}};
}

// One method on one path, collected before anything is written. Both pointers point into the
// parsed document, which must outlive every Operation. path_parameters are the parameters of the
// path item, shared by all its methods.
struct Operation {
  std::optional<std::string> tag;
  std::string method;
  std::string path;
  const json* operation;
  const json* path_parameters;
};

// Holds the state shared by every request written in one import. ex takes doc and result by
// reference in its initializer, so it must stay declared after them.
struct Importer {
  const json& doc;
  bool swagger2;
  const json& schemes;
  ImportResult& result;
  ExampleBuilder ex{doc, result};

  // The name comes from summary if it is not empty, then from operationId, then from "METHOD
  // path". The URL is {{baseUrl}} plus the path with its braces doubled: "/pets/{petId}" gives
  // "{{baseUrl}}/pets/{{petId}}", and the path parameter petId becomes a request variable.
  workspace::StoredRequest build(const Operation& op) {
    const json& o = *op.operation;
    workspace::StoredRequest r;
    r.id = base::new_uuid_v4();
    const json& summary = at(o, "summary");
    if (summary.is_string() && !summary.get<std::string>().empty()) r.name = summary.get<std::string>();
    else if (at(o, "operationId").is_string()) r.name = at(o, "operationId").get<std::string>();
    else r.name = op.method + " " + op.path;
    r.protocol = "http";
    r.method = op.method;
    r.url = "{{baseUrl}}" + server_template(op.path).first;
    const json* body_param = nullptr;
    std::vector<const json*> form;
    // Each parameter is resolved through one $ref. Nameless parameters are skipped, except body
    // ones. Query and header rows are enabled only when the parameter is required. Cookie
    // parameters are dropped with a warning. Body and formData parameters are kept for the Swagger
    // 2 branch below, and other locations are ignored.
    auto take = [&](const json& list) {
      if (!list.is_array()) return;
      for (const auto& raw : list) {
        const json& p = resolve_ref(raw, doc);
        std::string in = text_or(at(p, "in"), "");
        std::string name = text_or(at(p, "name"), "");
        if (name.empty() && in != "body") continue;
        bool required = at(p, "required") == true;
        if (in == "path") r.variables.push_back(new_variable(name, param_example(p, ex)));
        else if (in == "query") r.query.push_back(KeyValue{name, param_example(p, ex), required});
        else if (in == "header") r.headers.push_back(KeyValue{name, param_example(p, ex), required});
        else if (in == "cookie") result.warnings.push_back("cookie parameter '" + name + "' on '" + r.name + "' not imported");
        else if (in == "body") body_param = &p;
        else if (in == "formData") form.push_back(&p);
      }
    };
    // Path-level parameters are taken first, then the operation's own. A later body parameter
    // replaces an earlier one.
    if (op.path_parameters) take(*op.path_parameters);
    take(at(o, "parameters"));
    // For Swagger 2, a body parameter gives a raw JSON body built from its schema. Otherwise, any
    // formData field of type file makes the body multipart, and without one it is form-urlencoded.
    // Every form row is enabled.
    if (swagger2) {
      if (body_param) {
        std::string content = has(*body_param, "schema") ? json_body_text(ex.example(at(*body_param, "schema"))) : "";
        r.body = RequestBody{RequestBody::Raw{std::move(content), "application/json"}};
      } else if (!form.empty()) {
        std::vector<KeyValue> rows;
        bool file = false;
        for (const json* p : form) {
          rows.push_back(KeyValue{text_or(at(*p, "name"), ""), param_example(*p, ex), true});
          file = file || at(*p, "type") == "file";
        }
        if (file) {
          RequestBody::Multipart m;
          for (auto& kv : rows) m.fields.push_back(workspace::MultipartField{workspace::MultipartField::Text{kv.key, kv.value}});
          r.body = RequestBody{std::move(m)};
        } else {
          r.body = RequestBody{RequestBody::FormUrlencoded{std::move(rows)}};
        }
      }
    } else {
      // For OpenAPI 3 the requestBody is resolved one level and the media type is chosen in a
      // fixed order: JSON, urlencoded form, multipart form, then the first content type by key as
      // a raw body. The form types give one empty row per schema property.
      const json& content = at(resolve_ref(at(o, "requestBody"), doc), "content");
      if (content.is_object() && !content.empty()) {
        auto schema_of = [&](const char* k) { return has(content[k], "schema") ? &content[k]["schema"] : nullptr; };
        if (content.contains("application/json")) {
          r.body = RequestBody{RequestBody::Raw{media_example(content["application/json"], ex), "application/json"}};
        } else if (content.contains("application/x-www-form-urlencoded")) {
          r.body = RequestBody{RequestBody::FormUrlencoded{form_rows(schema_of("application/x-www-form-urlencoded"), doc)}};
        } else if (content.contains("multipart/form-data")) {
          RequestBody::Multipart m;
          for (auto& kv : form_rows(schema_of("multipart/form-data"), doc))
            m.fields.push_back(workspace::MultipartField{workspace::MultipartField::Text{kv.key, kv.value}});
          r.body = RequestBody{std::move(m)};
        } else {
          r.body = RequestBody{RequestBody::Raw{media_example(content.begin().value(), ex), content.begin().key()}};
        }
      }
    }
    // Security on the operation overrides the document's. Without it the request gets Inherit.
    r.auth = security_auth(has(o, "security") ? &o["security"] : nullptr, schemes, result);
    return r;
  }

  // Every request takes the store's first free file name in its folder, so
  // two operations of one name, or a second import, never share a file.
  Result<void> save(const fs::path& folder, const Operation& op) {
    // Building inside save gives each written request a fresh UUID.
    auto request = build(op);
    // A failed write returns the error at once, before the request is counted.
    TRY(store::create_request_file(folder, request));
    result.requests += 1;
    return {};
  }
};

}  // namespace

// The document counts as Swagger 2 when its "swagger" text starts with '2', as in "2.0"; anything
// else is read as OpenAPI 3. The root folder gets the base URL variables and the document-level
// auth. Operations without a tag are written into the root folder, and tagged ones into one
// subfolder per first tag.
Result<ImportResult> import_openapi(const fs::path& target, const json& doc, const ProgressFn& progress) {
  ImportResult result;
  const json& sw = at(doc, "swagger");
  bool swagger2 = sw.is_string() && !sw.get<std::string>().empty() && sw.get<std::string>()[0] == '2';
  const json& title = at(at(doc, "info"), "title");
  result.name = title.is_string() ? title.get<std::string>() : "Imported API";

  workspace::FolderSettings settings;
  std::string base_url;
  std::vector<Variable> server_vars;
  if (swagger2) {
    const json& schemes = at(doc, "schemes");
    std::string scheme = schemes.is_array() && !schemes.empty() && schemes[0].is_string() ? schemes[0].get<std::string>() : "https";
    const json& host = at(doc, "host");
    if (host.is_string() && !host.get<std::string>().empty())
      base_url = scheme + "://" + host.get<std::string>() + text_or(at(doc, "basePath"), "");
    else
      result.warnings.push_back("no 'host' in spec — set the baseUrl variable after import");
  } else {
    const json& servers = at(doc, "servers");
    if (servers.is_array() && !servers.empty()) {
      const json& first = servers[0];
      // Only the first server is used. Each {name} in its URL becomes a folder variable set to
      // that server variable's default, or empty.
      auto [url, names] = server_template(text_or(at(first, "url"), ""));
      base_url = url;
      for (auto& n : names) server_vars.push_back(new_variable(n, text_or(at(at(at(first, "variables"), n), "default"), "")));
    } else {
      result.warnings.push_back("no 'servers' in spec — set the baseUrl variable after import");
    }
  }
  // baseUrl is always defined, even when empty, so every request URL has a variable to fill in.
  // The count includes the server variables.
  settings.variables.push_back(new_variable("baseUrl", base_url));
  for (auto& v : server_vars) settings.variables.push_back(std::move(v));
  result.variables = settings.variables.size();

  const json& schemes = swagger2 ? at(doc, "securityDefinitions") : at(at(doc, "components"), "securitySchemes");
  // A scheme map that is not an object is replaced by a null value, so lookups find nothing and
  // warn.
  const json& scheme_map = schemes.is_object() ? schemes : doc::null_value();
  settings.auth = security_auth(has(doc, "security") ? &doc["security"] : nullptr, scheme_map, result);
  // The root folder is created before any request. If this fails, the import stops with nothing
  // else written.
  auto folder = TRY(store::create_folder_with_settings(target, result.name, settings));

  std::vector<Operation> ops;
  const json& paths = at(doc, "paths");
  if (!paths.is_object()) {
    result.warnings.push_back("spec has no 'paths' — nothing to import");
  } else {
    // Only these path-item keys are operations; parameters, summary and servers are not. Paths are
    // visited in sorted key order, and the methods of each path in this list's order.
    static constexpr const char* kMethods[] = {"get", "put", "post", "delete", "options", "head", "patch", "trace"};
    for (auto it = paths.begin(); it != paths.end(); ++it) {
      // A path item may itself be a $ref.
      const json& item = resolve_ref(it.value(), doc);
      const json* params = has(item, "parameters") ? &item["parameters"] : nullptr;
      for (const char* m : kMethods) {
        if (!has(item, m)) continue;
        const json& o = item[m];
        std::optional<std::string> tag;
        const json& tags = at(o, "tags");
        // Only the first tag counts, so an operation with several tags is written once, into its
        // first tag's folder. An empty or non-string first tag sends it to the root.
        if (tags.is_array() && !tags.empty() && tags[0].is_string() && !tags[0].get<std::string>().empty())
          tag = tags[0].get<std::string>();
        ops.push_back(Operation{tag, upper_case(m), it.key(), &o, params});
      }
    }
  }
  uint64_t total = ops.size(), done = 0;
  // Progress starts at 0 of every operation and then rises by one after each write, root and
  // tagged alike.
  if (progress) progress(0, total);
  Importer imp{doc, swagger2, scheme_map, result};
  for (const auto& op : ops)
    if (!op.tag) {
      TRY(imp.save(folder, op));
      if (progress) progress(++done, total);
    }
  // std::map orders the tag folders by name. Inside each folder, operations keep their collection
  // order.
  std::map<std::string, std::vector<const Operation*>> groups;
  for (const auto& op : ops)
    if (op.tag) groups[*op.tag].push_back(&op);
  for (const auto& [tag, members] : groups) {
    fs::path sub = folder / store::entry_file_name(tag);
    std::error_code ec;
    fs::create_directories(sub, ec);
    // The path must exist as a directory afterwards. Any error here aborts the import with a
    // folder error.
    if (ec || !fs::is_directory(sub, ec)) return std::unexpected(import_folder_error(sub));
    // Each tag folder gets an empty settings file, so nothing is overridden there.
    TRY(store::save_folder_settings_file(sub, workspace::FolderSettings{}));
    result.folders += 1;
    for (const Operation* op : members) {
      TRY(imp.save(sub, *op));
      if (progress) progress(++done, total);
    }
  }
  // Repeated warnings are kept once, in order of first appearance, so a warning raised by ten
  // operations is shown once.
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (auto& w : result.warnings)
    if (seen.insert(w).second) unique.push_back(std::move(w));
  result.warnings = std::move(unique);
  return result;
}

}  // namespace orvanel::import
