/*
 * Checks for, downloads and installs updates. check fetches a JSON manifest, picks the package for
 * this platform and compares its version with the running one; download_verified fetches the
 * package and keeps it only when its detached Ed25519 signature and trusted comment verify against
 * the configured public key; install_package then writes it as an executable. Every network read
 * goes through fetch, which drives libcurl with a Download collector that caps the body size and
 * reports progress. Versions are ordered by semantic-version rules through parse_version and
 * compare_pre, and every failure comes back as an UpdateError holding text for the user, never as
 * an exception.
 */
#include "updater/updater.hpp"

#include <curl/curl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/files.hpp"
#include "base/numbers.hpp"
#include "codec/codec.hpp"

namespace orvanel::updater {

namespace {

std::unexpected<UpdateError> fail(std::string text) { return std::unexpected(UpdateError{std::move(text)}); }

// Whitespace is removed first because key and signature text may be wrapped across lines. The
// buffer is an upper bound, for example 44 characters give 33 + 3 = 36 bytes of room for 32
// decoded ones, and it is cut to the decoded length afterwards.
std::optional<std::string> base64_decode(std::string_view in) {
  std::string clean;
  for (char c : in)
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') clean += c;
  std::string out(clean.size() * 3 / 4 + 3, '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), clean.data(), clean.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

// A trailing newline adds no empty last line: "a\nb\n" gives {"a", "b"}, while "\n\n" gives two
// empty lines and empty text gives none.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// core holds major, minor and patch; pre holds the dot-separated prerelease identifiers.
struct Version {
  std::array<std::uint64_t, 3> core{};
  std::vector<std::string> pre;
};

std::optional<Version> parse_version(std::string_view v) {
  if (v.starts_with('v')) v.remove_prefix(1);
  if (auto plus = v.find('+'); plus != std::string_view::npos) v = v.substr(0, plus);
  Version out;
  std::string_view core = v, pre;
  if (auto dash = v.find('-'); dash != std::string_view::npos) {
    core = v.substr(0, dash);
    pre = v.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
  }
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    std::string_view part = core.substr(0, dot);
    if (part.empty()) return std::nullopt;
    // from_chars rejects a sign and any value too large for 64 bits, and the end check rejects
    // trailing characters such as "3a".
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), out.core[i]);
    if (ec != std::errc() || p != part.data() + part.size()) return std::nullopt;
    if (i < 2 && dot == std::string_view::npos) return std::nullopt;
    if (i == 2 && dot != std::string_view::npos) return std::nullopt;
    core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
  }
  while (!pre.empty()) {
    auto dot = pre.find('.');
    out.pre.emplace_back(pre.substr(0, dot));
    pre = dot == std::string_view::npos ? std::string_view() : pre.substr(dot + 1);
  }
  return out;
}

bool numeric(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // A version without prerelease outranks one with it, so 1.0.0 beats 1.0.0-rc and 1 is returned
  // when only `a` is empty.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] == b[i]) continue;
    const bool na = numeric(a[i]), nb = numeric(b[i]);
    // Digit strings are compared by length, then text, without parsing: "9" against "10" gives -1
    // because 1 < 2.
    if (na && nb) return a[i].size() != b[i].size() ? (a[i].size() < b[i].size() ? -1 : 1) : (a[i] < b[i] ? -1 : 1);
    // A numeric identifier ranks below an alphanumeric one.
    if (na != nb) return na ? -1 : 1;
    return a[i] < b[i] ? -1 : 1;
  }
  // With an equal common prefix the longer list wins, so "alpha" < "alpha.1".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// One body being read: kept within its limit, its progress reported as it grows.
struct Download {
  // Used only to read the announced Content-Length.
  CURL* handle = nullptr;
  std::uint64_t max_bytes = 0;
  const Progress* progress = nullptr;
  std::string body;
  // Set by collect so fetch can tell a size overrun from other transfer errors.
  bool too_large = false;
  // Lets fetch report once for an empty body, for which collect is never called.
  bool reported = false;

