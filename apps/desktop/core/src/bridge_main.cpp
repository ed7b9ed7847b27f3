/*
 * Starts the bridge with the window's embedded interface as its asset source, turning each served
 * file into a bridge Asset whose content-security policy, when present, becomes a header.
 */
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "shell/assets.hpp"

int main(int argc, char** argv) {
  // The same embedded interface as the window, with the same types and policy.
  orvanel::bridge::set_asset_source([](std::string_view path) -> std::optional<orvanel::bridge::Asset> {
    auto served = orvanel::shell::serve_asset(orvanel::shell::embedded_assets(), path);
    if (!served) return std::nullopt;
    orvanel::bridge::Asset asset{served->content_type, std::move(served->bytes), {}};
    if (served->policy) asset.headers.emplace_back("Content-Security-Policy", *served->policy);
    return asset;
  });
  // With argc zero the range is empty; otherwise the program path is dropped.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return orvanel::bridge::run_bridge(args);
}
