// What changed in one file since the last commit: request files field by
// field under labels a user reads, every other file as git's diff.
#include <map>
#include <optional>

#include "base/expected.hpp"
#include "store/files.hpp"
#include "store/git.hpp"
#include "vars/template.hpp"
#include "workspace/stored_request.hpp"

namespace orvanel::store {
namespace fs = std::filesystem;
using workspace::Auth;
using workspace::GitChangeKind;
using workspace::GitFieldChange;
using workspace::GitFileDiff;
using workspace::KeyValue;
using workspace::RequestBody;
using workspace::StoredRequest;

namespace {

using Rows = std::vector<GitFieldChange>;

// Empty text becomes no value, so a field that is blank on one side shows as absent there rather
// than as an empty string.
std::optional<std::string> or_null(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

void push_field_change(Rows& rows, std::string label, std::string before, std::string after) {
  rows.push_back(GitFieldChange{std::move(label), or_null(std::move(before)), or_null(std::move(after))});
}

// Equal texts give no row; for unequal ones, push_field_change still turns a blank side into an
// absent one.
void push_text_change(Rows& rows, std::string label, const std::string& before, const std::string& after) {
  if (before == after) return;
  push_field_change(rows, std::move(label), before, after);
}

// The value goes in the after slot when added and in the before slot otherwise; unlike
// push_field_change, an empty value stays an empty string.
void push_one_sided_change(Rows& rows, std::string label, std::string value, bool added) {
  if (added) rows.push_back(GitFieldChange{std::move(label), std::nullopt, std::move(value)});
  else rows.push_back(GitFieldChange{std::move(label), std::move(value), std::nullopt});
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which for valid UTF-8 is the
// number of code points: "é" is the two bytes C3 A9 and counts once.
size_t scalar_count(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Lines as a line-feed split, where a final line feed starts no new line.
size_t line_count(std::string_view text) {
  // Traced: "a\nb" and "a\nb\n" both give 2, "\n" gives 1, and empty text gives 0.
  if (text.empty()) return 0;
  size_t n = 0;
  for (char c : text)
    if (c == '\n') ++n;
  return text.back() == '\n' ? n : n + 1;
}

// The position of the alternative that Auth's variant holds picks the label, so the array is read
// in the order of that variant's alternatives.
std::string auth_label(const Auth& auth) {
  static constexpr std::string_view kLabels[] = {"None",   "Inherit",   "Bearer",  "Basic",
                                                 "Digest", "AWS SigV4", "API Key", "OAuth 2.0"};
  return std::string(kLabels[auth.value.index()]);
}

std::string body_summary(const RequestBody& body) {
  return std::visit(
      [](const auto& b) -> std::string {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, RequestBody::None>) {
          return "none";
        } else if constexpr (std::is_same_v<T, RequestBody::Raw>) {
          // A raw body without a content type reads as "text", and its size is counted in code
          // points, for example "raw application/json (12 chars)".
          return "raw " + (b.content_type.empty() ? std::string("text") : b.content_type) + " (" +
                 std::to_string(scalar_count(b.content)) + " chars)";
        } else if constexpr (std::is_same_v<T, RequestBody::FormUrlencoded>) {
          return "form-urlencoded (" + std::to_string(b.fields.size()) + " fields)";
        } else if constexpr (std::is_same_v<T, RequestBody::Multipart>) {
          return "multipart (" + std::to_string(b.fields.size()) + " fields)";
        } else if constexpr (std::is_same_v<T, RequestBody::File>) {
          return "file " + b.path;
        } else {
          // Every alternative not matched above reads as "graphql".
          return "graphql";
        }
      },
      body.value);
}

// No value means the request inherits the setting; true and false read "on" and "off".
std::string tri_state_text(const std::optional<bool>& v) { return !v ? "inherit" : *v ? "on" : "off"; }

template <class T>
std::string json_form(const std::optional<T>& value) {
  // An absent value serializes as "null", so an absent block and a present one compare unequal in
  // the JSON comparisons of diff_requests.
  return value ? codec::to_json(*value) : std::string("null");
}

// Script contents are never shown, only their size: "a\nb" reads "2 lines". A side that is only
// white space reads empty and so appears as absent.
void diff_text_field(Rows& rows, std::string label, const std::string& before, const std::string& after) {
  if (before == after) return;
  auto side = [](const std::string& text) -> std::string {
    if (vars::trim_white_space(text).empty()) return "";
    return std::to_string(line_count(text)) + " lines";
  };
  push_field_change(rows, std::move(label), side(before), side(after));
}

void diff_key_values(Rows& rows, std::string_view label, const std::vector<KeyValue>& before,
                     const std::vector<KeyValue>& after) {
  auto index = [](const std::vector<KeyValue>& list) {
    std::map<std::string, const KeyValue*> by_key;
    for (const auto& kv : list) by_key[kv.key] = &kv;  // the last row of a key stands for it
    return by_key;
  };
  // The disabled marker is part of the compared text, so switching a row's enabled flag while
  // keeping its value still yields a row.
  auto value_text = [](const KeyValue& kv) { return kv.enabled ? kv.value : kv.value + " (disabled)"; };
  const auto b = index(before), a = index(after);
  // Collects the keys of both sides and walks them in std::map's byte order, so rows come out
  // sorted by key rather than in file order. A key found on one side only gives a one-sided row.
  std::map<std::string, bool> keys;
  for (const auto& [k, _] : b) keys[k] = true;
  for (const auto& [k, _] : a) keys[k] = true;
  for (const auto& [key, _] : keys) {
    auto ib = b.find(key), ia = a.find(key);
    std::string row = std::string(label) + ": " + key;
    if (ib == b.end()) {
      rows.push_back(GitFieldChange{std::move(row), std::nullopt, value_text(*ia->second)});
    } else if (ia == a.end()) {
      rows.push_back(GitFieldChange{std::move(row), value_text(*ib->second), std::nullopt});
    } else {
      push_text_change(rows, std::move(row), value_text(*ib->second), value_text(*ia->second));
    }
  }
}

// Rows of a request that exists on one side only.
void diff_request_fields(Rows& rows, const StoredRequest& request, bool added) {
  // An empty method or URL gives no row, while auth and body always give one, even when they read
  // "None" and "none".
  if (!request.method.empty()) push_one_sided_change(rows, "Method", request.method, added);
  if (!request.url.empty()) push_one_sided_change(rows, "URL", request.url, added);
  push_one_sided_change(rows, "Auth", auth_label(request.auth), added);
  push_one_sided_change(rows, "Body", body_summary(request.body), added);
}

// Rows follow a fixed field order. Each step compares b (before) with a (after) and adds a row
// only when they differ.
Rows diff_requests(const StoredRequest& b, const StoredRequest& a) {
  Rows rows;
  push_text_change(rows, "Name", b.name, a.name);
  push_text_change(rows, "Protocol", b.protocol, a.protocol);
  push_text_change(rows, "Method", b.method, a.method);
  push_text_change(rows, "URL", b.url, a.url);
  diff_key_values(rows, "Header", b.headers, a.headers);
  diff_key_values(rows, "Query", b.query, a.query);
  // Bodies are compared by their JSON form, so an edit that leaves the summary unchanged still
  // gives a row whose two sides read alike. An example is new raw content of the same length.
  if (codec::to_json(b.body) != codec::to_json(a.body))
    push_field_change(rows, "Body", body_summary(b.body), body_summary(a.body));
  if (codec::to_json(b.auth) != codec::to_json(a.auth)) {
    std::string before = auth_label(b.auth), after = auth_label(a.auth);
    // The auth kind is the same but its settings differ, so the after side gets " (updated)" to
    // avoid a row showing two equal labels: "Bearer" becomes "Bearer (updated)".
    if (before == after) after += " (updated)";
    rows.push_back(GitFieldChange{"Auth", std::move(before), std::move(after)});
  }
  diff_text_field(rows, "Pre-request script", b.pre_script, a.pre_script);
  diff_text_field(rows, "Post-response script", b.post_script, a.post_script);
  auto optional_number = [&](std::string label, const auto& before, const auto& after, std::string_view unit) {
    if (before == after) return;
    // A set value reads with its unit, so 5000 reads "5000 ms"; an unset one reads empty and so
    // appears absent.
    auto side = [&](const auto& v) { return v ? std::to_string(*v) + " " + std::string(unit) : std::string(); };
    push_field_change(rows, std::move(label), side(before), side(after));
  };
  optional_number("Timeout", b.timeout_ms, a.timeout_ms, "ms");
  if (b.follow_redirects != a.follow_redirects)
    push_field_change(rows, "Follow redirects", tri_state_text(b.follow_redirects), tri_state_text(a.follow_redirects));
  optional_number("Max redirects", b.max_redirects, a.max_redirects, "max");
  // Variables are compared by JSON but shown only as a count, so a change to values alone reads "2
  // set" to "2 set".
  if (codec::to_json(b.variables) != codec::to_json(a.variables))
    push_field_change(rows, "Request variables", std::to_string(b.variables.size()) + " set",
                      std::to_string(a.variables.size()) + " set");
  // Each of these blocks gets a single "changed" row in the before slot with no after side,
  // whatever changed inside it.
  auto changed_block = [&](const char* label, const std::string& before, const std::string& after) {
    if (before != after) rows.push_back(GitFieldChange{label, "changed", std::nullopt});
  };
  changed_block("TLS config", codec::to_json(b.tls), codec::to_json(a.tls));
  changed_block("gRPC config", json_form(b.grpc), json_form(a.grpc));
  changed_block("MCP config", json_form(b.mcp), json_form(a.mcp));
  return rows;
}

// A missing file and YAML that fails to parse both give no request; when neither side parses, the
// file takes the text path.
std::optional<StoredRequest> parse_request_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto r = workspace::parse_stored_request_yaml(*text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// Every line of `text` prefixed with "+", joined by line feeds.
std::string added_lines(std::string_view text) {
  std::string out;
  bool first = true;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A carriage return just before a line feed is dropped, and a final line feed adds no empty
    // "+" line, so "a\r\nb\n" gives "+a\n+b".
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!first) out += '\n';
    out += '+';
    out += line;
    first = false;
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  return out;
}

}  // namespace

// Returns a field diff when either side of a ".request.yaml" file parses, and git's text diff
// against HEAD otherwise. A failure to open the repository or to start git diff is returned as the
// error.
std::expected<GitFileDiff, GitError> git_diff_file(const fs::path& root, std::string_view path) {
  auto git = TRY(GitRunner::open(root));

  std::optional<std::string> before;
  // Reads the HEAD version as stored, without text conversion. When git show fails, as for a path
  // not in HEAD, before stays empty.
  if (auto shown = git.run({"show", "--no-textconv", "HEAD:" + std::string(path)})) before = git_text(*shown);
  std::optional<std::string> after;
  // Reads the working-tree version; a missing or unreadable file leaves after empty.
  if (auto read = read_text_file(root / fs::path(std::string(path)))) after = std::move(*read);

  GitFileDiff diff;
  // When neither side is present, the change also counts as Modified.
  diff.overall = !before && after   ? GitChangeKind::Added
                 : before && !after ? GitChangeKind::Deleted
                                    : GitChangeKind::Modified;

  if (path.ends_with(".request.yaml")) {
    auto b = parse_request_text(before), a = parse_request_text(after);
    if (b || a) {
      diff.kind = "request";
      // When only one side parses, its fields are listed one-sided even if the other side exists
      // but failed to parse, while overall may still say Modified.
      if (b && a) diff.changes = diff_requests(*b, *a);
      else if (a) diff_request_fields(diff.changes, *a, true);
      else diff_request_fields(diff.changes, *b, false);
      return diff;
    }
  }

  diff.kind = "text";
  // Git's own diff, never a program that the repository names for it.
  auto out = TRY(git.start({"diff", "--no-ext-diff", "--no-textconv", "HEAD", "--", std::string(path)}));
  std::string text = git_text(out.out);
  // git diff HEAD prints nothing for a file git does not track, so an empty diff of an existing
  // file is shown as the whole file added. An empty diff with no working file stays empty text.
  if (after && vars::trim_white_space(text).empty()) diff.text = added_lines(*after);
  else diff.text = std::move(text);
  return diff;
}

}  // namespace orvanel::store
