// Reading records straight from a parsed YAML document or JSON text.
#include <memory>

#include "codec/internal.hpp"
#include "codec/scalar.hpp"

namespace orvanel::codec::internal {
namespace {

// The core-schema tags that a YAML scalar's tag is compared against. typed_scalar checks a tagged
// scalar's text against them, and the readers below use them to accept a literal-style scalar as a
// boolean or an integer.
constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
constexpr std::string_view kFloatTag = "tag:yaml.org,2002:float";
constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";

using EK = Event::Kind;

// Placing the error as Final makes place_error skip it, so no enclosing read adds a path or
// position, and the text is shown bare.
Error final_error(std::string msg) {
  Error e{std::move(msg)};
  e.place = Error::Place::Final;
  return e;
}

// A plain scalar (or one carrying a local tag) typed by its look.
Content typed_plain(const std::string& text) {
  // Maps classify_plain's verdict onto a Content, one case per look. Only the Text case keeps the
  // original text; the numeric and boolean cases store the parsed value.
  Content c;
  PlainLook look = classify_plain(text);
  switch (look.kind) {
    case PlainLook::Kind::Null: c.kind = Content::Kind::Null; break;
    case PlainLook::Kind::Bool: c.kind = Content::Kind::Bool; c.b = look.b; break;
    case PlainLook::Kind::Unsigned: c.kind = Content::Kind::U64; c.u = look.u; break;
    case PlainLook::Kind::Negative: c.kind = Content::Kind::I64; c.i = look.i; break;
    case PlainLook::Kind::Float: c.kind = Content::Kind::F64; c.f = look.f; break;
    case PlainLook::Kind::Text: c.kind = Content::Kind::Str; c.s = text; break;
  }
  return c;
}

// A YAML scalar as the typed buffer holds it; a core-schema tag whose text
// does not fit fails.
Result<Content> typed_scalar(const Event& e) {
  Content c;
  // A tag is honoured unless it is a local tag (starting with '!') on a plain scalar. That case
  // falls through to typed_plain, so `!foo 12` still reads as the unsigned 12. A quoted scalar
  // with a local tag reaches the string case below.
  if (!e.tag.empty() && !(e.tag[0] == '!' && e.style == Event::Style::Plain)) {
    if (e.tag == kBoolTag) {
      if (auto b = parse_bool_word(e.text)) {
        c.kind = Content::Kind::Bool;
        c.b = *b;
        return c;
      }
      return std::unexpected(invalid_value(Unexpected::str(e.text), "a boolean", Family::Yaml));
    }
    // Unsigned is tried before negative. So "7" becomes U64 7, "-5" fails parse_unsigned and
    // becomes I64 -5, and "abc" fails both and is reported as an invalid value.
    if (e.tag == kIntTag) {
      if (auto u = parse_unsigned(e.text)) {
        c.kind = Content::Kind::U64;
        c.u = *u;
        return c;
      }
      if (auto i = parse_negative(e.text)) {
        c.kind = Content::Kind::I64;
        c.i = *i;
        return c;
      }
      return std::unexpected(invalid_value(Unexpected::str(e.text), "an integer", Family::Yaml));
    }
    if (e.tag == kFloatTag) {
      // Any text typed_plain reads as a number is accepted and widened to a double. For example
      // `!!float 3` gives 3.0 and `!!float -2` gives -2.0.
      Content t = typed_plain(e.text);
      if (t.kind == Content::Kind::U64 || t.kind == Content::Kind::I64 || t.kind == Content::Kind::F64) {
        c.kind = Content::Kind::F64;
        c.f = t.kind == Content::Kind::U64 ? double(t.u) : t.kind == Content::Kind::I64 ? double(t.i) : t.f;
        return c;
      }
      return std::unexpected(invalid_value(Unexpected::str(e.text), "a float", Family::Yaml));
    }
    if (e.tag == kNullTag) {
      // Accepted null text returns c as constructed, with whatever kind Content starts with.
      if (is_null_word(e.text)) return c;
      return std::unexpected(invalid_value(Unexpected::str(e.text), "null", Family::Yaml));
    }
    // Any other non-local tag, and a local tag on a non-plain scalar, keeps the text as a string
    // without looking at it.
    c.kind = Content::Kind::Str;
    c.s = e.text;
    return c;
  }
  // Only untagged plain scalars are typed by look. Single-quoted, double-quoted, literal and
  // folded scalars always stay strings, so '12' is the text "12".
  if (e.style == Event::Style::Plain) return typed_plain(e.text);
  c.kind = Content::Kind::Str;
  c.s = e.text;
  return c;
}

// The JSON lexer has already typed the scalar, so this only copies the matching field. The default
// case covers Json::Null.
Content json_scalar(const Event& e) {
  Content c;
  switch (e.json) {
    case Event::Json::Bool: c.kind = Content::Kind::Bool; c.b = e.b; break;
    case Event::Json::U64: c.kind = Content::Kind::U64; c.u = e.u; break;
    case Event::Json::I64: c.kind = Content::Kind::I64; c.i = e.i; break;
    case Event::Json::F64: c.kind = Content::Kind::F64; c.f = e.f; break;
    case Event::Json::String: c.kind = Content::Kind::Str; c.s = e.text; break;
    default: c.kind = Content::Kind::Null;
  }
  return c;
}

}  // namespace

// Follows an alias at the reading position: consumes it, counts the jump and
// reads the anchored node with a reader of its own.
#define ORVANEL_FOLLOW_ALIAS(call)                                     \
  if (peek().kind == EK::Alias) {                                      \
    size_t target_ = peek().target;                                    \
    if (auto st_ = advance(); !st_) return st_;                        \
    if (++d_.alias_spent > d_.alias_budget)                            \
      return std::unexpected(final_error("repetition limit exceeded")); \
    size_t local_ = target_;                                           \
    EventReader sub_(d_, local_, path_, depth_, alias_level_ + 1);     \
    return sub_.call;                                                  \
  }

// In JSON, d_.cur moves to the end of the consumed token, so a later place_json reports the
// position after it. Inside an alias replay (alias_level_ > 0), every consumed event also counts
// against the document-wide alias budget. This bounds the total work that repeated anchors can
// cause, not just the number of alias jumps.
Status EventReader::advance() {
  const Event& e = d_.events[pos_];
  if (d_.family == Family::Json) d_.cur = e.end;
  ++pos_;
  if (alias_level_ > 0 && ++d_.alias_spent > d_.alias_budget)
    return std::unexpected(final_error("repetition limit exceeded"));
  return {};
}

void EventReader::place_error(Error& e, const Event& node) const {
  // Only the first placement counts. The innermost failing read sets the path and position, and
  // the place calls of enclosing readers then leave it alone.
  if (e.place != Error::Place::Unplaced) return;
  if (d_.family == Family::Yaml) {
    e.place = Error::Place::Yaml;
    e.path = path_;
    e.line = node.line;
    e.column = node.column;
  } else {
    // JSON errors are positioned by the current byte offset d_.cur, not by the node's own fields.
    d_.place_json(e, d_.cur);
  }
}

Status EventReader::place(Status st, const Event& node) const {
  if (!st) place_error(st.error(), node);
  return st;
}

// Describes the found node for an error message. A YAML scalar whose core tag does not fit its
// text is reported as that text, as a string.
Unexpected EventReader::unexpected_of(const Event& e) const {
  switch (e.kind) {
    case EK::SeqStart: return Unexpected::seq();
    case EK::MapStart: return Unexpected::map();
    case EK::Scalar: {
      if (d_.family == Family::Json) return json_scalar(e).unexpected();
      auto c = typed_scalar(e);
      if (!c) return Unexpected::str(e.text);
      return c->unexpected();
    }
    default: return Unexpected::unit();
  }
}

Error EventReader::type_error(const Event& e, std::string_view expected) const {
  // The JSON cursor is set so that the message points past a wrong scalar, or at the opening
  // bracket of a wrong container.
  if (d_.family == Family::Json) d_.cur = e.kind == EK::Scalar ? e.end : e.start;
  Error err = invalid_type(unexpected_of(e), expected, d_.family);
  place_error(err, e);
  return err;
}

bool EventReader::blank(const Event& e) const {
  // Only YAML has blank values: a missing node (Void), or an untagged-style plain empty scalar as
  // in `key:` with nothing after. sequence, string_map and record treat a blank as empty instead
  // of a type error.
  if (d_.family != Family::Yaml) return false;
  return e.kind == EK::Void || (e.kind == EK::Scalar && e.style == Event::Style::Plain && e.text.empty());
}

Status EventReader::enter(const Event& e) {
  // depth_ is the number of nesting levels still allowed. A reader at zero may still read scalars
  // but cannot open a container. The error gets a line and column but no path.
  if (depth_ > 0) return {};
  Error err{std::string(kRecursionLimitExceeded)};
  if (d_.family == Family::Yaml) {
    err.place = Error::Place::Yaml;
    err.line = e.line;
    err.column = e.column;
  } else {
    d_.place_json(err, e.end);
  }
  return std::unexpected(std::move(err));
}

std::string EventReader::child_key(std::string_view key) const {
  // The root path "." or an empty path yields the bare key. For example, "." with "name" gives
  // "name", and "server" with "port" gives "server.port".
  if (path_ == "." || path_.empty()) return std::string(key);
  return path_ + "." + std::string(key);
}

// Appends the index to the path as it stands. "items" with 2 gives "items[2]", and the root gives
// ".[0]".
std::string EventReader::child_index(size_t i) const { return path_ + "[" + std::to_string(i) + "]"; }

Status EventReader::any(nlohmann::json& out) {
  // The whole node is buffered first, including any aliases, so the node budget and alias budget
  // both apply before conversion.
  auto c = buffer();
  if (!c) return std::unexpected(std::move(c).error());
  out = content_to_json(*c);
  return {};
}

Status EventReader::skip() {
  // Consumes exactly one node. A scalar or alias leaves nest at 0 and ends after one event; an
  // alias is not followed. A container runs until its matching end event. Each advance still
  // counts against the alias budget when replaying.
  int nest = 0;
  do {
    const Event& e = peek();
    if (e.kind == EK::SeqStart || e.kind == EK::MapStart) ++nest;
    else if (e.kind == EK::SeqEnd || e.kind == EK::MapEnd) --nest;
    if (auto st = advance(); !st) return st;
  } while (nest > 0);
  return {};
}

Status EventReader::text(std::string& out) {
  ORVANEL_FOLLOW_ALIAS(text(out));
  const Event& e = peek();
  // YAML accepts any scalar regardless of tag or style, so a plain `42` reads as the text "42".
  // JSON accepts only string tokens.
  if (e.kind == EK::Scalar && (d_.family == Family::Yaml || e.json == Event::Json::String)) {
    out = e.text;
    return advance();
  }
  // Void only occurs in YAML, as the single event of an empty document.
  if (e.kind == EK::Void) return place(std::unexpected(custom("EOF while parsing a value")), e);
  return std::unexpected(type_error(e, "a string"));
}

Status EventReader::boolean(bool& out) {
  ORVANEL_FOLLOW_ALIAS(boolean(out));
  const Event& e = peek();
  if (e.kind == EK::Scalar) {
    if (d_.family == Family::Json) {
      if (e.json == Event::Json::Bool) {
        out = e.b;
        return advance();
      }
    } else if (e.style == Event::Style::Plain || (e.style == Event::Style::Literal && e.tag == kBoolTag)) {
      if (auto b = parse_bool_word(e.text)) {
        out = *b;
        return advance();
      }
    }
  }
  return std::unexpected(type_error(e, "a boolean"));
}

// max lets callers read narrower widths. With max 255, a value of 300 is an invalid value
// reporting unsigned 300, and a negative JSON integer is an invalid value rather than a type
// error.
Status EventReader::unsigned_int(uint64_t& out, uint64_t max, std::string_view expected) {
  ORVANEL_FOLLOW_ALIAS(unsigned_int(out, max, expected));
  const Event& e = peek();
  if (e.kind == EK::Scalar) {
    std::optional<uint64_t> v;
    if (d_.family == Family::Json) {
      if (e.json == Event::Json::U64) v = e.u;
      else if (e.json == Event::Json::I64) {
        // The cursor points past the negative number before placing the error.
        d_.cur = e.end;
        return place(std::unexpected(invalid_value(Unexpected::signed_int(e.i), expected, d_.family)), e);
      }
    } else if (e.style == Event::Style::Plain || (e.style == Event::Style::Literal && e.tag == kIntTag)) {
      v = parse_unsigned(e.text);
    }
    if (v) {
      if (*v > max) {
        if (d_.family == Family::Json) d_.cur = e.end;
        return place(std::unexpected(invalid_value(Unexpected::unsigned_int(*v), expected, d_.family)), e);
      }
      out = *v;
      return advance();
    }
  }
  return std::unexpected(type_error(e, expected));
}

// The unsigned parse is tried first and the negative parse is used only if it fails. A JSON or
// YAML value above INT64_MAX, such as 9223372036854775808, is an invalid value rather than a wrap.
Status EventReader::signed_int(int64_t& out, std::string_view expected) {
  ORVANEL_FOLLOW_ALIAS(signed_int(out, expected));
  const Event& e = peek();
  if (e.kind == EK::Scalar) {
    std::optional<uint64_t> u;
    std::optional<int64_t> i;
    if (d_.family == Family::Json) {
      if (e.json == Event::Json::U64) u = e.u;
      else if (e.json == Event::Json::I64) i = e.i;
    } else if (e.style == Event::Style::Plain || (e.style == Event::Style::Literal && e.tag == kIntTag)) {
      u = parse_unsigned(e.text);
      if (!u) i = parse_negative(e.text);
    }
    if (u && *u > uint64_t(INT64_MAX)) {
      if (d_.family == Family::Json) d_.cur = e.end;
      return place(std::unexpected(invalid_value(Unexpected::unsigned_int(*u), expected, d_.family)), e);
    }
    // The cast is in range because the value was checked against INT64_MAX just above.
    if (u) i = static_cast<int64_t>(*u);
    if (i) {
      out = *i;
      return advance();
    }
  }
  return std::unexpected(type_error(e, expected));
}

Status EventReader::optional(bool& present, const ReadFn& inner) {
  ORVANEL_FOLLOW_ALIAS(optional(present, inner));
  const Event& e = peek();
  // In YAML, a missing node, an untagged plain empty scalar, or a plain null word counts as
  // absent. A plain scalar tagged null must hold a null word. Quoted text such as "null" is
  // present and goes to inner. In JSON, only the null token is absent.
  bool null = false;
  if (d_.family == Family::Json) {
    null = e.kind == EK::Scalar && e.json == Event::Json::Null;
  } else if (e.kind == EK::Void) {
    null = true;
  } else if (e.kind == EK::Scalar && e.style == Event::Style::Plain) {
    if (e.tag.empty()) {
      null = e.text.empty() || is_null_word(e.text);
    } else if (e.tag == kNullTag) {
      if (!is_null_word(e.text))
        return place(std::unexpected(invalid_value(Unexpected::str(e.text), "null", d_.family)), e);
      null = true;
    }
  }
  if (null) {
    present = false;
    // An absent value is consumed here. A present one is left for inner to read with this same
    // reader, so inner must consume exactly one node.
    return advance();
  }
  present = true;
  return inner(*this);
}

Status EventReader::sequence(const ReadFn& element) {
  ORVANEL_FOLLOW_ALIAS(sequence(element));
  const Event& e = peek();
  if (e.kind == EK::SeqStart) {
    if (auto st = enter(e); !st) return st;
    if (auto st = advance(); !st) return st;
    for (size_t i = 0; peek().kind != EK::SeqEnd; ++i) {
      // Each element reader shares this reader's position, so the loop sees SeqEnd only after
      // element has consumed a whole node. The element reader also gets one less depth level and
      // an indexed path.
      EventReader child(d_, pos_, child_index(i), depth_ - 1, alias_level_);
      if (auto st = element(child); !st) return place(st, e);
    }
    return advance();
  }
  // A blank YAML value reads as an empty sequence, and element is never called.
  if (blank(e)) return advance();
  return std::unexpected(type_error(e, "a sequence"));
}

Status EventReader::key_text(std::string& key, std::string_view expected) {
  ORVANEL_FOLLOW_ALIAS(key_text(key, expected));
  const Event& e = peek();
  // Keys follow the same rule as text(): any YAML scalar, or a JSON string.
  if (e.kind == EK::Scalar && (d_.family == Family::Yaml || e.json == Event::Json::String)) {
    key = e.text;
    return advance();
  }
  return std::unexpected(type_error(e, expected));
}

Status EventReader::string_map(std::map<std::string, std::string>& out) {
  ORVANEL_FOLLOW_ALIAS(string_map(out));
  const Event& e = peek();
  // out is cleared before anything is read, so a blank value yields an empty map. A repeated key
  // keeps its last value through the assignment below.
  out.clear();
  if (e.kind == EK::MapStart) {
    if (auto st = enter(e); !st) return st;
    if (auto st = advance(); !st) return st;
    while (peek().kind != EK::MapEnd) {
      std::string k, v;
      EventReader kr(d_, pos_, path_, depth_ - 1, alias_level_);
      if (auto st = kr.key_text(k, "a string"); !st) return place(st, e);
      // The value reader's path includes the key, so errors in the value read as, for example,
      // "env.HOME".
      EventReader vr(d_, pos_, child_key(k), depth_ - 1, alias_level_);
      if (auto st = vr.text(v); !st) return place(st, e);
      out[std::move(k)] = std::move(v);
    }
    return advance();
  }
  if (blank(e)) return advance();
  return std::unexpected(type_error(e, "a map"));
}

Status EventReader::record(const Record& desc, void* out) {
  ORVANEL_FOLLOW_ALIAS(record(desc, out));
  const Event& e = peek();
  // seen has one flag per field of desc and is filled as keys are matched. settle then decides
  // what an unmatched field means.
  std::vector<bool> seen(desc.fields.size(), false);
  if (e.kind == EK::MapStart) {
    if (auto st = enter(e); !st) return st;
    if (auto st = advance(); !st) return st;
    while (peek().kind != EK::MapEnd) {
      bool scalar_key = peek().kind == EK::Scalar;
      std::string k;
      EventReader kr(d_, pos_, path_, depth_ - 1, alias_level_);
      if (auto st = kr.key_text(k, "field identifier"); !st) return place(st, e);
      // A non-scalar key (a mapping or sequence used as a key) is still read through key_text and
      // fails there. The "?" path exists only for that case.
      std::string child_path = scalar_key ? child_key(k) : child_key("?");
      EventReader child(d_, pos_, std::move(child_path), depth_ - 1, alias_level_);
      int idx = desc.find(k);
      if (idx < 0) {
        // Unknown keys are skipped whole, including nested containers, without reading their
        // content.
        if (auto st = child.skip(); !st) return st;
        continue;
      }
      const Field& f = desc.fields[idx];
      if (seen[idx]) return place(std::unexpected(duplicate_field(f.key)), e);
      seen[idx] = true;
      if (auto st = f.ops->read(child, f.member(out)); !st) return place(st, e);
    }
    // Pointing the JSON cursor at the closing brace makes missing-field errors from settle report
    // that position.
    if (d_.family == Family::Json) d_.cur = peek().start;
    if (auto st = settle(desc, seen); !st) return place(st, e);
    return advance();
  }
  // The JSON array form fills fields in declaration order. For a three-field record given `[1,2]`,
  // the third field is skipped if it has positional_default, and otherwise fails as
  // invalid_length(2, ...).
  if (e.kind == EK::SeqStart && d_.family == Family::Json) {
    if (auto st = enter(e); !st) return st;
    if (auto st = advance(); !st) return st;
    for (size_t i = 0; i < desc.fields.size(); ++i) {
      const Field& f = desc.fields[i];
      if (peek().kind == EK::SeqEnd) {
        d_.cur = peek().start;
        if (!f.positional_default) return place(std::unexpected(invalid_length(i, desc.length_text())), e);
        continue;
      }
      EventReader child(d_, pos_, path_, depth_ - 1, alias_level_);
      if (auto st = f.ops->read(child, f.member(out)); !st) return place(st, e);
    }
    if (peek().kind != EK::SeqEnd) {
      // One past the start of the first extra element marks where the unexpected token begins.
      d_.cur = peek().start + 1;
      return place(std::unexpected(custom("trailing characters")), e);
    }
    return advance();
  }
  // A blank YAML value is a record with no keys seen, so settle decides whether defaults cover
  // every field.
  if (blank(e)) {
    if (auto st = advance(); !st) return st;
    return place(settle(desc, seen), e);
  }
  return std::unexpected(type_error(e, desc.expecting()));
}

// Builds a Content tree of one node. Aliases are expanded in place, each expansion costing alias
// budget. Every built node, including repeated ones, also counts against node_budget, so a small
// text with many aliases is bounded twice.
Result<Content> EventReader::buffer() {
  if (peek().kind == EK::Alias) {
    size_t target = peek().target;
    if (auto st = advance(); !st) return std::unexpected(st.error());
    if (++d_.alias_spent > d_.alias_budget) return std::unexpected(final_error("repetition limit exceeded"));
    size_t local = target;
    EventReader sub(d_, local, path_, depth_, alias_level_ + 1);
    return sub.buffer();
  }
  const Event& e = peek();
  if (++d_.nodes_built > d_.node_budget) return std::unexpected(final_error("document too large"));
  Content c;
  switch (e.kind) {
    case EK::Scalar: {
      if (d_.family == Family::Json) {
        c = json_scalar(e);
      } else {
        auto t = typed_scalar(e);
        if (!t) {
          place_error(t.error(), e);
          return t;
        }
        c = std::move(*t);
      }
      if (auto st = advance(); !st) return std::unexpected(st.error());
      return c;
    }
    case EK::SeqStart:
    case EK::MapStart: {
      bool is_map = e.kind == EK::MapStart;
      if (auto st = enter(e); !st) return std::unexpected(st.error());
      if (auto st = advance(); !st) return std::unexpected(st.error());
      c.kind = is_map ? Content::Kind::Map : Content::Kind::Seq;
      EK end = is_map ? EK::MapEnd : EK::SeqEnd;
      while (peek().kind != end) {
        // The child reader shares this position, so two buffer calls on it read a key node and
        // then its value node in order.
        EventReader child(d_, pos_, path_, depth_ - 1, alias_level_);
        auto first = child.buffer();
        if (!first) return first;
        if (is_map) {
          auto second = child.buffer();
          if (!second) return second;
          c.map.push_back(Content::Entry{std::move(*first), std::move(*second)});
        } else {
          c.seq.push_back(std::move(*first));
        }
      }
      if (auto st = advance(); !st) return std::unexpected(st.error());
      return c;
    }
    default:
      // Events other than scalars and container starts, such as Void, are consumed and give the
      // default Content.
      if (auto st = advance(); !st) return std::unexpected(st.error());
      return c;
  }
}

Status EventReader::identifier(const Tagged& desc, size_t& index) {
  ORVANEL_FOLLOW_ALIAS(identifier(desc, index));
  const Event& e = peek();
  if (e.kind == EK::Scalar && (d_.family == Family::Yaml || e.json == Event::Json::String)) {
    // The scalar is consumed before the lookup. e still refers to it because the event list is not
    // changed.
    if (auto st = advance(); !st) return st;
    if (auto i = desc.find(e.text)) {
      index = *i;
      return {};
    }
    // An unknown name is placed at the identifier scalar, with this reader's path.
    return place(std::unexpected(unknown_variant(e.text, desc.names_text())), e);
  }
  return std::unexpected(type_error(e, "variant identifier"));
}

// Accepts a mapping whose tag key may appear anywhere, with the other entries buffered in order.
// It also accepts a sequence whose first element is the tag, with the rest buffered.
// read_variant_body then reads the chosen variant from the buffered rest.
Status EventReader::tagged(const Tagged& desc, void* out) {
  ORVANEL_FOLLOW_ALIAS(tagged(desc, out));
  const Event& e = peek();
  Content rest;
  size_t index = 0;
  if (e.kind == EK::MapStart) {
    if (auto st = enter(e); !st) return st;
    if (auto st = advance(); !st) return st;
    rest.kind = Content::Kind::Map;
    bool have_tag = false;
    while (peek().kind != EK::MapEnd) {
      EventReader kr(d_, pos_, path_, depth_ - 1, alias_level_);
      auto key = kr.buffer();
      if (!key) return place(std::unexpected(std::move(key).error()), e);
      // Only a string-kind key can be the tag. A YAML plain key such as 1 buffers as U64 and is
      // kept as an ordinary entry.
      bool is_tag = key->kind == Content::Kind::Str && key->s == desc.tag_key;
      std::string child_path = key->kind == Content::Kind::Str ? child_key(key->s) : child_key("?");
      EventReader vr(d_, pos_, std::move(child_path), depth_ - 1, alias_level_);
      if (is_tag) {
        if (have_tag) return place(std::unexpected(duplicate_field(desc.tag_key)), e);
        if (auto st = vr.identifier(desc, index); !st) return place(st, e);
        have_tag = true;
        continue;
      }
      auto value = vr.buffer();
      if (!value) return place(std::unexpected(std::move(value).error()), e);
      rest.map.push_back(Content::Entry{std::move(*key), std::move(*value)});
    }
    // Pointing at the closing brace makes the missing-tag error report the end of the object.
    if (d_.family == Family::Json) d_.cur = peek().start;
    if (!have_tag) return place(std::unexpected(missing_field(desc.tag_key)), e);
    if (auto st = advance(); !st) return st;
  } else if (e.kind == EK::SeqStart) {
    if (auto st = enter(e); !st) return st;
    if (auto st = advance(); !st) return st;
    if (peek().kind == EK::SeqEnd) {
      if (d_.family == Family::Json) d_.cur = peek().start;
      return place(std::unexpected(missing_field(desc.tag_key)), e);
    }
    {
      EventReader tr(d_, pos_, child_index(0), depth_ - 1, alias_level_);
      if (auto st = tr.identifier(desc, index); !st) return place(st, e);
    }
    rest.kind = Content::Kind::Seq;
    for (size_t i = 1; peek().kind != EK::SeqEnd; ++i) {
      EventReader child(d_, pos_, child_index(i), depth_ - 1, alias_level_);
      auto item = child.buffer();
      if (!item) return place(std::unexpected(std::move(item).error()), e);
      rest.seq.push_back(std::move(*item));
    }
    if (auto st = advance(); !st) return st;
  } else {
    return std::unexpected(type_error(e, desc.expecting()));
  }
  // Errors of the body carry no position of their own: the enclosing read
  // places them.
  return read_variant_body(desc, index, out, rest,
                           d_.family == Family::Yaml ? Mode::YamlBuffered : Mode::JsonBuffered);
}

// The node is captured before buffering so the error is placed at where the value began. The
// buffered copy is then handed to a ContentReader for the actual name lookup.
Status EventReader::name(const NameList& desc, int& out) {
  const Event& e = peek();
  auto c = buffer();
  if (!c) return std::unexpected(std::move(c).error());
  ContentReader r(*c, d_.family == Family::Yaml ? Mode::YamlBuffered : Mode::JsonBuffered);
  return place(r.name(desc, out), e);
}

Status EventReader::finish_document() {
  // more_documents is set by load_yaml when a second document starts, or when a parse error
  // follows the first document.
  if (d_.more_documents)
    return std::unexpected(final_error("deserializing from YAML containing more than one document is not supported"));
  return {};
}

#undef ORVANEL_FOLLOW_ALIAS

}  // namespace orvanel::codec::internal
