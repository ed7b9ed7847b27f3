/*
 * Finds the AI host applications of the current user from environment variables and the files they
 * keep, builds the server's command line and the configuration texts to copy, and merges the
 * server entry into a host's JSON configuration. The table from writable_hosts drives add_to_host,
 * which reads the configuration, backs it up, edits the parsed document and writes it through a
 * temporary file renamed over the original. Rendering is strict about UTF-8, so each caller of
 * render catches the library's exceptions.
 */
#include "mcp_hosts/mcp_hosts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/paths.hpp"
#include "codec/codec.hpp"

namespace orvanel::mcp_hosts {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A variable set to the empty string counts as unset, so an empty HOME falls through to the next
// choice.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// symlink_status does not follow links, so a dangling symlink still counts as present; a lookup
// error counts as absent.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::optional<fs::path> claude_desktop_config_path() {
  auto dir = base::user_config_dir();
  if (!dir) return std::nullopt;
  return *dir / "Claude" / "claude_desktop_config.json";
}

std::optional<fs::path> cursor_dir() {
  auto home = env("HOME");
  if (!home) return std::nullopt;
  return fs::path(*home) / ".cursor";
}

// Splits PATH on ':' and looks in each directory for one of the three names as a regular file;
// empty segments are skipped rather than read as the current directory, so "/a::/b" checks only /a
// and /b.
bool claude_on_path() {
  auto path = env("PATH");
  if (!path) return false;
  std::string_view rest = *path;
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty())
      for (const char* name : {"claude", "claude.exe", "claude.cmd"})
        if (is_regular(fs::path(dir) / name)) return true;
    // substr with npos took the whole last segment, so the loop ends only after that segment was
    // checked.
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// The rows that `add_to_host` may write, in table order.
std::vector<McpHostTarget> writable_hosts() {
  // A row appears only when its file (for the third row, its folder) already exists; that row's
  // mcp.json may still be missing, and add_to_host then starts it as a new document.
  std::vector<McpHostTarget> rows;
  if (auto p = claude_desktop_config_path(); p && entry_exists(*p))
    rows.push_back({*p, "Claude Desktop", "mcpServers", "restart it to load the server", false});
  if (auto p = claude_code_config_path(); p && entry_exists(*p))
    rows.push_back({*p, "Claude Code", "mcpServers", "start a new session to load the server", true});
  if (auto d = cursor_dir(); d && entry_exists(*d))
    rows.push_back({*d / "mcp.json", "Cursor", "mcpServers", "restart it to load the server", false});
  return rows;
}

// Example: exe "/opt/orvanel", root "/w", writes allowed, stdio type gives {"command":
// "/opt/orvanel", "args": ["mcp", "--allow-write", "--workspace", "/w"], "type": "stdio"}.
json server_entry(std::string_view exe, const std::optional<std::string>& root, bool allow_write, bool stdio_type) {
  json entry = {{"command", std::string(exe)}, {"args", mcp_server_args(root, allow_write)}};
  if (stdio_type) entry["type"] = "stdio";
  return entry;
}

// Two-space indentation, non-ASCII written as is, and the strict handler throws json::exception on
// text that is not valid UTF-8.
std::string render(const json& doc) { return doc.dump(2, ' ', false, json::error_handler_t::strict); }

// replace_extension swaps only the last ".json", so "claude_desktop_config.json" with
// ".json.orvanel-bak" becomes "claude_desktop_config.json.orvanel-bak", and ".claude.json" becomes
// ".claude.json.orvanel-bak".
fs::path sibling(const fs::path& config, std::string_view extension) {
  fs::path p = config;
  return p.replace_extension(extension);
}

std::string system_error(int err) { return std::strerror(err); }

// Writes `bytes` to `path` (created or truncated) with exactly `mode`.
std::expected<void, std::string> write_with_mode(const fs::path& path, std::string_view bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(system_error(errno));
  auto fail = [&](int err) {
    ::close(fd);
    return std::unexpected(system_error(err));
  };
  // open applies the mode only when it creates the file, and masks it with the umask, so fchmod
  // sets it exactly, also on a file that already existed.
  if (::fchmod(fd, mode) != 0) return fail(errno);
  // write may store fewer bytes than asked; the loop moves past what was written and retries after
  // a signal interruption.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Flushing before close gets the bytes onto disk before the caller renames the file into place.
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) return std::unexpected(system_error(errno));
  return {};
}

