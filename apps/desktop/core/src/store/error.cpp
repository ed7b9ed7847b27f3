/*
 * Builds each kind of StoreError from its cause and renders the text the user sees. The factories
 * fill the kind, the display form of the path, the detail and the OS error number. text() puts
 * these together into one sentence per kind.
 */
#include "store/error.hpp"

#include <cstring>

#include "store/layout.hpp"
#include "store/text.hpp"

namespace orvanel::store {

StoreError StoreError::io(const std::filesystem::path& path, std::string os_error, int os_errno) {
  return {Kind::Io, display_path(path), std::move(os_error), os_errno};
}

StoreError StoreError::io(const std::filesystem::path& path, std::error_code ec) {
  // Only generic and system categories carry errno numbers. A code from any other category keeps
  // 0, so os_errno() never mistakes a foreign value for one such as EEXIST.
  int code = ec.category() == std::generic_category() || ec.category() == std::system_category() ? ec.value() : 0;
  return {Kind::Io, display_path(path), ec.message(), code};
}

StoreError StoreError::io_errno(const std::filesystem::path& path, int os_errno) {
  // The detail is the C library's message for the number; the number itself is kept for callers.
  return {Kind::Io, display_path(path), std::strerror(os_errno), os_errno};
}

StoreError StoreError::yaml_parse(const std::filesystem::path& path, std::string reader_error) {
  return {Kind::YamlParse, display_path(path), std::move(reader_error)};
}

StoreError StoreError::yaml_serialize(std::string writer_error) {
  // Serialisation has no file yet, so the path stays empty.
  return {Kind::YamlSerialize, {}, std::move(writer_error)};
}

StoreError StoreError::not_a_workspace(const std::filesystem::path& folder) {
  return {Kind::NotAWorkspace, display_path(folder), {}};
}

StoreError StoreError::message(std::string sentence) { return {Kind::Message, {}, std::move(sentence)}; }

StoreError StoreError::no_workspace() { return {Kind::NoWorkspace, {}, {}}; }

StoreError StoreError::outside_workspace() { return {Kind::OutsideWorkspace, {}, {}}; }

StoreError StoreError::secrets(std::string secrets_error_text) {
  return {Kind::Secrets, {}, std::move(secrets_error_text)};
}

StoreError StoreError::json(std::string error) { return {Kind::Json, {}, std::move(error)}; }

StoreError StoreError::audit(std::string sentence) { return {Kind::Audit, {}, std::move(sentence)}; }

// NoWorkspace keeps its kind; every other guard error becomes OutsideWorkspace. Path and detail
// stay empty.
StoreError::StoreError(workspace::GuardError error)
    : kind_(error == workspace::GuardError::NoWorkspace ? Kind::NoWorkspace : Kind::OutsideWorkspace) {}

std::string StoreError::text() const {
  switch (kind_) {
    case Kind::Io:
      return "io error at '" + path_ + "': " + detail_;
    case Kind::YamlParse:
      return "failed to parse YAML at '" + path_ + "': " + detail_;
    case Kind::YamlSerialize:
      return "failed to serialize YAML: " + detail_;
    case Kind::NotAWorkspace:
      // The manifest file name comes from the layout constant, so the sentence follows it if it
      // changes.
      return "not a Orvanel workspace (no " + std::string(kManifestFile) + "): " + path_;
    case Kind::Message:
    case Kind::Secrets:
      return detail_;
    case Kind::NoWorkspace:
      // Both guard kinds take their sentence from the guard itself, so a converted refusal reads
      // the same as the original.
      return std::string(workspace::guard_error_text(workspace::GuardError::NoWorkspace));
    case Kind::OutsideWorkspace:
      return std::string(workspace::guard_error_text(workspace::GuardError::OutsideWorkspace));
    case Kind::Json:
      return "json error: " + detail_;
    case Kind::Audit:
      return "variable audit scan error: " + detail_;
  }
  // Reached only for a kind value outside the enumerators.
  return detail_;
}

}  // namespace orvanel::store
