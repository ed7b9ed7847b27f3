#pragma once
// The one error kind of the workspace store and of the commands built on it.
#include <filesystem>
#include <string>
#include <system_error>

#include "workspace/guard.hpp"

namespace orvanel::store {

class StoreError {
 public:
  enum class Kind {
    Io,                // "io error at '{path}': {os error}"
    YamlParse,         // "failed to parse YAML at '{path}': {reader error}"
    YamlSerialize,     // "failed to serialize YAML: {writer error}"
    NotAWorkspace,     // "not a Orvanel workspace (no orvanel.workspace.yaml): {folder}"
    Message,           // the sentence alone
    NoWorkspace,       // "no workspace is open"
    OutsideWorkspace,  // "path is outside the open workspace"
    Secrets,           // the secrets store's own text
    Json,              // "json error: {error}"
    Audit,             // "variable audit scan error: {sentence}"
  };

  // `os_errno` is kept for callers that must tell causes apart (EEXIST, ENOENT);
  // it never shows in the text.
  static StoreError io(const std::filesystem::path& path, std::string os_error, int os_errno = 0);
  static StoreError io(const std::filesystem::path& path, std::error_code ec);
  // The error of the last failed system call (errno) at `path`.
  static StoreError io_errno(const std::filesystem::path& path, int os_errno);
  static StoreError yaml_parse(const std::filesystem::path& path, std::string reader_error);
  static StoreError yaml_serialize(std::string writer_error);
  static StoreError not_a_workspace(const std::filesystem::path& folder);
  static StoreError message(std::string sentence);
  static StoreError no_workspace();
  static StoreError outside_workspace();
  static StoreError secrets(std::string secrets_error_text);
  static StoreError json(std::string error);
  static StoreError audit(std::string sentence);

  // A guard refusal is a store failure with the same sentence.
  StoreError(workspace::GuardError error);  // NOLINT: converts on purpose, for TRY

  Kind kind() const { return kind_; }
  // The display text of the path concerned (Io, YamlParse) or the folder as
  // given (NotAWorkspace); empty for the other kinds.
  const std::string& path() const { return path_; }
  // The inner error or sentence.
  const std::string& detail() const { return detail_; }
  int os_errno() const { return os_errno_; }

  // The text the user sees.
  std::string text() const;

 private:
  StoreError(Kind kind, std::string path, std::string detail, int os_errno = 0)
      : kind_(kind), path_(std::move(path)), detail_(std::move(detail)), os_errno_(os_errno) {}

  Kind kind_;
  std::string path_;
  std::string detail_;
  int os_errno_ = 0;
};

}  // namespace orvanel::store
