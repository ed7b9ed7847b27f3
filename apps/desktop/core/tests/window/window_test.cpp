// The real window under Xvfb with the real WebKitGTK view: it starts hidden, the
// embedded page (allowed by its policy) shows it and calls through the
// script-message handler, a second start hands its folder over, and the final
// exit removes the active-workspace pointer unless the user keeps it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "support/bridge.hpp"
#include "support/support.hpp"
#include "ws_peer.hpp"
#include "x_display.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvanel::test::TempDir;

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log,
            int extra_fd = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&fa, extra_fd, 3);
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  pid_t pid = -1;
  posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int wait_exit(pid_t pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(50ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One Xvfb server for the test, on a display number it picks itself.
class Xvfb {
 public:
  explicit Xvfb(const fs::path& log) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = spawn({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x800x24"}, env_now(), log, fds[1]);
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      wait_exit(pid_, 10s);
    }
  }
  const std::string& display() const { return display_; }
  static std::vector<std::string> env_now() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    return env;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A Unix socket at `path`: connected to it, or bound and listening there.
int unix_socket(const fs::path& path, bool listen_there) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const bool ok = listen_there ? bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 8) == 0
                               : connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (!ok) {
    close(fd);
    return -1;
  }
  return fd;
}

ino_t inode(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class WindowTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path data = tmp.path() / "local";
  fs::path user_dir = data / "com.orvanel.app";

  std::vector<std::string> env(bool with_display) const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") || v.starts_with("LOCALAPPDATA=") ||
          v.starts_with("HOME=") || v.starts_with("XDG_") || v.starts_with("DBUS_SESSION_BUS_ADDRESS="))
        continue;
      env.emplace_back(v);
    }
    env.push_back("LOCALAPPDATA=" + data.string());
    env.push_back("HOME=" + tmp.path().string());
    env.push_back("XDG_CACHE_HOME=" + (tmp.path() / "cache").string());
    env.push_back("XDG_CONFIG_HOME=" + (tmp.path() / "config").string());
    env.push_back("ORVANEL_WINDOW_TRACE=1");
    if (with_display) env.push_back("DISPLAY=" + xvfb->display());
    return env;
  }

  void SetUp() override {
    xvfb = std::make_unique<Xvfb>(tmp.path() / "xvfb.log");
    ASSERT_FALSE(xvfb->display().empty()) << read_text(tmp.path() / "xvfb.log");
  }

  pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& more_env = {}) {
    std::vector<std::string> argv{ORVANEL_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> with = env(true);
    with.insert(with.end(), more_env.begin(), more_env.end());
    return spawn(argv, with, log);
  }

  // Waits until the log holds `needle` `times` times.
  bool wait_for(const std::string& needle, int times = 1, std::chrono::seconds limit = 60s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      const std::string text = read_text(log);
      int n = 0;
      for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
      if (n >= times) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  std::unique_ptr<Xvfb> xvfb;
  fs::path log = tmp.path() / "window.log";
};

TEST_F(WindowTest, StartsHiddenThenThePageShowsItAndCallsThroughTheMessageHandler) {
  pid_t pid = start({});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for("window: invoke get_app_prefs")) << read_text(log);
  const std::string text = read_text(log);
  const auto hidden = text.find("window: created hidden");
  const auto shown = text.find("window: show");
  ASSERT_NE(hidden, std::string::npos) << text;
  ASSERT_NE(shown, std::string::npos) << text;
  EXPECT_LT(hidden, shown);
  // The start document's inline scripts ran under the policy: theme first, then show.
  EXPECT_LT(text.find("window: invoke plugin:window|set_theme ok"), text.find("window: invoke plugin:window|show ok"));
  // The interface's modules ran and the core answered their calls.
  EXPECT_NE(text.find("window: invoke take_launch_path ok"), std::string::npos) << text;
  EXPECT_NE(text.find("window: invoke terms_accepted ok"), std::string::npos) << text;
  EXPECT_NE(text.find("window: invoke plugin:event|listen ok"), std::string::npos) << text;
  EXPECT_EQ(text.find("CONSOLE ERROR"), std::string::npos) << text;
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 30s), 0);
}

