#pragma once
// The self-updater: the release manifest fetched from the update endpoint, the
// offered release compared with the running version, and the package's minisign
// signature checked against the configured public key before anything installs.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "codec/codec.hpp"

namespace orvanel::updater {

struct UpdateError {
  std::string message;
};

// One platform's package in the manifest.
struct PlatformPackage {
  std::string url;
  std::string signature;  // base64 of the minisign signature file
  bool operator==(const PlatformPackage&) const = default;
};

inline const codec::Record& describe(codec::Tag<PlatformPackage>) {
  using T = PlatformPackage;
  static const codec::Record r =
      codec::record<T>("PlatformPackage", codec::field<&T::url>("url"), codec::field<&T::signature>("signature"));
  return r;
}

// The manifest's own keys; "platforms" (a map of PlatformPackage) is read beside it.
struct ReleaseManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::string> url;
  std::optional<std::string> signature;
  bool operator==(const ReleaseManifest&) const = default;
};

inline const codec::Record& describe(codec::Tag<ReleaseManifest>) {
  using T = ReleaseManifest;
  static const codec::Record r = codec::record<T>(
      "ReleaseManifest",
      codec::field<&T::version>("version"),
      codec::field<&T::notes>("notes").omit_empty(),
      codec::field<&T::pub_date>("pub_date").omit_empty(),
      codec::field<&T::url>("url").omit_empty(),
      codec::field<&T::signature>("signature").omit_empty());
  return r;
}

// A release this installation can take.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  PlatformPackage package;
};

// This machine's key in "platforms", for example "linux-x86_64".
std::string platform_key();

// The release the manifest offers for `platform`: its "platforms" entry, or the
// manifest's own "url" and "signature".
std::expected<Release, UpdateError> parse_manifest(std::string_view text, std::string_view platform);

// Semantic-version order (pre-release below its release; build metadata ignored).
std::expected<int, UpdateError> compare_versions(std::string_view a, std::string_view b);

// Checks `bytes` against the minisign signature (base64 of the signature file)
// with the public key (base64 of the public-key file): the key ids match, the
// signature over the file (BLAKE2b-512 prehashed, or the legacy plain form) and
// the global signature over the trusted comment verify.
std::expected<void, UpdateError> verify_signature(std::string_view bytes, std::string_view signature_b64,
                                                  std::string_view pubkey_b64);

struct Endpoint {
  std::string url;
  bool https_only = true;  // the updater itself never turns this off
};

// The most the updater reads of a release manifest and of a package.
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{128} << 20;

// What one GET may read: `what` names the body in the error past `max_bytes`
// ("the update manifest is larger than 1 MiB").
struct BodyLimit {
  std::string_view what;
  std::uint64_t max_bytes = 0;
};

// GET of one address with libcurl; progress(done, total or 0 when unknown) as
// the body arrives, the first time once the response's headers are in (so the
// total is known whenever the server sent a Content-Length), and at least once.
// A body past the limit, announced or counted while reading, fails the fetch.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;
std::expected<std::string, UpdateError> fetch(const Endpoint& endpoint, const BodyLimit& limit,
                                              const Progress& progress = {});

// The release offered by the endpoint when newer than `current`, or none.
std::expected<std::optional<Release>, UpdateError> check(const Endpoint& endpoint, std::string_view current,
                                                         std::string_view platform = platform_key());

// Downloads the release's package and verifies it; the bytes only when the signature holds.
std::expected<std::string, UpdateError> download_verified(const Release& release, std::string_view pubkey_b64,
                                                          bool https_only, const Progress& progress = {});

// Replaces `target` (the executable) with the verified package through a
// temporary sibling and a rename, executable mode kept.
std::expected<void, UpdateError> install_package(const std::filesystem::path& target, std::string_view bytes);

}  // namespace orvanel::updater
