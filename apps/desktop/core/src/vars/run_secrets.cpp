/*
 * Collects the literal secret values an exchange used, so they can be masked wherever they show
 * up. add drops empty values, and add_auth picks each auth kind's credential fields.
 * run_secret_values adds the TLS secrets and the credentials seen in sensitive headers that were
 * sent. exchange_secret_values merges the unresolved spec's secret variables with
 * run_secret_values of the resolved spec. Both results go through longest_first, which orders the
 * values and drops repeats.
 */
#include "vars/run_secrets.hpp"

#include <algorithm>
#include <variant>

#include "base/base64.hpp"
#include "base/overloaded.hpp"
#include "vars/expand.hpp"
#include "vars/redact.hpp"
#include "vars/redact_records.hpp"

namespace orvanel::vars {
namespace {

using base::overloaded;

void add(std::vector<std::string>& out, std::string_view value) {
  // Empty values are dropped, so an unset field never becomes a pattern to mask.
  if (!value.empty()) out.emplace_back(value);
}

void add_auth(std::vector<std::string>& out, const workspace::Auth& auth) {
  using A = workspace::Auth;
  std::visit(overloaded{
                 [](const A::None&) {},
                 [](const A::Inherit&) {},
                 [&](const A::Bearer& a) { add(out, a.token); },
                 [&](const A::Basic& a) {
                   add(out, a.password);
                   // Also collects the base64 of "username:password", the form that goes on the
                   // wire, and only when a password is set. Username "u" with password "p" adds
                   // "dTpw".
                   if (!a.password.empty()) add(out, base::base64_standard(a.username + ":" + a.password));
                 },
                 [&](const A::Digest& a) { add(out, a.password); },
                 [&](const A::SigV4& a) {
                   add(out, a.secret_key);
                   add(out, a.session_token);
                 },
                 [&](const A::ApiKey& a) { add(out, a.value); },
                 [&](const A::OAuth2& a) {
                   add(out, a.client_secret);
                   add(out, a.access_token);
                 },
             },
             auth.value);
}

}  // namespace

std::vector<std::string> run_secret_values(const workspace::HttpRequestSpec& resolved,
                                           const workspace::HttpResponseData& response) {
  std::vector<std::string> out = vars::collect_secret_values(resolved);
  add_auth(out, resolved.auth);
  add(out, resolved.tls.client_key_pem);
  add(out, resolved.tls.client_cert_password);
  if (response.sent_request) {
    for (const auto& h : response.sent_request->headers) {
      // Only names is_sensitive_header accepts are scanned here. A custom API-key header is still
      // covered, because its value was already added by add_auth.
      if (!vars::is_sensitive_header(h.key)) continue;
      add(out, h.value);
      // "Bearer x", "Basic x", "AWS4-HMAC-SHA256 Credential=...": the part a server
      // may echo on its own.
      if (auto space = h.value.find(' '); space != std::string::npos) add(out, h.value.substr(space + 1));
    }
  }
  return longest_first(std::move(out));
}

std::vector<std::string> exchange_secret_values(const workspace::HttpRequestSpec& spec,
                                                const workspace::HttpResponseData& response) {
  std::vector<std::string> out = vars::collect_secret_values(spec);
  // The unresolved spec's values come first and the resolved ones after; longest_first removes any
  // value found in both.
  for (auto& v : run_secret_values(resolve_spec_templates(spec), response)) out.push_back(std::move(v));
  return longest_first(std::move(out));
}

}  // namespace orvanel::vars
