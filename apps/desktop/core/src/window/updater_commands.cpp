/*
 * Answers updater commands in the window: it fills a lib::UpdaterPlace from the build's updater
 * settings and hands it to lib::updater_command, whose events reach the page through the current
 * window and whose install step passes the package bytes and the running executable's resolved
 * path to updater::install_package.
 */
#include "window/updater_commands.hpp"

#include <filesystem>

#include "lib/updater_commands.hpp"
#include "shell/context.hpp"
#include "window/gtk_window.hpp"

namespace orvanel::window {

bool updater_command(const std::string& command, const nlohmann::json&, commands::Responder& responder) {
  const auto settings = shell::updater_settings();
  lib::UpdaterPlace place{
      .endpoint = std::string(settings.endpoint),
      .pubkey = std::string(settings.pubkey),
      .loopback_http = false,
      .emit = [](std::string_view name, std::string payload) {
        current_window().emit(std::string(name), payload);
      },
      .install = [](const updater::Release&, std::string_view bytes) -> std::expected<void, std::string> {
        std::error_code ec;
        // Resolves the running executable's real path through the symlink; if that fails, the
        // install ends with the error text and nothing is written.
        const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return std::unexpected("install failed: " + ec.message());
        if (auto done = updater::install_package(self, bytes); !done) return std::unexpected(done.error().message);
        return {};
      }};
  return lib::updater_command(command, std::move(place), responder);
}

}  // namespace orvanel::window
