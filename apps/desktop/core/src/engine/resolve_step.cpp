// Template resolution before a request is sent or rendered.
//
// The variables service is growing the full resolution (secret fields from their
// vault references, the per-host client certificate rule, a stored OAuth2 token);
// until it is in, this expands the templates of every sent field against the
// spec's own variables, which is all a spec built by build_spec still needs.
#include "engine/engine.hpp"
#include "vars/template.hpp"

namespace orvanel::engine {
namespace {

using workspace::Auth;
using workspace::MultipartField;
using workspace::RequestBody;

struct Expander {
  vars::VarLookup vars;
  void operator()(std::string& text) const {
    if (text.find("{{") != std::string::npos) text = vars::substitute_template(text, vars);
  }
  void rows(std::vector<workspace::KeyValue>& rows) const {
    for (auto& r : rows) {
      (*this)(r.key);
      (*this)(r.value);
    }
  }
};

}  // namespace

workspace::HttpRequestSpec resolve_for_sending(workspace::HttpRequestSpec spec) {
  const std::map<std::string, std::string> variables = std::move(spec.vars);
  spec.vars.clear();
  const Expander x{vars::VarLookup(variables)};
  x(spec.url);
  x.rows(spec.headers);
  x.rows(spec.query);
  std::visit(
      [&](auto& b) {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, RequestBody::Raw>) {
          x(b.content);
          x(b.content_type);
        } else if constexpr (std::is_same_v<T, RequestBody::FormUrlencoded>) {
          x.rows(b.fields);
        } else if constexpr (std::is_same_v<T, RequestBody::Multipart>) {
          for (auto& f : b.fields)
            std::visit(
                [&](auto& field) {
                  using F = std::decay_t<decltype(field)>;
                  x(field.key);
                  if constexpr (std::is_same_v<F, MultipartField::Text>) {
                    x(field.value);
                  } else {
                    x(field.path);
                    x(field.content_type);
                  }
                },
                f.value);
        } else if constexpr (std::is_same_v<T, RequestBody::File>) {
          x(b.path);
          x(b.content_type);
        } else if constexpr (std::is_same_v<T, RequestBody::GraphQl>) {
          x(b.query);
          x(b.variables);
        }
      },
      spec.body.value);
  std::visit(
      [&](auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Auth::Bearer>) {
          x(a.token);
        } else if constexpr (std::is_same_v<T, Auth::Basic> || std::is_same_v<T, Auth::Digest>) {
          x(a.username);
          x(a.password);
        } else if constexpr (std::is_same_v<T, Auth::SigV4>) {
          x(a.access_key);
          x(a.secret_key);
          x(a.session_token);
          x(a.region);
          x(a.service);
        } else if constexpr (std::is_same_v<T, Auth::ApiKey>) {
          x(a.key);
          x(a.value);
        } else if constexpr (std::is_same_v<T, Auth::OAuth2>) {
          x(a.access_token);
        }
      },
      spec.auth.value);
  x(spec.tls.ca_cert_path);
  x(spec.tls.client_cert_path);
  x(spec.tls.client_key_path);
  x(spec.tls.client_key_pem);
  x(spec.tls.client_cert_password);
  return spec;
}

}  // namespace orvanel::engine
