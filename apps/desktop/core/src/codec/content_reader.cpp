// Reading records from the typed buffer: the body of a tagged record, and the
// JSON values of command arguments.
#include <algorithm>

#include "codec/internal.hpp"
#include "codec/scalar.hpp"

namespace orvanel::codec::internal {

// ContentReader reads one buffered Content value (null, bool, integer, float, string, sequence or
// map) through the Reader interface, so a tagged record's body or a JSON argument value can be
// decoded after it has been held in memory. Each child value is read by a new ContentReader on
// that child, carrying the same mode. record accepts a map, matched by key, alias or field index,
// or a sequence, matched by position. tagged takes the tag out of a map or off the front of a
// sequence, moves the remaining entries into a new Content and reads them as the chosen variant's
// record. text and tagged move data out of the buffer, so a Content should be read only once.
Unexpected Content::unexpected() const {
  switch (kind) {
    case Kind::Null: return Unexpected::unit();
    case Kind::Bool: return Unexpected::boolean(b);
    case Kind::U64: return Unexpected::unsigned_int(u);
    case Kind::I64: return Unexpected::signed_int(i);
    case Kind::F64: return Unexpected::floating(f);
    case Kind::Str: return Unexpected::str(s);
    case Kind::Seq: return Unexpected::seq();
    case Kind::Map: return Unexpected::map();
  }
  // Reached only if kind holds a value outside the listed enumerators.
  return Unexpected::unit();
}

nlohmann::json content_to_json(const Content& c) {
  switch (c.kind) {
    case Content::Kind::Null: return nullptr;
    case Content::Kind::Bool: return c.b;
    case Content::Kind::U64: return c.u;
    case Content::Kind::I64: return c.i;
    case Content::Kind::F64: return c.f;
    case Content::Kind::Str: return c.s;
    case Content::Kind::Seq: {
      nlohmann::json a = nlohmann::json::array();
      for (const auto& item : c.seq) a.push_back(content_to_json(item));
      return a;
    }
    case Content::Kind::Map: {
      nlohmann::json o = nlohmann::json::object();
      for (const auto& entry : c.map) {
        nlohmann::json key = content_to_json(entry.first);
        // JSON object keys must be strings: a string key is used as it is, and any other key uses
        // its dumped JSON text, so integer key 3 becomes "3" and true becomes "true". If two
        // entries end up with the same key, the later one overwrites the earlier.
        o[key.is_string() ? key.get<std::string>() : key.dump()] = content_to_json(entry.second);
      }
      return o;
    }
  }
  return nullptr;
}

Status ContentReader::any(nlohmann::json& out) {
  out = content_to_json(c_);
  return {};
}

Status ContentReader::text(std::string& out) {
  if (c_.kind != Content::Kind::Str) return std::unexpected(type_error("a string"));
  // The string is moved out, which leaves c_.s moved-from for any later read of this same content.
  out = std::move(c_.s);
  return {};
}

Status ContentReader::boolean(bool& out) {
  if (c_.kind != Content::Kind::Bool) return std::unexpected(type_error("a boolean"));
  out = c_.b;
  return {};
}

Status ContentReader::unsigned_int(uint64_t& out, uint64_t max, std::string_view expected) {
  switch (c_.kind) {
    case Content::Kind::U64:
      // An in-range kind with a too-large value is an invalid value rather than a type error:
      // 70000 read as u16 (max 65535) fails with "invalid value: integer `70000`, expected u16".
      if (c_.u > max) return std::unexpected(invalid_value(c_.unexpected(), expected, family()));
      out = c_.u;
      return {};
    case Content::Kind::I64:
      // An I64 content is always rejected for an unsigned target, with its value quoted in the
      // message; floats, strings and the rest fall to the type error below.
      return std::unexpected(invalid_value(c_.unexpected(), expected, family()));
    default:
      return std::unexpected(type_error(expected));
  }
}

Status ContentReader::signed_int(int64_t& out, std::string_view expected) {
  switch (c_.kind) {
    case Content::Kind::U64:
      // Values above INT64_MAX, such as 2^63, would wrap to a negative number in the cast, so they
      // are rejected first.
      if (c_.u > uint64_t(INT64_MAX)) return std::unexpected(invalid_value(c_.unexpected(), expected, family()));
      out = static_cast<int64_t>(c_.u);
      return {};
    case Content::Kind::I64:
      out = c_.i;
      return {};
    default:
      return std::unexpected(type_error(expected));
  }
}

Status ContentReader::optional(bool& present, const ReadFn& inner) {
  // Only Null counts as absent; any other kind, including an empty string, is passed to inner with
  // this same reader.
  if (c_.kind == Content::Kind::Null) {
    present = false;
    return {};
  }
  present = true;
  return inner(*this);
}

Status ContentReader::sequence(const ReadFn& element) {
  if (c_.kind != Content::Kind::Seq) return std::unexpected(type_error("a sequence"));
  // The first failing element stops the loop, and elements read before it stay wherever the
  // callback stored them.
  for (auto& item : c_.seq) {
    ContentReader sub(item, mode_);
    auto st = element(sub);
    if (!st) return st;
  }
  return {};
}

Status ContentReader::string_map(std::map<std::string, std::string>& out) {
  if (c_.kind != Content::Kind::Map) return std::unexpected(type_error("a map"));
  // Cleared first, so a failure partway through leaves only the entries read so far.
  out.clear();
  for (auto& [k, v] : c_.map) {
    std::string key, value;
    ContentReader kr(k, mode_), vr(v, mode_);
    auto st = kr.text(key);
    if (!st) return st;
    st = vr.text(value);
    if (!st) return st;
    // Both key and value must be strings; a repeated key keeps the later value.
    out[std::move(key)] = std::move(value);
  }
  return {};
}

namespace {

// The field a buffered key names: text by key or alias, an unsigned integer by
// position; -1 for an unknown key.
Result<int> field_of(const Record& desc, const Content& key, Family family) {
  switch (key.kind) {
    case Content::Kind::Str: return desc.find(key.s);
    // An index past the last field gives -1 and is skipped like an unknown name: with 3 fields,
    // key 5 is ignored. Signed, bool and other key kinds are errors.
    case Content::Kind::U64: return key.u < desc.fields.size() ? static_cast<int>(key.u) : -1;
    default: return std::unexpected(invalid_type(key.unexpected(), "field identifier", family));
  }
}

}  // namespace

// Runs after a map read: only Required fields that were never seen fail, while Defaulted and
// Optional fields keep the value already in the record. seen must hold one flag per field of desc.
Status settle(const Record& desc, const std::vector<bool>& seen) {
  for (size_t i = 0; i < desc.fields.size(); ++i) {
    if (!seen[i] && desc.fields[i].presence == Presence::Required)
      return std::unexpected(missing_field(desc.fields[i].key));
  }
  return {};
}

// out must point to an object of the record type desc describes, since each field's member
// function casts it to that type.
Status ContentReader::record(const Record& desc, void* out) {
  if (c_.kind == Content::Kind::Map) {
    std::vector<bool> seen(desc.fields.size(), false);
    for (auto& [k, v] : c_.map) {
      auto idx = field_of(desc, k, family());
      if (!idx) return std::unexpected(std::move(idx).error());
      // Unknown keys are ignored rather than rejected.
      if (*idx < 0) continue;
      const Field& f = desc.fields[*idx];
      // This also catches a key and its alias naming the same field.
      if (seen[*idx]) return std::unexpected(duplicate_field(f.key));
      seen[*idx] = true;
      ContentReader sub(v, mode_);
      auto st = f.ops->read(sub, f.member(out));
      if (!st) return st;
    }
    return settle(desc, seen);
  }
  if (c_.kind == Content::Kind::Seq) {
    size_t n = c_.seq.size();
    for (size_t i = 0; i < desc.fields.size(); ++i) {
      const Field& f = desc.fields[i];
      // A missing trailing element is accepted only when the field allows a positional default.
      // With 3 fields and 2 elements where the third does not, the error is "invalid length 2,
      // expected struct X with 3 elements".
      if (i >= n) {
        if (!f.positional_default) return std::unexpected(invalid_length(i, desc.length_text()));
        continue;
      }
      ContentReader sub(c_.seq[i], mode_);
      auto st = f.ops->read(sub, f.member(out));
      if (!st) return st;
    }
    // Extra elements are detected only after every field has been read into out. With 3 fields and
    // 4 elements, the message is "4 ... expected 3 elements in sequence", or "fewer elements in
    // array" in JsonValue mode.
    if (n > desc.fields.size()) {
      if (mode_ == Mode::JsonValue) return std::unexpected(invalid_length(n, "fewer elements in array"));
      return std::unexpected(invalid_length(n, elements_in_sequence(desc.fields.size())));
    }
    return {};
  }
  return std::unexpected(type_error(desc.expecting()));
}

namespace {

// A tag value inside the buffer: text by name, an unsigned integer by position.
Result<size_t> variant_of(const Tagged& desc, const Content& tag, Mode mode, Family family) {
  if (tag.kind == Content::Kind::Str) {
    if (auto i = desc.find(tag.s)) return *i;
    return std::unexpected(unknown_variant(tag.s, desc.names_text()));
  }
  // Numeric tags are accepted only outside JsonValue mode; there a number falls through to the
  // invalid type error. With 2 variants, tag 2 fails with "expected variant index 0 <= i < 2".
  if (tag.kind == Content::Kind::U64 && mode != Mode::JsonValue) {
    if (tag.u < desc.variants.size()) return static_cast<size_t>(tag.u);
    return std::unexpected(invalid_value(
        tag.unexpected(), "variant index 0 <= i < " + std::to_string(desc.variants.size()), family));
  }
  return std::unexpected(invalid_type(tag.unexpected(), "variant identifier", family));
}

}  // namespace

Status ContentReader::tagged(const Tagged& desc, void* out) {
  // The body is read in JsonBuffered mode when the outer mode is JsonValue, so an over-long body
  // reports the "elements in sequence" wording; other modes pass through unchanged. The tag itself
  // is still checked with the outer mode.
  Mode body_mode = mode_ == Mode::JsonValue ? Mode::JsonBuffered : mode_;
  Content rest;
  size_t index = 0;
  if (c_.kind == Content::Kind::Map) {
    bool have_tag = false;
    rest.kind = Content::Kind::Map;
    for (auto& [k, v] : c_.map) {
      // Only a string key equal to tag_key is the tag. Every other entry is moved, in order, into
      // rest, leaving c_ holding moved-from keys and values.
      if (k.kind == Content::Kind::Str && k.s == desc.tag_key) {
        if (have_tag) return std::unexpected(duplicate_field(desc.tag_key));
        auto i = variant_of(desc, v, mode_, family());
        if (!i) return std::unexpected(std::move(i).error());
        index = *i;
        have_tag = true;
        continue;
      }
      rest.map.push_back(Content::Entry{std::move(k), std::move(v)});
    }
    if (!have_tag) return std::unexpected(missing_field(desc.tag_key));
  } else if (c_.kind == Content::Kind::Seq) {
    // An empty sequence has no tag to read.
    if (c_.seq.empty()) return std::unexpected(missing_field(desc.tag_key));
    auto i = variant_of(desc, c_.seq.front(), mode_, family());
    if (!i) return std::unexpected(std::move(i).error());
    index = *i;
    rest.kind = Content::Kind::Seq;
    // The elements after the tag form the body, so body fields are positional from the second
    // element: ["Bearer", "tok"] gives a body of ["tok"].
    std::move(c_.seq.begin() + 1, c_.seq.end(), std::back_inserter(rest.seq));
  } else {
    return std::unexpected(type_error(desc.expecting()));
  }
  return read_variant_body(desc, index, out, rest, body_mode);
}

// emplace switches out to the chosen variant and returns a pointer to its body, which is then
// filled as that variant's record from rest.
Status read_variant_body(const Tagged& desc, size_t index, void* out, Content& rest, Mode mode) {
  void* body = desc.emplace(out, index);
  const Record& rec = *desc.variants[index].body;
  ContentReader r(rest, mode);
  return r.record(rec, body);
}

// Accepts a bare name string, or a single-entry map whose key is a name or an index and whose
// value is a unit, such as {"Name": null} or {"Name": {}}.
Status ContentReader::name(const NameList& desc, int& out) {
  Family fam = family();
  auto by_name = [&](const std::string& s) -> Status {
    if (auto i = desc.find(s)) {
      out = static_cast<int>(*i);
      return {};
    }
    return std::unexpected(unknown_variant(s, desc.names_text()));
  };
  if (c_.kind == Content::Kind::Str) return by_name(c_.s);
  if (c_.kind == Content::Kind::Map) {
    // Any entry count other than one is rejected, including an empty map.
    if (c_.map.size() != 1) return std::unexpected(invalid_value(Unexpected::map(), "map with a single key", fam));
    auto& [k, v] = c_.map.front();
    if (k.kind == Content::Kind::Str) {
      auto st = by_name(k.s);
      if (!st) return st;
    } else if (k.kind == Content::Kind::U64) {
      // With 3 names, index 3 fails with "expected variant index 0 <= i < 3".
      if (k.u >= desc.names.size())
        return std::unexpected(invalid_value(
            k.unexpected(), "variant index 0 <= i < " + std::to_string(desc.names.size()), fam));
      out = static_cast<int>(k.u);
    } else {
      return std::unexpected(invalid_type(k.unexpected(), "variant identifier", fam));
    }
    // The value must be unit, meaning null or an empty map. Any other value fails here.
    bool unit = v.kind == Content::Kind::Null || (v.kind == Content::Kind::Map && v.map.empty());
    if (!unit) return std::unexpected(invalid_type(v.unexpected(), "unit", fam));
    return {};
  }
  return std::unexpected(type_error("string or map"));
}

}  // namespace orvanel::codec::internal
