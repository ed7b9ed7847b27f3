/*
 * Turns each EngineError kind into the text the user sees, with one visitor overload per kind.
 */
#include "engine/engine_error.hpp"

namespace orvanel::engine {

std::string engine_error_message(const EngineError& e) {
  struct V {
    std::string operator()(const EngineError::InvalidMethod& x) const { return "invalid HTTP method: " + x.method; }
    std::string operator()(const EngineError::InvalidUrl& x) const { return "invalid URL: " + x.url; }
    std::string operator()(const EngineError::FileRead& x) const { return "failed to read file '" + x.path + "': " + x.io_error; }
    std::string operator()(const EngineError::Tls& x) const { return "TLS configuration error: " + x.message; }
    std::string operator()(const EngineError::Request& x) const { return "request failed: " + x.error; }
    // The suffix comes from redirect_limit: a count of 1 gives "stopped after 1 redirect", a count
    // of 3 gives "redirects". The recorded hop lines follow after the colon.
    std::string operator()(const EngineError::RedirectLimit& x) const {
      return "stopped after " + std::to_string(x.count) + " redirect" + x.suffix +
             " \u2014 raise Max redirects to follow further:\n" + x.lines;
    }
    std::string operator()(const EngineError::Other& x) const { return x.message; }
    std::string operator()(const EngineError::Cancelled&) const { return "request cancelled"; }
  };
  return std::visit(V{}, e.value);
}

}  // namespace orvanel::engine
