/*
 * Runs each updater command on a detached thread. A check asks the manifest for a release newer
 * than the app and remembers what it offered. A download takes that remembered release, sends
 * progress events while verifying it with the place's key, and, when installing, hands the bytes
 * to the place's install step. The offered release is the only state the commands share, kept
 * under one mutex, so a download needs an earlier successful check in the same process.
 */
#include "lib/updater_commands.hpp"

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "shell/context.hpp"

namespace orvanel::lib {

using nlohmann::json;

namespace {

std::mutex g_mutex;
// A check that finds no release stores an empty value here, so a later download is refused again.
std::optional<updater::Release> g_offered;  // the release the last check offered

bool loopback_http(std::string_view url) {
  for (std::string_view host : {"http://127.0.0.1", "http://localhost", "http://[::1]"})
    if (url.starts_with(host) && (url.size() == host.size() || url[host.size()] == ':' || url[host.size()] == '/'))
      return true;
  return false;
}

// True means plain http is refused for this address; only a place that allows loopback http, given
// a loopback address, gets false.
bool https_only(const UpdaterPlace& place, std::string_view url) {
  return !(place.loopback_http && loopback_http(url));
}

void check(const UpdaterPlace& place, commands::Responder& reply) {
  auto found = updater::check({place.endpoint, https_only(place, place.endpoint)}, shell::kAppVersion);
  if (!found) return reply.reject(found.error().message);
  std::lock_guard lock(g_mutex);
  // Written before the null test, so a check that finds nothing also clears an earlier offer.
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

// The release is copied out under the lock, so the long download runs without holding it.
void download_and_install(const UpdaterPlace& place, commands::Responder& reply, bool install) {
  std::optional<updater::Release> release;
  {
    std::lock_guard lock(g_mutex);
    release = g_offered;
  }
  if (!release) return reply.reject("no update has been offered: check for updates first");
  bool started = false;
  // Progress events carry increments: with done at 100 and then 250, the second event's
  // chunkLength is 150.
  std::uint64_t reported = 0;
  auto bytes = updater::download_verified(
      *release, place.pubkey, https_only(place, release->package.url), [&](std::uint64_t done, std::uint64_t total) {
        if (!started) {
          started = true;
          place.emit("updater:progress",
                     json{{"event", "Started"}, {"contentLength", total ? json(total) : json(nullptr)}}.dump());
        }
        if (done > reported) {
          place.emit("updater:progress", json{{"event", "Progress"}, {"chunkLength", done - reported}}.dump());
          reported = done;
        }
      });
  if (!bytes) return reply.reject(bytes.error().message);
  place.emit("updater:progress", json{{"event", "Finished"}}.dump());
  // Reached for every command word except "check" and "download", so both "install" and
  // "download_and_install" install.
  if (install)
    if (auto done = place.install(*release, *bytes); !done) return reply.reject(done.error());
  reply.resolve("null");
}

}  // namespace

bool updater_command(const std::string& command, UpdaterPlace place, commands::Responder& responder) {
  if (!command.starts_with("updater|")) return false;
  // Drops the eight characters of "updater|", leaving "check", "download" and so on.
  const std::string what = command.substr(8);
  // The place and the responder are moved into the thread, which owns them for as long as it runs.
  std::thread([what, place = std::move(place), r = std::move(responder)]() mutable {
    if (what == "check") check(place, r);
    else download_and_install(place, r, what != "download");
  }).detach();
  return true;
}

}  // namespace orvanel::lib
