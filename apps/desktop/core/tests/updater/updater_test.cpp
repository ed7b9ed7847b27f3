// The self-updater: manifests, version order, minisign signatures made with a key
// of the test's own, and the manifest and package fetched from a server on 127.0.0.1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "support/bridge.hpp"
#include "support/support.hpp"
#include "updater/updater.hpp"

namespace {

using namespace orvanel::updater;

// Encodes with libsodium's original, padded base64 alphabet. sodium_base64_ENCODED_LEN counts the
// terminating NUL that sodium_bin2base64 writes, so the buffer is one byte longer than the text.
// For example, 3 input bytes give a length of 5, which is 4 characters plus the NUL.
std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // Drops the NUL so that the string holds only base64 characters and can be joined into larger
  // texts.
  out.resize(out.size() - 1);
  return out;
}

// A minisign key pair and signatures in minisign's file formats.
struct Signer {
  // An Ed25519 pair from crypto_sign_keypair. Signatures are made with `sk`, and `pk` goes into
  // the public key text.
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  // Eight random bytes per Signer. They are written into both the public key and every signature,
  // so two Signer objects differ in both key and id.
  std::string key_id;
  Signer() {
    // sodium_init returns 0 on the first call and 1 once already initialised, so every Signer
    // after the first still passes.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
    key_id.resize(8);
    randombytes_buf(key_id.data(), 8);
  }
  std::string pubkey() const {
    // The key layout is the two algorithm bytes "Ed", the 8-byte id and the 32-byte key, 42 bytes
    // in all. The outer b64 wraps the whole two-line key file, so the updater is given that file
    // base64-encoded once more.
    std::string raw = "Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), sizeof pk);
    return b64("untrusted comment: minisign public key\n" + b64(raw) + "\n");
  }
  // With `prehashed`, the bytes are hashed with crypto_generichash at its 64-byte maximum and the
  // digest is signed, marked "ED". Otherwise the bytes themselves are signed, marked "Ed". The
  // test checks both forms against the same public key.
  std::string sign(std::string_view bytes, bool prehashed = true, std::string comment = "timestamp:1 file:pkg") const {
    unsigned char sig[crypto_sign_BYTES];
    if (prehashed) {
      unsigned char d[crypto_generichash_BYTES_MAX];
      crypto_generichash(d, sizeof d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr, 0);
      crypto_sign_detached(sig, nullptr, d, sizeof d, sk);
    } else {
      crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sk);
    }
    const std::string sig_bytes(reinterpret_cast<const char*>(sig), sizeof sig);
    // The global signature covers the 64 signature bytes followed by the trusted comment. A
    // comment edited afterwards no longer matches it, which the last check of the signature test
    // depends on.
    const std::string signed_part = sig_bytes + comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(signed_part.data()),
                         signed_part.size(), sk);
    // Four lines: the untrusted comment, base64 of algorithm, id and signature (74 bytes), the
    // trusted comment, and base64 of the global signature. The whole text is then base64-encoded
    // again, the same as pubkey().
    return b64("untrusted comment: signature from minisign secret key\n" +
               b64((prehashed ? "ED" : "Ed") + key_id + sig_bytes) + "\ntrusted comment: " + comment + "\n" +
               b64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n");
  }
};

TEST(UpdaterSignature, OnlyAPackageSignedByTheConfiguredKeyVerifies) {
  Signer signer, other;
  const std::string package = "the new executable";
  EXPECT_TRUE(verify_signature(package, signer.sign(package), signer.pubkey()));
  EXPECT_TRUE(verify_signature(package, signer.sign(package, false), signer.pubkey()));

  // Each case spoils exactly one input, so the expected message names exactly one cause.
  struct Case {
    std::string bytes, signature, key, error;
  } cases[] = {
      {package + "!", signer.sign(package), signer.pubkey(), "the package's signature does not verify"},
      {package, other.sign(package), signer.pubkey(), "the package was signed with another key"},
      {package, signer.sign(package), "", "no public key is configured for updates"},
      {package, "not base64 at all", signer.pubkey(), "invalid signature"},
      {package, signer.sign(package), b64("one line only"), "invalid public key"},
  };
  // `c.error` is streamed into the assertion so that an unexpected success shows which case it
  // was.
  for (const auto& c : cases) {
    auto r = verify_signature(c.bytes, c.signature, c.key);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message, c.error);
  }

  // A trusted comment changed after signing.
  auto sig_file = signer.sign(package);
  // Decodes the outer base64 layer back to the signature file text, which is a few hundred bytes
  // and fits the 1024-byte buffer.
  unsigned char raw[1024];
  size_t len = 0;
  sodium_base642bin(raw, sizeof raw, sig_file.data(), sig_file.size(), nullptr, &len, nullptr,
                    sodium_base64_VARIANT_ORIGINAL);
  std::string text(reinterpret_cast<char*>(raw), len);
  // 11 is the length of "timestamp:1". The signature lines are left untouched, so only the trusted
  // comment check can fail.
  text.replace(text.find("timestamp:1"), 11, "timestamp:2");
  auto r = verify_signature(package, b64(text), signer.pubkey());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the signature's trusted comment does not verify");
}

