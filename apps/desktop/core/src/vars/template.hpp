#pragma once
// Variable templates: "{{" name "}}" anywhere in a text. The name is the inner text
// with Unicode white space trimmed from both ends; there is no escape and no nesting,
// and the first "}}" after "{{" closes the reference.
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvanel::vars {

// The variable map resolution produces: name to value, names compared byte for byte.
using VarMap = std::unordered_map<std::string, std::string>;

// A read-only view of any map from std::string to std::string (VarMap, std::map, ...),
// so that templates expand against whatever map a record carries without copying it.
class VarLookup {
 public:
  template <class Map>
  VarLookup(const Map& map)  // NOLINT: converting on purpose
      : map_(&map), find_(&find_in<Map>), empty_(map.empty()) {}

  const std::string* find(std::string_view name) const { return find_(map_, name); }
  bool empty() const { return empty_; }

 private:
  template <class Map>
  static const std::string* find_in(const void* map, std::string_view name) {
    const auto& m = *static_cast<const Map*>(map);
    auto it = m.find(std::string(name));
    return it == m.end() ? nullptr : &it->second;
  }

  const void* map_;
  const std::string* (*find_)(const void*, std::string_view);
  bool empty_;
};

// Expands every reference whose name has a value; the four dynamic names
// "$randomUUID", "$guid" (a new UUID version 4 each), "$timestamp" (Unix seconds) and
// "$randomInt" (0 to 1000) get a fresh value per occurrence. Any other "$" name, a
// name the map lacks, an unclosed "{{" and a stray "}}" stay exactly as written.
// Values are inserted as they are, never scanned again. Never fails.
std::string substitute_template(std::string_view text, VarLookup vars);

// True when the text holds "{{" ... "}}" whose inner text (untrimmed) is non-empty
// and has no line feed and no brace. Stricter than what substitute_template expands.
bool has_templates(std::string_view text);

// The text without leading and trailing Unicode White_Space characters (tab, line feed,
// vertical tab, form feed, carriage return, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), read as UTF-8.
std::string_view trim_white_space(std::string_view text);

// The value of a dynamic name ("$guid", ...), or false when `name` is not one.
bool dynamic_value(std::string_view name, std::string& out);

}  // namespace orvanel::vars