TEST_F(WindowTest, ASecondStartHandsItsFolderToTheFirstAndEnds) {
  fs::create_directories(tmp.path() / "second");
  pid_t pid = start({});
  ASSERT_TRUE(wait_for("window: invoke plugin:event|listen ok", 9)) << read_text(log);
  // The boot takes the launch folder, and once listening the page looks again for
  // one handed over meanwhile.
  ASSERT_TRUE(wait_for("window: invoke take_launch_path ok", 2)) << read_text(log);

  pid_t second = spawn({ORVANEL_EXE, "-v", (tmp.path() / "missing").string(), (tmp.path() / "second").string()},
                       env(false), tmp.path() / "second.log");
  EXPECT_EQ(wait_exit(second, 30s), 0) << read_text(tmp.path() / "second.log");
  ASSERT_TRUE(wait_for("window: second start: " + (tmp.path() / "second").string())) << read_text(log);
  // The window was asked for the focus, and the page heard "open-path" and took the folder.
  EXPECT_TRUE(wait_for("window: set_focus")) << read_text(log);
  EXPECT_TRUE(wait_for("window: invoke take_launch_path ok", 3)) << read_text(log);

  pid_t third = spawn({ORVANEL_EXE, "--flag-only"}, env(false), tmp.path() / "third.log");
  EXPECT_EQ(wait_exit(third, 30s), 0);
  EXPECT_TRUE(wait_for("window: second start without a folder")) << read_text(log);
  EXPECT_TRUE(wait_for("window: set_focus", 2)) << read_text(log);
  EXPECT_FALSE(wait_for("window: invoke take_launch_path ok", 4, std::chrono::seconds(1))) << read_text(log);

  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 30s), 0);
}

// Connections to the window's socket that send nothing hold up neither its main
// loop nor a later start's hand-over, and that start never replaces the socket.
TEST_F(WindowTest, SilentConnectionsToTheSocketDelayNoHandOver) {
  fs::create_directories(tmp.path() / "second");
  pid_t pid = start({});
  ASSERT_TRUE(wait_for("window: page loaded")) << read_text(log);
  const fs::path sock = user_dir / "instance.sock";
  const ino_t first = inode(sock);
  ASSERT_NE(first, 0u);
  std::vector<int> silent;
  for (int i = 0; i < 6; ++i) {
    silent.push_back(unix_socket(sock, false));
    ASSERT_GE(silent.back(), 0) << i;
  }
  for (const char* name : {"second", "third"}) {
    const fs::path folder = tmp.path() / name;
    fs::create_directories(folder);
    pid_t later = spawn({ORVANEL_EXE, folder.string()}, env(true), tmp.path() / (std::string(name) + ".log"));
    EXPECT_EQ(wait_exit(later, 20s), 0) << read_text(tmp.path() / (std::string(name) + ".log"));
    EXPECT_TRUE(wait_for("window: second start: " + folder.string(), 1, 10s)) << read_text(log);
    EXPECT_EQ(inode(sock), first) << name;
  }
  for (int fd : silent) close(fd);
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 30s), 0);
}

// A start that reaches a socket which accepts but never answers ends with an
// error and leaves the socket; one that nobody listens on any more is taken over.
TEST_F(WindowTest, OnlyASocketThatRefusesConnectionsIsTakenOver) {
  fs::create_directories(user_dir);
  const fs::path sock = user_dir / "instance.sock";
  int silent = unix_socket(sock, true);
  ASSERT_GE(silent, 0);
  const ino_t held = inode(sock);
  pid_t later = start({tmp.path().string()});
  EXPECT_EQ(wait_exit(later, 30s), 1) << read_text(log);
  EXPECT_NE(read_text(log).find("Orvanel is already running but did not take this start in time"), std::string::npos)
      << read_text(log);
  EXPECT_EQ(inode(sock), held);
  EXPECT_EQ(read_text(log).find("window: created hidden"), std::string::npos) << read_text(log);

  close(silent);  // the socket file stays, refusing connections
  ASSERT_TRUE(fs::exists(sock));
  pid_t pid = start({});
  ASSERT_TRUE(wait_for("window: created hidden")) << read_text(log);
  const int reached = unix_socket(sock, false);  // the new window listens there
  EXPECT_GE(reached, 0);
  if (reached >= 0) close(reached);
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 30s), 0);
}