// compare_versions yields -1, 0 or 1. value_or(99) turns a failed parse into a visible mismatch.
// The rows cover numeric rather than textual parts (1.0.10 > 1.0.9), a pre-release below its
// release, numeric pre-release ids compared as numbers (beta.2 < beta.10), a word id above a
// numeric one, and a leading "v" and "+build" both ignored.
TEST(UpdaterVersions, SemanticOrder) {
  struct Case {
    const char *a, *b;
    int order;
  } cases[] = {{"1.0.2", "1.0.2", 0},       {"1.0.3", "1.0.2", 1},         {"1.0.10", "1.0.9", 1},
               {"2.0.0", "1.9.9", 1},       {"1.0.2-beta.1", "1.0.2", -1}, {"1.0.2-beta.2", "1.0.2-beta.10", -1},
               {"1.0.2-alpha", "1.0.2-1", 1}, {"v1.0.2+build.5", "1.0.2", 0}};
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b).value_or(99), c.order) << c.a << " " << c.b;
  // Malformed versions give no value: two parts, a non-numeric part, an empty string, an empty
  // pre-release and an empty part.
  for (const char* bad : {"1.0", "1.0.x", "", "1.0.2-", "1..2"}) EXPECT_FALSE(compare_versions(bad, "1.0.0")) << bad;
}

// parse_manifest takes the `platforms` entry for the given key. With no `platforms` object it
// takes the top-level url and signature. A missing entry, a missing package or a non-object
// document all fail.
TEST(UpdaterManifest, ThePlatformsEntryOrTheManifestsOwnPackage) {
  auto r = parse_manifest(
      R"({"version":"1.1.0","notes":"Fixes","pub_date":"2026-11-01T00:00:00Z","platforms":{"linux-x86_64":{"url":"https://u/p","signature":"s"},"windows-x86_64":{"url":"https://u/w","signature":"t"}}})",
      "linux-x86_64");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->version, "1.1.0");
  EXPECT_EQ(r->notes, "Fixes");
  // Compares the whole package, URL and signature together.
  EXPECT_EQ(r->package, (PlatformPackage{"https://u/p", "s"}));
  // The flat form is accepted for any platform key, here one named nowhere in the manifest.
  auto flat = parse_manifest(R"({"version":"1.1.0","url":"https://u/f","signature":"x"})", "linux-aarch64");
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->package.url, "https://u/f");
  EXPECT_FALSE(parse_manifest(R"({"version":"1.1.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
                              "linux-x86_64"));
  EXPECT_FALSE(parse_manifest(R"({"version":"1.1.0"})", "linux-x86_64"));
  EXPECT_FALSE(parse_manifest("[]", "linux-x86_64"));
}

