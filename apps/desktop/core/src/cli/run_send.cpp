#include "cli/run_send.hpp"

namespace orvanel::cli {

std::expected<ResolvedRun, std::string> resolve_for_run(const std::filesystem::path&, const std::filesystem::path&,
                                                        const std::optional<std::string>&,
                                                        const std::map<std::string, std::string>&, bool) {
  return std::unexpected(std::string("`run` is not available in this build yet"));
}

std::expected<workspace::HttpResponseData, std::string> send_for_run(const workspace::HttpRequestSpec&) {
  return std::unexpected(std::string("`run` is not available in this build yet"));
}

}  // namespace orvanel::cli
