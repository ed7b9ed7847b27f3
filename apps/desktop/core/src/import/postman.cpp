// Postman collections (format 2) and environments.
#include <system_error>

#include "base/expected.hpp"
#include "base/uuid.hpp"
#include "import/doc.hpp"
#include "import/import.hpp"
#include "store/environments.hpp"
#include "store/folders.hpp"
#include "store/layout.hpp"
#include "store/path_lock.hpp"
#include "store/naming.hpp"
#include "store/own_files.hpp"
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
using doc::text_or;
// True only for a JSON boolean true, so a string "true" or the number 1 counts as false. A row
// flagged "disabled" that way therefore stays enabled.
bool is_true(const json& v) { return v.is_boolean() && v.get<bool>(); }

// Parses the text into a json value. A parse failure becomes an invalid_json import error carrying
// the parser's message, so callers can unwrap it with TRY.
Result<json> reparse(std::string_view text) {
  auto doc = codec::json_document(text);
  if (!doc) return std::unexpected(ImportError::invalid_json(doc.error().text()));
  return std::move(*doc);
}

// Builds header or query rows from a Postman row array. A row whose key isn't a string is dropped,
// and a row stays enabled unless "disabled" is boolean true. Input that isn't an array gives an
// empty list.
std::vector<KeyValue> postman_key_values(const json& rows) {
  std::vector<KeyValue> out;
  if (!rows.is_array()) return out;
  for (const auto& row : rows) {
    const json& key = at(row, "key");
    if (!key.is_string()) continue;
    out.push_back(KeyValue{key.get<std::string>(), text_or(at(row, "value"), ""), !is_true(at(row, "disabled"))});
  }
  return out;
}

// A row typed "file" keeps its "src" as the path, with an empty third field. Every other row
// becomes a text field taken from "value". Rows with non-string keys are skipped, as in
// postman_key_values.
std::vector<MultipartField> postman_form_fields(const json& rows) {
  std::vector<MultipartField> out;
  if (!rows.is_array()) return out;
  for (const auto& row : rows) {
    const json& key = at(row, "key");
    if (!key.is_string()) continue;
    if (at(row, "type") == "file")
      out.push_back(MultipartField{MultipartField::File{key.get<std::string>(), text_or(at(row, "src"), ""), ""}});
    else
      out.push_back(MultipartField{MultipartField::Text{key.get<std::string>(), text_or(at(row, "value"), "")}});
  }
  return out;
}

// Precondition: the row's "key" is a string, which postman_variables checks, since
// get<std::string> throws otherwise. enabled_key picks the flag style: true reads "enabled"
// (environments), false reads "disabled" (collections).
Variable postman_variable(const json& row, bool enabled_key) {
  Variable v;
  v.key = at(row, "key").get<std::string>();
  const json& value = at(row, "value");
  // The value's address is passed only when the member exists, so an absent value and an explicit
  // null reach value_text differently.
  v.value = value_text(has(row, "value") ? &value : nullptr);
  // In the "enabled" style only an explicit boolean false disables. A missing or non-boolean flag,
  // such as {"enabled":"no"}, leaves the variable on.
  v.enabled = enabled_key ? !(at(row, "enabled").is_boolean() && !at(row, "enabled").get<bool>())
                          : !is_true(at(row, "disabled"));
  v.secret = at(row, "type") == "secret";
  return v;
}

std::vector<Variable> postman_variables(const json& rows, bool enabled_key) {
  std::vector<Variable> out;
  if (!rows.is_array()) return out;
  for (const auto& row : rows)
    if (at(row, "key").is_string()) out.push_back(postman_variable(row, enabled_key));
  return out;
}

// Maps the raw body's language option to a content type. A missing or unknown language gives an
// empty string.
std::string postman_raw_content_type(const json& language) {
  if (language == "json") return "application/json";
  if (language == "xml") return "application/xml";
  if (language == "javascript") return "application/javascript";
  if (language == "html") return "text/html";
  if (language == "text") return "text/plain";
  return {};
}

