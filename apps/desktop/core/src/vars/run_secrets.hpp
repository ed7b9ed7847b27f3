#pragma once
// The secret values one run used, for masking what the command line and the MCP
// server show of it.
#include <string>
#include <vector>

#include "workspace/exchange.hpp"

namespace orvanel::vars {

// Every secret value a run used, as the engine sent it: the credential fields of
// the authentication and TLS settings after resolution (vault-held ones
// included; for Basic also the base64 of "username:password" that goes on the
// wire), the values of the secret variables, and the credentials of the
// sensitive headers that went on the wire (whole, and after their scheme word).
// Longest first, each once.
std::vector<std::string> run_secret_values(const workspace::HttpRequestSpec& resolved,
                                           const workspace::HttpResponseData& response);

// The one collection of values that every stored or shown copy of an exchange
// is masked with (history lines, saved examples, the MCP server's answers and
// error texts): the values of the secret variables of `spec` as given, and
// run_secret_values of `spec` resolved as the engine resolves it for sending,
// so that a credential a server echoes back is hidden like a secret variable.
// Longest first, each once.
std::vector<std::string> exchange_secret_values(const workspace::HttpRequestSpec& spec,
                                                const workspace::HttpResponseData& response);

}  // namespace orvanel::vars
