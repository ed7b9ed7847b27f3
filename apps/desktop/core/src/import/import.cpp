/*
 * Reads one import file, parses it as JSON or YAML, works out which of five kinds of export it
 * holds and hands it to the matching importer. It also holds the error texts, the progress
 * throttle and small helpers the importers share. In import_file, read_text_file refuses large or
 * non-UTF-8 files, parse_json_or_yaml tries JSON before YAML, and detect_import_kind tests the
 * kinds in a fixed order. The Postman importers get the document back as compact JSON text, while
 * the others take the parsed document.
 */
#include "import/import.hpp"

#include <unicode/unistr.h>

#include <fstream>
#include <sstream>

#include "base/expected.hpp"
#include "store/naming.hpp"
#include "url/url.hpp"

namespace orvanel::import {

namespace fs = std::filesystem;
using nlohmann::json;

// A store error keeps only its text, which text() then returns unchanged under the Store kind.
ImportError::ImportError(store::StoreError e) : kind_(Kind::Store), detail_(e.text()) {}

std::string ImportError::text() const {
  switch (kind_) {
    case Kind::ReadFile: return "failed to read file '" + detail_ + "'";
    case Kind::InvalidJson: return "invalid JSON: " + detail_;
    case Kind::NotACollection: return "not a Postman collection: " + detail_;
    case Kind::NotAnExport: return "not a Postman export: " + detail_;
    case Kind::Store: return detail_;
  }
  return detail_;
}

ImportError import_folder_error(const fs::path& folder) {
  return ImportError::not_a_collection("could not create folder '" + folder.string() + "'");
}

// A call closer than 50 ms to the last emitted one is dropped, except the final one (done ==
// total) and the first, when last_ is still empty. E.g. after an emit at 0 ms, calls at 20 and 45
// ms are dropped and one at 60 ms goes out.
void ProgressThrottle::report(uint64_t done, uint64_t total, Clock::time_point now) {
  if (done != total && last_) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *last_).count();
    if (ms < 50) return;
  }
  // last_ moves only when a call gets through, so the 50 ms count from the last event sent, not
  // from the last call made.
  last_ = now;
  if (emit_) emit_(ImportProgress{path_, done, total});
}

// ---- detection ----

Result<json> parse_json_or_yaml(std::string_view content) {
  // JSON is tried first. Only when it fails is YAML tried, and the YAML reader's error is the one
  // reported.
  if (auto doc = codec::json_document(content)) return std::move(*doc);
  auto doc = codec::yaml_document(content);
  if (!doc) return std::unexpected(ImportError::not_a_collection("not valid JSON or YAML: " + doc.error().text()));
  return std::move(*doc);
}

