#pragma once
// A real workspace folder in a temporary folder, with a vault in a temporary
// per-user folder, for the resolution tests.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "resolve/scopes.hpp"
#include "secrets/secrets.hpp"
#include "support/support.hpp"
#include "workspace/records.hpp"

namespace orvanel::resolve::testing {

namespace w = workspace;

inline w::Variable plain(std::string key, std::string value, bool enabled = true) {
  return w::Variable{std::move(key), std::move(value), enabled, false, false, ""};
}
inline w::Variable secret(std::string key, std::string reference, std::string inline_value = "") {
  return w::Variable{std::move(key), std::move(inline_value), true, true, false, std::move(reference)};
}
inline w::Variable script(std::string key, std::string expression) {
  return w::Variable{std::move(key), std::move(expression), true, false, true, ""};
}

// Points LOCALAPPDATA at a temporary per-user folder for the object's life.
class UserFolderEnv {
 public:
  std::filesystem::path app_dir() const { return dir_.path() / "com.orvanel.app"; }

 private:
  orvanel::test::TempDir dir_;
  orvanel::test::ScopedEnv env_{{"LOCALAPPDATA", dir_.path().c_str()}};
};

class Workspace {
 public:
  Workspace();
  const std::filesystem::path& root() const { return dir_.path(); }

  void manifest(const std::vector<w::Variable>& globals, const std::string& name = "Test");
  // Writes "settings.yaml" of `folder` (relative; "" for the root).
  void settings(const std::string& folder, const w::FolderSettings& settings);
  // Writes a request file and returns its path.
  std::filesystem::path request(const std::string& relative, const w::StoredRequest& request);
  void environment(const std::string& file, const w::Environment& env);
  std::filesystem::path write(const std::string& relative, const std::string& text) { return dir_.write(relative, text); }

  // The vault.
  void set_secret(const std::string& ref, const std::string& value);
  secrets::Secrets& secrets() { return *secrets_; }

  // Services over this vault, with the given preferences (never the process's).
  Services services(ValueScriptHost* host = nullptr, w::AppPrefs prefs = {});
  vars::Sources sources;

 private:
  UserFolderEnv user_;
  orvanel::test::TempDir dir_;
  std::unique_ptr<secrets::Secrets> secrets_;
};

w::StoredRequest make_request(std::string name, std::string method = "GET", std::string url = "https://api.test/");

}  // namespace orvanel::resolve::testing