// The build draws the icon set from the logo; the window carries its 32 x 32
// image as raw RGBA pixels and shows it as the window's icon.
TEST_F(WindowTest, TheWindowIconIsTheSetsThirtyTwoPixelImageCarriedInTheExecutable) {
  const fs::path icons = ORVANEL_ICONS_DIR;
  // The PNG images of the set, by their header's width and height.
  for (auto [name, size] : {std::pair{"32x32.png", 32u}, {"128x128.png", 128u}, {"128x128@2x.png", 256u}}) {
    const std::string png = read_text(icons / name);
    ASSERT_GE(png.size(), 24u) << name;
    auto be32 = [&](size_t at) {
      return (unsigned(static_cast<unsigned char>(png[at])) << 24) | (unsigned(static_cast<unsigned char>(png[at + 1])) << 16) |
             (unsigned(static_cast<unsigned char>(png[at + 2])) << 8) | unsigned(static_cast<unsigned char>(png[at + 3]));
    };
    EXPECT_EQ(png.substr(1, 3), "PNG") << name;
    EXPECT_EQ(be32(16), size) << name;
    EXPECT_EQ(be32(20), size) << name;
  }
  EXPECT_EQ(read_text(icons / "icon.icns").substr(0, 4), "icns");
  const std::string ico = read_text(icons / "icon.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(ico.substr(0, 6), std::string("\0\0\1\0\6\0", 6)) << "an icon file of six images";

  const std::string pixels = read_text(icons / "32x32.rgba");
  ASSERT_EQ(pixels.size(), 4096u);
  const std::string exe = read_text(fs::path(ORVANEL_EXE).parent_path() / "orvanel-window");
  EXPECT_NE(exe.find(pixels), std::string::npos) << "the executable carries the raw pixels";

  pid_t pid = start({});
  ASSERT_TRUE(wait_for("window: show")) << read_text(log);
  const fs::path out = tmp.path() / "xprop.txt";
  std::vector<std::string> xprop_env = env(true);
  pid_t xprop = spawn({"xprop", "-name", "Orvanel", "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"},
                      xprop_env, out);
  EXPECT_EQ(wait_exit(xprop, 30s), 0) << read_text(out);
  // "_NET_WM_ICON = 32, 32, ARGB, ...": one image, each pixel 0xAARRGGBB.
  std::string text = read_text(out);
  std::vector<unsigned long> values;
  if (auto eq = text.find('='); eq != std::string::npos) {
    std::istringstream in(text.substr(eq + 1));
    std::string item;
    while (std::getline(in, item, ',')) values.push_back(std::stoul(item));
  }
  ASSERT_EQ(values.size(), 2u + 32 * 32) << text.substr(0, 200);
  EXPECT_EQ(values[0], 32u);
  EXPECT_EQ(values[1], 32u);
  size_t differing = 0, opaque = 0;
  for (size_t i = 0; i < 32 * 32; ++i) {
    auto byte = [&](size_t k) { return static_cast<unsigned long>(static_cast<unsigned char>(pixels[i * 4 + k])); };
    const unsigned long argb = (byte(3) << 24) | (byte(0) << 16) | (byte(1) << 8) | byte(2);
    if (values[2 + i] != argb) ++differing;
    if (byte(3) == 255) ++opaque;
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_GT(opaque, 100u) << "the logo's ring and cross are drawn";
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 30s), 0);
}