// Reads one attribute from Postman's key/value array form of an auth group. The first row whose
// key matches wins. No match, or a group that isn't an array, gives an empty string.
std::string postman_auth_value(const json& group, std::string_view key) {
  if (!group.is_array()) return {};
  for (const auto& row : group)
    if (at(row, "key") == key) {
      const json& v = at(row, "value");
      return value_text(&v);
    }
  return {};
}

// Only authorization code (also chosen when grant_type is absent or empty), its PKCE variant and
// client credentials are imported. Any other grant warns and returns No Auth before any further
// attribute is read.
Auth postman_oauth2(const json& group, ImportResult& result) {
  auto attr = [&](std::string_view k) { return postman_auth_value(group, k); };
  Auth::OAuth2 o;
  auto grant = attr("grant_type");
  if (grant.empty() || grant == "authorization_code") {
    o.grant = workspace::OAuth2Grant::AuthorizationCode;
  } else if (grant == "authorization_code_with_pkce") {
    o.grant = workspace::OAuth2Grant::AuthorizationCode;
    o.use_pkce = true;
  } else if (grant == "client_credentials") {
    o.grant = workspace::OAuth2Grant::ClientCredentials;
  } else {
    result.warnings.push_back("oauth2 grant '" + grant + "' not supported — set to No Auth");
    return Auth{Auth::None{}};
  }
  o.redirect_port = redirect_port_for(attr("redirect_uri"), result);
  // Settings that can't be honoured don't stop the import; each is imported as far as possible and
  // noted in the warnings.
  if (attr("addTokenTo") == "queryParams")
    result.warnings.push_back("oauth2: token is always sent as an Authorization header, not a query param");
  if (attr("client_authentication") == "header")
    result.warnings.push_back(
        "oauth2: client credentials are sent in the token request body (Basic header authentication not supported)");
  if (attr("challengeAlgorithm") == "plain")
    result.warnings.push_back("oauth2: only the S256 PKCE challenge method is supported");
  o.auth_url = attr("authUrl");
  o.token_url = attr("accessTokenUrl");
  o.client_id = attr("clientId");
  o.client_secret = attr("clientSecret");
  o.scope = attr("scope");
  // As with the bearer token, basic password and API key value below, the secret flag is set
  // exactly when the sensitive field is non-empty.
  o.secret = !o.client_secret.empty();
  return Auth{std::move(o)};
}

// A missing "auth" member gives Inherit, but an auth object without a string type counts as
// "noauth" and gives None. That difference decides whether a folder or request takes its parent's
// auth.
Auth postman_auth(const json* auth, ImportResult& result) {
  if (!auth) return Auth{Auth::Inherit{}};
  const json& type_v = at(*auth, "type");
  std::string type = type_v.is_string() ? type_v.get<std::string>() : "noauth";
  if (type == "noauth" || type == "none") return Auth{Auth::None{}};
  // Postman keeps each type's attributes under a member named after the type, e.g.
  // {"type":"bearer","bearer":[{"key":"token","value":"..."}]}.
  const json& group = at(*auth, type);
  if (type == "bearer") {
    Auth::Bearer b;
    b.token = postman_auth_value(group, "token");
    b.secret = !b.token.empty();
    return Auth{std::move(b)};
  }
  if (type == "basic") {
    Auth::Basic b;
    b.username = postman_auth_value(group, "username");
    b.password = postman_auth_value(group, "password");
    b.secret = !b.password.empty();
    return Auth{std::move(b)};
  }
  if (type == "apikey") {
    Auth::ApiKey a;
    a.key = postman_auth_value(group, "key");
    a.value = postman_auth_value(group, "value");
    a.secret = !a.value.empty();
    // Any "in" other than "query", including a missing one, puts the key in a header.
    a.location = postman_auth_value(group, "in") == "query" ? workspace::ApiKeyLocation::Query
                                                            : workspace::ApiKeyLocation::Header;
    return Auth{std::move(a)};
  }
  if (type == "oauth2") return postman_oauth2(group, result);
  // Unsupported types become None rather than Inherit, so they don't pick up a parent's auth.
  result.warnings.push_back("auth type '" + type + "' not supported — set to No Auth");
  return Auth{Auth::None{}};
}

