#pragma once
// The secret values one run used, for masking what the command line and the MCP
// server show of it.
#include <string>
#include <vector>

#include "workspace/exchange.hpp"

namespace orvanel::vars {

// Every secret value a run used, as the engine sent it: the credential fields of
// the authentication and TLS settings after resolution (vault-held ones
// included), the values of the secret variables, and the credentials of the
// sensitive headers that went on the wire (whole, and after their scheme word).
// Longest first, each once.
std::vector<std::string> run_secret_values(const workspace::HttpRequestSpec& resolved,
                                           const workspace::HttpResponseData& response);

}  // namespace orvanel::vars
