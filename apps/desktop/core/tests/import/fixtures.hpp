#pragma once
#include <filesystem>
#include <string>

namespace orvanel::test {

inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(ORVANEL_SOURCE_DIR) / "apps/desktop/core/tests/import/fixtures" / name;
}

}  // namespace orvanel::test

namespace orvanel::test {

// A document shipped by a package of the samples folder (installed from its
// lock file by scripts/npm-peers).
inline std::filesystem::path sample(const std::string& rel) {
  return std::filesystem::path(ORVANEL_SOURCE_DIR) / "apps/desktop/core/tests/import/samples/node_modules" / rel;
}

}  // namespace orvanel::test