// Gives nullptr when v isn't an object or lacks the key. This lets postman_auth tell absent auth
// apart from auth that is present.
const json* member_ptr(const json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// name is used only in the unsupported-mode warning. A missing or non-string mode gives no body
// and no warning.
RequestBody postman_body(const json& body, const std::string& name, ImportResult& result) {
  const json& mode = at(body, "mode");
  if (!mode.is_string()) return RequestBody{RequestBody::None{}};
  auto m = mode.get<std::string>();
  if (m == "raw")
    return RequestBody{RequestBody::Raw{text_or(at(body, "raw"), ""),
                                        postman_raw_content_type(at(at(at(body, "options"), "raw"), "language"))}};
  if (m == "urlencoded") return RequestBody{RequestBody::FormUrlencoded{postman_key_values(at(body, "urlencoded"))}};
  if (m == "formdata") return RequestBody{RequestBody::Multipart{postman_form_fields(at(body, "formdata"))}};
  if (m == "file") return RequestBody{RequestBody::File{text_or(at(at(body, "file"), "src"), ""), ""}};
  if (m == "graphql") {
    const json& g = at(body, "graphql");
    const json& vars = at(g, "variables");
    // A string is kept as is and null becomes empty. Any other JSON, e.g. an object, is
    // pretty-printed with two-space indent, replacing invalid UTF-8 instead of throwing.
    std::string variables = vars.is_string() ? vars.get<std::string>()
                            : vars.is_null() ? std::string()
                                             : vars.dump(2, ' ', false, json::error_handler_t::replace);
    return RequestBody{RequestBody::GraphQl{text_or(at(g, "query"), ""), std::move(variables)}};
  }
  result.warnings.push_back("request '" + name + "': body mode '" + m + "' not supported, skipped");
  return RequestBody{RequestBody::None{}};
}

// Joins only the string elements and puts separators only between them. Example: ["a",1,"b"] with
// "." gives "a.b".
std::string joined_texts(const json& list, std::string_view sep) {
  std::string out;
  bool first = true;
  if (!list.is_array()) return out;
  for (const auto& e : list) {
    if (!e.is_string()) continue;
    if (!first) out += sep;
    out += e.get<std::string>();
    first = false;
  }
  return out;
}

// Each request gets a fresh UUID, so importing the same collection twice yields distinct ids. A
// plain string "request" is a bare URL, imported as a GET with no headers or body that inherits
// its auth.
workspace::StoredRequest postman_request(const json& item, ImportResult& result) {
  workspace::StoredRequest r;
  r.name = text_or(at(item, "name"), "Untitled");
  r.id = base::new_uuid_v4();
  r.protocol = "http";
  const json& req = at(item, "request");
  if (req.is_string()) {
    r.method = "GET";
    r.url = req.get<std::string>();
    r.auth = Auth{Auth::Inherit{}};
  } else {
    const json& m = at(req, "method");
    r.method = m.is_string() ? upper_case(m.get<std::string>()) : "GET";
    r.headers = postman_key_values(at(req, "header"));
    const json& url = at(req, "url");
    std::string text;
    if (url.is_string()) {
      text = url.get<std::string>();
    } else if (url.is_object()) {
      // The raw URL is preferred. Otherwise it is built from host and path parts: host
      // ["api","x","io"] with path ["v1","users"] gives "api.x.io/v1/users".
      if (at(url, "raw").is_string()) {
        text = at(url, "raw").get<std::string>();
      } else {
        text = joined_texts(at(url, "host"), ".");
        auto path = joined_texts(at(url, "path"), "/");
        if (!path.empty()) text += "/" + path;
      }
      // A structured query array, even an empty one, takes precedence over the query text inside
      // the URL.
      if (at(url, "query").is_array()) r.query = postman_key_values(at(url, "query"));
    }
    // The query string is always cut from the stored URL but parsed into rows only when no query
    // array exists. Example: "h/p?a=1" without an array gives url "h/p" and rows from "a=1".
    auto q = text.find('?');
    if (q != std::string::npos) {
      if (r.query.empty() && !at(url, "query").is_array()) r.query = query_rows(std::string_view(text).substr(q + 1));
      text.resize(q);
    }
    r.url = std::move(text);
    r.body = postman_body(at(req, "body"), r.name, result);
    r.auth = postman_auth(member_ptr(req, "auth"), result);
  }
  // Each event's script lines are joined with newlines. A later event with the same listen value
  // overwrites an earlier one, and other listen values are ignored.
  const json& events = at(item, "event");
  if (events.is_array())
    for (const auto& e : events) {
      auto lines = joined_texts(at(at(e, "script"), "exec"), "\n");
      if (at(e, "listen") == "prerequest") r.pre_script = lines;
      else if (at(e, "listen") == "test") r.post_script = lines;
    }
  return r;
}

// Counts requests by the same rule postman_items uses: an item with an "item" array is a folder
// even if it also has "request". The count serves only as the progress total. Levels deeper than
// 256 count as zero.
uint64_t count_postman_requests(const json& items, int depth = 0) {
  uint64_t n = 0;
  if (!items.is_array() || depth > 256) return 0;
  for (const auto& item : items) {
    if (at(item, "item").is_array()) n += count_postman_requests(at(item, "item"), depth + 1);
    else if (has(item, "request")) n += 1;
  }
  return n;
}

// State shared across the recursive walk: result collects counts and warnings, done counts written
// requests, and total is fixed before the walk for progress calls.
struct Walk {
  ImportResult& result;
  const ProgressFn& progress;
  uint64_t done = 0;
  uint64_t total = 0;
};

// used is local to each call, so folder names are made unique only among siblings of one folder.
// Items that are neither folders nor requests are skipped silently.
Result<void> postman_items(const json& items, const fs::path& folder, Walk& walk) {
  std::set<std::string> used;
  for (const auto& item : items) {
    std::string name = text_or(at(item, "name"), "Untitled");
    if (at(item, "item").is_array()) {
      workspace::FolderSettings settings;
      settings.auth = postman_auth(member_ptr(item, "auth"), walk.result);
      // Sanitising comes before deduplication, so two sibling names that sanitise to the same text
      // still get distinct directories.
      fs::path path = folder / unique_sibling_name(used, store::sanitize_file_name(name));
      std::error_code ec;
      fs::create_directories(path, ec);
      if (ec || !fs::is_directory(path, ec)) return std::unexpected(import_folder_error(path));
      // A folder's settings are written before its children. On any error the walk returns at
      // once, and what was already written stays on disk.
      TRY(store::save_folder_settings_file(path, settings));
      walk.result.folders += 1;
      TRY(postman_items(at(item, "item"), path, walk));
    } else if (has(item, "request")) {
      auto request = postman_request(item, walk.result);
      TRY(store::create_request_file(folder, request));
      walk.result.requests += 1;
      walk.done += 1;
      // Progress is reported after each request file is written, as (done, total).
      if (walk.progress) walk.progress(walk.done, walk.total);
    }
  }
  return {};
}

}  // namespace

