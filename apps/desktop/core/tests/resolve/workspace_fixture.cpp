/*
 * Test fixture: a Workspace writes the manifest, folder settings, requests and environments as
 * YAML into its folder. It keeps a secrets vault and credential store under the user app
 * directory. The Services it hands out read secrets through its sources. Construction writes an
 * empty manifest.
 */
#include "workspace_fixture.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"

namespace orvanel::resolve::testing {

Workspace::Workspace() {
  const auto app = user_.app_dir();
  secrets_ = std::make_unique<secrets::Secrets>(app / secrets::kVaultFile,
                                                secrets::open_file_credential_store(app / secrets::kCredentialFile));
  // Captures this, so the Workspace must outlive the sources and every Services pointing at them.
  sources.read_secret = [this](std::string_view ref) { return secrets_->get_secret(ref); };
  manifest({});
}

void Workspace::manifest(const std::vector<w::Variable>& globals, const std::string& name) {
  dir_.write("orvanel.workspace.yaml", w::write_workspace_meta_yaml(w::WorkspaceMeta{name, globals}));
}

void Workspace::settings(const std::string& folder, const w::FolderSettings& settings) {
  dir_.write(folder.empty() ? "settings.yaml" : folder + "/settings.yaml", w::write_folder_settings_yaml(settings));
}

std::filesystem::path Workspace::request(const std::string& relative, const w::StoredRequest& request) {
  return dir_.write(relative, w::write_stored_request_yaml(request));
}

void Workspace::environment(const std::string& file, const w::Environment& env) {
  // Environment files go under ".env/" in the workspace folder.
  dir_.write(".env/" + file, w::write_environment_yaml(env));
}

void Workspace::set_secret(const std::string& ref, const std::string& value) {
  auto done = secrets_->set_secret(ref, value);
  ASSERT_TRUE(done) << done.error().text();
}

Services Workspace::services(ValueScriptHost* host, w::AppPrefs prefs) {
  Services s;
  s.sources = &sources;
  s.value_scripts = host;
  s.prefs = prefs;
  return s;
}

w::StoredRequest make_request(std::string name, std::string method, std::string url) {
  w::StoredRequest r;
  // A fixed id, so every request built here shares the same one.
  r.id = "00000000-0000-4000-8000-000000000001";
  r.name = std::move(name);
  r.method = std::move(method);
  r.url = std::move(url);
  r.auth = w::Auth{w::Auth::Inherit{}};
  return r;
}

}  // namespace orvanel::resolve::testing