// The configuration's text, or nullopt when there is no file; any other failure is an error.
std::expected<std::optional<std::string>, std::string> read_config(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is the only failure that is not an error; the caller treats it as an empty
    // document.
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(system_error(errno));
  }
  std::string text;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(system_error(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

std::string mcp_server_executable() {
  std::error_code ec;
  // /proc/self/exe is the Linux link to the running binary; without it the bare name leaves the
  // host to find the program on its PATH.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return "orvanel";
  // The bridge and the window program stand beside the command line they serve.
  if (exe.filename() == "orvanel-bridge" || exe.filename() == "orvanel-window") exe.replace_filename("orvanel");
  return exe.string();
}

// Example: root "/w" with writes allowed gives ["mcp", "--allow-write", "--workspace", "/w"];
// neither gives ["mcp"].
std::vector<std::string> mcp_server_args(const std::optional<std::string>& root, bool allow_write) {
  std::vector<std::string> args{"mcp"};
  if (allow_write) args.emplace_back("--allow-write");
  if (root) {
    args.emplace_back("--workspace");
    args.push_back(*root);
  }
  return args;
}

std::string mcp_server_config_json(std::string_view exe, const std::optional<std::string>& root, bool allow_write) {
  // The entry carries no "type" member; an exe or root that is not valid UTF-8 makes render throw,
  // and the answer is then the empty string.
  try {
    return render(json{{"mcpServers", {{"orvanel", server_entry(exe, root, allow_write, false)}}}});
  } catch (const json::exception&) {
    return "";
  }
}

// Only a space triggers quoting: "/opt/my app/orvanel" becomes "\"/opt/my app/orvanel\"", and
// other text comes back unchanged.
std::string quote_if_spaced(std::string_view text) {
  if (text.find(' ') == std::string_view::npos) return std::string(text);
  return "\"" + std::string(text) + "\"";
}

std::optional<fs::path> claude_code_config_path() {
  auto home = env("HOME");
  if (!home) home = env("USERPROFILE");
  if (!home) return std::nullopt;
  return fs::path(*home) / ".claude.json";
}

std::vector<std::string> detected_hosts() {
  std::vector<std::string> found;
  if (auto p = claude_desktop_config_path(); p && entry_exists(*p)) found.emplace_back("Claude Desktop");
  // The second host is listed at most once: one of the PATH names is enough, and its configuration
  // file is checked only when none is found.
  if (claude_on_path()) found.emplace_back("Claude Code");
  else if (auto p = claude_code_config_path(); p && entry_exists(*p)) found.emplace_back("Claude Code");
  if (auto d = cursor_dir(); d && entry_exists(*d)) found.emplace_back("Cursor");
  return found;
}

McpHostStatus connect_info(std::string_view exe, const std::optional<std::string>& root, bool allow_write,
                           bool clear_on_exit) {
  McpHostStatus s;
  s.binary_path = std::string(exe);
  const std::string suffix = allow_write ? " --allow-write" : "";
  // The plain texts carry no workspace; with no root the pinned texts are copies of the plain
  // ones.
  s.json_config = mcp_server_config_json(exe, std::nullopt, allow_write);
  s.cli_command = "claude mcp add orvanel --scope user -- " + quote_if_spaced(exe) + " mcp" + suffix;
  if (root) {
    s.pinned_json_config = mcp_server_config_json(exe, root, allow_write);
    // The command line keeps mcp_server_args' order: exe, "mcp", "--allow-write", then
    // "--workspace" and the root.
    s.pinned_cli_command = "claude mcp add orvanel --scope user -- " + quote_if_spaced(exe) + " mcp" + suffix +
                           " --workspace " + quote_if_spaced(*root);
  } else {
    s.pinned_json_config = s.json_config;
    s.pinned_cli_command = s.cli_command;
  }
  s.clear_on_exit = clear_on_exit;
  s.detected_hosts = detected_hosts();
  return s;
}

std::expected<std::string, HostError> add_to_host(std::string_view host, bool pinned,
                                                  const std::optional<std::string>& root, bool allow_write,
                                                  std::string_view exe) {
  std::optional<McpHostTarget> target;
  // The host is matched by label among rows whose files exist, so a host that detected_hosts found
  // through PATH alone has no row here.
  for (auto& row : writable_hosts())
    if (row.label == host) target = std::move(row);
  if (!target)
    return std::unexpected(HostError{"no one-click support for " + std::string(host) + " — copy the config instead"});
  const fs::path& config = target->config_path;
  const std::string shown = config.string();

  // Only a missing file or a blank one counts as an empty document; a file that
  // cannot be read stops here, before anything is written.
  auto text = read_config(config);
  if (!text) return std::unexpected(HostError{shown + " can't be read: " + text.error()});
  json doc = json::object();
  // A missing file and a whitespace-only file both start from an empty object; any other text must
  // parse and be an object, or nothing is written.
  if (*text && !blank(**text)) {
    auto parsed = codec::json_document(**text);
    if (!parsed) return std::unexpected(HostError{shown + " isn't valid JSON: " + parsed.error().text()});
    doc = std::move(*parsed);
  }
  if (!doc.is_object()) return std::unexpected(HostError{shown + " isn't a JSON object"});

  // The backup and the temporary file keep the configuration's mode (0600 for a new one).
  mode_t mode = 0600;
  // Keeps the permission, setuid, setgid and sticky bits of the existing file; a new file, or one
  // whose stat fails, gets 0600.
  if (struct stat st; *text && ::stat(config.c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (*text) {
    // The backup holds the exact bytes read and replaces any earlier backup; it is written only
    // when the file existed.
    if (auto copied = write_with_mode(sibling(config, ".json.orvanel-bak"), **text, mode); !copied)
      return std::unexpected(HostError{"backup failed: " + copied.error()});
  }

  // operator[] adds the key when absent; a non-object value under it is replaced by an empty
  // object, and an earlier "orvanel" entry is overwritten while other servers are kept.
  json& servers = doc[target->servers_key];
  if (!servers.is_object()) servers = json::object();
  servers["orvanel"] = server_entry(exe, pinned ? root : std::nullopt, allow_write, target->stdio_type);

  std::error_code ec;
  fs::create_directories(config.parent_path(), ec);
  if (ec) return std::unexpected(HostError{ec.message()});
  std::string rendered;
  try {
    rendered = render(doc);
  } catch (const json::exception& e) {
    return std::unexpected(HostError{e.what()});
  }
  const fs::path tmp = sibling(config, ".json.orvanel-tmp");
  if (auto written = write_with_mode(tmp, rendered, mode); !written)
    return std::unexpected(HostError{"write failed: " + written.error()});
  // The rename replaces the configuration in one step, so readers see the old text or the new one;
  // on failure the temporary file is removed and the original stays as it was.
  fs::rename(tmp, config, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return std::unexpected(HostError{"write failed: " + ec.message()});
  }
  return "Added to " + target->label + " — " + target->reload_hint + ".";
}

}  // namespace orvanel::mcp_hosts
