#pragma once
#include <filesystem>
#include <string>

namespace orvanel::test {

inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(ORVANEL_SOURCE_DIR) / "apps/desktop/core/tests/import/fixtures" / name;
}

}  // namespace orvanel::test
