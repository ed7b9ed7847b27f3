#pragma once
// Engine internals shared by the readers: parsed events of a YAML or JSON text
// document, and the typed buffer of a tagged record's body.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/describe.hpp"
#include "codec/error.hpp"

namespace orvanel::codec::internal {

inline constexpr int kDepthLimit = 128;

// The typed buffer: YAML scalars typed by their look, JSON values one to one.
struct Content {
  struct Entry;
  enum class Kind : uint8_t { Null, Bool, U64, I64, F64, Str, Seq, Map } kind = Kind::Null;
  bool b = false;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string s;
  std::vector<Content> seq;
  std::vector<Entry> map;

  Unexpected unexpected() const;
};

struct Content::Entry {
  Content first;
  Content second;
};

struct Event {
  enum class Kind : uint8_t { Scalar, SeqStart, SeqEnd, MapStart, MapEnd, Alias, Void };
  enum class Style : uint8_t { Plain, Single, Double, Literal, Folded };
  enum class Json : uint8_t { None, Null, Bool, U64, I64, F64, String };
  Kind kind = Kind::Scalar;
  Style style = Style::Plain;
  Json json = Json::None;
  bool b = false;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string text;  // scalar text (JSON: the string's value)
  std::string tag;   // YAML tag as resolved by the parser
  size_t target = 0;  // Alias: index of the anchored node's event
  uint32_t line = 0, column = 0;  // YAML: start mark, from 1
  size_t start = 0, end = 0;      // JSON: byte offsets of the token
};

struct Document {
  Family family = Family::Yaml;
  std::vector<Event> events;
  std::string_view source;  // JSON text, for positions
  bool more_documents = false;
  uint64_t alias_budget = 0;
  uint64_t alias_spent = 0;
  // Nodes an untyped read may build, aliases expanded (typed reads: no limit).
  uint64_t node_budget = UINT64_MAX;
  uint64_t nodes_built = 0;
  size_t cur = 0;  // JSON: bytes consumed, for error positions

  void place_json(Error& e, size_t offset) const;
};

// Parses the first document of a YAML text into events; a syntax error is
// returned as the parser's own description with its position.
Result<Document> load_yaml(std::string_view text);
// Parses JSON text into events (nesting limited, trailing characters refused).
Result<Document> load_json(std::string_view text);
// Parses JSON text straight into a value under the same rules and texts.
Result<nlohmann::json> load_json_value(std::string_view text);

// A JSON value as the typed buffer (nesting limited).
Result<Content> content_from_json(const nlohmann::json& value);
// The typed buffer as a JSON value; a mapping key that is not text is written as
// its scalar text.
nlohmann::json content_to_json(const Content& c);

enum class Mode : uint8_t { YamlBuffered, JsonBuffered, JsonValue };

class ContentReader final : public Reader {
 public:
  ContentReader(Content& c, Mode mode) : c_(c), mode_(mode) {}
  Family family() const override { return mode_ == Mode::YamlBuffered ? Family::Yaml : Family::Json; }
  Status text(std::string& out) override;
  Status boolean(bool& out) override;
  Status unsigned_int(uint64_t& out, uint64_t max, std::string_view expected) override;
  Status signed_int(int64_t& out, std::string_view expected) override;
  Status optional(bool& present, const ReadFn& inner) override;
  Status sequence(const ReadFn& element) override;
  Status string_map(std::map<std::string, std::string>& out) override;
  Status record(const Record& desc, void* out) override;
  Status tagged(const Tagged& desc, void* out) override;
  Status name(const NameList& desc, int& out) override;
  Status any(nlohmann::json& out) override;
  Status skip() override { return {}; }

 private:
  Error type_error(std::string_view expected) const { return invalid_type(c_.unexpected(), expected, family()); }
  Content& c_;
  Mode mode_;
};

class EventReader final : public Reader {
 public:
  EventReader(Document& d, size_t& pos, std::string path, int depth, int alias_level)
      : d_(d), pos_(pos), path_(std::move(path)), depth_(depth), alias_level_(alias_level) {}
  Family family() const override { return d_.family; }
  Status text(std::string& out) override;
  Status boolean(bool& out) override;
  Status unsigned_int(uint64_t& out, uint64_t max, std::string_view expected) override;
  Status signed_int(int64_t& out, std::string_view expected) override;
  Status optional(bool& present, const ReadFn& inner) override;
  Status sequence(const ReadFn& element) override;
  Status string_map(std::map<std::string, std::string>& out) override;
  Status record(const Record& desc, void* out) override;
  Status tagged(const Tagged& desc, void* out) override;
  Status name(const NameList& desc, int& out) override;
  Status any(nlohmann::json& out) override;
  Status skip() override;

  // After the top-level value: the rest must be empty.
  Status finish_document();
  // The next node, whatever it holds, as the typed buffer.
  Result<Content> any() { return buffer(); }

 private:
  const Event& peek() const { return d_.events[pos_]; }
  Status advance();  // consumes one event
  Status follow(std::unique_ptr<EventReader>& sub);  // at an alias: a reader of its target
  Status place(Status st, const Event& node) const;
  void place_error(Error& e, const Event& node) const;
  Error type_error(const Event& e, std::string_view expected) const;
  Unexpected unexpected_of(const Event& e) const;
  Status enter(const Event& e);  // one nesting level for a sequence or mapping
  Result<Content> buffer();       // the next node as the typed buffer
  Status identifier(const Tagged& desc, size_t& index);  // a tag value read directly
  Status key_text(std::string& key, std::string_view expected);
  std::string child_key(std::string_view key) const;
  std::string child_index(size_t i) const;
  bool blank(const Event& e) const;

  Document& d_;
  size_t& pos_;
  std::string path_;
  int depth_;
  int alias_level_;
};

// After a record's fields are read: every required field was seen.
Status settle(const Record& desc, const std::vector<bool>& seen);

// Reads a tagged record's body (the buffered rest after the tag).
Status read_variant_body(const Tagged& desc, size_t index, void* out, Content& rest, Mode mode);

}  // namespace orvanel::codec::internal
