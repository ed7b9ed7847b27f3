#include "window/single_instance.hpp"

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/paths.hpp"

namespace orvanel::window {

namespace {

constexpr std::size_t kMaxMessage = 1 << 20;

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

// Hands `start` to a running instance; false when none answers.
bool hand_over(const SecondStart& start) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr = address();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return false;
  }
  set_timeout(fd, 10);
  nlohmann::json msg = {{"args", start.args}, {"cwd", start.cwd}};
  const bool sent = write_all(fd, msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  const std::string ack = sent ? read_line(fd) : "";
  ::close(fd);
  return ack == "ok";
}

gboolean on_incoming(gint fd, GIOCondition, gpointer) {
  int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn < 0) return G_SOURCE_CONTINUE;
  // Only this user's processes may hand over a start.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
    ::close(conn);
    return G_SOURCE_CONTINUE;
  }
  set_timeout(conn, 2);
  auto msg = nlohmann::json::parse(read_line(conn), nullptr, false);
  SecondStart start;
  bool valid = msg.is_object() && msg.contains("args") && msg["args"].is_array();
  if (valid) {
    for (const auto& a : msg["args"])
      if (a.is_string()) start.args.push_back(a.get<std::string>());
    if (msg.contains("cwd") && msg["cwd"].is_string()) start.cwd = msg["cwd"].get<std::string>();
  }
  write_all(conn, valid ? "ok\n" : "invalid\n");
  ::close(conn);
  if (valid && g_on_second_start) g_on_second_start(std::move(start));
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::expected<SingleInstance::Role, std::string> SingleInstance::claim(const SecondStart& start) {
  auto dir = base::ensure_user_data_dir();
  if (!dir) return std::unexpected(dir.error());
  g_socket_path = (*dir / "instance.sock").string();
  if (g_socket_path.size() >= sizeof(sockaddr_un{}.sun_path))
    return std::unexpected("the per-user folder's path is too long for the single-instance socket");
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (hand_over(start)) return Role::handed_over;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
    sockaddr_un addr = address();
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 8) == 0) {
      g_listen_fd = fd;
      return Role::primary;
    }
    const int err = errno;
    ::close(fd);
    // A socket nobody answers on is left by an instance that ended without clean-up.
    if (err == EADDRINUSE) ::unlink(g_socket_path.c_str());
    else return std::unexpected(std::string("bind ") + g_socket_path + ": " + std::strerror(err));
  }
  return std::unexpected("cannot claim the single-instance socket " + g_socket_path);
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
