/*
 * Implements a threaded HTTP/1.1 test server. The constructor optionally sets up a TLS context,
 * binds an ephemeral loopback port and starts an acceptor thread, which hands each connection to
 * its own thread running serve. serve reads requests in a loop on a kept-alive connection, parsing
 * the request line, the headers and a Content-Length body. It records each request under the mutex
 * before calling the handler, then writes the handler's reply. The destructor sets stop_, shuts
 * down the listener and every connection to unblock reads, wakes delayed replies through cv_, and
 * joins all threads before closing any descriptor.
 */
#include "test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace orvanel::test {
namespace {

std::string lower(std::string s) {
  // Casts to unsigned char first, because calling tolower on a negative char is undefined.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Per-connection state. Reads go through TLS when ssl is set and through recv otherwise. buf holds
// bytes read but not yet consumed, which may already include the start of the next request.
struct Conn {
  int fd;
  SSL* ssl = nullptr;
  std::string buf;

  // Appends up to 16 KiB from a single read. Returns false on end of stream or on error.
  bool fill() {
    char tmp[16384];
    long n = ssl ? SSL_read(ssl, tmp, sizeof tmp) : ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    return true;
  }
  // Loops because one send may write only part of the data. MSG_NOSIGNAL stops a closed peer from
  // raising SIGPIPE.
  bool write(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      long n = ssl ? SSL_write(ssl, s.data() + off, static_cast<int>(s.size() - off))
                   : ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
};

}  // namespace

// Both names are lowercased, so "Content-Length" matches "content-length".
std::vector<std::string> Received::all(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) out.push_back(v);
  return out;
}

std::optional<std::string> Received::get(const std::string& name) const {
  auto a = all(name);
  if (a.empty()) return std::nullopt;
  // When a header is repeated, the first value in wire order is returned.
  return a.front();
}

TestServer::TestServer(Handler handler, std::optional<ServerTls> tls) : handler_(std::move(handler)) {
  if (tls) {
    tls_ = true;
    ctx_ = SSL_CTX_new(TLS_server_method());
    BIO* cb = BIO_new_mem_buf(tls->cert_pem.data(), static_cast<int>(tls->cert_pem.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    BIO* kb = BIO_new_mem_buf(tls->key_pem.data(), static_cast<int>(tls->key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    if (!cert || !key || SSL_CTX_use_certificate(ctx_, cert) != 1 || SSL_CTX_use_PrivateKey(ctx_, key) != 1)
      throw std::runtime_error("test server TLS set-up failed");
    // The context keeps its own references to the certificate and key, so the local ones are
    // released.
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!tls->client_ca_pem.empty()) {
      BIO* ab = BIO_new_mem_buf(tls->client_ca_pem.data(), static_cast<int>(tls->client_ca_pem.size()));
      X509* ca = PEM_read_bio_X509(ab, nullptr, nullptr, nullptr);
      BIO_free(ab);
      X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), ca);
      X509_free(ca);
      // Once a client CA is set, the handshake fails unless the client presents a certificate that
      // verifies against that CA.
      SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back into port_.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("test server cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The acceptor starts last, after ctx_, tls_ and port_ are set, because accept_loop and serve
  // read them.
  acceptor_ = std::thread([this] { accept_loop(); });
}

TestServer::~TestServer() {
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  {
    std::lock_guard lock(mutex_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  acceptor_.join();
  for (auto& t : threads_) t.join();
  for (int fd : fds_) ::close(fd);
  ::close(listen_fd_);
  if (ctx_) SSL_CTX_free(ctx_);
}

std::string TestServer::url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<Received> TestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TestServer::accept_loop() {
  while (!stop_) {
    // accept4 fails once the destructor shuts down the listener, and stop_ then ends the loop. Any
    // other failure just retries.
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stop_) return;
      continue;
    }
    // Checking stop_ and registering the fd under the mutex means one of two things happens.
    // Either the destructor finds this fd in fds_ and shuts it down, or this loop sees stop_ and
    // closes the fd itself.
    std::lock_guard lock(mutex_);
    if (stop_) {
      ::close(fd);
      return;
    }
    ++connections_;
    fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void TestServer::serve(int fd) {
  Conn c{fd};
  if (ctx_) {
    c.ssl = SSL_new(ctx_);
    SSL_set_fd(c.ssl, fd);
    // A failed handshake, such as a missing required client certificate, ends the connection
    // without recording any request.
    if (SSL_accept(c.ssl) != 1) {
      ERR_clear_error();
      SSL_free(c.ssl);
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
  while (!stop_) {
    size_t end;
    while ((end = c.buf.find("\r\n\r\n")) == std::string::npos)
      if (!c.fill()) goto out;
    {
      Received r;
      std::string head = c.buf.substr(0, end);
      // Removes the head and its 4-byte terminator. Whatever follows is the body or the next
      // request.
      c.buf.erase(0, end + 4);
      size_t pos = head.find("\r\n");
      std::string line = head.substr(0, pos);
      // The request line is split at its first and last space, so "GET /a b HTTP/1.1" gives the
      // target "/a b".
      auto s1 = line.find(' '), s2 = line.rfind(' ');
      r.method = line.substr(0, s1);
      r.target = line.substr(s1 + 1, s2 - s1 - 1);
      r.version = line.substr(s2 + 1);
      // pos sits on the CRLF before each header line. The last line runs to the end of the head
      // (npos). Lines without a colon are skipped.
      while (pos != std::string::npos) {
        size_t next = head.find("\r\n", pos + 2);
        std::string h = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        pos = next;
        auto colon = h.find(':');
        if (colon == std::string::npos) continue;
        std::string v = h.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        r.headers.emplace_back(h.substr(0, colon), v);
      }
      size_t length = 0;
      // Without a Content-Length header the body is taken as empty.
      if (auto cl = r.get("content-length")) length = std::stoul(*cl);
      while (c.buf.size() < length)
        if (!c.fill()) goto out;
      r.body = c.buf.substr(0, length);
      c.buf.erase(0, length);
      if (c.ssl) {
        // A certificate is present only when the client sent one, so client_cert_cn stays empty
        // otherwise. The get1 call returns a new reference, which is freed below.
        if (X509* peer = SSL_get1_peer_certificate(c.ssl)) {
          char cn[256] = {0};
          // The CN is cut to 255 characters plus the terminating zero.
          X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, cn, sizeof cn);
          r.client_cert_cn = cn;
          X509_free(peer);
        }
      }
      {
        std::lock_guard lock(mutex_);
        // The request is recorded before the handler runs, so tests see it even if the reply is
        // delayed or never sent.
        requests_.push_back(r);
      }
      Reply rep = handler_(r);
      if (rep.delay_ms > 0) {
        std::unique_lock lock(mutex_);
        // The wait uses cv_, so the destructor's notify_all together with stop_ cuts the delay
        // short. The connection then closes without a reply.
        cv_.wait_for(lock, std::chrono::milliseconds(rep.delay_ms), [&] { return stop_.load(); });
        if (stop_) goto out;
      }
      std::string out = "HTTP/1.1 " + std::to_string(rep.status) + " " + rep.reason + "\r\n";
      bool has_len = false;
      for (const auto& [k, v] : rep.headers) {
        out += k + ": " + v + "\r\n";
        if (lower(k) == "content-length") has_len = true;
      }
      // Content-Length is added from the body size unless the handler set one, asked for none, or
      // the method is HEAD. For example, the body "secure" gives "Content-Length: 6".
      if (!has_len && !rep.no_length && r.method != "HEAD")
        out += "Content-Length: " + std::to_string(rep.body.size()) + "\r\n";
      // Without a length, the client can only find the end of the body when the connection closes,
      // so it is closed after writing.
      if (rep.no_length) out += "Connection: close\r\n";
      out += "\r\n";
      if (r.method != "HEAD") out += rep.body;
      if (!c.write(out) || rep.no_length) goto out;
    }
  }
out:
  // The fd itself is left open here. The destructor closes all fds after joining, so no descriptor
  // number is reused while it is still listed in fds_.
  if (c.ssl) {
    SSL_shutdown(c.ssl);
    SSL_free(c.ssl);
  }
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace orvanel::test
