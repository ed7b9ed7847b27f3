#include "store/text.hpp"

namespace orvanel::store {

std::string display_path(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace orvanel::store
