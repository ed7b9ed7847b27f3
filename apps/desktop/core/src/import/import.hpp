#pragma once
// Bringing collections, API descriptions and environments made elsewhere into
// the open workspace. Every file is written through the store, so names,
// secrets and vault entries follow the store's rules; an import never writes
// over a request file that is already there, and never trusts a script.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/codec.hpp"
#include "store/error.hpp"
#include "workspace/auth.hpp"
#include "workspace/key_value.hpp"
#include "workspace/results.hpp"
#include "workspace/variable.hpp"

namespace orvanel::import {

// The records the importer answers with are the interface's own.
using workspace::ImportKind;
using workspace::ImportProgress;
using workspace::ImportReport;
using workspace::ImportResult;

class ImportError {
 public:
  enum class Kind { ReadFile, InvalidJson, NotACollection, NotAnExport, Store };
  static ImportError read_file(std::string path) { return {Kind::ReadFile, std::move(path)}; }
  static ImportError invalid_json(std::string reader_error) { return {Kind::InvalidJson, std::move(reader_error)}; }
  static ImportError not_a_collection(std::string text) { return {Kind::NotACollection, std::move(text)}; }
  static ImportError not_an_export(std::string text) { return {Kind::NotAnExport, std::move(text)}; }
  ImportError(store::StoreError e);  // NOLINT: converts on purpose, for TRY

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  std::string text() const;

 private:
  ImportError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// "could not create folder '{}'" as a NotACollection error.
ImportError import_folder_error(const std::filesystem::path& folder);
inline std::string import_error_message(const ImportError& e) { return e.text(); }

template <class T>
using Result = std::expected<T, ImportError>;

// Called by a collection importer after each request written.
using ProgressFn = std::function<void(uint64_t done, uint64_t total)>;

// Throttles progress to one event per 50 ms; the first call and the call whose
// done equals total always go out.
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  ProgressThrottle(std::string path, std::function<void(const ImportProgress&)> emit)
      : path_(std::move(path)), emit_(std::move(emit)) {}
  void report(uint64_t done, uint64_t total, Clock::time_point now = Clock::now());
  ProgressFn callback() {
    return [this](uint64_t done, uint64_t total) { report(done, total); };
  }

 private:
  std::string path_;
  std::function<void(const ImportProgress&)> emit_;
  std::optional<Clock::time_point> last_;
};

// ---- detection ----
Result<nlohmann::json> parse_json_or_yaml(std::string_view content);
Result<ImportKind> detect_import_kind(const nlohmann::json& doc, std::string_view file_name);
bool is_opencollection(const nlohmann::json& doc, std::string_view file_name);
std::optional<std::string> is_opencollection_request(const nlohmann::json& doc);
bool is_opencollection_environment(const nlohmann::json& doc);

// ---- shared helpers ----
// The name, or "name (2)", "name (3)", ... : the first not yet in `used`
// (added), each cut to the longest name the store makes (store::fit_file_name).
std::string unique_sibling_name(std::set<std::string>& used, std::string_view name);
// An OAuth2 redirect URI on a loopback host: its port and path.
std::optional<std::pair<uint16_t, std::string>> parse_loopback_redirect(std::string_view uri);
// A JSON value as text: null/absent empty, a text unchanged, else compact JSON.
std::string value_text(const nlohmann::json* value);
// The rows of a URL's query text (after its "?"): split at every "&", empty
// pieces dropped, each split at its first "=", nothing decoded, all enabled.
std::vector<workspace::KeyValue> query_rows(std::string_view query);
// Full Unicode upper-casing.
std::string upper_case(std::string_view text);
// The oauth2 redirect warnings shared by the importers; the port to listen on.
uint16_t redirect_port_for(std::string_view redirect_uri, ImportResult& result);
// A whole file as UTF-8 text; nothing when it is missing, unreadable, too
// large or not UTF-8.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

// ---- importers ----
Result<ImportResult> import_postman_collection(const std::filesystem::path& target, std::string_view json_text,
                                               const ProgressFn& progress);
Result<ImportResult> import_postman_environment(const std::filesystem::path& root, std::string_view json_text);
Result<ImportResult> import_openapi(const std::filesystem::path& target, const nlohmann::json& doc,
                                    const ProgressFn& progress);

Result<ImportResult> import_opencollection(const std::filesystem::path& root, const std::filesystem::path& target,
                                           const nlohmann::json& doc, std::string_view file_path,
                                           const ProgressFn& progress);
Result<ImportResult> import_opencollection_environment(const std::filesystem::path& root, const nlohmann::json& doc);

// Saves an imported environment in root's environment folder. The environment
// of the same name, where there is one, is replaced (its vault entries are
// kept) and the result gets a warning naming it; otherwise the environment
// takes the first free file name its name gives, as a created one does.
Result<void> save_imported_environment(const std::filesystem::path& root, const workspace::Environment& environment,
                                       ImportResult& result);

// Reads, parses, detects and imports one file into the open workspace.
Result<ImportReport> import_file(const std::filesystem::path& root, const std::filesystem::path& target,
                                 std::string_view file_path, const ProgressFn& progress);

}  // namespace orvanel::import