  // The final response's Content-Length, 0 when it has none.
  std::uint64_t total() const {
    curl_off_t length = -1;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
    // An unknown length (-1) and a zero length are both reported as 0.
    return length > 0 ? static_cast<std::uint64_t>(length) : 0;
  }
  void report() {
    reported = true;
    // Nothing is reported when there is no callback or the callback is empty.
    if (progress && *progress) (*progress)(body.size(), total());
  }
};

// Called with the body only, so once the response's headers are complete.
size_t collect(char* data, size_t size, size_t n, void* out) {
  auto& download = *static_cast<Download*>(out);
  const size_t length = size * n;
  // With max_bytes 1000 and 900 bytes held, a 200-byte chunk makes 1100, so the transfer stops;
  // returning a count other than `length` makes libcurl end it with a write error.
  if (download.body.size() + length > download.max_bytes) {
    download.too_large = true;
    return 0;  // ends the transfer
  }
  // A known length is held at once, rather than copied as the body grows.
  if (download.body.empty()) download.body.reserve(std::min(download.total(), download.max_bytes));
  download.body.append(data, length);
  download.report();
  return length;
}

}  // namespace

std::string platform_key() {
  utsname u{};
  // The result of uname is not checked; a zeroed utsname gives "linux-" with an empty machine,
  // while a typical result is "linux-x86_64".
  uname(&u);
  return std::string("linux-") + u.machine;
}

// Two manifest shapes are accepted: a "platforms" object keyed by platform, or a top-level url and
// signature. The text is parsed twice, once into the typed record and once as raw JSON for the
// lookup by key.
std::expected<Release, UpdateError> parse_manifest(std::string_view text, std::string_view platform) {
  auto manifest = codec::from_json<ReleaseManifest>(text);
  if (!manifest) return fail("invalid update manifest: " + manifest.error().text());
  Release release{manifest->version, manifest->notes, manifest->pub_date, {}};
  // If the raw parse fails, doc is null and the url-and-signature branch decides.
  const auto doc = codec::json_document(text).value_or(nlohmann::json());
  if (doc.is_object() && doc.contains("platforms")) {
    const auto& platforms = doc["platforms"];
    if (!platforms.is_object()) return fail("invalid update manifest: \"platforms\" is not an object");
    auto entry = platforms.find(std::string(platform));
    // When "platforms" exists but lacks this platform, the top-level url is not used as a
    // fallback.
    if (entry == platforms.end()) return fail("the release has no package for " + std::string(platform));
    auto package = codec::from_json_value<PlatformPackage>(*entry);
    if (!package) return fail("invalid update manifest: " + package.error().text());
    release.package = std::move(*package);
  } else if (manifest->url && manifest->signature) {
    release.package = {*manifest->url, *manifest->signature};
  } else {
    return fail("invalid update manifest: no \"platforms\" and no \"url\" with \"signature\"");
  }
  return release;
}

std::expected<int, UpdateError> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va) return fail("invalid version: " + std::string(a));
  if (!vb) return fail("invalid version: " + std::string(b));
  // std::array compares element by element, so 1.10.0 beats 1.9.5.
  if (va->core != vb->core) return va->core < vb->core ? -1 : 1;
  return compare_pre(va->pre, vb->pre);
}

std::expected<void, UpdateError> verify_signature(std::string_view bytes, std::string_view signature_b64,
                                                  std::string_view pubkey_b64) {
  // sodium_init returns 1 when libsodium is already initialized, so calling it on every check is
  // harmless.
  if (sodium_init() < 0) return fail("signature check unavailable");
  if (pubkey_b64.empty()) return fail("no public key is configured for updates");
  // The key is base64 of a text whose second line is base64 of a 2-byte algorithm tag, an 8-byte
  // key id and the 32-byte public key.
  auto key_file = base64_decode(pubkey_b64);
  if (!key_file) return fail("invalid public key");
  auto key_lines = lines(*key_file);
  if (key_lines.size() < 2) return fail("invalid public key");
  auto key = base64_decode(key_lines[1]);
  if (!key || key->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || key->substr(0, 2) != "Ed")
    return fail("invalid public key");
  // Offset 10 skips the tag and the key id.
  const auto* pk = reinterpret_cast<const unsigned char*>(key->data() + 10);

  auto sig_file = base64_decode(signature_b64);
  if (!sig_file) return fail("invalid signature");
  auto sig_lines = lines(*sig_file);
  // The lines are an untrusted comment, the signature, the trusted comment and the global
  // signature; the first line is never read.
  if (sig_lines.size() < 4 || !sig_lines[2].starts_with("trusted comment: ")) return fail("invalid signature");
  auto sig = base64_decode(sig_lines[1]);
  auto global = base64_decode(sig_lines[3]);
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
    return fail("invalid signature");
  // The key id in the signature must match the key's id.
  if (sig->substr(2, 8) != key->substr(2, 8)) return fail("the package was signed with another key");
  const std::string algorithm = sig->substr(0, 2);
  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  int verified = -1;
  // "ED" signs the 64-byte BLAKE2b hash of the package, while "Ed" signs the package bytes
  // directly.
  if (algorithm == "ED") {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       nullptr, 0);
    verified = crypto_sign_verify_detached(signature, digest, sizeof digest, pk);
  } else if (algorithm == "Ed") {
    verified = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(bytes.data()),
                                           bytes.size(), pk);
  } else {
    return fail("invalid signature");
  }
  if (verified != 0) return fail("the package's signature does not verify");
  // The global signature covers the 64-byte package signature followed by the text after the
  // 17-character "trusted comment: " prefix, which ties the comment to this signature.
  std::string signed_comment(sig->substr(10));
  signed_comment += sig_lines[2].substr(17);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), pk) != 0)
    return fail("the signature's trusted comment does not verify");
  return {};
}

