/*
 * Turns a stored request into the spec the engine sends. settings_chain reads the preferences, the
 * root's settings and each folder's settings down to the request, outermost first, and
 * build_request_spec passes that one chain to scope collection, variable resolution and every
 * merge below. Each field inherits in its own way: headers merge by lower-cased name with the
 * request's own names winning, the scalar options take the innermost value that is set,
 * authentication takes the innermost entry that is not Inherit, and scripts are concatenated
 * outermost first.
 */
#include "resolve/request_spec.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <unordered_map>
#include <unordered_set>

#include "resolve/prefs.hpp"
#include "script_trust/white_space.hpp"
#include "store/files.hpp"

namespace orvanel::resolve {

namespace fs = std::filesystem;
namespace w = workspace;

namespace {

// The path without "." segments and trailing separators, for comparing folders.
fs::path comparable(const fs::path& p) {
  // A trailing separator leaves an empty filename, so "a/b/" becomes "a/b", while "/" has no
  // relative path and stays as it is.
  fs::path n = p.lexically_normal();
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
  return n;
}

// True when `p` is `root` or lies below it, comparing components.
bool lies_under(const fs::path& p, const fs::path& root) {
  // Compares whole components, so "/wx" does not lie under "/w" but "/w/a" does; `p` running out
  // before `root` means it is shallower and not under it.
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi)
    if (pi == p.end() || *pi != *ri) return false;
  return true;
}

// Only the three scalar options get values, and each always has one, so a chain built by
// settings_chain never falls through to innermost's fallback.
w::FolderSettings prefs_entry(const w::AppPrefs& prefs) {
  w::FolderSettings s;
  s.timeout_ms = prefs.timeout_ms.value_or(kDefaultTimeoutMs);
  s.follow_redirects = prefs.follow_redirects.value_or(kDefaultFollowRedirects);
  s.max_redirects = prefs.max_redirects.value_or(kDefaultMaxRedirects);
  return s;
}

// The full Unicode lower-case mapping of a header name.
std::string lower_name(const std::string& name) {
  // ASCII names map only A to Z. A name with any byte of 0x80 or above goes through ICU's
  // root-locale full lower-casing, which may change the length.
  bool ascii = true;
  for (unsigned char c : name)
    if (c >= 0x80) ascii = false;
  if (ascii) {
    std::string out = name;
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Any named request row, enabled or not, hides every chain header of the same lower-cased name.
// Among the chain's enabled rows, an inner entry replaces the value but keeps the place where the
// name first appeared. For example, root "X-A: 1" and folder "x-a: 2" give one row "x-a: 2" in the
// root's position. The request's rows follow unchanged.
std::vector<w::KeyValue> inherited_headers(const w::StoredRequest& request, const std::vector<w::FolderSettings>& chain) {
  std::unordered_set<std::string> own;
  for (const auto& row : request.headers)
    if (!row.key.empty()) own.insert(lower_name(row.key));
  std::vector<std::string> order;
  std::unordered_map<std::string, w::KeyValue> rows;
  for (const auto& entry : chain) {
    for (const auto& row : entry.headers) {
      if (!row.enabled || row.key.empty()) continue;
      std::string name = lower_name(row.key);
      if (own.contains(name)) continue;
      // `added` is true only for the first row of a name, so `order` holds each name once.
      auto [it, added] = rows.insert_or_assign(name, w::KeyValue{row.key, row.value, true});
      if (added) order.push_back(std::move(name));
    }
  }
  std::vector<w::KeyValue> out;
  out.reserve(order.size() + request.headers.size());
  for (const auto& name : order) out.push_back(rows[name]);
  out.insert(out.end(), request.headers.begin(), request.headers.end());
  return out;
}

// The request's own value wins. Otherwise the loop keeps overwriting `found`, so the last entry
// that sets the field, which is the innermost one, decides.
template <class T>
T innermost(const std::optional<T>& own, const std::vector<w::FolderSettings>& chain,
            std::optional<T> w::FolderSettings::*field, T fallback) {
  if (own) return *own;
  std::optional<T> found;
  for (const auto& entry : chain)
    if (entry.*field) found = entry.*field;
  return found.value_or(fallback);
}

// Searches from the innermost entry outwards. When the request and every entry inherit, the result
// is no authentication.
w::Auth effective_auth(const w::StoredRequest& request, const std::vector<w::FolderSettings>& chain) {
  if (!std::holds_alternative<w::Auth::Inherit>(request.auth.value)) return request.auth;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if (!std::holds_alternative<w::Auth::Inherit>(it->auth.value)) return it->auth;
  return w::Auth{w::Auth::None{}};
}

}  // namespace

std::vector<w::FolderSettings> settings_chain(const fs::path& root, const fs::path& request_path,
                                              const Services& services) {
  std::vector<w::FolderSettings> chain;
  // Explicit preferences in `services` replace reading the preferences file.
  chain.push_back(prefs_entry(services.prefs ? *services.prefs : load_app_prefs()));
  chain.push_back(store::read_folder_settings(root));
  if (request_path.empty()) return chain;
  const fs::path base = comparable(root);
  std::vector<fs::path> folders;  // inner to outer
  // The walk starts at the request's own folder, because the request path names the file.
  fs::path folder = comparable(request_path).parent_path();
  // Example: root "/w" and request "/w/a/b/r.yaml" collect "/w/a/b" and then "/w/a", and stop at
  // "/w". A request outside the root adds no folder entries.
  while (!folder.empty()) {
    const fs::path here = comparable(folder);
    if (here == base || !lies_under(here, base)) break;
    folders.push_back(folder);
    fs::path up = folder.parent_path();
    // The parent of a filesystem root is itself, so without this check the loop would never end.
    if (up == folder) break;
    folder = std::move(up);
  }
  // The reverse puts outer folders first to match the chain's order.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) chain.push_back(store::read_folder_settings(*it));
  return chain;
}

std::string join_scripts(const w::StoredRequest& request, const std::vector<w::FolderSettings>& chain,
                         ScriptPhase phase) {
  std::string out;
  bool first = true;
  // The separator goes only between kept scripts, so the result has no leading or trailing line
  // feed and is empty when every script is blank.
  auto add = [&](const std::string& script) {
    if (script_trust::is_blank(script)) return;
    if (!first) out += '\n';
    out += script;
    first = false;
  };
  for (const auto& entry : chain) add(phase == ScriptPhase::Pre ? entry.pre_script : entry.post_script);
  add(phase == ScriptPhase::Pre ? request.pre_script : request.post_script);
  return out;
}

std::expected<BuiltSpec, store::StoreError> build_request_spec(
    const fs::path& root, const fs::path& request_path, const w::StoredRequest& request,
    const w::Environment* environment, const std::vector<w::Variable>& globals, const Scopes& extra,
    bool blank_secrets, const script_trust::TrustStore& trust, bool scripts_may_read_secrets,
    const Services& services) {
  const auto chain = settings_chain(root, request_path, services);
  Scopes scopes = collect_scopes(chain, environment, globals, extra, request.variables);
  // The secret names are taken before `scopes` is moved into resolution.
  std::vector<std::string> secret_vars = secret_names(scopes);
  auto map = resolve_scope_vars(std::move(scopes), trust, scripts_may_read_secrets, root, services);
  if (!map) return std::unexpected(store::StoreError::secrets(map.error().text()));

  BuiltSpec out;
  // Blanking happens after resolution, so the vault is still read, and names absent from the map
  // are not reported.
  if (blank_secrets) {
    for (const auto& name : secret_vars) {
      auto it = map->find(name);
      if (it == map->end()) continue;
      it->second.clear();
      out.blanked.push_back(name);
    }
  }
  w::HttpRequestSpec& spec = out.spec;
  spec.method = request.method;
  spec.url = request.url;
  spec.headers = inherited_headers(request, chain);
  spec.query = request.query;
  spec.body = request.body;
  spec.follow_redirects =
      innermost(request.follow_redirects, chain, &w::FolderSettings::follow_redirects, kDefaultFollowRedirects);
  spec.max_redirects = innermost(request.max_redirects, chain, &w::FolderSettings::max_redirects, kDefaultMaxRedirects);
  spec.timeout_ms = innermost(request.timeout_ms, chain, &w::FolderSettings::timeout_ms, kDefaultTimeoutMs);
  spec.vars = std::map<std::string, std::string>(std::make_move_iterator(map->begin()),
                                                 std::make_move_iterator(map->end()));
  // Moved only after the blanking loop has finished reading it.
  spec.secret_vars = std::move(secret_vars);
  spec.auth = effective_auth(request, chain);
  spec.tls = request.tls;
  spec.pre_script = join_scripts(request, chain, ScriptPhase::Pre);
  spec.post_script = join_scripts(request, chain, ScriptPhase::Post);
  return out;
}

}  // namespace orvanel::resolve
