#pragma once
// The updater's shell commands ("updater|check", "updater|download",
// "updater|install", "updater|download_and_install") for the window and
// orvanel-bridge alike: the release manifest checked, the package downloaded
// with "updater:progress" events and verified against the public key, then
// handed to the place's install step. Network work runs off the main thread.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "commands/dispatch.hpp"
#include "updater/updater.hpp"

namespace orvanel::lib {

// Where the updater works: the window installs over its own executable; the
// bridge, a test binary, may be pointed at a loopback endpoint and key.
struct UpdaterPlace {
  std::string endpoint;  // the release manifest's address
  std::string pubkey;    // base64 of a minisign public-key file
  // Plain http is refused unless this is set and the address is a loopback one.
  bool loopback_http = false;
  std::function<void(std::string_view name, std::string payload_json)> emit;
  std::function<std::expected<void, std::string>(const updater::Release&, std::string_view bytes)> install;
};

// Takes "updater|..." commands; false for every other.
bool updater_command(const std::string& command, UpdaterPlace place, commands::Responder& responder);

}  // namespace orvanel::lib