std::expected<std::string, UpdateError> fetch(const Endpoint& endpoint, const BodyLimit& limit,
                                              const Progress& progress) {
  // Every return after this point comes after curl_easy_cleanup, so the handle is released on all
  // paths.
  CURL* e = curl_easy_init();
  if (!e) return fail("update request failed: cannot start libcurl");
  Download download{.handle = e, .max_bytes = limit.max_bytes, .progress = &progress};
  curl_easy_setopt(e, CURLOPT_URL, endpoint.url.c_str());
  // https_only limits both the first request and every redirect.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, endpoint.https_only ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, endpoint.https_only ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 15L);
  // A transfer slower than 1 byte per second for 60 seconds is dropped; there is no overall
  // timeout, so a large package on a slow link can still finish.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 60L);
  // Keeps libcurl from using signals, so it can run off the main thread.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, "orvanel-updater");
  // A body announced larger than the limit is refused before it is read.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit.max_bytes));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &download);
  const CURLcode rc = curl_easy_perform(e);
  long status = 0;
  // With redirects followed, this is the status of the final response.
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  if (rc == CURLE_OK && !download.reported) download.report();  // an empty body
  curl_easy_cleanup(e);
  // too_large covers a body that outgrew the limit as it was read; CURLE_FILESIZE_EXCEEDED covers
  // one whose announced length was too large.
  if (download.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return fail("the " + std::string(limit.what) + " is larger than " + base::size_text(limit.max_bytes));
  if (rc != CURLE_OK) return fail(std::string("update request failed: ") + curl_easy_strerror(rc));
  // Only 200 is accepted; any other status, 2xx included, is a failure.
  if (status != 200) return fail("update request failed: HTTP " + std::to_string(status));
  return std::move(download.body);
}

std::expected<std::optional<Release>, UpdateError> check(const Endpoint& endpoint, std::string_view current,
                                                         std::string_view platform) {
  // The manifest fetch passes no progress callback.
  auto text = fetch(endpoint, {"update manifest", kMaxManifestBytes});
  if (!text) return std::unexpected(text.error());
  auto release = parse_manifest(*text, platform);
  if (!release) return std::unexpected(release.error());
  auto order = compare_versions(release->version, current);
  if (!order) return std::unexpected(order.error());
  // A release that is equal to or older than the running version gives an empty result, not an
  // error.
  if (*order <= 0) return std::optional<Release>();
  return std::optional<Release>(std::move(*release));
}

std::expected<std::string, UpdateError> download_verified(const Release& release, std::string_view pubkey_b64,
                                                          bool https_only, const Progress& progress) {
  // The whole package is held in memory and its signature is checked before anything is written to
  // disk.
  auto bytes = fetch({release.package.url, https_only}, {"update package", kMaxPackageBytes}, progress);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto ok = verify_signature(*bytes, release.package.signature, pubkey_b64); !ok)
    return std::unexpected(ok.error());
  return bytes;
}

std::expected<void, UpdateError> install_package(const std::filesystem::path& target, std::string_view bytes) {
  // Mode 0755 makes the installed file executable.
  if (auto written = base::write_file_atomic(target, bytes, 0755); !written)
    return fail("install failed: " + written.error());
  return {};
}

}  // namespace orvanel::updater
