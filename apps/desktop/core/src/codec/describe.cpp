/*
 * Implements the descriptor methods declared in describe.hpp: the expected-type wording and name
 * lists used in error messages, lookup of a field or variant by primary name or alias, and writing
 * a record or tagged record to ordered JSON in field order.
 */
#include "codec/describe.hpp"

#include <algorithm>

namespace orvanel::codec {

std::string Record::expecting() const { return (variant ? "struct variant " : "struct ") + name; }

std::string Record::length_text() const {
  return expecting() + " with " + std::to_string(fields.size()) + (fields.size() == 1 ? " element" : " elements");
}

// Fields are checked in order, key first and then aliases, so the first field matching either
// wins.
int Record::find(std::string_view key) const {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key) return static_cast<int>(i);
    for (auto a : fields[i].aliases)
      if (a == key) return static_cast<int>(i);
  }
  return -1;
}

OrderedJson Record::write(const void* value) const {
  OrderedJson o = OrderedJson::object();
  for (const auto& f : fields) {
    const void* m = f.cmember(value);
    // Omitted fields leave no key at all rather than a null or empty value.
    if (f.omit_if_empty && f.ops->is_empty(m)) continue;
    o[std::string(f.key)] = f.ops->write(m);
  }
  return o;
}

std::string Tagged::expecting() const { return "internally tagged enum " + name; }

// Each variant's name and aliases are sorted together while variants keep their declaration order:
// name "raw" with alias "bytes" lists "bytes", "raw".
std::string Tagged::names_text() const {
  std::vector<std::string_view> all;
  for (const auto& v : variants) {
    std::vector<std::string_view> own{v.name};
    own.insert(own.end(), v.aliases.begin(), v.aliases.end());
    std::sort(own.begin(), own.end());
    all.insert(all.end(), own.begin(), own.end());
  }
  return name_list_text(all);
}

std::optional<size_t> Tagged::find(std::string_view tag) const {
  for (size_t i = 0; i < variants.size(); ++i) {
    if (variants[i].name == tag) return i;
    for (auto a : variants[i].aliases)
      if (a == tag) return i;
  }
  return std::nullopt;
}

OrderedJson Tagged::write(const void* value) const {
  size_t i = index(value);
  OrderedJson o = OrderedJson::object();
  o[tag_key] = std::string(variants[i].name);
  OrderedJson body = variants[i].body->write(get(value));
  // The tag key comes first and the body's keys follow; a body key equal to tag_key would replace
  // the tag value.
  for (auto it = body.begin(); it != body.end(); ++it) o[it.key()] = std::move(it.value());
  return o;
}

std::string NameList::names_text() const { return name_list_text(names); }

std::optional<size_t> NameList::find(std::string_view n) const {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == n) return i;
  return std::nullopt;
}

}  // namespace orvanel::codec
