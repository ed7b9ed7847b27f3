#include "window/updater_commands.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/context.hpp"
#include "updater/updater.hpp"
#include "window/gtk_window.hpp"

namespace orvanel::window {

using nlohmann::json;

namespace {

std::mutex g_mutex;
std::optional<updater::Release> g_offered;  // the release the last check offered



updater::Endpoint endpoint() { return {std::string(shell::updater_settings().endpoint)}; }

void check(commands::Responder& reply) {
  auto found = updater::check(endpoint(), shell::kAppVersion);
  if (!found) return reply.reject(found.error().message);
  std::lock_guard lock(g_mutex);
  g_offered = *found;
  if (!*found) return reply.resolve("null");
  const auto& r = **found;
  reply.resolve(json{{"available", true},
                   {"currentVersion", std::string(shell::kAppVersion)},
                   {"version", r.version},
                   {"date", r.pub_date ? json(*r.pub_date) : json(nullptr)},
                   {"body", r.notes ? json(*r.notes) : json(nullptr)}}
                  .dump());
}

void download_and_install(commands::Responder& reply, bool install) {
  std::optional<updater::Release> release;
  {
    std::lock_guard lock(g_mutex);
    release = g_offered;
  }
  if (!release) return reply.reject("no update has been offered: check for updates first");
  WindowState& window = current_window();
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
  if (!bytes) return reply.reject(bytes.error().message);
  window.emit("updater:progress", json{{"event", "Finished"}}.dump());
  if (install) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return reply.reject("install failed: " + ec.message());
    if (auto done = updater::install_package(self, *bytes); !done) return reply.reject(done.error().message);
  }
  reply.resolve("null");
}

}  // namespace

bool updater_command(const std::string& command, const json&, commands::Responder& responder) {
  if (!command.starts_with("updater|")) return false;
  const std::string what = command.substr(8);
  // Network work runs off the main thread; the answer comes back through the responder.
  std::thread([what, r = std::move(responder)]() mutable {
    if (what == "check") check(r);
    else download_and_install(r, what != "download");
  }).detach();
  return true;
}

}  // namespace orvanel::window