// A one-route-per-path HTTP/1.1 server on 127.0.0.1 for the test's life.
class LoopbackServer {
 public:
  // The address is value-initialised, so sin_port is 0 and the kernel picks a free port, which
  // getsockname then reads back into port_. The serving thread starts last, once fd_ and port_ are
  // set.
  LoopbackServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // stop_ is set first. shutdown then wakes the accept blocked in serve(), which returns a
  // negative value, so the thread ends and join() returns.
  ~LoopbackServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  // Removes any stream at the same path, so a path serves either a fixed body or a stream, never
  // both. It can be called while the thread is serving.
  void route(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    streams_.erase(path);
    routes_[path] = std::move(body);
  }
  // `size` bytes sent in pieces for as long as the client reads them, announced
  // by a Content-Length of `declared` when set and without a length otherwise.
  void stream(const std::string& path, std::uint64_t size, std::optional<std::uint64_t> declared = {}) {
    std::lock_guard lock(mutex_);
    routes_.erase(path);
    streams_[path] = {size, declared};
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  // Handles one request per connection. It reads until the blank line that ends the headers, or
  // until the peer stops, and takes the request target between the first two spaces, for example
  // "/pkg" from "GET /pkg HTTP/1.1". Unknown paths get a 404 with the body "missing".
  void serve() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, n);
      }
      const auto sp = req.find(' '), sp2 = req.find(' ', sp + 1);
      const std::string path = sp2 == std::string::npos ? "" : req.substr(sp + 1, sp2 - sp - 1);
      std::optional<std::string> found;
      std::optional<Stream> streamed;
      {
        std::lock_guard lock(mutex_);
        if (auto it = routes_.find(path); it != routes_.end()) found = it->second;
        if (auto it = streams_.find(path); it != streams_.end()) streamed = it->second;
      }
      if (streamed) {
        std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
        if (streamed->declared) head += "Content-Length: " + std::to_string(*streamed->declared) + "\r\n";
        head += "\r\n";
        // MSG_NOSIGNAL turns a write to a client that has already hung up into a failed send
        // rather than SIGPIPE. This happens whenever the updater refuses an oversized body partway
        // through.
        bool open = send(c, head.data(), head.size(), MSG_NOSIGNAL) > 0;
        // The body is sent in 64 KiB pieces. `sent` grows by whole pieces, so the size is rounded
        // up to a multiple of 64 KiB, for example 64 MiB = 1024 pieces.
        const std::string piece(1 << 16, 'x');
        for (std::uint64_t sent = 0; open && sent < streamed->size && !stop_; sent += piece.size())
          open = send(c, piece.data(), piece.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(piece.size());
        // With no Content-Length, closing the connection is what marks the end of the body.
        close(c);
        continue;
      }
      const std::string body = found.value_or("missing");
      const std::string resp = std::string(found ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                               "\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nConnection: close\r\n\r\n" + body;
      send(c, resp.data(), resp.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  // `size` is the number of bytes actually sent. `declared` is the announced Content-Length, which
  // may differ from it in either direction.
  struct Stream {
    std::uint64_t size = 0;
    std::optional<std::uint64_t> declared;
  };
  std::mutex mutex_;
  std::map<std::string, std::string> routes_;
  std::map<std::string, Stream> streams_;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor writes it while the serving thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(UpdaterEndpoint, OffersANewerReleaseAndInstallsItsPackageOnlyWhenTheSignatureHolds) {
  Signer signer;
  // 200000 bytes, more than one 64 KiB read, so the progress callback is called more than once.
  const std::string package(200000, 'x');
  LoopbackServer probe;
  // platform_key() is the running platform's key, so this entry is the one check() selects.
  probe.route("/latest/latest.json", R"({"version":"1.1.0","platforms":{")" + platform_key() + R"(":{"url":")" +
                                         probe.url("/pkg") + R"(","signature":")" + signer.sign(package) + R"("}}})");
  probe.route("/same/latest.json", R"({"version":"1.0.2","url":"x","signature":"y"})");
  probe.route("/pkg", package);

  // The second field is false here. The same URL with that field left at its default fails further
  // down, so this flag is what lets the plain-HTTP loopback address through.
  auto none = check({probe.url("/same/latest.json"), false}, "1.0.2");
  ASSERT_TRUE(none) << none.error().message;
  // A manifest with the same version succeeds but offers nothing, giving an empty optional.
  EXPECT_FALSE(*none);

  auto offered = check({probe.url("/latest/latest.json"), false}, "1.0.2");
  ASSERT_TRUE(offered) << offered.error().message;
  ASSERT_TRUE(*offered);
  EXPECT_EQ((*offered)->version, "1.1.0");

  std::uint64_t last = 0;
  // `last` keeps the final `done` value, which must equal the whole package size.
  auto bytes = download_verified(**offered, signer.pubkey(), false, [&](std::uint64_t done, std::uint64_t) { last = done; });
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(*bytes, package);
  EXPECT_EQ(last, package.size());

  orvanel::test::TempDir tmp;
  const auto target = tmp.write("orvanel", "old");
  // The old contents are replaced, and the mode must end up 0755, whatever mode the test file was
  // written with.
  ASSERT_TRUE(install_package(target, *bytes));
  EXPECT_EQ(tmp.read("orvanel"), package);
  struct stat st {};
  stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  Signer other;
  // The same manifest and package checked against another key are refused by download_verified, so
  // nothing reaches install.
  auto refused = download_verified(**offered, other.pubkey(), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the package was signed with another key");

  // The updater's own endpoints are HTTPS only.
  auto plain = check({probe.url("/latest/latest.json")}, "1.0.2");
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().message.starts_with("update request failed: ")) << plain.error().message;
  // A non-2xx reply gives an error that carries its status code.
  auto missing = check({probe.url("/nothing"), false}, "1.0.2");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "update request failed: HTTP 404");
}