TEST_F(WindowTest, TheFinalExitRemovesThePointerUnlessTheFlagKeepsIt) {
  for (const char* flag : {"", "true", "false"}) {
    SCOPED_TRACE(flag);
    fs::create_directories(user_dir);
    std::ofstream(user_dir / "active-workspace.json") << R"({"root":"/tmp","environment":null,"gui_pid":1,"written_at":1})";
    if (*flag) std::ofstream(user_dir / "mcp-clear-on-exit.json") << flag;
    else fs::remove(user_dir / "mcp-clear-on-exit.json");
    fs::remove(log);
    pid_t pid = start({});
    ASSERT_TRUE(wait_for("window: page loaded")) << read_text(log);
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid, 30s), 0);
    EXPECT_EQ(fs::exists(user_dir / "active-workspace.json"), std::string_view(flag) == "false");
  }
}

// The toolkit draws a native tooltip from the text the view gave it when the
// pointer last moved, so a title on a menu button came up over the menu it had
// just opened and stayed until the pointer moved. Menu buttons carry none: a
// click that opens the application menu, the pointer kept still, brings up no
// native tooltip, while a titled element still shows one.
TEST_F(WindowTest, OpeningAMenuFromItsButtonBringsUpNoNativeTooltipOverIt) {
  {
    orvanel::test::Bridge bridge({.env = {{"LOCALAPPDATA", data.string()}, {"HOME", tmp.path().string()}}});
    ASSERT_TRUE(bridge.started()) << bridge.stderr_text();
    ASSERT_TRUE(bridge.invoke("accept_terms").ok);
    bridge.stop();
  }
  pid_t pid = start({});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for("window: invoke get_app_prefs")) << read_text(log);
  orvanel::test::XDisplay x(xvfb->display());
  ASSERT_TRUE(x.ok());
  std::optional<orvanel::test::XRect> win;
  for (auto until = std::chrono::steady_clock::now() + 30s; !win && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(100ms))
    win = x.window("Orvanel");
  ASSERT_TRUE(win) << read_text(log);
  // Polls `ok` until it holds or `limit` passes.
  auto eventually = [](const std::function<bool()>& ok, std::chrono::milliseconds limit) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(50ms))
      if (ok()) return true;
    return ok();
  };
  const int right = win->x + win->width, bottom = win->y + win->height;
  const auto rest = [&] { x.move(win->x + win->width / 2, win->y + win->height / 2); };

  // A titled element (the status bar's "No environment", its last item) shows a
  // native tooltip: the pointer reaches the page and tooltips are seen.
  rest();
  x.move(right - 31, bottom - 12);
  x.move(right - 30, bottom - 12);
  ASSERT_TRUE(eventually([&] { return x.tooltips() > 0; }, 20s)) << "no native tooltip over the status bar";
  rest();
  ASSERT_TRUE(eventually([&] { return x.tooltips() == 0; }, 10s));

  // The application menu's button, at the tab bar's right end; its menu hangs below it.
  const orvanel::test::XRect below{right - 190, win->y + 45, 180, 100};
  const auto closed = x.pixels(below);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    x.move(right - 26, win->y + 17);
    x.click();
    ASSERT_TRUE(eventually([&] { return x.pixels(below) != closed; }, 10s)) << "the menu did not open";
    // The toolkit's tooltip delay is half a second: four times that, and none came.
    EXPECT_FALSE(eventually([&] { return x.tooltips() > 0; }, 2s)) << "a native tooltip over the open menu";
    rest();
    x.click();
    ASSERT_TRUE(eventually([&] { return x.pixels(below) == closed && x.tooltips() == 0; }, 10s)) << "the menu stayed";
  }
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 30s), 0);
}

// The processes of the window: itself, and the web and network processes below it.
std::vector<pid_t> process_tree(pid_t root) {
  std::vector<pid_t> pids, todo{root};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    pids.push_back(p);
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(p) + "/task", ec)) {
      std::istringstream children(read_text(task.path() / "children"));
      for (pid_t c; children >> c;) todo.push_back(c);
    }
  }
  return pids;
}

