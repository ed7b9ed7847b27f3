#include "store/relative_path.hpp"

#include <string_view>
#include <vector>

#include "base/utf8.hpp"

namespace orvanel::store {
namespace {

// Splits at "/" into components: the root "/" first for an absolute path, then the
// names; empty names and "." after the first component are dropped, as the system
// does. Each component keeps its offset so the rest can be cut from the text.
struct Component {
  std::string_view text;
  size_t end;  // offset just past the component
};

std::vector<Component> components(std::string_view p) {
  std::vector<Component> out;
  size_t i = 0;
  if (!p.empty() && p[0] == '/') {
    out.push_back({p.substr(0, 1), 1});
    while (i < p.size() && p[i] == '/') ++i;
  }
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view name = p.substr(i, j - i);
    if (!name.empty() && !(name == "." && !out.empty())) out.push_back({name, j});
    i = j;
    while (i < p.size() && p[i] == '/') ++i;
  }
  return out;
}

}  // namespace

std::string workspace_relative_path(const std::filesystem::path& root, std::string_view p) {
  // The usual case without splitting: the root's text, one slash and a rest that
  // starts with a name. Its components are the root's followed by the rest's.
  const std::string& r = root.native();
  if (!r.empty() && r.back() != '/' && p.size() > r.size() + 1 && p[r.size()] == '/' && p.starts_with(r)) {
    std::string_view rest = p.substr(r.size() + 1);
    if (rest[0] != '/' && rest != "." && rest.substr(0, 2) != "./") return base::lossy_utf8(rest);
  }
  auto rc = components(root.native());
  auto pc = components(p);
  if (rc.size() > pc.size()) return base::lossy_utf8(p);
  for (size_t i = 0; i < rc.size(); ++i)
    if (rc[i].text != pc[i].text) return base::lossy_utf8(p);
  if (rc.size() == pc.size()) return "";
  size_t start = rc.empty() ? 0 : rc.back().end;
  while (start < p.size() && p[start] == '/') ++start;
  std::string_view rest = p.substr(start);
  // "./" steps left between the root and the rest are not part of the rest.
  while (rest.size() >= 2 && rest[0] == '.' && rest[1] == '/') {
    rest.remove_prefix(2);
    while (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
  }
  return base::lossy_utf8(rest);
}

}  // namespace orvanel::store
