// Turns YAML text (libyaml's event API) and JSON text (nlohmann's SAX parser)
// into the event lists the readers walk.
#include <yaml.h>

#include <algorithm>
#include <iterator>
#include <map>

#include "codec/internal.hpp"

namespace orvanel::codec::internal {

void Document::place_json(Error& e, size_t offset) const {
  if (e.place != Error::Place::Unplaced) return;
  offset = std::min(offset, source.size());
  uint64_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (source[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  e.place = Error::Place::Json;
  e.line = line;
  e.column = offset - line_start;
}

// ---- YAML ----

namespace {

std::string mark_text(const yaml_mark_t& m) {
  // libyaml marks are 0-based; shown values are 1-based.
  return "line " + std::to_string(m.line + 1) + " column " + std::to_string(m.column + 1);
}

Error yaml_syntax_error(const yaml_parser_t& p) {
  std::string msg = p.problem ? p.problem : "unknown YAML error";
  // A problem mark at 0,0 is not shown as a line and column; a nonzero byte index is shown
  // instead. The context mark is added only when it is nonzero and differs from the problem mark.
  if (p.problem_mark.line != 0 || p.problem_mark.column != 0) {
    msg += " at " + mark_text(p.problem_mark);
  } else if (p.problem_mark.index != 0) {
    msg += " at position " + std::to_string(p.problem_mark.index);
  }
  if (p.context) {
    msg += ", ";
    msg += p.context;
    if ((p.context_mark.line != 0 || p.context_mark.column != 0) &&
        (p.context_mark.line != p.problem_mark.line || p.context_mark.column != p.problem_mark.column)) {
      msg += " at " + mark_text(p.context_mark);
    }
  }
  Error e{std::move(msg)};
  e.place = Error::Place::Final;
  return e;
}

// Wraps the libyaml parser so it is deleted on every return. The parser reads from the caller's
// text buffer, which must stay alive during loading.
struct Parser {
  yaml_parser_t p;
  Parser(std::string_view text) {
    yaml_parser_initialize(&p);
    yaml_parser_set_input_string(&p, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Parser() { yaml_parser_delete(&p); }
};

// Frees each parsed event at the end of its loop iteration, including the iterations left by
// continue.
struct EventGuard {
  yaml_event_t e;
  ~EventGuard() { yaml_event_delete(&e); }
};

Event::Style style_of(yaml_scalar_style_t s) {
  switch (s) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return Event::Style::Single;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return Event::Style::Double;
    case YAML_LITERAL_SCALAR_STYLE: return Event::Style::Literal;
    case YAML_FOLDED_SCALAR_STYLE: return Event::Style::Folded;
    // Any style libyaml reports other than the four quoted and block styles, including "any", is
    // treated as plain.
    default: return Event::Style::Plain;
  }
}

}  // namespace

// Flattens the first YAML document into one event list. Stream and document markers are dropped.
// Each alias event holds the index of the event that carried its anchor, and container depth is
// checked while parsing.
Result<Document> load_yaml(std::string_view text) {
  Document doc;
  doc.family = Family::Yaml;
  Parser parser(text);
  std::map<std::string, size_t> anchors;
  bool in_document = false, done = false, seen_document = false;
  int depth = 0;
  while (!done) {
    EventGuard ev;
    if (!yaml_parser_parse(&parser.p, &ev.e)) {
      // A parse failure after the first document has ended is not reported as a syntax error. It
      // only flags more documents, which finish_document rejects.
      if (seen_document && !in_document) {  // something after the first document
        doc.more_documents = true;
        break;
      }
      return std::unexpected(yaml_syntax_error(parser.p));
    }
    Event out;
    out.line = static_cast<uint32_t>(ev.e.start_mark.line + 1);
    out.column = static_cast<uint32_t>(ev.e.start_mark.column + 1);
    const char* anchor = nullptr;
    switch (ev.e.type) {
      case YAML_STREAM_START_EVENT:
        continue;
      case YAML_STREAM_END_EVENT:
        done = true;
        continue;
      case YAML_DOCUMENT_START_EVENT:
        // A second document start ends loading at once, and the flag makes finish_document fail
        // later.
        if (seen_document) {
          doc.more_documents = true;
          done = true;
          continue;
        }
        in_document = seen_document = true;
        continue;
      case YAML_DOCUMENT_END_EVENT:
        in_document = false;
        continue;
      case YAML_ALIAS_EVENT: {
        auto it = anchors.find(reinterpret_cast<const char*>(ev.e.data.alias.anchor));
        if (it == anchors.end()) {
          Error e{"unknown anchor"};
          e.place = Error::Place::Yaml;
          e.line = out.line;
          e.column = out.column;
          return std::unexpected(std::move(e));
        }
        out.kind = Event::Kind::Alias;
        out.target = it->second;
        break;
      }
      case YAML_SCALAR_EVENT:
        out.kind = Event::Kind::Scalar;
        out.text.assign(reinterpret_cast<const char*>(ev.e.data.scalar.value), ev.e.data.scalar.length);
        if (ev.e.data.scalar.tag) out.tag = reinterpret_cast<const char*>(ev.e.data.scalar.tag);
        out.style = style_of(ev.e.data.scalar.style);
        anchor = reinterpret_cast<const char*>(ev.e.data.scalar.anchor);
        break;
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT:
        // Sequences and mappings nest at most 128 levels anywhere in the
        // document; stopping here also keeps the parser's own work linear.
        if (++depth > kDepthLimit) {
          Error e{std::string(kRecursionLimitExceeded)};
          e.place = Error::Place::Yaml;
          e.line = out.line;
          e.column = out.column;
          return std::unexpected(std::move(e));
        }
        if (ev.e.type == YAML_MAPPING_START_EVENT) {
          out.kind = Event::Kind::MapStart;
          anchor = reinterpret_cast<const char*>(ev.e.data.mapping_start.anchor);
          break;
        }
        out.kind = Event::Kind::SeqStart;
        anchor = reinterpret_cast<const char*>(ev.e.data.sequence_start.anchor);
        break;
      case YAML_SEQUENCE_END_EVENT:
        --depth;
        out.kind = Event::Kind::SeqEnd;
        break;
      case YAML_MAPPING_END_EVENT:
        --depth;
        out.kind = Event::Kind::MapEnd;
        break;
      default:
        continue;
    }
    // The recorded index is the position this event is about to take in doc.events.
    if (anchor) anchors[anchor] = doc.events.size();
    doc.events.push_back(std::move(out));
  }
  // An empty input still yields one Void event at 1:1, so readers always have an event to peek.
  if (doc.events.empty()) {
    Event v;
    v.kind = Event::Kind::Void;
    v.line = 1;
    v.column = 1;
    doc.events.push_back(v);
  }
  uint64_t n = doc.events.size();
  // The budget grows with document size: for 10 events it is 1000, while for 100000 events it is
  // min(10000000, 4100000) = 4100000.
  doc.alias_budget = std::min<uint64_t>(n * 100, n + 4'000'000);
  return doc;
}

// ---- JSON ----

namespace {

// An input iterator that counts the bytes the JSON lexer has taken.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;
  const char* p = nullptr;
  // Points to a counter shared by copies, so the bytes taken are recorded outside the iterators
  // the parser copies. Equality compares only the position.
  size_t* taken = nullptr;
  reference operator*() const { return *p; }
  CountingIterator& operator++() {
    ++p;
    ++*taken;
    return *this;
  }
  CountingIterator operator++(int) {
    auto old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p == o.p; }
  bool operator!=(const CountingIterator& o) const { return p != o.p; }
};

// Characters that can occur in a JSON number. token_end uses this to tell whether the lexer
// overshot.
bool number_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Where the token the lexer has just finished ends: it reads one character past
// a number before it knows the number ended.
size_t token_end(std::string_view text, size_t taken, bool number) {
  // For "[12]", after the number the lexer has taken 4 bytes, and text[3] is ']'. So the number
  // ends at 3.
  if (number && taken > 0 && taken <= text.size() && !number_char(text[taken - 1])) return taken - 1;
  return taken;
}

Error recursion_error(const Document& doc, size_t taken) {
  Error e{std::string(kRecursionLimitExceeded)};
  doc.place_json(e, taken);
  return e;
}

Error syntax_error(const Document& doc, size_t taken, const nlohmann::json::exception& ex) {
  // The library message starts with its own prefix and position, up to the first ": ". Only the
  // part after it is kept, and the position is recomputed from taken.
  std::string what = ex.what();
  // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
  auto colon = what.find(": ");
  // The lexer quotes what it last read, which may hold invalid UTF-8.
  Error e{lossy_utf8(colon == std::string::npos ? what : what.substr(colon + 2))};
  doc.place_json(e, taken);
  return e;
}

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Runs nlohmann's SAX parser over the document's text, counting the bytes it
// takes; only white space may follow the value (which ends at `sax.end`).
template <class Sax>
Status run_json_sax(const Document& doc, Sax& sax) {
  // sax_parse runs with strict set to false, so it stops after the first value. Trailing text is
  // then checked here.
  std::string_view text = doc.source;
  CountingIterator first{text.data(), &sax.taken};
  CountingIterator last{text.data() + text.size(), &sax.taken};
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(first, last, &sax, nlohmann::json::input_format_t::json, false);
  } catch (const std::exception& ex) {
    Error e{ex.what()};
    e.place = Error::Place::Final;
    return std::unexpected(std::move(e));
  }
  if (!ok || sax.error) {
    // An error recorded by the SAX handler takes precedence over the generic "invalid JSON".
    if (sax.error) return std::unexpected(std::move(*sax.error));
    Error e{"invalid JSON"};
    doc.place_json(e, sax.taken);
    return std::unexpected(std::move(e));
  }
  size_t rest = sax.end;
  while (rest < text.size() && json_space(text[rest])) ++rest;
  if (rest < text.size()) {
    Error e{"trailing characters"};
    // Reports one byte past the first non-space trailing character. For "1 x", end is 1, rest is
    // 2, and the error is placed at offset 3, which is column 3.
    doc.place_json(e, rest + 1);
    return std::unexpected(std::move(e));
  }
  return {};
}

// Collects the JSON tokens as a flat event list in text order. Each push records where its token
// ends in both the event and end.
struct Sax {
  Document& doc;
  std::string_view text;
  size_t taken = 0;
  size_t end = 0;  // where the last token ends
  int depth = 0;
  std::optional<Error> error;

  bool push(Event e, bool number = false) {
    e.end = end = token_end(text, taken, number);
    doc.events.push_back(std::move(e));
    return true;
  }
  Event scalar(Event::Json j) {
    Event e;
    e.kind = Event::Kind::Scalar;
    e.json = j;
    return e;
  }
  bool null() { return push(scalar(Event::Json::Null)); }
  bool boolean(bool v) {
    auto e = scalar(Event::Json::Bool);
    e.b = v;
    return push(std::move(e));
  }
  bool number_integer(int64_t v) {
    Event e;
    if (v >= 0) {
      // A non-negative signed integer is stored as U64, so readers see the same kind however the
      // lexer classified it.
      e = scalar(Event::Json::U64);
      e.u = static_cast<uint64_t>(v);
    } else {
      e = scalar(Event::Json::I64);
      e.i = v;
    }
    return push(std::move(e), true);
  }
  bool number_unsigned(uint64_t v) {
    auto e = scalar(Event::Json::U64);
    e.u = v;
    return push(std::move(e), true);
  }
  bool number_float(double v, const std::string&) {
    auto e = scalar(Event::Json::F64);
    e.f = v;
    return push(std::move(e), true);
  }
  bool string(std::string& s) {
    auto e = scalar(Event::Json::String);
    e.text = std::move(s);
    return push(std::move(e));
  }
  // Returning false stops the parse.
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool open(Event::Kind k) {
    // Exceeding the depth limit records a recursion error at the bytes taken so far and stops the
    // parse.
    if (++depth > kDepthLimit) {
      error = recursion_error(doc, taken);
      return false;
    }
    Event e;
    e.kind = k;
    return push(std::move(e));
  }
  bool close(Event::Kind k) {
    --depth;
    Event e;
    e.kind = k;
    return push(std::move(e));
  }
  bool start_object(std::size_t) { return open(Event::Kind::MapStart); }
  // Object keys become string scalar events, so inside a MapStart the events alternate between key
  // and value.
  bool key(std::string& s) { return string(s); }
  bool end_object() { return close(Event::Kind::MapEnd); }
  bool start_array(std::size_t) { return open(Event::Kind::SeqStart); }
  bool end_array() { return close(Event::Kind::SeqEnd); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) {
    error = syntax_error(doc, taken, ex);
    return false;
  }
};

// Builds the value itself, one container open at a time (never recursing), and
// stops at the nesting limit before anything deeper exists.
struct TreeSax {
  const Document& doc;
  std::string_view text;
  size_t taken = 0;
  size_t end = 0;  // where the top-level value ends
  nlohmann::json root;
  std::vector<nlohmann::json*> open;  // containers being filled, innermost last
  std::string member;                 // the key the next value of an object fills
  std::optional<Error> error;

  // A top-level scalar becomes the root and sets end. Otherwise the value goes into the innermost
  // open container. The returned pointer lets start() remember a new container.
  nlohmann::json* put(nlohmann::json&& v, bool number = false) {
    if (open.empty()) {
      root = std::move(v);
      end = token_end(text, taken, number);
      return &root;
    }
    nlohmann::json& top = *open.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    // operator[] on an object creates or reuses the slot named by the last key() call.
    nlohmann::json& slot = top[member];  // a repeated key keeps its last value
    slot = std::move(v);
    return &slot;
  }
  bool null() { return put(nullptr), true; }
  bool boolean(bool v) { return put(v), true; }
  bool number_integer(int64_t v) {
    if (v >= 0) return put(static_cast<uint64_t>(v), true), true;
    return put(v, true), true;
  }
  bool number_unsigned(uint64_t v) { return put(v, true), true; }
  bool number_float(double v, const std::string&) { return put(v, true), true; }
  bool string(std::string& s) { return put(std::move(s)), true; }
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool key(std::string& s) {
    member = std::move(s);
    return true;
  }
  bool start(nlohmann::json&& empty) {
    // The check runs before the push, so at most kDepthLimit containers are ever open.
    if (open.size() >= static_cast<size_t>(kDepthLimit)) {
      error = recursion_error(doc, taken);
      return false;
    }
    // Only the innermost container is modified while it is open, so pointers held for enclosing
    // containers stay valid.
    open.push_back(put(std::move(empty)));
    return true;
  }
  bool finish() {
    open.pop_back();
    // When the top-level container closes, end becomes the bytes taken, just past its closing
    // bracket.
    if (open.empty()) end = taken;
    return true;
  }
  bool start_object(std::size_t) { return start(nlohmann::json::object()); }
  bool end_object() { return finish(); }
  bool start_array(std::size_t) { return start(nlohmann::json::array()); }
  bool end_array() { return finish(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) {
    error = syntax_error(doc, taken, ex);
    return false;
  }
};

}  // namespace

Result<Document> load_json(std::string_view text) {
  Document doc;
  doc.family = Family::Json;
  doc.source = text;
  Sax sax{doc, text};
  if (auto st = run_json_sax(doc, sax); !st) return std::unexpected(std::move(st).error());
  // Token starts: the first byte after the previous token that is not white
  // space or a separator.
  size_t prev = 0;
  // Each token's start is found by skipping white space, commas and colons after the previous
  // token's end. In {"a": 1}, the key event starts at 1 and the value 1 starts at 6.
  for (auto& e : doc.events) {
    size_t s = prev;
    while (s < e.end && (json_space(text[s]) || text[s] == ',' || text[s] == ':')) ++s;
    e.start = s;
    prev = e.end;
  }
  return doc;
}

Result<nlohmann::json> load_json_value(std::string_view text) {
  Document doc;
  doc.family = Family::Json;
  doc.source = text;
  TreeSax sax{doc, text};
  if (auto st = run_json_sax(doc, sax); !st) return std::unexpected(std::move(st).error());
  // The tree is built directly, with no event list, so record-level checks such as duplicate
  // fields do not apply.
  return std::move(sax.root);
}

Result<Content> content_from_json(const nlohmann::json& v) {
  struct Conv {
    // Recursion here is bounded because a container at depth kDepthLimit fails before its items
    // are visited.
    Result<Content> operator()(const nlohmann::json& v, int depth) {
      Content c;
      using K = Content::Kind;
      switch (v.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded: c.kind = K::Null; break;
        case nlohmann::json::value_t::boolean: c.kind = K::Bool; c.b = v.get<bool>(); break;
        case nlohmann::json::value_t::number_unsigned: c.kind = K::U64; c.u = v.get<uint64_t>(); break;
        case nlohmann::json::value_t::number_integer: {
          int64_t i = v.get<int64_t>();
          // Non-negative signed integers become U64, matching what the JSON event readers produce.
          if (i >= 0) c.kind = K::U64, c.u = static_cast<uint64_t>(i);
          else c.kind = K::I64, c.i = i;
          break;
        }
        case nlohmann::json::value_t::number_float: c.kind = K::F64; c.f = v.get<double>(); break;
        case nlohmann::json::value_t::string: c.kind = K::Str; c.s = v.get_ref<const std::string&>(); break;
        // A binary value becomes an empty sequence, and a discarded value becomes null.
        case nlohmann::json::value_t::binary: c.kind = K::Seq; break;
        case nlohmann::json::value_t::array:
        case nlohmann::json::value_t::object: {
          if (depth >= kDepthLimit) return std::unexpected(custom(std::string(kRecursionLimitExceeded)));
          if (v.is_array()) {
            c.kind = K::Seq;
            for (const auto& item : v) {
              auto x = (*this)(item, depth + 1);
              if (!x) return x;
              c.seq.push_back(std::move(*x));
            }
          } else {
            c.kind = K::Map;
            // Entries follow nlohmann::json's iteration order, and every key becomes a string
            // Content.
            for (auto it = v.begin(); it != v.end(); ++it) {
              Content key;
              key.kind = K::Str;
              key.s = it.key();
              auto x = (*this)(it.value(), depth + 1);
              if (!x) return x;
              c.map.push_back(Content::Entry{std::move(key), std::move(*x)});
            }
          }
          break;
        }
      }
      return c;
    }
  };
  return Conv{}(v, 0);
}

}  // namespace orvanel::codec::internal
