#pragma once
// A stored request turned into the HttpRequestSpec the engine sends: what it
// inherits from the folders above it and from the preferences, its variables
// resolved to one map with "workspaceDir", the names of its secret variables, and
// its scripts joined. Templates are not expanded here (the engine does that just
// before sending, vars::resolve_spec_templates).
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "resolve/scopes.hpp"
#include "store/error.hpp"
#include "workspace/records.hpp"

namespace orvanel::resolve {

// What a request inherits from, outermost first: the preferences entry (timeoutMs,
// followRedirects and maxRedirects from the preferences or 30000, true and 10;
// authentication inherit; nothing else), the root's "settings.yaml", then the
// "settings.yaml" of each folder from just below the root down to the request's own
// folder. A missing or unreadable settings file counts as default settings. An
// empty request path gives the first two only. Every call reads the files afresh.
std::vector<workspace::FolderSettings> settings_chain(const std::filesystem::path& root,
                                                      const std::filesystem::path& request_path,
                                                      const Services& services = {});

enum class ScriptPhase { Pre, Post };

// The chain's scripts of that phase, outermost first, then the request's, leaving
// out blank ones and joined by single line feeds.
std::string join_scripts(const workspace::StoredRequest& request, const std::vector<workspace::FolderSettings>& chain,
                         ScriptPhase phase);

struct BuiltSpec {
  workspace::HttpRequestSpec spec;
  std::vector<std::string> blanked;  // secret names whose values were blanked, in secretVars order
};

// The request resolved across every scope (Scopes in scopes.hpp). With
// `blank_secrets`, every secret variable's value is the empty text afterwards (the
// vault is still read). A failure of the secrets store is the Secrets variant.
std::expected<BuiltSpec, store::StoreError> build_request_spec(
    const std::filesystem::path& root, const std::filesystem::path& request_path,
    const workspace::StoredRequest& request, const workspace::Environment* environment,
    const std::vector<workspace::Variable>& globals, const Scopes& extra, bool blank_secrets,
    const script_trust::TrustStore& trust, bool scripts_may_read_secrets, const Services& services = {});

}  // namespace orvanel::resolve