namespace {

const json* member(const json& doc, std::string_view key) {
  if (!doc.is_object()) return nullptr;
  auto it = doc.find(key);
  return it == doc.end() ? nullptr : &*it;
}
bool holds_text(const json& doc, std::string_view key) {
  auto* v = member(doc, key);
  return v && v->is_string();
}
bool holds_list(const json& doc, std::string_view key) {
  auto* v = member(doc, key);
  return v && v->is_array();
}
bool holds_map(const json& doc, std::string_view key) {
  auto* v = member(doc, key);
  return v && v->is_object();
}
// The text of info.type, or nothing when info is missing or not an object, or when its type is
// absent or not a string.
std::optional<std::string> info_type(const json& doc) {
  auto* info = member(doc, "info");
  if (!info) return std::nullopt;
  auto* type = member(*info, "type");
  if (!type || !type->is_string()) return std::nullopt;
  return type->get<std::string>();
}

// Only ASCII letters change. Every other byte is kept, so UTF-8 names pass through as they are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// An info.type naming one of the four kinds decides outright. Otherwise the first kind, in list
// order, present as an object member is the candidate, unless info.type is "folder". E.g.
// {"grpc":{},"http":{}} gives "http".
std::optional<std::string> is_opencollection_request(const json& doc) {
  static constexpr std::string_view kKinds[] = {"http", "graphql", "grpc", "websocket"};
  auto type = info_type(doc);
  if (type)
    for (auto k : kKinds)
      if (*type == k) return std::string(k);
  std::optional<std::string> candidate;
  for (auto k : kKinds)
    if (holds_map(doc, k)) {
      candidate = std::string(k);
      break;
    }
  if (!candidate || (type && *type == "folder")) return std::nullopt;
  return candidate;
}

// The tests run in order: the file name (ASCII case ignored), a text opencollection member, a
// request shape, and an info.type of folder. Last comes an items list together with an info or
// config object.
bool is_opencollection(const json& doc, std::string_view file_name) {
  if (!doc.is_object()) return false;
  auto lower = ascii_lower(file_name);
  if (lower == "folder.yml" || lower == "folder.yaml" || lower == "opencollection.yml" ||
      lower == "opencollection.yaml")
    return true;
  if (holds_text(doc, "opencollection")) return true;
  if (is_opencollection_request(doc)) return true;
  if (member(doc, "info") && info_type(doc) == "folder") return true;
  if (!holds_list(doc, "items")) return false;
  if (holds_map(doc, "info")) return true;
  return holds_map(doc, "config");
}

// The document needs a name and a variables list, with no info or items, and must not be shaped
// like a request. detect_import_kind tests the Postman values list first, so a document with both
// is a Postman environment.
bool is_opencollection_environment(const json& doc) {
  return holds_text(doc, "name") && holds_list(doc, "variables") && !member(doc, "info") && !member(doc, "items") &&
         !is_opencollection_request(doc);
}

// Order decides overlaps. OpenAPI needs a version text and a paths member, and OpenCollection is
// tested before the Postman item list. So a document matching both is taken as OpenCollection.
Result<ImportKind> detect_import_kind(const json& doc, std::string_view file_name) {
  if ((holds_text(doc, "openapi") || holds_text(doc, "swagger")) && member(doc, "paths")) return ImportKind::OpenApi;
  if (is_opencollection(doc, file_name)) return ImportKind::OpenCollection;
  if (holds_list(doc, "item")) return ImportKind::Collection;
  if (holds_list(doc, "values")) return ImportKind::Environment;
  if (is_opencollection_environment(doc)) return ImportKind::OpenCollectionEnvironment;
  return std::unexpected(ImportError::not_an_export(
      "expected an OpenAPI/Swagger spec, a Postman collection ('item' array), a Postman environment ('values' "
      "array), or an OpenCollection collection/request/environment"));
}

// ---- shared helpers ----

std::string unique_sibling_name(std::set<std::string>& used, std::string_view name) {
  // Numbering starts at 2, and each attempt inserts into used, so the name returned is already
  // recorded. E.g. with "A" and "A (2)" used, "A" gives "A (3)".
  std::string candidate = store::fit_file_name(name);
  for (uint64_t n = 2; !used.insert(candidate).second; ++n)
    candidate = store::fit_file_name(name, " (" + std::to_string(n) + ")");
  return candidate;
}

std::optional<std::pair<uint16_t, std::string>> parse_loopback_redirect(std::string_view uri) {
  auto u = url::parse(uri);
  if (!u) return std::nullopt;
  auto host = u->host_text();
  if (host != "localhost" && host != "127.0.0.1" && host != "[::1]") return std::nullopt;
  auto port = u->port_or_default();
  if (!port) return std::nullopt;
  return std::pair{*port, u->pathname()};
}

std::string value_text(const json* value) {
  if (!value || value->is_null()) return {};
  if (value->is_string()) return value->get<std::string>();
  // Numbers, booleans, arrays and objects become compact JSON. Invalid UTF-8 inside them is
  // replaced rather than throwing.
  return value->dump(-1, ' ', false, json::error_handler_t::replace);
}

std::vector<workspace::KeyValue> query_rows(std::string_view rest) {
  std::vector<workspace::KeyValue> rows;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    auto piece = rest.substr(0, amp);
    // An empty piece, from "&&" or a leading or trailing "&", is skipped. E.g. "a=1&&b" gives rows
    // a=1 and b with an empty value.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    // The split is at the first "=", so "k=a=b" gives key k and value a=b.
    rows.push_back(workspace::KeyValue{std::string(piece.substr(0, eq)),
                                       eq == std::string_view::npos ? std::string() : std::string(piece.substr(eq + 1)),
                                       true});
  }
  return rows;
}