// Requires a top-level "item" array, and the schema check only looks for "/v2." before warning.
// Collection-level variables and auth become the root folder's settings, and that folder is
// created before the walk starts.
Result<ImportResult> import_postman_collection(const fs::path& target, std::string_view json_text,
                                               const ProgressFn& progress) {
  auto doc = TRY(reparse(json_text));
  if (!at(doc, "item").is_array())
    return std::unexpected(ImportError::not_a_collection("missing top-level 'item' array"));
  ImportResult result;
  const json& info = at(doc, "info");
  result.name = text_or(at(info, "name"), "Imported Collection");
  auto schema = text_or(at(info, "schema"), "");
  if (schema.find("/v2.") == std::string::npos)
    result.warnings.push_back("unrecognized collection schema '" + schema + "' — imported best-effort");
  workspace::FolderSettings settings;
  settings.variables = postman_variables(at(doc, "variable"), false);
  settings.auth = postman_auth(member_ptr(doc, "auth"), result);
  auto folder = TRY(store::create_folder_with_settings(target, result.name, settings));
  Walk walk{result, progress, 0, count_postman_requests(at(doc, "item"))};
  TRY(postman_items(at(doc, "item"), folder, walk));
  // Counts only collection-level variables; folders carry no variables here.
  result.variables = settings.variables.size();
  return result;
}

