#include "window/updater_commands.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/context.hpp"
#include "updater/updater.hpp"
#include "window/shell_commands.hpp"

namespace orvanel::window {

using nlohmann::json;

namespace {

std::mutex g_mutex;
std::optional<updater::Release> g_offered;  // the release the last check offered

void reject(const Reply& reply, const std::string& text) { reply(false, json(text).dump()); }

updater::Endpoint endpoint() { return {std::string(shell::updater_settings().endpoint)}; }

void check(Reply reply) {
  auto found = updater::check(endpoint(), shell::kAppVersion);
  if (!found) return reject(reply, found.error().message);
  std::lock_guard lock(g_mutex);
  g_offered = *found;
  if (!*found) return reply(true, "null");
  const auto& r = **found;
  reply(true, json{{"available", true},
                   {"currentVersion", std::string(shell::kAppVersion)},
                   {"version", r.version},
                   {"date", r.pub_date ? json(*r.pub_date) : json(nullptr)},
                   {"body", r.notes ? json(*r.notes) : json(nullptr)}}
                  .dump());
}

void download_and_install(Reply reply, bool install) {
  std::optional<updater::Release> release;
  {
    std::lock_guard lock(g_mutex);
    release = g_offered;
  }
  if (!release) return reject(reply, "no update has been offered: check for updates first");
  Window& window = Window::current();
  bool started = false;
  std::uint64_t reported = 0;
  auto bytes = updater::download_verified(*release, shell::updater_settings().pubkey, true,
                                          [&](std::uint64_t done, std::uint64_t total) {
                                            if (!started) {
                                              started = true;
                                              window.emit("updater:progress",
                                                          json{{"event", "Started"},
                                                               {"contentLength", total ? json(total) : json(nullptr)}}
                                                              .dump());
                                            }
                                            if (done > reported) {
                                              window.emit("updater:progress",
                                                          json{{"event", "Progress"}, {"chunkLength", done - reported}}.dump());
                                              reported = done;
                                            }
                                          });
  if (!bytes) return reject(reply, bytes.error().message);
  window.emit("updater:progress", json{{"event", "Finished"}}.dump());
  if (install) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return reject(reply, "install failed: " + ec.message());
    if (auto done = updater::install_package(self, *bytes); !done) return reject(reply, done.error().message);
  }
  reply(true, "null");
}

}  // namespace

void updater_command(const std::string& command, const json&, Reply reply) {
  // Network work runs off the main thread; the answer comes back through the reply.
  if (command == "check") return std::thread([reply = std::move(reply)] { check(reply); }).detach();
  if (command == "download_and_install" || command == "install")
    return std::thread([reply = std::move(reply)] { download_and_install(reply, true); }).detach();
  if (command == "download")
    return std::thread([reply = std::move(reply)] { download_and_install(reply, false); }).detach();
  reject(reply, "Command plugin:updater|" + command + " is not available in this window");
}

}  // namespace orvanel::window
