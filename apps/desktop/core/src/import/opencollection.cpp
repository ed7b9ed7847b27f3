// OpenCollection collections (a folder tree on disk or one document with its
// items inline), single request files, and environments.
#include <algorithm>
#include <limits>
#include <system_error>
#include <type_traits>

#include "base/expected.hpp"
#include "base/uuid.hpp"
#include "import/doc.hpp"
#include "import/import.hpp"
#include "store/files.hpp"
#include "store/folders.hpp"
#include "store/layout.hpp"
#include "store/naming.hpp"
#include "store/requests.hpp"
#include "workspace/folder_settings.hpp"
#include "workspace/stored_request.hpp"

namespace orvanel::import {

namespace fs = std::filesystem;
using nlohmann::json;
using workspace::Auth;
using workspace::KeyValue;
using workspace::MultipartField;
using workspace::RequestBody;
using workspace::Variable;

namespace {

using doc::at;
using doc::has;

// Folders below the collection root that are read; deeper ones are skipped.
constexpr int kMaxFolderDepth = 32;
// Marks items without a usable seq so they sort after every ordered item. It is also the largest
// unsigned seq that is accepted.
constexpr int64_t kNoOrder = std::numeric_limits<int64_t>::max();

// Only a JSON boolean true counts; the string "true" or the number 1 does not.
bool is_true(const json& v) { return v.is_boolean() && v.get<bool>(); }
std::string text_of(const json& v) { return value_text(&v); }

// Strips the listed ASCII whitespace from both ends; text that is all blank gives an empty view.
// The view points into s, which must outlive it.
std::string_view trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

// Compares lengths first, then folds ASCII letters only, so bytes of 0x80 and above must match
// exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Linear search over the warnings so far. It is used for messages that would otherwise repeat once
// per request, while request-specific warnings are pushed directly.
void push_warning_once(ImportResult& result, std::string text) {
  if (std::find(result.warnings.begin(), result.warnings.end(), text) == result.warnings.end())
    result.warnings.push_back(std::move(text));
}

// The trimmed info.name when it is a text that is not blank, else the fallback.
std::string info_name_or(const json& document, std::string_view fallback) {
  const json& name = at(at(document, "info"), "name");
  if (name.is_string()) {
    auto t = trimmed(name.get_ref<const std::string&>());
    if (!t.empty()) return std::string(t);
  }
  return std::string(fallback);
}

// info.name untrimmed when it is a text that is not blank.
std::optional<std::string> untrimmed_info_name(const json& document) {
  const json& name = at(at(document, "info"), "name");
  if (name.is_string() && !trimmed(name.get_ref<const std::string&>()).empty()) return name.get<std::string>();
  return std::nullopt;
}

// Only integers count. An unsigned value above int64 max gives nothing, and so do floats and
// strings; those items then sort as unordered. Negative values are accepted and sort before 0.
std::optional<int64_t> info_seq(const json& document) {
  const json& seq = at(at(document, "info"), "seq");
  if (seq.is_number_unsigned()) {
    auto v = seq.get<uint64_t>();
    if (v > static_cast<uint64_t>(kNoOrder)) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (seq.is_number_integer()) return seq.get<int64_t>();
  return std::nullopt;
}

// Negative or non-integer values give nothing, and the caller leaves its field at the default.
std::optional<uint64_t> non_negative(const json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

// Returns the first element whose selected is true, or else the first element. The list must be a
// non-empty array; each caller checks for emptiness first.
const json& first_selected(const json& list) {
  for (const auto& e : list)
    if (is_true(at(e, "selected"))) return e;
  return list.front();
}

// Matches the ".yml" or ".yaml" suffix in any case, so "Users.YAML" matches; a name shorter than
// the suffix never does.
bool is_yaml_file_name(std::string_view name) {
  auto ends = [&](std::string_view suffix) {
    return name.size() >= suffix.size() && ascii_iequals(name.substr(name.size() - suffix.size()), suffix);
  };
  return ends(".yml") || ends(".yaml");
}

// The name of a path's last component, when it is valid UTF-8.
std::optional<std::string> readable_name(const fs::path& path) {
  std::string name;
  if (!store::last_component(path, name)) return std::nullopt;
  return name;
}

// The stem of the last component, or nothing when it is not valid UTF-8 or is empty.
std::optional<std::string> readable_stem(const fs::path& path) {
  std::string name;
  if (!store::last_component(path.stem(), name) || name.empty()) return std::nullopt;
  return name;
}

// ---- environments, variables, authentication and scripts ----

std::string variable_value(const json& value, int depth = 0) {
  if (value.is_array()) {
    if (value.empty() || depth > 64) return {};
    return variable_value(at(first_selected(value), "value"), depth + 1);
  }
  if (value.is_object()) return text_of(at(value, "data"));
  return text_of(value);
}

// Rows without a string name are dropped. For secret variables the value is not imported and stays
// empty. disabled:true gives a variable that is not enabled.
std::optional<Variable> opencollection_variable(const json& row) {
  const json& name = at(row, "name");
  if (!name.is_string()) return std::nullopt;
  Variable v;
  v.key = name.get<std::string>();
  v.secret = is_true(at(row, "secret"));
  if (!v.secret) v.value = variable_value(at(row, "value"));
  v.enabled = !is_true(at(row, "disabled"));
  return v;
}

// Each element of a list mapped by `one`, those it gives nothing for dropped.
template <class F>
auto mapped_rows(const json& rows, F one) {
  // The element type is whatever the optional returned by one holds.
  std::vector<typename std::invoke_result_t<F, const json&>::value_type> out;
  if (!rows.is_array()) return out;
  for (const auto& row : rows)
    if (auto v = one(row)) out.push_back(std::move(*v));
  return out;
}

std::vector<Variable> opencollection_variables(const json& rows) { return mapped_rows(rows, opencollection_variable); }

// Only client_credentials and authorization_code are supported; any other flow gives None with a
// warning, not Inherit. PKCE is used only for authorization code when a pkce block exists and is
// not disabled. A callback that parses as loopback sets the listening port, and a path other than
// /callback only warns.
Auth opencollection_oauth2(const json& a, ImportResult& result) {
  const json& flow_v = at(a, "flow");
  std::string flow = flow_v.is_string() ? flow_v.get<std::string>() : std::string();
  Auth::OAuth2 o;
  if (flow == "client_credentials") {
    o.grant = workspace::OAuth2Grant::ClientCredentials;
  } else if (flow == "authorization_code") {
    o.grant = workspace::OAuth2Grant::AuthorizationCode;
  } else {
    push_warning_once(result, "oauth2 flow '" + flow + "' is not supported — set to No Auth");
    return Auth{Auth::None{}};
  }
  const json& credentials = at(a, "credentials");
  if (text_of(at(credentials, "placement")) == "basic_auth_header")
    push_warning_once(result,
                      "oauth2: client credentials are sent in the token request body (Basic header authentication "
                      "not supported)");
  o.client_id = text_of(at(credentials, "clientId"));
  o.client_secret = text_of(at(credentials, "clientSecret"));
  const json& placement = at(at(a, "tokenConfig"), "placement");
  if (placement.is_object() && placement.contains("query"))
    push_warning_once(result, "oauth2: the token is always sent as an Authorization header, not a query param");
  o.use_pkce = o.grant == workspace::OAuth2Grant::AuthorizationCode && has(a, "pkce") &&
               !is_true(at(at(a, "pkce"), "disabled"));
  if (o.use_pkce && text_of(at(at(a, "pkce"), "method")) == "plain")
    push_warning_once(result, "oauth2: only the S256 PKCE challenge method is supported");
  auto callback = text_of(at(a, "callbackUrl"));
  o.redirect_port = 8089;
  if (!callback.empty()) {
    auto parsed = parse_loopback_redirect(callback);
    if (!parsed) {
      push_warning_once(result, "oauth2 callback URL '" + callback +
                                    "' is not a loopback URL — using http://localhost:8089/callback (register it "
                                    "with your provider)");
    } else {
      o.redirect_port = parsed->first;
      if (parsed->second != "/callback")
        push_warning_once(result, "oauth2 callback URL '" + callback +
                                      "': Orvanel listens on /callback — register http://localhost:" +
                                      std::to_string(parsed->first) + "/callback with your provider");
    }
  }
  o.auth_url = text_of(at(a, "authorizationUrl"));
  o.token_url = text_of(at(a, "accessTokenUrl"));
  o.scope = text_of(at(a, "scope"));
  // The secret flag marks that a client secret was imported.
  o.secret = !o.client_secret.empty();
  return Auth{std::move(o)};
}

// A null auth gives Inherit. A bare string is the mode itself, an object supplies its type, and
// anything else falls back to "none". Digest reads the same fields as basic. Each secret flag is
// set only when a password, token, value or key was present. An unknown mode gives None with a
// warning.
Auth opencollection_auth(const json& a, std::string_view request_name, ImportResult& result) {
  if (a.is_null()) return Auth{Auth::Inherit{}};
  std::string mode = "none";
  if (a.is_string()) mode = a.get<std::string>();
  else if (a.is_object() && at(a, "type").is_string()) mode = at(a, "type").get<std::string>();
  if (mode == "none") return Auth{Auth::None{}};
  if (mode == "inherit") return Auth{Auth::Inherit{}};
  if (mode == "basic" || mode == "digest") {
    auto username = text_of(at(a, "username"));
    auto password = text_of(at(a, "password"));
    bool secret = !password.empty();
    if (mode == "basic") return Auth{Auth::Basic{std::move(username), std::move(password), {}, secret}};
    return Auth{Auth::Digest{std::move(username), std::move(password), {}, secret}};
  }
  if (mode == "bearer") {
    Auth::Bearer b;
    b.token = text_of(at(a, "token"));
    b.secret = !b.token.empty();
    return Auth{std::move(b)};
  }
  if (mode == "apikey") {
    Auth::ApiKey k;
    k.key = text_of(at(a, "key"));
    k.value = text_of(at(a, "value"));
    k.secret = !k.value.empty();
    k.location = text_of(at(a, "placement")) == "query" ? workspace::ApiKeyLocation::Query
                                                        : workspace::ApiKeyLocation::Header;
    return Auth{std::move(k)};
  }
  if (mode == "awsv4") {
    Auth::SigV4 s;
    s.access_key = text_of(at(a, "accessKeyId"));
    s.secret_key = text_of(at(a, "secretAccessKey"));
    s.session_token = text_of(at(a, "sessionToken"));
    s.region = text_of(at(a, "region"));
    s.service = text_of(at(a, "service"));
    s.secret = !s.secret_key.empty();
    auto profile = text_of(at(a, "profileName"));
    if (!profile.empty())
      result.warnings.push_back("request '" + std::string(request_name) + "': AWS profile '" + profile +
                                "' is not used — Orvanel signs with the keys stored on the request");
    return Auth{std::move(s)};
  }
  if (mode == "oauth2") return opencollection_oauth2(a, result);
  push_warning_once(result, "auth type '" + mode + "' is not supported — set to No Auth");
  return Auth{Auth::None{}};
}

// Script text gathered for before and after the request, possibly from several hooks.
struct Scripts {
  std::string pre;
  std::string post;
};

// Joins blocks with a blank line: "a" then "b" gives "a\n\nb"; an empty target gets no separator.
void append_block(std::string& target, std::string_view text) {
  if (!target.empty()) target += "\n\n";
  target += text;
}

// Blank scripts are skipped. "tests" scripts join the after-response ones in list order. An
// unknown hook is warned about and skipped. If any code was imported, one warning about the
// scripting API is added.
Scripts opencollection_scripts(const json& list, ImportResult& result) {
  Scripts s;
  if (!list.is_array()) return s;
  for (const auto& e : list) {
    auto code = text_of(at(e, "code"));
    if (trimmed(code).empty()) continue;
    const json& type_v = at(e, "type");
    std::string type = type_v.is_string() ? type_v.get<std::string>() : std::string();
    if (type == "before-request") append_block(s.pre, code);
    else if (type == "after-response" || type == "tests") append_block(s.post, code);
    else push_warning_once(result, "script hook '" + type + "' has no Orvanel equivalent — skipped");
  }
  if (!s.pre.empty() || !s.post.empty())
    push_warning_once(result,
                      "scripts were imported verbatim: they use Bruno's `bru`/`req`/`res` API, while Orvanel scripts "
                      "use `ov.*` (or the Postman-compatible `pm.*`) — expect to port them");
  return s;
}

// The name is trimmed, and a blank or missing name gets the fallback. The environment is counted
// only after it has been saved.
Result<void> save_opencollection_environment(const fs::path& root, const json& document, ImportResult& result) {
  workspace::Environment env;
  env.id = base::new_uuid_v4();
  const json& name = at(document, "name");
  auto t = name.is_string() ? trimmed(name.get_ref<const std::string&>()) : std::string_view();
  env.name = t.empty() ? std::string("Imported Environment") : std::string(t);
  env.color = text_of(at(document, "color"));
  env.variables = opencollection_variables(at(document, "variables"));
  TRY(save_imported_environment(root, env, result));
  result.environments += 1;
  return {};
}

// ---- one request ----

std::optional<KeyValue> opencollection_row(const json& row) {
  const json& name = at(row, "name");
  if (!name.is_string()) return std::nullopt;
  return KeyValue{name.get<std::string>(), text_of(at(row, "value")), !is_true(at(row, "disabled"))};
}

std::vector<KeyValue> opencollection_rows(const json& rows) { return mapped_rows(rows, opencollection_row); }

// Path parameters stay as name/value pairs because they are substituted into the URL rather than
// stored as rows.
struct Params {
  std::vector<std::pair<std::string, std::string>> path;
  std::vector<KeyValue> query;
};

// When the list comes from the params.query or params.path object, forced fixes the kind.
// Otherwise each row's own type decides, and anything other than "path" is a query row.
void opencollection_param_rows(const json& rows, std::optional<std::string_view> forced, Params& out) {
  if (!rows.is_array()) return;
  for (const auto& row : rows) {
    const json& name = at(row, "name");
    if (!name.is_string()) continue;
    bool path = forced ? *forced == "path" : at(row, "type") == "path";
    if (path) out.path.emplace_back(name.get<std::string>(), text_of(at(row, "value")));
    else out.query.push_back(KeyValue{name.get<std::string>(), text_of(at(row, "value")), !is_true(at(row, "disabled"))});
  }
}

// Each search resumes after the inserted text, so a replacement is never rescanned; an empty from
// does nothing. For example, "/u/:id/:id" with ":id" → "42" gives "/u/42/42".
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (size_t at_pos = text.find(from); at_pos != std::string::npos; at_pos = text.find(from, at_pos + to.size()))
    text.replace(at_pos, from.size(), to);
}

// The query string is cut off the URL and path values are substituted as ":name"; empty values
// leave their placeholder in place. Structured query rows win over the URL's own query. Without
// them, the URL's query is parsed into rows. For example, "/users/:id?limit=5" with path id=7 and
// no query rows gives "/users/7" and a limit row of 5.
std::pair<std::string, std::vector<KeyValue>> opencollection_params(const std::string& url_text, const json& block,
                                                                    ImportResult& result) {
  Params p;
  const json& params = at(block, "params");
  if (params.is_object()) {
    opencollection_param_rows(at(params, "query"), "query", p);
    opencollection_param_rows(at(params, "path"), "path", p);
  } else if (params.is_array()) {
    opencollection_param_rows(params, std::nullopt, p);
  }
  auto q = url_text.find('?');
  std::string url = url_text.substr(0, q);
  if (!p.path.empty())
    push_warning_once(result, "path parameters were substituted into the URL — Orvanel has no path-parameter table");
  for (const auto& [name, value] : p.path)
    if (!value.empty()) replace_all(url, ":" + name, value);
  if (!p.query.empty() || q == std::string::npos) return {std::move(url), std::move(p.query)};
  return {std::move(url), query_rows(std::string_view(url_text).substr(q + 1))};
}

// Follows a list of body variants to the one selected (or the first).
const json& chosen_body(const json& body, ImportResult& result) {
  const json* b = &body;
  // Each level picks the selected variant's body. The guard stops after 64 nested lists, and a
  // body still a list then counts as none; an empty list also gives none.
  for (int guard = 0; b->is_array() && guard < 64; ++guard) {
    if (b->empty()) return doc::null_value();
    if (b->size() > 1) push_warning_once(result, "requests with several body variants keep only the selected one");
    b = &at(first_selected(*b), "body");
  }
  return b->is_array() ? doc::null_value() : *b;
}

// Variables are kept as text when they are a string, pretty-printed when they are structured, and
// empty when they are null.
RequestBody opencollection_graphql_body(const json& value, ImportResult& result) {
  const json& body = chosen_body(value, result);
  if (body.is_null()) return RequestBody{RequestBody::None{}};
  const json& vars = at(body, "variables");
  std::string variables = vars.is_string() ? vars.get<std::string>()
                          : vars.is_null() ? std::string()
                                           : vars.dump(2, ' ', false, json::error_handler_t::replace);
  return RequestBody{RequestBody::GraphQl{text_of(at(body, "query")), std::move(variables)}};
}

// Fields without a string name are dropped. A file field keeps only the first path of a list, with
// a warning naming the request, plus its content type. Every other field becomes text.
std::optional<MultipartField> opencollection_multipart_field(const json& e, const std::string& request_name,
                                                             ImportResult& result) {
  const json& name_v = at(e, "name");
  if (!name_v.is_string()) return std::nullopt;
  auto name = name_v.get<std::string>();
  const json& value = at(e, "value");
  if (at(e, "type") == "file") {
    std::string path;
    if (value.is_array()) {
      if (value.size() > 1)
        result.warnings.push_back("request '" + request_name + "': multipart field '" + name + "' lists " +
                                  std::to_string(value.size()) + " files — kept the first");
      if (!value.empty()) path = text_of(value.front());
    } else {
      path = text_of(value);
    }
    return MultipartField{MultipartField::File{std::move(name), std::move(path), text_of(at(e, "contentType"))}};
  }
  return MultipartField{MultipartField::Text{std::move(name), text_of(value)}};
}

// A missing or non-string body type gives None. Raw types map through kRaw, so "xml" gives the
// data text as application/xml. A file body takes the selected entry. A graphql body reads its
// query from data when present, otherwise from the body itself. Unsupported types are warned about
// per request and skipped.
RequestBody opencollection_http_body(const json& value, const std::string& request_name, ImportResult& result) {
  const json& body = chosen_body(value, result);
  if (body.is_null()) return RequestBody{RequestBody::None{}};
  const json& type_v = at(body, "type");
  if (!type_v.is_string()) return RequestBody{RequestBody::None{}};
  const auto& type = type_v.get_ref<const std::string&>();
  const json& data = at(body, "data");
  static constexpr std::pair<std::string_view, std::string_view> kRaw[] = {
      {"json", "application/json"}, {"text", "text/plain"}, {"xml", "application/xml"},
      {"sparql", "application/sparql-query"}};
  for (auto [t, content_type] : kRaw)
    if (type == t) return RequestBody{RequestBody::Raw{text_of(data), std::string(content_type)}};
  if (type == "form-urlencoded") return RequestBody{RequestBody::FormUrlencoded{opencollection_rows(data)}};
  if (type == "multipart-form") {
    RequestBody::Multipart m;
    if (data.is_array())
      for (const auto& e : data)
        if (auto f = opencollection_multipart_field(e, request_name, result)) m.fields.push_back(std::move(*f));
    return RequestBody{std::move(m)};
  }
  if (type == "file") {
    if (!data.is_array() || data.empty()) return RequestBody{RequestBody::None{}};
    const json& f = first_selected(data);
    return RequestBody{RequestBody::File{text_of(at(f, "filePath")), text_of(at(f, "contentType"))}};
  }
  if (type == "graphql") return opencollection_graphql_body(has(body, "data") ? data : body, result);
  result.warnings.push_back("request '" + request_name + "': body type '" + type + "' is not supported, skipped");
  return RequestBody{RequestBody::None{}};
}

// A list yields the selected entry's message, with a warning when there are several. An object
// yields its message field, and any other value its text.
std::string grpc_message(const json& message, const std::string& request_name, ImportResult& result) {
  if (message.is_array()) {
    if (message.empty()) return {};
    if (message.size() > 1)
      result.warnings.push_back("request '" + request_name + "': " + std::to_string(message.size()) +
                                " message variants — kept the selected one");
    return text_of(at(first_selected(message), "message"));
  }
  if (message.is_object()) return text_of(at(message, "message"));
  return text_of(message);
}

workspace::GrpcConfig grpc_config(const json& block, const std::string& request_name, ImportResult& result) {
  workspace::GrpcConfig g;
  std::string target(trimmed(text_of(at(block, "url"))));
  if (target.starts_with("grpcs://")) target = "https://" + target.substr(8);
  else if (target.starts_with("grpc://")) target = target.substr(7);
  g.target = std::move(target);
  auto proto = text_of(at(block, "protoFilePath"));
  g.source = proto.empty() ? "reflection" : "proto";
  if (!proto.empty()) g.proto_files.push_back(proto);
  const std::string method_text = text_of(at(block, "method"));
  std::string_view m = method_text;
  while (m.starts_with('/')) m.remove_prefix(1);
  auto slash = m.find('/');
  if (slash == std::string_view::npos) {
    g.method = std::string(m);
  } else {
    g.service = std::string(m.substr(0, slash));
    g.method = std::string(m.substr(slash + 1));
  }
  g.message = grpc_message(at(block, "message"), request_name, result);
  g.metadata = opencollection_rows(at(block, "metadata"));
  return g;
}

// Writes one line per assertion inside a block comment, with trailing whitespace trimmed. For
// example, {expression:"res.status",operator:"eq",value:"200"} gives " *   res.status eq 200",
// with " (disabled)" appended when it is disabled.
std::string assertion_comment(const json& list) {
  std::string out = "/* OpenCollection assertions — not executed; port them to ov.test(...):\n";
  for (const auto& e : list) {
    std::string line = text_of(at(e, "expression")) + " " + text_of(at(e, "operator")) + " " + text_of(at(e, "value"));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\n' || line.back() == '\r'))
      line.pop_back();
    if (is_true(at(e, "disabled"))) line += " (disabled)";
    out += " *   " + line + "\n";
  }
  out += " */";
  return out;
}

// The kind comes from the document's detected type, http by default, and block is the section
// under that key. gRPC requests use GET as a placeholder and take no URL, headers or body.
// WebSocket uses GET with no body. Otherwise the method is upper-cased, and an empty one becomes
// POST for graphql and GET for the rest. Missing auth gives Inherit. Settings override the
// defaults only when present and valid.
workspace::StoredRequest opencollection_request(const json& document, std::string_view fallback,
                                                ImportResult& result) {
  workspace::StoredRequest r;
  r.name = info_name_or(document, fallback);
  std::string kind = is_opencollection_request(document).value_or("http");
  const json& block = at(document, kind);
  if (kind == "grpc") {
    r.protocol = "grpc";
    r.method = "GET";
    r.grpc = grpc_config(block, r.name, result);
  } else {
    if (kind == "websocket") {
      r.protocol = "ws";
      if (has(block, "message"))
        push_warning_once(result,
                          "WebSocket draft messages are not imported — Orvanel composes them in the session pane");
    } else {
      r.protocol = "http";
    }
    auto [url, query] = opencollection_params(text_of(at(block, "url")), block, result);
    r.url = std::move(url);
    r.query = std::move(query);
    if (kind == "websocket") {
      r.method = "GET";
    } else {
      r.method = upper_case(trimmed(text_of(at(block, "method"))));
      if (r.method.empty()) r.method = kind == "graphql" ? "POST" : "GET";
      r.body = kind == "graphql" ? opencollection_graphql_body(at(block, "body"), result)
                                 : opencollection_http_body(at(block, "body"), r.name, result);
    }
    r.headers = opencollection_rows(at(block, "headers"));
  }
  r.auth = has(block, "auth") ? opencollection_auth(at(block, "auth"), r.name, result) : Auth{Auth::Inherit{}};
  const json& runtime = at(document, "runtime");
  auto scripts = opencollection_scripts(at(runtime, "scripts"), result);
  r.pre_script = std::move(scripts.pre);
  r.post_script = std::move(scripts.post);
  const json& assertions = at(runtime, "assertions");
  if (assertions.is_array() && !assertions.empty()) {
    // Assertions go after the imported post-request scripts, so that code runs unchanged.
    append_block(r.post_script, assertion_comment(assertions));
    push_warning_once(result,
                      "declarative assertions have no Orvanel equivalent — kept as a comment at the end of the "
                      "post-request script");
  }
  if (has(document, "docs")) push_warning_once(result, "request documentation (`docs`) is not imported");
  r.variables = opencollection_variables(at(runtime, "variables"));
  const json& settings = at(document, "settings");
  if (at(settings, "followRedirects").is_boolean()) r.follow_redirects = at(settings, "followRedirects").get<bool>();
  if (auto n = non_negative(at(settings, "maxRedirects"))) r.max_redirects = static_cast<uint32_t>(*n);
  if (auto n = non_negative(at(settings, "timeout"))) r.timeout_ms = *n;
  r.id = base::new_uuid_v4();
  return r;
}

// Only the document's request block is read, and without one the settings stay at their defaults.
// Its timeout and redirect settings sit under request.settings.http, unlike a request's top-level
// settings. Auth warnings are labelled "<folder>".
workspace::FolderSettings opencollection_folder_settings(const json& document, ImportResult& result) {
  workspace::FolderSettings s;
  if (!has(document, "request")) return s;
  const json& request = at(document, "request");
  auto scripts = opencollection_scripts(at(request, "scripts"), result);
  s.pre_script = std::move(scripts.pre);
  s.post_script = std::move(scripts.post);
  s.variables = opencollection_variables(at(request, "variables"));
  s.auth = has(request, "auth") ? opencollection_auth(at(request, "auth"), "<folder>", result) : Auth{Auth::Inherit{}};
  s.headers = opencollection_rows(at(request, "headers"));
  const json& http = at(at(request, "settings"), "http");
  if (auto n = non_negative(at(http, "timeout"))) s.timeout_ms = *n;
  if (at(http, "followRedirects").is_boolean()) s.follow_redirects = at(http, "followRedirects").get<bool>();
  if (auto n = non_negative(at(http, "maxRedirects"))) s.max_redirects = static_cast<uint32_t>(*n);
  return s;
}

// ---- the tree ----

struct ImportItem {
  bool folder = false;
  std::optional<int64_t> order;
  std::string name;
  json document;
  std::vector<ImportItem> children;
};

// A file's document; nothing for a blank file.
Result<std::optional<json>> read_import_file(const fs::path& path) {
  // A read failure is an error, and a parse failure passes its own error up through TRY.
  auto text = read_text_file(path);
  if (!text) return std::unexpected(ImportError::read_file(path.string()));
  if (trimmed(*text).empty()) return std::optional<json>();
  return std::optional<json>(TRY(parse_json_or_yaml(*text)));
}

// Sorting by raw file name bytes makes the order the same whatever order the directory lists.
// After an error, ec is set and the entries read so far are returned; callers check ec.
std::vector<fs::directory_entry> sorted_entries(const fs::path& folder, std::error_code& ec) {
  std::vector<fs::directory_entry> entries;
  fs::directory_iterator it(folder, ec);
  if (ec) return entries;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return entries;
    entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  return entries;
}

// Dotfiles are skipped, and so are symlinks, judged by the link's own status so links are never
// followed. The top-level environments folder is skipped because it is read separately. A folder
// takes its name from folder.yml's info.name, else from its directory name. A folder.yml that
// fails to read or parse is ignored silently.
std::vector<ImportItem> opencollection_folder(const fs::path& folder, int depth, ImportResult& result) {
  std::vector<ImportItem> items;
  if (depth >= kMaxFolderDepth) {
    push_warning_once(result, "collection nests deeper than " + std::to_string(kMaxFolderDepth) +
                                  " folders — deeper items skipped");
    return items;
  }
  std::error_code ec;
  auto entries = sorted_entries(folder, ec);
  if (ec) {
    result.warnings.push_back("could not read folder '" + folder.string() + "'");
    return items;
  }
  for (const auto& entry : entries) {
    const std::string raw = entry.path().filename().string();
    if (raw.starts_with(".")) continue;
    std::error_code sec;
    auto status = entry.symlink_status(sec);
    if (sec || fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      if (depth == 0 && ascii_iequals(raw, "environments")) continue;
      json folder_doc;
      for (const char* file : {"folder.yml", "folder.yaml"}) {
        auto read = read_import_file(entry.path() / file);
        if (read && *read) {
          folder_doc = std::move(**read);
          break;
        }
      }
      ImportItem item;
      item.folder = true;
      item.name = untrimmed_info_name(folder_doc).value_or(readable_name(entry.path()).value_or(raw));
      item.order = info_seq(folder_doc);
      item.document = std::move(folder_doc);
      item.children = opencollection_folder(entry.path(), depth + 1, result);
      items.push_back(std::move(item));
      continue;
    }
    // Only YAML files are request candidates, and the collection and folder description files are
    // excluded.
    if (!fs::is_regular_file(status) || !is_yaml_file_name(raw)) continue;
    if (ascii_iequals(raw, "folder.yml") || ascii_iequals(raw, "folder.yaml") ||
        ascii_iequals(raw, "opencollection.yml") || ascii_iequals(raw, "opencollection.yaml"))
      continue;
    auto read = read_import_file(entry.path());
    if (!read) {
      result.warnings.push_back("'" + raw + "': " + read.error().text());
      continue;
    }
    if (!*read) continue;
    if (!is_opencollection_request(**read)) {
      result.warnings.push_back("'" + raw + "' is not an OpenCollection request — skipped");
      continue;
    }
    ImportItem item;
    item.order = info_seq(**read);
    item.name = readable_stem(entry.path()).value_or("Untitled");
    item.document = std::move(**read);
    items.push_back(std::move(item));
  }
  return items;
}

// An item is a folder when it has an items list or its info.type is folder, and the whole item
// becomes its document. Requests get the placeholder name "Untitled", which info.name replaces
// when it is set. Items that are not objects are skipped silently.
std::vector<ImportItem> opencollection_inline_items(const json& list, ImportResult& result) {
  std::vector<ImportItem> items;
  for (const auto& e : list) {
    if (!e.is_object()) continue;
    const json& info = at(e, "info");
    bool has_children = at(e, "items").is_array();
    if (has_children || at(info, "type") == "folder") {
      ImportItem item;
      item.folder = true;
      item.name = at(info, "name").is_string() ? at(info, "name").get<std::string>() : "Folder";
      item.order = info_seq(e);
      item.document = e;
      if (has_children) item.children = opencollection_inline_items(at(e, "items"), result);
      items.push_back(std::move(item));
    } else if (is_opencollection_request(e)) {
      items.push_back(ImportItem{false, info_seq(e), "Untitled", e, {}});
    } else {
      const json& type = at(info, "type");
      push_warning_once(result, "item type '" + (type.is_string() ? type.get<std::string>() : std::string("unknown")) +
                                    "' is not supported — skipped");
    }
  }
  return items;
}

// Folders add only their requests; the sum is the progress total.
uint64_t count_item_requests(const std::vector<ImportItem>& items) {
  uint64_t n = 0;
  for (const auto& item : items) n += item.folder ? count_item_requests(item.children) : 1;
  return n;
}

// Shared across the whole recursive write. progress is held by reference, so the caller's function
// must outlive the write.
struct Counter {
  uint64_t done = 0;
  uint64_t total = 0;
  const ProgressFn& progress;
};

// Requests sort by their trimmed info.name, falling back to the file stem; folders sort by their
// display name.
std::string sort_name(const ImportItem& item) {
  return item.folder ? item.name : info_name_or(item.document, item.name);
}

// Items are stable-sorted by seq, then by name, with unsequenced items after sequenced ones.
// Folders are written depth-first, each with a unique sibling name. The order file is written only
// when some item had a seq and there are at least two entries. For example, seq 2 "B", seq 1 "A"
// and an unsequenced "C" give A, B, C. A failure stops the write, and whatever was already written
// stays.
Result<void> write_import_items(const fs::path& folder, std::vector<ImportItem>& items, ImportResult& result,
                                Counter& counter) {
  std::vector<std::pair<std::string, ImportItem*>> sorted;
  sorted.reserve(items.size());
  for (auto& item : items) sorted.emplace_back(sort_name(item), &item);
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    auto oa = a.second->order.value_or(kNoOrder), ob = b.second->order.value_or(kNoOrder);
    if (oa != ob) return oa < ob;
    return a.first < b.first;
  });
  std::set<std::string> folder_names;
  std::vector<std::string> entries;
  bool any_order = false;
  for (auto& [unused, item] : sorted) {
    any_order = any_order || item->order.has_value();
    if (item->folder) {
      // Names are unique only among the folders of this level; request file names are chosen by
      // the store.
      auto entry = unique_sibling_name(folder_names, store::sanitize_file_name(item->name));
      fs::path path = folder / entry;
      std::error_code ec;
      fs::create_directories(path, ec);
      if (ec || !fs::is_directory(path, ec)) return std::unexpected(import_folder_error(path));
      TRY(store::save_folder_settings_file(path, opencollection_folder_settings(item->document, result)));
      result.folders += 1;
      entries.push_back(entry);
      TRY(write_import_items(path, item->children, result, counter));
    } else {
      auto request = opencollection_request(item->document, item->name, result);
      // The store's first free file name: nothing already in the folder, and
      // no request of this import, is written over.
      auto saved = TRY(store::create_request_file(folder, request));
      entries.push_back(store::entry_display_name(fs::path(saved)));
      result.requests += 1;
      counter.done += 1;
      if (counter.progress) counter.progress(counter.done, counter.total);
    }
  }
  if (any_order && entries.size() >= 2) TRY(store::write_order(folder, entries));
  return {};
}

bool is_collection_file_name(std::string_view name) {
  return ascii_iequals(name, "folder.yml") || ascii_iequals(name, "folder.yaml") ||
         ascii_iequals(name, "opencollection.yml") || ascii_iequals(name, "opencollection.yaml");
}

// A bare request file is written straight into target, with no collection folder. Its name comes
// from info.name, else the file stem. target is created when it is missing.
Result<ImportResult> import_single_request(const fs::path& target, const json& document, const fs::path& chosen,
                                           const ProgressFn& progress) {
  ImportResult result;
  auto request = opencollection_request(document, readable_stem(chosen).value_or("Untitled"), result);
  result.name = request.name;
  std::error_code ec;
  fs::create_directories(target, ec);
  if (!fs::is_directory(target, ec)) return std::unexpected(import_folder_error(target));
  TRY(store::create_request_file(target, request));
  result.requests = 1;
  if (progress) progress(1, 1);
  return result;
}

}  // namespace

