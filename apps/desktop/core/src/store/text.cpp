#include "store/text.hpp"

#include <sodium.h>

namespace orvanel::store {

std::string display_path(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// Through libsodium: the same digest as OpenSSL's, without loading OpenSSL's
// configuration and providers (millions of instructions, paid by every short
// command) just to name one file.
std::string sha256_hex(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  if (crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 0) return {};
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * crypto_hash_sha256_BYTES);
  for (unsigned char byte : digest) {
    out.push_back(hex[byte >> 4]);
    out.push_back(hex[byte & 0xf]);
  }
  return out;
}

}  // namespace orvanel::store