// The resident memory of the window's processes together, in MiB.
double resident_mib(pid_t root) {
  double kib = 0;
  for (pid_t p : process_tree(root)) {
    std::istringstream status(read_text("/proc/" + std::to_string(p) + "/status"));
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmRSS:")) kib += std::stod(line.substr(6));
  }
  return kib / 1024;
}

// A script run in the page from its first moment, through the page probe: it
// sees every event that reaches the page's event entry (`probe(name, payload)`,
// before the interface does), and reaches the core through the message handler
// (`call(cmd, args)`). It reports in the name of a call ("probe:...", which the
// core answers with an error), so that the report shows in the window's trace.
// `body` defines `probe` and `start`, run once the page has loaded; each
// "$KEY" in it is replaced by its value.
class PageProbe {
 public:
  PageProbe(const fs::path& folder, std::string body, const std::vector<std::pair<std::string, std::string>>& values)
      : file_(folder / "probe.js") {
    for (const auto& [key, value] : values) body.replace(body.find("$" + key), key.size() + 1, value);
    std::ofstream(file_) << "(() => {\n" << kHead << body << "\naddEventListener('load', () => start());\n})();\n";
  }
  std::vector<std::string> env() const { return {"LD_PRELOAD=" ORVANEL_PAGE_PROBE, "ORVANEL_PAGE_PROBE=" + file_.string()}; }

 private:
  static constexpr const char* kHead = R"JS(
const call = async (cmd, args = {}) =>
  JSON.parse(await window.webkit.messageHandlers.orvanel.postMessage(JSON.stringify({ cmd, args })));
let inner = null;
const entry = (name, payload) => {
  probe(name, payload);
  if (inner) inner(name, payload);
};
Object.defineProperty(window, '__orvanel_event', { configurable: true, get: () => entry, set: (f) => { inner = f; } });
)JS";
  fs::path file_;
};

// 600,000 messages in one flood: each reaches the page's event entry once, in
// order, and the window's processes grow by far less than one evaluation per
// event costs (some 2 KB an event, which comes to over 1 GiB here). The growth
// of batched events, some 150 MiB, varies with the machine's load (the web
// process collects its garbage later on a busy machine): the bound stands well
// between the two.
TEST_F(WindowTest, AWebSocketFloodReachesThePageWholeAndInOrderInBoundedMemory) {
  orvanel::test::WsPeer peer;
  ASSERT_TRUE(peer.started());
  const int count = 600000;
  PageProbe page(tmp.path(), R"JS(
const id = 'probe-flood', count = $COUNT;
let got = 0, inOrder = true;
const start = () => call('ws_connect', { id, url: '$URL', headers: [], tls: {} });
function probe(name, payload) {
  if (name !== 'ws:event' || payload.id !== id) return;
  if (payload.kind === 'open') call('ws_send', { id, message: `flood ${count}` });
  if (payload.kind !== 'message') return;
  got += 1;
  if (payload.data !== String(got)) inOrder = false;
  if (got === count) call(`probe:received ${got} ${inOrder ? 'in order' : 'out of order'}`);
}
)JS", {{"COUNT", std::to_string(count)}, {"URL", peer.url("/echo")}});

  pid_t pid = start({}, page.env());
  ASSERT_TRUE(wait_for("window: page loaded")) << read_text(log);
  const double before = resident_mib(pid);
  double peak = before;
  const std::string done = "window: invoke probe:received " + std::to_string(count);
  const auto until = std::chrono::steady_clock::now() + 240s;
  while (read_text(log).find(done) == std::string::npos && std::chrono::steady_clock::now() < until) {
    peak = std::max(peak, resident_mib(pid));
    std::this_thread::sleep_for(50ms);
  }
  const std::string text = read_text(log);
  ASSERT_NE(text.find(done), std::string::npos) << text.substr(0, 4000);
  EXPECT_NE(text.find(done + " in order"), std::string::npos);
  EXPECT_LT(peak - before, 450) << "resident before the flood " << before << " MiB, at its peak " << peak << " MiB";
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 30s), 0);
}