// When the chosen file is a collection or folder description, its directory is the collection
// root, "." for a bare file name. A document with no items that looks like a request is imported
// on its own. Inline items take priority over walking the folder. Environments from
// config.environments and from the root's environments folder are saved under root after every
// request has been written.
Result<ImportResult> import_opencollection(const fs::path& root, const fs::path& target, const json& document,
                                           std::string_view file_path, const ProgressFn& progress) {
  const fs::path chosen{std::string(file_path)};
  std::optional<fs::path> collection_root;
  if (auto name = readable_name(chosen); name && is_collection_file_name(*name))
    collection_root = chosen.parent_path().empty() ? fs::path(".") : chosen.parent_path();
  if (!has(document, "items") && is_opencollection_request(document))
    return import_single_request(target, document, chosen, progress);

  ImportResult result;
  // The name comes from info.name untrimmed, then from the root directory's name, then from the
  // file stem. The root is made absolute and normalized so that "." yields the real directory
  // name.
  if (auto name = untrimmed_info_name(document)) result.name = *name;
  else if (auto root_name = collection_root ? readable_name(fs::absolute(*collection_root).lexically_normal()) : std::nullopt;
           root_name && !root_name->empty())
    result.name = *root_name;
  else result.name = readable_stem(chosen).value_or("Untitled");

  std::vector<ImportItem> items;
  const json& inline_items = at(document, "items");
  if (inline_items.is_array() && !inline_items.empty()) items = opencollection_inline_items(inline_items, result);
  else if (collection_root) items = opencollection_folder(*collection_root, 0, result);
  if (items.empty()) result.warnings.push_back("collection contains no requests");

  auto settings = opencollection_folder_settings(document, result);
  auto folder = TRY(store::create_folder_with_settings(target, result.name, settings));
  Counter counter{0, count_item_requests(items), progress};
  TRY(write_import_items(folder, items, result, counter));

  std::vector<json> environments;
  const json& listed = at(at(document, "config"), "environments");
  if (listed.is_array())
    for (const auto& e : listed) environments.push_back(e);
  if (collection_root) {
    std::error_code ec;
    auto entries = sorted_entries(*collection_root / "environments", ec);
    if (!ec)
      for (const auto& entry : entries) {
        const std::string raw = entry.path().filename().string();
        if (raw.starts_with(".") || !is_yaml_file_name(raw)) continue;
        auto read = read_import_file(entry.path());
        if (!read) {
          result.warnings.push_back("environment '" + raw + "': " + read.error().text());
          continue;
        }
        if (!*read) continue;
        json env = std::move(**read);
        // An environment file without a name takes its file stem.
        if (env.is_object() && !at(env, "name").is_string()) env["name"] = readable_stem(entry.path()).value_or("Untitled");
        environments.push_back(std::move(env));
      }
  }
  for (const auto& env : environments) TRY(save_opencollection_environment(root, env, result));
  return result;
}

// Imports a standalone environment document. The variable count is recomputed by mapping the rows
// again.
Result<ImportResult> import_opencollection_environment(const fs::path& root, const json& document) {
  ImportResult result;
  TRY(save_opencollection_environment(root, document, result));
  const json& name = at(document, "name");
  result.name = name.is_string() ? name.get<std::string>() : std::string("Imported Environment");
  result.variables = opencollection_variables(at(document, "variables")).size();
  result.environments = 1;
  return result;
}

}  // namespace orvanel::import
