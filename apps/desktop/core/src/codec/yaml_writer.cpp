// The YAML block emitter: one document, no markers, block mappings and
// sequences, every text in a style that reads back as the same text.
#include "codec/yaml_writer.hpp"

#include "codec/scalar.hpp"

namespace orvanel::codec {
namespace {

std::string spaces(size_t n) { return std::string(n, ' '); }

// YAML readers accept an implicit key of at most 1024 characters.
constexpr size_t kMaxImplicitKey = 512;

// A scalar on the rest of a line; literal blocks continue on the lines below,
// indented by `indent`.
std::string scalar_text(const OrderedJson& v, size_t indent, bool is_key) {
  if (v.is_string()) {
    std::string s = lossy_utf8(v.get_ref<const std::string&>());
    switch (choose_style(s)) {
      case WriteStyle::Plain: return s;
      case WriteStyle::SingleQuoted: return single_quoted(s);
      case WriteStyle::DoubleQuoted: return double_quoted(s);
      case WriteStyle::Literal: {
        if (is_key) return double_quoted(s);
        size_t trailing = 0;
        while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
        std::string out = trailing == 0 ? "|-" : trailing == 1 ? "|" : "|+";
        std::string body = s.substr(0, s.size() - trailing);
        size_t start = 0;
        while (true) {
          size_t end = body.find('\n', start);
          std::string line = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
          out += '\n';
          if (!line.empty()) out += spaces(indent) + line;
          if (end == std::string::npos) break;
          start = end + 1;
        }
        for (size_t i = 1; i < trailing; ++i) out += '\n';
        return out;
      }
    }
  }
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_null()) return "null";
  if (v.is_number()) return v.dump();
  return v.dump();
}

void emit_map(std::string& out, const OrderedJson& obj, size_t indent, const std::string& first_prefix);
void emit_seq(std::string& out, const OrderedJson& arr, size_t indent, const std::string& first_prefix);

// The value after "key:" or "- ".
void emit_after(std::string& out, const OrderedJson& v, size_t indent, const std::string& lead, bool in_seq) {
  if (v.is_object()) {
    if (v.empty()) {
      out += lead + (in_seq ? "" : " ") + "{}\n";
    } else if (in_seq) {
      emit_map(out, v, indent + 2, lead);
    } else {
      out += lead + "\n";
      emit_map(out, v, indent + 2, "");
    }
    return;
  }
  if (v.is_array()) {
    if (v.empty()) {
      out += lead + (in_seq ? "" : " ") + "[]\n";
    } else if (in_seq) {
      emit_seq(out, v, indent + 2, lead);
    } else {
      out += lead + "\n";
      emit_seq(out, v, indent, "");
    }
    return;
  }
  out += lead + (in_seq ? "" : " ") + scalar_text(v, indent + 2, false) + "\n";
}

void emit_map(std::string& out, const OrderedJson& obj, size_t indent, const std::string& first_prefix) {
  bool first = true;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    std::string lead = first && !first_prefix.empty() ? first_prefix : spaces(indent);
    first = false;
    std::string key = scalar_text(OrderedJson(it.key()), indent, true);
    if (key.size() > kMaxImplicitKey) {
      // A key this long cannot stand before ":" on one line; write it as an
      // explicit "? key" entry.
      out += lead + "? " + key + "\n";
      lead = spaces(indent);
    } else {
      lead += key;
    }
    lead += ":";
    emit_after(out, it.value(), indent, lead, false);
  }
}

void emit_seq(std::string& out, const OrderedJson& arr, size_t indent, const std::string& first_prefix) {
  bool first = true;
  for (const auto& item : arr) {
    std::string lead = first && !first_prefix.empty() ? first_prefix : spaces(indent);
    first = false;
    lead += "- ";
    emit_after(out, item, indent, lead, true);
  }
}

}  // namespace

std::string emit_yaml(const OrderedJson& value) {
  std::string out;
  if (value.is_object()) {
    if (value.empty()) return "{}\n";
    emit_map(out, value, 0, "");
  } else if (value.is_array()) {
    if (value.empty()) return "[]\n";
    emit_seq(out, value, 0, "");
  } else {
    out = scalar_text(value, 2, false) + "\n";
  }
  return out;
}

}  // namespace orvanel::codec