// An MCP server on standard streams whose one tool sends 30,000 progress
// notifications, then its result.
constexpr const char* kProgressServer = R"JS(
const send = (m) => process.stdout.write(JSON.stringify(m) + '\n');
let buffer = '';
process.stdin.on('data', (d) => {
  buffer += d;
  for (let i; (i = buffer.indexOf('\n')) >= 0;) {
    const m = JSON.parse(buffer.slice(0, i));
    buffer = buffer.slice(i + 1);
    if (m.id === undefined) continue;
    let result = {};
    if (m.method === 'initialize')
      result = { protocolVersion: m.params.protocolVersion, capabilities: { tools: {} }, serverInfo: { name: 'p', version: '1' } };
    if (m.method === 'tools/list') result = { tools: [{ name: 't', inputSchema: { type: 'object' } }] };
    if (m.method === 'tools/call') {
      for (let p = 1; p <= 30000; p++)
        send({ jsonrpc: '2.0', method: 'notifications/progress', params: { progressToken: m.params._meta.progressToken, progress: p } });
      result = { content: [{ type: 'text', text: 'done' }] };
    }
    send({ jsonrpc: '2.0', id: m.id, result });
  }
});
)JS";

// While the page is behind (held for three seconds by the first progress
// event), progress is let go once a few hundred events wait for it; the call's
// result and end still come, after the progress that came, in order. (The
// call's own channel lets progress go only while its forwarder is behind, so
// without the window's rule thousands come after the hold.)
TEST_F(WindowTest, ProgressIsLetGoWhileThePageIsBehindAndTheResultStillComes) {
  const fs::path server = tmp.path() / "progress-server.js";
  std::ofstream(server) << kProgressServer;
  PageProbe page(tmp.path(), R"JS(
const transport = { transport: 'stdio', command: 'node', args: ['$SERVER'], env: [] };
let held = false, behind = false, progress = 0, last = 0, inOrder = true;
const kinds = [];
async function start() {
  const text = (await call('untrusted_mcp_command', { transport })).ok;
  if (text !== null) await call('trust_mcp_command', { content: text });
  await call('mcp_connect', { sessionId: 's', transport });
  await call('mcp_call_tool', { id: 'c', sessionId: 's', tool: 't', arguments: '{}' });
}
function probe(name, payload) {
  if (name !== 'mcp:event' || payload.id !== 'c') return;
  if (payload.kind === 'progress') {
    if (payload.data.progress <= last || kinds.length > 0) inOrder = false;
    last = payload.data.progress;
    if (behind) progress += 1;
    if (held) return;
    // The page is held for three seconds; what waited meanwhile comes after this script.
    held = true;
    for (const until = Date.now() + 3000; Date.now() < until;);
    queueMicrotask(() => (behind = true));
    return;
  }
  kinds.push(payload.kind);
  if (payload.kind === 'end' || payload.kind === 'error')
    call(`probe:progress ${progress} ${inOrder ? 'in order' : 'out of order'}, then ${kinds.join(' ')}`);
}
)JS", {{"SERVER", server.string()}});

  pid_t pid = start({}, page.env());
  ASSERT_TRUE(wait_for("window: invoke probe:progress", 1, 120s)) << read_text(log);
  const std::string text = read_text(log);
  const auto at = text.find("window: invoke probe:progress ");
  std::istringstream report(text.substr(at + 30, text.find('\n', at) - at - 30));
  int progress = 0;
  std::string rest;
  report >> progress;
  std::getline(report, rest);
  EXPECT_GT(progress, 0);
  EXPECT_LT(progress, 1000);
  EXPECT_EQ(rest, " in order, then message end err");
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 30s), 0);
}

TEST_F(WindowTest, WithoutADisplayTheWindowSaysSoAndFails) {
  auto r = orvanel::test::run_orvanel({}, {.env = {{"DISPLAY", std::nullopt},
                                                   {"WAYLAND_DISPLAY", std::nullopt},
                                                   {"LOCALAPPDATA", data.string()}}});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
}

}  // namespace
