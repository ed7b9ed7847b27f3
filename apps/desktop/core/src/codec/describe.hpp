#pragma once
// The field-description framework: how a record type tells the engine its keys,
// aliases, required fields, omissions on write, tags and variant names. See
// codec/codec.hpp for how to describe a record.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/utf8.hpp"
#include "codec/error.hpp"

namespace orvanel::codec {

// Invalid UTF-8 sequences replaced by U+FFFD (base/utf8.hpp).
using base::lossy_utf8;

using OrderedJson = nlohmann::ordered_json;

struct Record;
struct Tagged;
struct NameList;

// One value position of some source (a YAML node, JSON text, a JSON value or
// the buffered body of a tagged record). Every read consumes exactly one value.
class Reader {
 public:
  using ReadFn = std::function<Status(Reader&)>;
  virtual ~Reader() = default;
  virtual Family family() const = 0;
  virtual Status text(std::string& out) = 0;
  virtual Status boolean(bool& out) = 0;
  // `expected` is the width's name ("u16", "u32", "u64").
  virtual Status unsigned_int(uint64_t& out, uint64_t max, std::string_view expected) = 0;
  virtual Status signed_int(int64_t& out, std::string_view expected) = 0;
  // An optional value: null (or blank) sets `present` false; anything else is
  // read by `inner`.
  virtual Status optional(bool& present, const ReadFn& inner) = 0;
  virtual Status sequence(const ReadFn& element) = 0;
  virtual Status string_map(std::map<std::string, std::string>& out) = 0;
  virtual Status record(const Record& desc, void* out) = 0;
  virtual Status tagged(const Tagged& desc, void* out) = 0;
  virtual Status name(const NameList& desc, int& out) = 0;
  // Any value, kept as it is (a JSON value field).
  virtual Status any(nlohmann::json& out) = 0;
  virtual Status skip() = 0;
};

// How one C++ type is read and written.
struct ValueOps {
  Status (*read)(Reader&, void* value);
  OrderedJson (*write)(const void* value);
  bool (*is_empty)(const void* value);  // "", [], {}, false, unset
};

enum class Presence : uint8_t { Defaulted, Required, Optional };

struct Field {
  std::string_view key;
  std::vector<std::string_view> aliases;
  Presence presence = Presence::Defaulted;
  bool positional_default = true;  // may be left off at the end of the positional form
  bool omit_if_empty = false;
  const ValueOps* ops = nullptr;
  void* (*member)(void* record) = nullptr;
  const void* (*cmember)(const void* record) = nullptr;

  // A field without a default: absent fails with "missing field `key`".
  Field&& required() && {
    presence = Presence::Required;
    positional_default = false;
    return std::move(*this);
  }
  // Another key accepted on read (never written).
  Field&& alias(std::string_view a) && {
    aliases.push_back(a);
    return std::move(*this);
  }
  // Left out on write when empty: "" text, [] list, {} map, false, unset optional.
  Field&& omit_empty() && {
    omit_if_empty = true;
    return std::move(*this);
  }
  // An optional field that may also be left off at the end of the positional
  // form (otherwise its place must hold a value or null there).
  Field&& positional_defaulted() && {
    positional_default = true;
    return std::move(*this);
  }
  // Hand-written reading and writing for a field whose record makes it special.
  Field&& with(const ValueOps& custom) && {
    ops = &custom;
    return std::move(*this);
  }
};

struct Record {
  std::string name;      // "KeyValue", or "RequestBody::Raw" for a variant body
  bool variant = false;  // a variant body: errors say "struct variant"
  std::vector<Field> fields;

  std::string expecting() const;    // "struct KeyValue"
  std::string length_text() const;  // "struct KeyValue with 3 elements"
  // Index of the field a key names (primary key or alias), or -1.
  int find(std::string_view key) const;
  OrderedJson write(const void* value) const;
};

struct Variant {
  std::string_view name;                 // written tag value
  std::vector<std::string_view> aliases;  // other tag values accepted on read
  const Record* body = nullptr;          // fields beside the tag (none for a unit kind)
};

struct Tagged {
  std::string name;     // "RequestBody"
  std::string tag_key;  // "kind"
  std::vector<Variant> variants;
  size_t (*index)(const void* value) = nullptr;
  void* (*emplace)(void* value, size_t index) = nullptr;  // selects a variant, returns its body
  const void* (*get)(const void* value) = nullptr;         // body of the held variant