// The bridge's updater reads a manifest of at most 1 MiB and a package of at
// most 128 MiB: a longer body, announced or not, is refused while it is read.
TEST(UpdaterLimits, AManifestOrAPackagePastItsLimitIsRefusedWhileItIsRead) {
  Signer signer;
  LoopbackServer server;
  // 64 MiB with no Content-Length. The 1 MiB limit has to be enforced on the bytes as they arrive.
  server.stream("/latest.json", 64 << 20);
  orvanel::test::Bridge bridge({.env = {{"ORVANEL_UPDATE_ENDPOINT", server.url("/latest.json")},
                                        {"ORVANEL_UPDATE_PUBKEY", signer.pubkey()}}});
  ASSERT_TRUE(bridge.started());
  EXPECT_EQ(bridge.invoke("plugin:updater|check").error(), "the update manifest is larger than 1 MiB");
  // The same body, now announced as 64 MiB, gives the same message.
  server.stream("/latest.json", 64 << 20, 64 << 20);
  EXPECT_EQ(bridge.invoke("plugin:updater|check").error(), "the update manifest is larger than 1 MiB");
  // Within the size, nested 100,000 deep: refused by the reader, the process stays up.
  server.route("/latest.json", R"({"version":"1.1.0","v":)" + std::string(100000, '[') + std::string(100000, ']') + "}");
  EXPECT_EQ(bridge.invoke("plugin:updater|check").error(),
            "invalid update manifest: recursion limit exceeded at line 1 column 151");
  // A later request still succeeding shows that the deep nesting did not end the bridge process.
  EXPECT_TRUE(bridge.invoke("ping").ok);

  // A manifest of exactly the limit is read.
  std::string manifest = R"({"version":"1.1.0","platforms":{")" + platform_key() + R"(":{"url":")" +
                         server.url("/pkg") + R"(","signature":")" + signer.sign("package") + R"("}},"notes":")";
  // Pads `notes` with 'n' so that the manifest is exactly kMaxManifestBytes long. The 2 subtracted
  // leaves room for the closing quote and brace appended after the padding.
  manifest += std::string(kMaxManifestBytes - manifest.size() - 2, 'n') + "\"}";
  ASSERT_EQ(manifest.size(), kMaxManifestBytes);
  server.route("/latest.json", manifest);
  auto offered = bridge.invoke("plugin:updater|check");
  ASSERT_TRUE(offered.ok) << offered.value.dump().substr(0, 200);
  EXPECT_EQ(offered.value["version"], "1.1.0");

  // 512 MiB with no length is far past the 128 MiB limit, so the refusal has to come mid-read.
  server.stream("/pkg", std::uint64_t{512} << 20);  // endless, as far as the updater can tell
  EXPECT_EQ(bridge.invoke("plugin:updater|download_and_install").error(), "the update package is larger than 128 MiB");
  // Only 1 MiB is sent, but a 1 TiB length is announced. The announced length alone is enough to
  // refuse.
  server.stream("/pkg", 1 << 20, std::uint64_t{1} << 40);
  EXPECT_EQ(bridge.invoke("plugin:updater|download_and_install").error(), "the update package is larger than 128 MiB");
  // "package" is exactly what the manifest's signature was made over, so this download verifies
  // and installs.
  server.route("/pkg", "package");
  EXPECT_TRUE(bridge.invoke("plugin:updater|download_and_install").ok);
  // The bridge's log records the install under "window", with the manifest's version.
  EXPECT_EQ(bridge.log()["window"], nlohmann::json::array({"install 1.1.0"}));
}

}  // namespace