std::string upper_case(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // ICU upper-casing can change the length, e.g. ß becomes SS.
  u.toUpper();
  std::string out;
  u.toUTF8String(out);
  return out;
}

uint16_t redirect_port_for(std::string_view redirect_uri, ImportResult& result) {
  // When no redirect URI is given, the default port 8089 is used with no warning.
  if (redirect_uri.empty()) return 8089;
  auto parsed = parse_loopback_redirect(redirect_uri);
  if (!parsed) {
    result.warnings.push_back("oauth2 redirect URI '" + std::string(redirect_uri) +
                              "' is not a loopback URL — using http://localhost:8089/callback (register it with your "
                              "provider)");
    return 8089;
  }
  // A loopback URI on another path still gives its own port, with a warning that only /callback is
  // served.
  if (parsed->second != "/callback")
    result.warnings.push_back("oauth2 redirect URI '" + std::string(redirect_uri) +
                              "': Orvanel listens on /callback — register http://localhost:" +
                              std::to_string(parsed->first) + "/callback with your provider");
  return parsed->first;
}

// ---- the file import ----

namespace {

// Files larger than this are refused before they are read.
constexpr uintmax_t kMaxFileBytes = 256ull << 20;

}  // namespace

std::optional<std::string> read_text_file(const fs::path& path) {
  std::error_code ec;
  // The size is checked before reading, so a file over 256 MiB is never loaded; a size error also
  // refuses it.
  auto size = fs::file_size(path, ec);
  if (ec || size > kMaxFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  // bad() marks a read failure; reaching the end of the file alone does not set it.
  if (in.bad()) return std::nullopt;
  std::string text = std::move(ss).str();
  // Refuse bytes that are not UTF-8.
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4. A
    // stray continuation byte or 0xF8 and above gives 0 and refuses the file.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the text is refused.
    if (len == 0 || i + len > text.size()) return std::nullopt;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return std::nullopt;
    i += len;
  }
  return text;
}

namespace {

std::string final_component(std::string_view file_path) {
  // Only the last path component goes to detection, where names such as folder.yml mark
  // OpenCollection.
  auto name = fs::path(std::string(file_path)).filename().string();
  return name;
}

}  // namespace

Result<ImportReport> import_file(const fs::path& root, const fs::path& target, std::string_view file_path,
                                 const ProgressFn& progress) {
  auto content = read_text_file(fs::path(std::string(file_path)));
  if (!content) return std::unexpected(ImportError::read_file(std::string(file_path)));
  auto doc = TRY(parse_json_or_yaml(*content));
  // The raw text is released once parsed, so the file's text and its parsed document are not both
  // kept through the import.
  content.reset();
  auto kind = TRY(detect_import_kind(doc, final_component(file_path)));
  ImportReport report{kind, {}};
  switch (kind) {
    case ImportKind::Collection:
      // The Postman importers take text, so the document is dumped back to compact JSON. Invalid
      // UTF-8 is replaced instead of throwing.
      report.report = TRY(import_postman_collection(target, doc.dump(-1, ' ', false, json::error_handler_t::replace),
                                                    progress));
      break;
    case ImportKind::Environment:
      report.report =
          TRY(import_postman_environment(root, doc.dump(-1, ' ', false, json::error_handler_t::replace)));
      break;
    case ImportKind::OpenApi:
      report.report = TRY(import_openapi(target, doc, progress));
      break;
    case ImportKind::OpenCollection:
      report.report = TRY(import_opencollection(root, target, doc, file_path, progress));
      break;
    case ImportKind::OpenCollectionEnvironment:
      report.report = TRY(import_opencollection_environment(root, doc));
      break;
  }
  return report;
}

}  // namespace orvanel::import
