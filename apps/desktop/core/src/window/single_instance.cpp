#include "window/single_instance.hpp"

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/paths.hpp"

namespace orvanel::window {

namespace {

constexpr std::size_t kMaxMessage = 1 << 20;
// How long a later start waits for the running instance to take its hand-over,
// and how long the running instance waits for a hand-over's line.
constexpr int kHandOverSeconds = 10;
constexpr guint kIncomingSeconds = 2;

int g_listen_fd = -1;
std::string g_socket_path;
std::function<void(SecondStart)> g_on_second_start;

void set_timeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string read_line(int fd) {
  std::string out;
  char buf[4096];
  while (out.size() < kMaxMessage) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.find('\n') != std::string::npos) break;
  }
  if (auto nl = out.find('\n'); nl != std::string::npos) out.resize(nl);
  return out;
}

sockaddr_un address() {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, g_socket_path.c_str(), g_socket_path.size() + 1);
  return addr;
}

// Sends `start` over a connection to the running instance; true when it took it.
bool hand_over(int fd, const SecondStart& start) {
  set_timeout(fd, kHandOverSeconds);
  nlohmann::json msg = {{"args", start.args}, {"cwd", start.cwd}};
  const bool sent = write_all(fd, msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  return sent && read_line(fd) == "ok";
}

// One later start's connection, read as its bytes come so that the main loop
// never waits on it; dropped when its line has not come in time.
struct Incoming {
  int fd = -1;
  std::string data;
  guint reader = 0;
  guint timer = 0;
};

void drop(Incoming* in) {
  ::close(in->fd);
  delete in;
}

// The whole line has come (or the peer ended): answer, close, and hand the start on.
void finish(Incoming* in) {
  if (auto nl = in->data.find('\n'); nl != std::string::npos) in->data.resize(nl);
  auto msg = nlohmann::json::parse(in->data, nullptr, false);
  SecondStart start;
  bool valid = msg.is_object() && msg.contains("args") && msg["args"].is_array();
  if (valid) {
    for (const auto& a : msg["args"])
      if (a.is_string()) start.args.push_back(a.get<std::string>());
    if (msg.contains("cwd") && msg["cwd"].is_string()) start.cwd = msg["cwd"].get<std::string>();
  }
  write_all(in->fd, valid ? "ok\n" : "invalid\n");  // a few bytes: the socket's buffer takes them at once
  drop(in);
  if (valid && g_on_second_start) g_on_second_start(std::move(start));
}

gboolean on_readable(gint fd, GIOCondition, gpointer data) {
  auto* in = static_cast<Incoming*>(data);
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    if (n > 0) in->data.append(buf, static_cast<std::size_t>(n));
    if (n <= 0 || in->data.find('\n') != std::string::npos || in->data.size() >= kMaxMessage) break;
  }
  g_source_remove(in->timer);
  finish(in);
  return G_SOURCE_REMOVE;
}

gboolean on_expired(gpointer data) {
  auto* in = static_cast<Incoming*>(data);
  g_source_remove(in->reader);
  drop(in);
  return G_SOURCE_REMOVE;
}

gboolean on_incoming(gint fd, GIOCondition, gpointer) {
  int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (conn < 0) return G_SOURCE_CONTINUE;
  // Only this user's processes may hand over a start.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
    ::close(conn);
    return G_SOURCE_CONTINUE;
  }
  auto* in = new Incoming{.fd = conn};
  in->reader = g_unix_fd_add(conn, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, in);
  in->timer = g_timeout_add_seconds(kIncomingSeconds, on_expired, in);
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::expected<SingleInstance::Role, ClaimError> SingleInstance::claim(const SecondStart& start) {
  auto dir = base::ensure_user_data_dir();
  if (!dir) return std::unexpected(ClaimError{dir.error()});
  g_socket_path = (*dir / "instance.sock").string();
  if (g_socket_path.size() >= sizeof(sockaddr_un{}.sun_path))
    return std::unexpected(ClaimError{"the per-user folder's path is too long for the single-instance socket"});
  sockaddr_un addr = address();
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(ClaimError{std::string("socket: ") + std::strerror(errno)});
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // An instance runs: it takes this start, or this start ends without a window.
      const bool taken = hand_over(fd, start);
      ::close(fd);
      if (taken) return Role::handed_over;
      return std::unexpected(ClaimError{"Orvanel is already running but did not take this start in time (" +
                                            g_socket_path + ")",
                                        true});
    }
    const int connect_err = errno;
    ::close(fd);
    if (connect_err == ECONNREFUSED) {
      // Nobody listens: the socket was left by an instance that ended without clean-up.
      ::unlink(g_socket_path.c_str());
    } else if (connect_err != ENOENT) {
      return std::unexpected(ClaimError{"connect " + g_socket_path + ": " + std::strerror(connect_err),
                                        connect_err == EAGAIN});
    }
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(ClaimError{std::string("socket: ") + std::strerror(errno)});
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 8) == 0) {
      g_listen_fd = fd;
      return Role::primary;
    }
    const int err = errno;
    ::close(fd);
    // Another start bound it meanwhile: hand over to that one on the next round.
    if (err != EADDRINUSE)
      return std::unexpected(ClaimError{"bind " + g_socket_path + ": " + std::strerror(err)});
  }
  return std::unexpected(ClaimError{"cannot claim the single-instance socket " + g_socket_path});
}

void SingleInstance::serve(std::function<void(SecondStart)> on_second_start) {
  g_on_second_start = std::move(on_second_start);
  if (g_listen_fd >= 0) g_unix_fd_add(g_listen_fd, G_IO_IN, on_incoming, nullptr);
}

void SingleInstance::release() {
  if (g_listen_fd < 0) return;
  ::close(g_listen_fd);
  g_listen_fd = -1;
  ::unlink(g_socket_path.c_str());
}

}  // namespace orvanel::window
