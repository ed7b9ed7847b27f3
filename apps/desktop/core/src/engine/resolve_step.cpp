// Template resolution before a request is sent or rendered: the one place the
// engine hands the spec to the variables service (templates, secret fields from
// the vault, the per-host client certificate rule, a stored OAuth2 token).
#include "engine/engine.hpp"
#include "vars/expand.hpp"

namespace orvanel::engine {

workspace::HttpRequestSpec resolve_for_sending(workspace::HttpRequestSpec spec) {
  return vars::resolve_spec_templates(std::move(spec));
}

}  // namespace orvanel::engine
