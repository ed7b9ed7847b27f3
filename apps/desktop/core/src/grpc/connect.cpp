#include "grpc/connect.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include <absl/synchronization/mutex.h>
#include <grpc/event_engine/event_engine.h>
#include <grpc/grpc.h>
#include <grpcpp/channel.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/create_channel_posix.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "base/ascii.hpp"
#include "base/files.hpp"
#include "base/poll.hpp"
#include "engine/tls_identity.hpp"
#include "script_trust/white_space.hpp"
#include "url/url.hpp"
#include "vars/expand.hpp"

namespace orvanel::grpc {
namespace fs = std::filesystem;
using workspace::TlsConfig;

namespace {

GrpcError tls_error(std::string text) { return grpc_error(GrpcErrorKind::Tls, std::move(text)); }

std::expected<std::string, GrpcError> read_whole(const std::string& path) {
  auto bytes = base::read_file_reason(path);
  if (!bytes) return std::unexpected(grpc_error(GrpcErrorKind::Io, bytes.error()));
  return std::move(*bytes);
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

Bio bio_of(std::string_view text) { return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))); }

// The number of certificates in a PEM text.
int count_certificates(std::string_view pem) {
  Bio in = bio_of(pem);
  int n = 0;
  while (X509* cert = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
    X509_free(cert);
    ++n;
  }
  ERR_clear_error();
  return n;
}

// PEM blocks of one label, each written again as PEM.
std::expected<std::string, GrpcError> blocks_labelled(std::string_view pem, std::string_view wanted) {
  Bio in = bio_of(pem);
  std::string out;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(in.get(), &name, &header, &data, &len) != 1) {
      unsigned long err = ERR_peek_last_error();
      if (ERR_GET_REASON(err) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        break;
      }
      return std::unexpected(tls_error(engine::ssl_error_text("the PEM text cannot be read")));
    }
    if (name == wanted) {
      Bio mem(BIO_new(BIO_s_mem()));
      PEM_write_bio(mem.get(), name, "", data, len);
      char* p = nullptr;
      long n = BIO_get_mem_data(mem.get(), &p);
      out.append(p, static_cast<size_t>(n));
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  return out;
}

// The system's trusted roots as PEM text: the file and folder that SSL_CERT_FILE
// and SSL_CERT_DIR name, else OpenSSL's default bundle.
std::string system_roots() {
  auto env = [](const char* n) -> const char* {
    const char* v = std::getenv(n);
    return v && *v ? v : nullptr;
  };
  const char* file = env("SSL_CERT_FILE");
  const char* dir = env("SSL_CERT_DIR");
  std::string out;
  auto add = [&](const fs::path& p) {
    if (auto bytes = base::read_file_reason(p); bytes && count_certificates(*bytes) > 0) {
      out += *bytes;
      if (!out.empty() && out.back() != '\n') out += '\n';
    }
  };
  if (!file && !dir) {
    add(X509_get_default_cert_file());
    return out;
  }
  if (file) add(file);
  if (dir) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
      if (entry.is_regular_file(ec)) add(entry.path());
  }
  return out;
}

bool key_usable(std::string_view pem) {
  Bio in = bio_of(pem);
  // No password is given: an encrypted key is refused here.
  EVP_PKEY* key = PEM_read_bio_PrivateKey(in.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr);
  ERR_clear_error();
  if (!key) return false;
  EVP_PKEY_free(key);
  return true;
}

// The host and port the channel dials, from a parsed URI.
std::string authority_of(const url::Url& u) {
  std::string host(u.host_text());
  auto port = u.port_or_default();
  return host + ":" + std::to_string(port ? *port : (u.scheme == "https" ? 443 : 80));
}

// The URI's host when it is an address literal (brackets dropped).
std::optional<boost::asio::ip::address> address_literal(const url::Url& u) {
  std::string host(u.host_text());
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(host.starts_with('[') ? host.substr(1, host.size() - 2) : host, ec);
  if (ec) return std::nullopt;
  return address;
}

// An address literal needs no name resolution: the transport is given it as an
// address, which saves the resolver's round of thread hops on every connect.
std::string channel_target(const url::Url& u, const std::string& authority) {
  auto address = address_literal(u);
  if (!address) return authority;
  return (address->is_v4() ? "ipv4:" : "ipv6:") + authority;
}

