/*
 * Builds a client session's transport from a workspace McpTransport record. For stdio, it spawns
 * the configured command with piped standard input and output and wraps it in ChildTransport,
 * which frames lines over the pipes through `fd_transport` and ends the child when stopped. For
 * HTTP, it resolves the TLS settings through the host rules and prepares the TLS material once. It
 * then checks and merges the extra headers and hands the options to `http_transport`. Every
 * refusal comes back as an McpError before anything is sent.
 */
#include "mcp/client_transport.hpp"

#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>
#include <optional>

#include "base/ascii.hpp"
#include "base/process.hpp"
#include "engine/tls_identity.hpp"
#include "engine/transport.hpp"
#include "mcp/http_transport.hpp"
#include "script_trust/white_space.hpp"
#include "vars/expand.hpp"

namespace orvanel::mcp::detail {

namespace {

namespace w = orvanel::workspace;

// The child process and the lines over its pipes, ended together: standard input
// closed, a short wait for the child to exit by itself, then a kill.
class ChildTransport final : public Transport {
 public:
  // `child_` is declared before `lines_`, so it is already moved in when its descriptors are read
  // here. The lines transport reads the child's stdout and writes to its stdin.
  explicit ChildTransport(base::Child child)
      : child_(std::move(child)), lines_(fd_transport(child_.stdout_fd(), child_.stdin_fd())) {}
  ~ChildTransport() override { stop(); }
  std::expected<void, std::string> start(Sink sink) override { return lines_->start(std::move(sink)); }
  std::expected<void, std::string> send(const Message& message) override { return lines_->send(message); }
  void stop() override {
    // call_once makes the destructor's stop a no-op after an explicit stop.
    std::call_once(stopped_, [this] {
      child_.close_stdin();
      // Closing stdin gives the child an end of input. It then has two seconds to exit, checked
      // every 10 ms.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      for (;;) {
        auto ended = child_.try_wait();
        if (!ended || *ended) break;  // reaped, or not ours to wait for
        // Past the deadline the child is killed, and the blocking wait reaps it.
        if (std::chrono::steady_clock::now() >= deadline) {
          (void)child_.kill(SIGKILL);
          (void)child_.wait();
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // Stopped last, after the child is gone; this wakes and joins the reader thread.
      lines_->stop();
    });
  }

 private:
  base::Child child_;
  std::unique_ptr<Transport> lines_;
  std::once_flag stopped_;
};

// Matches HTTP token characters. `| 0x20` folds ASCII capitals to lowercase, e.g. 'A' (0x41)
// becomes 'a' (0x61), so a single range check covers both cases.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!is_token_char(c)) return false;
  return true;
}

// Accepts tab, space, visible ASCII and any byte from 0x80 up. CR, LF and other control bytes are
// refused, so a value can never break the header line.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7e) || c >= 0x80)) return false;
  return true;
}

// Takes the inner text of the three known error kinds, and otherwise falls back to the engine's
// general message.
std::string tls_inner_text(const engine::EngineError& e) {
  using E = engine::EngineError;
  if (const auto* f = std::get_if<E::FileRead>(&e.value)) return f->path + ": " + f->io_error;
  if (const auto* t = std::get_if<E::Tls>(&e.value)) return t->message;
  if (const auto* r = std::get_if<E::Request>(&e.value)) return r->error;
  return engine::engine_error_message(e);
}

McpError tls_error(std::string text) { return McpError{McpError::Tls{std::move(text)}}; }

}  // namespace

std::expected<std::unique_ptr<Transport>, McpError> stdio_client_transport(const w::McpTransport::Stdio& stdio) {
  // A command of only white space counts as none.
  std::string command(script_trust::trim_white_space(stdio.command));
  if (command.empty()) return std::unexpected(McpError{McpError::Connection{"no command configured"}});
  base::SpawnSpec spec;
  // The trimmed command is argv[0], followed by the configured arguments in order.
  spec.argv.push_back(command);
  spec.argv.insert(spec.argv.end(), stdio.args.begin(), stdio.args.end());
  // Rows that are disabled or have an empty key are skipped.
  for (const auto& row : stdio.env)
    if (row.enabled && !row.key.empty()) spec.env.emplace_back(row.key, row.value);
  spec.in = base::Stdio::Pipe;
  spec.out = base::Stdio::Pipe;
  // Standard error is inherited, so the child's diagnostics never mix into the JSON lines on
  // stdout.
  spec.err = base::Stdio::Inherit;
  auto child = base::spawn(spec);
  if (!child) return std::unexpected(McpError{McpError::Spawn{command, child.error().message()}});
  return std::unique_ptr<Transport>(std::make_unique<ChildTransport>(std::move(*child)));
}

w::TlsConfig host_tls_for_url(const w::TlsConfig& tls, std::string_view url) {
  return vars::host_tls_for_url(tls, script_trust::trim_white_space(url));
}

std::expected<std::unique_ptr<Transport>, McpError> http_client_transport(const w::McpTransport::Http& http) {
  HttpTransportOptions options;
  options.user_agent = engine::kUserAgent;

  // TLS: the client identity is read from files only (an inline key does not count).
  w::TlsConfig tls = host_tls_for_url(http.tls, http.url);
  engine::TlsSettings settings;
  settings.ca_cert_path = tls.ca_cert_path;
  settings.client_cert_path = tls.client_cert_path;
  settings.client_key_path = tls.client_key_path;
  settings.client_cert_password = tls.client_cert_password;
  settings.insecure_skip_verify = tls.insecure_skip_verify;
  // Prepared once per transport; a failure is reported as a Tls error carrying the inner text.
  auto material = engine::TlsMaterial::prepare(settings);
  if (!material) return std::unexpected(tls_error(tls_inner_text(material.error())));
  // Shared, so the install callback keeps the material alive for every transfer the transport
  // makes.
  std::shared_ptr<const engine::TlsMaterial> m = std::move(*material);
  options.install_tls = [m](void* ctx) { return m->install(static_cast<SSL_CTX*>(ctx)); };
  options.insecure = m->insecure();

  // Trimmed the same way as the URL used for host-rule matching.
  options.endpoint = std::string(script_trust::trim_white_space(http.url));

  // A later row whose name matches an earlier one, ignoring case, replaces that value. The first
  // row's spelling and position are kept: "X-Key: a" then "x-key: b" yields one header "X-Key: b".
  for (const auto& row : http.headers) {
    if (!row.enabled || row.key.empty()) continue;
    if (!valid_header_name(row.key))
      return std::unexpected(McpError{McpError::InvalidHeader{row.key + ": invalid HTTP header name"}});
    if (!valid_header_value(row.value))
      return std::unexpected(McpError{McpError::InvalidHeader{row.key + ": failed to parse header value"}});
    bool replaced = false;
    for (auto& [name, value] : options.headers) {
      if (base::ascii_iequals(name, row.key)) {
        value = row.value;
        replaced = true;
        break;
      }
    }
    if (!replaced) options.headers.emplace_back(row.key, row.value);
  }
  return http_transport(std::move(options));
}

}  // namespace orvanel::mcp::detail