Result<void> save_imported_environment(const fs::path& root, const workspace::Environment& environment,
                                       ImportResult& result) {
  const fs::path folder = root / std::string(store::kEnvDir);
  if (auto inside = store::check_own_file(root, folder); !inside) return std::unexpected(ImportError(inside.error()));
  // Finding the environment it replaces and writing happen under the folder's
  // lock, so that no other save comes between.
  auto lock = TRY(store::lock_path(folder));
  // Only an environment of the very same name is replaced; any other, also one
  // whose file name the cut of long names makes the same, is kept, and the
  // import takes the next free file name.
  const auto found = store::find_environment_file(root, environment.name);
  // No environment of that name exists, so a new record is created and nothing is replaced.
  if (!found) {
    TRY(store::create_environment_record(root, environment));
    return {};
  }
  const fs::path& path = *found;
  std::error_code ec;
  result.warnings.push_back("environment '" + environment.name +
                            "' replaced an existing environment of the same name");
  // Saving over the file would forget the vault entries the old environment
  // used; set it aside so they stay, and put it back if the save fails.
  // "X.env.replaced": no longer than the file name the store made, with its
  // temporary sibling's room, allows.
  fs::path aside = path;
  aside.replace_extension(".replaced");
  // If moving the old file aside fails, nothing has changed and the I/O error is returned.
  fs::rename(path, aside, ec);
  if (ec) return std::unexpected(ImportError(store::StoreError::io(path, ec)));
  // The new environment is saved under the old file's path, so it takes the replaced environment's
  // place.
  auto saved = store::save_environment_file(path, environment);
  if (!saved) {
    std::error_code back;
    // The outcome of moving the old file back is not checked; the save's error is what gets
    // returned.
    fs::rename(aside, path, back);
    return std::unexpected(ImportError(saved.error()));
  }
  // The set-aside file is removed only after a successful save, and a removal error is not
  // reported.
  fs::remove(aside, ec);
  return {};
}

// Environments use a "values" array and the "enabled" flag style. Each import gets a new UUID, and
// an existing environment of the same name is replaced through save_imported_environment.
Result<ImportResult> import_postman_environment(const fs::path& root, std::string_view json_text) {
  auto doc = TRY(reparse(json_text));
  ImportResult result;
  result.name = text_or(at(doc, "name"), "Imported Environment");
  if (!at(doc, "values").is_array())
    return std::unexpected(ImportError::not_a_collection("missing 'values' array (not a Postman environment?)"));
  workspace::Environment env;
  env.id = base::new_uuid_v4();
  env.name = result.name;
  env.variables = postman_variables(at(doc, "values"), true);
  result.variables = env.variables.size();
  TRY(save_imported_environment(root, env, result));
  return result;
}

}  // namespace orvanel::import