// ---- plain connections to an address, made here ----
//
// The transport's own connect goes through its resolver, load balancer and
// subchannel, and reports the connection through a state watch: several thread
// hops before a call can start. For a plain connection to an address literal
// the socket is connected here instead, the server's connection preface is
// awaited in the socket (peeked, so the transport still reads it), and the
// channel is made on the connected socket. The outcome is the transport's own:
// a refused or timed-out TCP connect, or a first frame that is not the server's
// SETTINGS, fails as its connect does; a server that says nothing first is left
// to the transport's own connect.

using Clock = std::chrono::steady_clock;

// The transport's connect gives up on an attempt after this long; so does this one.
constexpr auto kConnectTime = std::chrono::seconds(20);
// Servers send their preface as they accept; one that waits for the client's
// first is left to the transport after this long.
constexpr auto kPrefaceTime = std::chrono::milliseconds(500);

// The proxy the transport would take from the environment for every channel;
// with one set, the transport's own connect decides.
bool proxy_in_environment() {
  for (const char* name : {"grpc_proxy", "https_proxy", "http_proxy", "GRPC_PROXY", "HTTPS_PROXY", "HTTP_PROXY"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
}

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A frame header that opens a server's preface: SETTINGS (type 4) on stream 0,
// not an acknowledgement, with a whole number of six-byte settings.
bool preface_header(const unsigned char (&h)[9]) {
  std::uint32_t length = (std::uint32_t{h[0]} << 16) | (std::uint32_t{h[1]} << 8) | h[2];
  std::uint32_t stream = ((std::uint32_t{h[5]} & 0x7f) << 24) | (std::uint32_t{h[6]} << 16) |
                         (std::uint32_t{h[7]} << 8) | h[8];
  return h[3] == 0x4 && (h[4] & 0x1) == 0 && stream == 0 && length % 6 == 0;
}

struct Direct {
  enum Kind { Connected, Failed, Cancelled, LeftToTransport } kind;
  int fd = -1;  // Connected: the socket, owned by the caller
};

Direct connect_directly(const boost::asio::ip::address& address, std::uint16_t port, const std::atomic<bool>* stop) {
  boost::asio::ip::tcp::endpoint endpoint(address, port);
  Socket s(::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (s.get() < 0) return {Direct::LeftToTransport};
  int one = 1;
  ::setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const auto deadline = Clock::now() + kConnectTime;
  if (::connect(s.get(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) {
    if (errno != EINPROGRESS) return {Direct::Failed};
    switch (base::wait_fd(s.get(), POLLOUT, deadline, stop)) {
      case base::FdWait::Stopped: return {Direct::Cancelled};
      case base::FdWait::Deadline: return {Direct::Failed};
      case base::FdWait::Ready:
      case base::FdWait::Failed: break;  // an error shows in the next call on the socket
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return {Direct::Failed};
  }
  // Readable only once a whole frame header is there (or the end, or an error).
  int header = 9;
  if (::setsockopt(s.get(), SOL_SOCKET, SO_RCVLOWAT, &header, sizeof header) != 0) return {Direct::LeftToTransport};
  const auto preface_deadline = std::min(deadline, Clock::now() + kPrefaceTime);
  for (;;) {
    switch (base::wait_fd(s.get(), POLLIN, preface_deadline, stop)) {
      case base::FdWait::Stopped: return {Direct::Cancelled};
      case base::FdWait::Deadline: return {Direct::LeftToTransport};
      case base::FdWait::Ready:
      case base::FdWait::Failed: break;  // an error shows in the next call on the socket
    }
    unsigned char head[9];
    ssize_t n = ::recv(s.get(), head, sizeof head, MSG_PEEK);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < static_cast<ssize_t>(sizeof head) || !preface_header(head)) return {Direct::Failed};
    break;
  }
  ::setsockopt(s.get(), SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
  return {Direct::Connected, s.release()};
}

// The transport makes its event engine (a pool of worker threads) when the
// first channel needs one and drops it with the last channel,
// so a channel per call would start and join those threads on every call, a
// few milliseconds each time. One engine is made here and kept for the process;
// the engines the transport asks for are views of it that leave it running
// when they go.
namespace ee = grpc_event_engine::experimental;

class LastingEngine final : public ee::EventEngine {
 public:
  explicit LastingEngine(std::shared_ptr<ee::EventEngine> engine) : engine_(std::move(engine)) {}

  absl::StatusOr<std::unique_ptr<Listener>> CreateListener(
      Listener::AcceptCallback on_accept, absl::AnyInvocable<void(absl::Status)> on_shutdown,
      const ee::EndpointConfig& config, std::unique_ptr<ee::MemoryAllocatorFactory> factory) override {
    return engine_->CreateListener(std::move(on_accept), std::move(on_shutdown), config, std::move(factory));
  }
  ConnectionHandle Connect(OnConnectCallback on_connect, const ResolvedAddress& addr, const ee::EndpointConfig& args,
                           ee::MemoryAllocator allocator, Duration timeout) override {
    return engine_->Connect(std::move(on_connect), addr, args, std::move(allocator), timeout);
  }
  bool CancelConnect(ConnectionHandle handle) override { return engine_->CancelConnect(handle); }
  bool IsWorkerThread() override { return engine_->IsWorkerThread(); }
  std::unique_ptr<DNSResolver> GetDNSResolver(const DNSResolver::ResolverOptions& options) override {
    return engine_->GetDNSResolver(options);
  }
  void Run(Closure* closure) override { engine_->Run(closure); }
  void Run(absl::AnyInvocable<void()> closure) override { engine_->Run(std::move(closure)); }
  TaskHandle RunAfter(Duration when, Closure* closure) override { return engine_->RunAfter(when, closure); }
  TaskHandle RunAfter(Duration when, absl::AnyInvocable<void()> closure) override {
    return engine_->RunAfter(when, std::move(closure));
  }
  bool Cancel(TaskHandle handle) override { return engine_->Cancel(handle); }

 private:
  std::shared_ptr<ee::EventEngine> engine_;
};

// Starts the library once, with the lasting engine. It stays initialised for
// the rest of the process: shutting it down whenever the last channel goes, and
// starting again for the next, races with the threads of the previous start.
void start_library() {
  static const bool started = [] {
    // Never destroyed: its threads may still finish work while the process exits.
    static auto* engine = new std::shared_ptr<ee::EventEngine>(ee::CreateEventEngine());
    ee::SetEventEngineFactory([] { return std::make_unique<LastingEngine>(*engine); });
    // The lock-order checking that this build of the library's mutexes keeps on
    // is a debugging aid that costs on every lock; nothing here reads its reports.
    absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
    grpc_init();
    return true;
  }();
  (void)started;
}

}  // namespace

std::string grpc_target_uri(std::string_view target, const TlsConfig& tls) {
  std::string trimmed(script_trust::trim_white_space(target));
  if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) return trimmed;
  if (!tls.ca_cert_path.empty() || !tls.client_cert_path.empty()) return "https://" + trimmed;
  return "http://" + trimmed;
}

std::expected<std::optional<ClientIdentity>, GrpcError> load_grpc_client_identity(const TlsConfig& tls) {
  if (tls.client_cert_path.empty()) return std::optional<ClientIdentity>();
  std::string lower = base::ascii_lower(tls.client_cert_path);
  if (lower.ends_with(".p12") || lower.ends_with(".pfx")) {
    auto bytes = read_whole(tls.client_cert_path);
    if (!bytes) return std::unexpected(bytes.error());
    auto pem = engine::read_pkcs12_identity(*bytes, tls.client_cert_password);
    if (!pem) return std::unexpected(tls_error(engine::engine_error_message(pem.error())));
    auto key = blocks_labelled(*pem, "PRIVATE KEY");
    if (!key) return std::unexpected(key.error());
    auto certs = blocks_labelled(*pem, "CERTIFICATE");
    if (!certs) return std::unexpected(certs.error());
    if (key->empty() || certs->empty()) return std::unexpected(tls_error("PKCS#12 bundle missing a cert or key"));
    return std::optional<ClientIdentity>(ClientIdentity{std::move(*certs), std::move(*key)});
  }
  if (tls.client_key_path.empty()) return std::unexpected(tls_error("mTLS requires a client key (PEM)"));
  auto cert = read_whole(tls.client_cert_path);
  if (!cert) return std::unexpected(cert.error());
  auto key = read_whole(tls.client_key_path);
  if (!key) return std::unexpected(key.error());
  return std::optional<ClientIdentity>(ClientIdentity{std::move(*cert), std::move(*key)});
}

std::expected<std::shared_ptr<::grpc::Channel>, GrpcError> grpc_connect(std::string_view target, const TlsConfig& tls,
                                                                        const std::atomic<bool>* stop) {
  const TlsConfig in_force = vars::host_tls_for_url(tls, target);
  std::string uri = grpc_target_uri(target, in_force);
  auto parsed = url::parse(uri);
  if (!parsed) return std::unexpected(grpc_error(GrpcErrorKind::InvalidTargetUri, std::string(parsed.error().message())));
  if (!parsed->host || parsed->host->text.empty())
    return std::unexpected(grpc_error(GrpcErrorKind::InvalidTargetUri, "empty host"));

  std::shared_ptr<::grpc::ChannelCredentials> credentials;
  if (uri.starts_with("https://")) {
    ::grpc::SslCredentialsOptions options;
    options.pem_root_certs = system_roots();
    if (!in_force.ca_cert_path.empty()) {
      auto extra = read_whole(in_force.ca_cert_path);
      if (!extra) return std::unexpected(extra.error());
      if (count_certificates(*extra) == 0)
        return std::unexpected(tls_error("no certificate could be read from " + in_force.ca_cert_path));
      if (!options.pem_root_certs.empty() && options.pem_root_certs.back() != '\n') options.pem_root_certs += '\n';
      options.pem_root_certs += *extra;
    }
    if (options.pem_root_certs.empty()) return std::unexpected(tls_error("no trusted root certificates"));
    auto identity = load_grpc_client_identity(in_force);
    if (!identity) return std::unexpected(identity.error());
    if (*identity) {
      if (count_certificates((*identity)->cert_chain_pem) == 0)
        return std::unexpected(tls_error("no client certificate could be read"));
      if (!key_usable((*identity)->private_key_pem))
        return std::unexpected(tls_error("the client key cannot be used (it is encrypted or not a PEM key)"));
      options.pem_cert_chain = std::move((*identity)->cert_chain_pem);
      options.pem_private_key = std::move((*identity)->private_key_pem);
    }
    credentials = ::grpc::SslCredentials(options);
  } else {
    credentials = ::grpc::InsecureChannelCredentials();
  }
  if (!credentials) return std::unexpected(tls_error("the TLS settings were refused"));

  start_library();

  ::grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);  // a connection of its own
  args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
  std::string authority = authority_of(*parsed);
  args.SetString(GRPC_ARG_DEFAULT_AUTHORITY, authority);
  if (!uri.starts_with("https://") && !proxy_in_environment()) {
    if (auto address = address_literal(*parsed)) {
      auto port = parsed->port_or_default();
      Direct direct = connect_directly(*address, port ? *port : 80, stop);
      switch (direct.kind) {
        case Direct::Connected: return ::grpc::CreateCustomInsecureChannelFromFd(authority, direct.fd, args);
        case Direct::Failed: return std::unexpected(grpc_error(GrpcErrorKind::ConnectionFailed, "transport error"));
        case Direct::Cancelled: return std::unexpected(grpc_error(GrpcErrorKind::ConnectionFailed, "cancelled"));
        case Direct::LeftToTransport: break;
      }
    }
  }
  auto channel = ::grpc::CreateCustomChannel(channel_target(*parsed, authority), credentials, args);

  using clock = std::chrono::system_clock;
  auto state = channel->GetState(true);
  while (state != GRPC_CHANNEL_READY) {
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN)
      return std::unexpected(grpc_error(GrpcErrorKind::ConnectionFailed, "transport error"));
    if (stop && stop->load()) return std::unexpected(grpc_error(GrpcErrorKind::ConnectionFailed, "cancelled"));
    channel->WaitForStateChange(state, clock::now() + std::chrono::milliseconds(100));
    state = channel->GetState(true);
  }
  return channel;
}

}  // namespace orvanel::grpc