  std::string expecting() const;  // "internally tagged enum RequestBody"
  std::string names_text() const;  // the list of every accepted tag value
  std::optional<size_t> find(std::string_view tag) const;
  OrderedJson write(const void* value) const;
};

// An enumeration written and read as one of its names.
struct NameList {
  std::string name;
  std::vector<std::string_view> names;
  int (*get)(const void* value) = nullptr;
  void (*set)(void* value, int index) = nullptr;
  std::string names_text() const;
  std::optional<size_t> find(std::string_view name) const;
};

// ---- the hook a record type provides ----

template <class T>
struct Tag {};

// A record, tagged record or name list is described by a function found by
// argument-dependent lookup, declared beside the type:
//   const codec::Record& describe(codec::Tag<KeyValue>);
template <class T>
concept Described = requires { describe(Tag<T>{}); };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
const ValueOps& ops_of();

namespace detail {
template <class M>
struct member_traits;
template <class C, class T>
struct member_traits<T C::*> {
  using cls = C;
  using type = T;
};

template <class T>
Status read_as(Reader& r, void* v);

template <class T>
OrderedJson write_as(const void* v);

template <class T>
bool empty_as(const void* v) {
  const T& x = *static_cast<const T*>(v);
  if constexpr (std::is_same_v<T, bool>) return !x;
  else if constexpr (is_optional<T>::value) return !x.has_value();
  else if constexpr (requires { x.empty(); }) return x.empty();
  else return false;
}
}  // namespace detail

template <class T>
const ValueOps& ops_of() {
  static const ValueOps ops{&detail::read_as<T>, &detail::write_as<T>, &detail::empty_as<T>};
  return ops;
}

// A field for member M (a pointer to a data member). Its default is the
// member's own default in a default-constructed record; std::optional members
// are optional (absent or null leaves them unset).
template <auto M>
Field field(std::string_view key) {
  using Tr = detail::member_traits<decltype(M)>;
  using C = typename Tr::cls;
  using T = typename Tr::type;
  Field f;
  f.key = key;
  f.ops = &ops_of<T>();
  f.member = [](void* r) -> void* { return &(static_cast<C*>(r)->*M); };
  f.cmember = [](const void* r) -> const void* { return &(static_cast<const C*>(r)->*M); };
  if constexpr (is_optional<T>::value) {
    f.presence = Presence::Optional;
    f.positional_default = false;
  }
  return f;
}

template <class T, class... F>
Record record(std::string_view name, F&&... fields) {
  Record r;
  r.name = name;
  (r.fields.push_back(std::forward<F>(fields)), ...);
  return r;
}

// The body of one variant of a tagged record: name as "Auth::Bearer".
template <class T, class... F>
Record variant_record(std::string_view name, F&&... fields) {
  Record r = record<T>(name, std::forward<F>(fields)...);
  r.variant = true;
  return r;
}

// The tag values of one variant: its written name and aliases read.
struct VariantName {
  std::string_view name;
  std::vector<std::string_view> aliases;
};

namespace detail {
template <class A>
const Record* body_of(std::string_view owner, std::string_view vname) {
  if constexpr (Described<A>) {
    (void)owner;
    (void)vname;
    return &describe(Tag<A>{});
  } else {
    static_assert(std::is_empty_v<A>, "a variant with fields needs describe(Tag<...>)");
    // A kind without fields: an empty body named for the errors it can raise.
    static const Record r = [&] {
      Record e;
      e.name = std::string(owner) + "::" + std::string(vname);
      e.variant = true;
      return e;
    }();
    return &r;
  }
}

template <class V, size_t... I>
void* emplace_at(V& v, size_t i, std::index_sequence<I...>) {
  void* out = nullptr;
  ((i == I ? (out = &v.template emplace<I>(), true) : false) || ...);
  return out;
}
}  // namespace detail

// A tagged record T whose member M is a std::variant of its kinds, in
// declaration order; names[i] names the kind std::variant_alternative_t<i>.
template <class T, auto M>
Tagged tagged(std::string_view name, std::string_view tag_key, std::vector<VariantName> names) {
  using V = typename detail::member_traits<decltype(M)>::type;
  constexpr size_t N = std::variant_size_v<V>;
  Tagged t;
  t.name = name;
  t.tag_key = tag_key;
  std::array<const Record*, N> bodies = [&]<size_t... I>(std::index_sequence<I...>) {
    return std::array<const Record*, N>{
        detail::body_of<std::variant_alternative_t<I, V>>(name, names.at(I).name)...};
  }(std::make_index_sequence<N>{});
  for (size_t i = 0; i < N; ++i) t.variants.push_back(Variant{names.at(i).name, names.at(i).aliases, bodies[i]});
  t.index = [](const void* v) -> size_t { return (static_cast<const T*>(v)->*M).index(); };
  t.emplace = [](void* v, size_t i) -> void* {
    return detail::emplace_at(static_cast<T*>(v)->*M, i, std::make_index_sequence<N>{});
  };
  t.get = [](const void* v) -> const void* {
    return std::visit([](const auto& alt) -> const void* { return &alt; }, static_cast<const T*>(v)->*M);
  };
  return t;
}

// An enumeration E whose values are 0, 1, ... in the order of `names`.
template <class E>
NameList name_list(std::string_view name, std::vector<std::string_view> names) {
  NameList n;
  n.name = name;
  n.names = std::move(names);
  n.get = [](const void* v) -> int { return static_cast<int>(*static_cast<const E*>(v)); };
  n.set = [](void* v, int i) { *static_cast<E*>(v) = static_cast<E>(i); };
  return n;
}

// ---- per-type reading and writing ----

namespace detail {

template <class T>
Status read_as(Reader& r, void* v) {
  T& x = *static_cast<T*>(v);
  if constexpr (std::is_same_v<T, std::string>) {
    return r.text(x);
  } else if constexpr (std::is_same_v<T, bool>) {
    return r.boolean(x);
  } else if constexpr (std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t> ||
                       std::is_same_v<T, uint64_t>) {
    uint64_t u = 0;
    std::string_view width = sizeof(T) == 2 ? "u16" : sizeof(T) == 4 ? "u32" : "u64";
    auto st = r.unsigned_int(u, std::numeric_limits<T>::max(), width);
    if (st) x = static_cast<T>(u);
    return st;
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return r.signed_int(x, "i64");
  } else if constexpr (is_optional<T>::value) {
    using U = typename T::value_type;
    bool present = false;
    U inner{};
    auto st = r.optional(present, [&](Reader& sub) { return read_as<U>(sub, &inner); });
    if (!st) return st;
    if (present) x = std::move(inner);
    else x.reset();
    return {};
  } else if constexpr (is_vector<T>::value) {
    using U = typename T::value_type;
    x.clear();
    return r.sequence([&](Reader& sub) -> Status {
      U item{};
      auto st = read_as<U>(sub, &item);
      if (!st) return st;
      x.push_back(std::move(item));
      return {};
    });
  } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
    return r.string_map(x);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return r.any(x);
  } else if constexpr (Described<T>) {
    using D = std::remove_cvref_t<decltype(describe(Tag<T>{}))>;
    if constexpr (std::is_same_v<D, Record>) return r.record(describe(Tag<T>{}), v);
    else if constexpr (std::is_same_v<D, Tagged>) return r.tagged(describe(Tag<T>{}), v);
    else {
      int idx = 0;
      auto st = r.name(describe(Tag<T>{}), idx);
      if (st) describe(Tag<T>{}).set(v, idx);
      return st;
    }
  } else {
    static_assert(sizeof(T) == 0, "no reader for this type: describe it");
  }
}

template <class T>
OrderedJson write_as(const void* v) {
  const T& x = *static_cast<const T*>(v);
  if constexpr (std::is_same_v<T, std::string>) {
    return OrderedJson(lossy_utf8(x));
  } else if constexpr (std::is_same_v<T, bool> || std::is_integral_v<T>) {
    return OrderedJson(x);
  } else if constexpr (is_optional<T>::value) {
    if (!x) return OrderedJson(nullptr);
    return write_as<typename T::value_type>(&*x);
  } else if constexpr (is_vector<T>::value) {
    OrderedJson a = OrderedJson::array();
    for (const auto& item : x) a.push_back(write_as<typename T::value_type>(&item));
    return a;
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return OrderedJson(x);  // objects in byte order of their keys, as nlohmann::json keeps them
  } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
    OrderedJson o = OrderedJson::object();
    for (const auto& [k, val] : x) o[lossy_utf8(k)] = lossy_utf8(val);
    return o;
  } else if constexpr (Described<T>) {
    using D = std::remove_cvref_t<decltype(describe(Tag<T>{}))>;
    if constexpr (std::is_same_v<D, NameList>) {
      const NameList& n = describe(Tag<T>{});
      return OrderedJson(std::string(n.names.at(static_cast<size_t>(n.get(v)))));
    } else {
      return describe(Tag<T>{}).write(v);
    }
  } else {
    static_assert(sizeof(T) == 0, "no writer for this type: describe it");
  }
}

}  // namespace detail
}  // namespace orvanel::codec
