#include "vars/run_secrets.hpp"

#include <algorithm>
#include <variant>

#include "base/overloaded.hpp"
#include "vars/redact.hpp"
#include "vars/redact_records.hpp"

namespace orvanel::vars {
namespace {

using base::overloaded;

void add(std::vector<std::string>& out, std::string_view value) {
  if (!value.empty()) out.emplace_back(value);
}

void add_auth(std::vector<std::string>& out, const workspace::Auth& auth) {
  using A = workspace::Auth;
  std::visit(overloaded{
                 [](const A::None&) {},
                 [](const A::Inherit&) {},
                 [&](const A::Bearer& a) { add(out, a.token); },
                 [&](const A::Basic& a) { add(out, a.password); },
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
      if (!vars::is_sensitive_header(h.key)) continue;
      add(out, h.value);
      // "Bearer x", "Basic x", "AWS4-HMAC-SHA256 Credential=...": the part a server
      // may echo on its own.
      if (auto space = h.value.find(' '); space != std::string::npos) add(out, h.value.substr(space + 1));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace orvanel::vars
