#pragma once
// Resolution outside the interface: a stored request for `orvanel run` and the MCP
// server's run_request, and the TLS settings a connection to a target will use.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "resolve/request_spec.hpp"

namespace orvanel::resolve {

// The request file at `request_path` of the workspace at `root`, resolved with the
// environment named `environment` (exact, case-sensitive; "environment not found:
// {name}" when there is none), `overrides` winning over every definition (each one
// plain), and, with `blank_secrets`, every secret value blanked. No script runs on
// this road: value scripts with a non-blank text are never trusted here and resolve
// to the empty text; the caller does not run the request's scripts.
std::expected<BuiltSpec, store::StoreError> resolve_stored_request(const std::filesystem::path& root,
                                                                   const std::filesystem::path& request_path,
                                                                   const std::optional<std::string>& environment,
                                                                   const std::map<std::string, std::string>& overrides,
                                                                   bool blank_secrets, const Services& services = {});

// The TLS settings of a connection to `target` (a URL or gRPC target, possibly
// holding templates): the connection's own settings when they name anything (a
// path, a key PEM or its reference, or skipped verification), else the host rule
// matching the expanded target, else empty settings; then expanded and their
// secrets filled with the variables of the request at `request_path` (may be empty)
// with `local` as its own. Fails only when the variables cannot be resolved.
std::expected<workspace::TlsConfig, store::StoreError> resolve_effective_tls(
    const std::filesystem::path& root, const std::filesystem::path& request_path, const std::string& target,
    const workspace::TlsConfig& tls, const workspace::Environment* environment,
    const std::vector<workspace::Variable>& globals, const std::vector<workspace::Variable>& local,
    const script_trust::TrustStore& trust, bool scripts_may_read_secrets, const Services& services = {});

}  // namespace orvanel::resolve
