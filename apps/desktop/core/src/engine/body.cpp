/*
 * Turns a workspace RequestBody into wire form in three ways. build_body_part sets the
 * WireRequest's body and appends Content-Type and, for multipart, Content-Length. signable_body
 * gives the bytes and type a SigV4 signature covers. build_sent_request builds the record of what
 * went out. Each of them uses std::visit over the body variant, and file contents are read at call
 * time. build_sent_request recovers the multipart boundary from the Content-Type header on the
 * request, so the record shows the boundary that was sent.
 */
#include "engine/body.hpp"

#include <filesystem>
#include <system_error>

#include "base/files.hpp"
#include "base/ascii.hpp"
#include "engine/tls_identity.hpp"
#include "engine/wire_text.hpp"
#include "url/encode.hpp"
#include "vars/graphql.hpp"

namespace orvanel::engine {
namespace {

using workspace::MultipartField;
using workspace::RequestBody;

constexpr const char* kFormType = "application/x-www-form-urlencoded";
constexpr const char* kOctetStream = "application/octet-stream";
constexpr const char* kJson = "application/json";

bool has_header(const WireRequest& r, std::string_view name) {
  for (const auto& h : r.headers)
    if (base::ascii_iequals(h.name, name)) return true;
  return false;
}

void append_header(WireRequest& r, std::string name, std::string value) {
  r.headers.push_back(WireHeader{std::move(name), std::move(value), false});
}

std::expected<std::string, EngineError> read_body_file(const std::string& path) {
  auto bytes = base::read_file_reason(path);
  if (!bytes) return std::unexpected(EngineError::file_read(path, bytes.error()));
  return std::move(*bytes);
}

std::string multipart_record(const std::vector<MultipartField>& fields, const std::string& boundary) {
  std::string out;
  for (const auto& f : fields) {
    // The record uses "\n" line ends, and file parts show their size in place of their contents.
    out += "--" + boundary + "\n";
    if (const auto* t = std::get_if<MultipartField::Text>(&f.value)) {
      out += multipart_disposition(t->key, std::nullopt) + "\n\n" + t->value + "\n";
      continue;
    }
    const auto& file = std::get<MultipartField::File>(f.value);
    out += multipart_disposition(file.key, multipart_file_name(file.path)) + "\n";
    if (!file.content_type.empty()) out += "Content-Type: " + file.content_type + "\n";
    out += "\n";
    std::error_code ec;
    auto size = std::filesystem::file_size(file.path, ec);
    // When the file size cannot be read, the part is recorded as just "[file]".
    if (ec) out += "[file]\n";
    else out += "[file \u2014 " + std::to_string(size) + " bytes]\n";
  }
  out += "--" + boundary + "--";
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> enabled_pairs(const std::vector<workspace::KeyValue>& rows) {
  std::vector<std::pair<std::string, std::string>> out;
  // Rows that are disabled or have an empty key are dropped, and the remaining rows keep their
  // order.
  for (const auto& r : rows)
    if (r.enabled && !r.key.empty()) out.emplace_back(r.key, r.value);
  return out;
}

std::string graphql_body(std::string_view query, std::string_view variables) {
  return vars::graphql_body_json(query, variables);
}

std::expected<void, EngineError> build_body_part(WireRequest& request, const RequestBody& body) {
  return std::visit(
      [&](const auto& b) -> std::expected<void, EngineError> {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, RequestBody::None>) {
          // A None body clears any body already on the request.
          request.body.reset();
        } else if constexpr (std::is_same_v<T, RequestBody::Raw>) {
          if (!b.content_type.empty()) append_header(request, "Content-Type", b.content_type);
          request.body = b.content;
        } else if constexpr (std::is_same_v<T, RequestBody::FormUrlencoded>) {
          // Only the form branch checks for an existing Content-Type; the raw, file, multipart and
          // final branches append theirs unconditionally.
          if (!has_header(request, "content-type")) append_header(request, "Content-Type", kFormType);
          request.body = url::form_urlencoded_serialize(enabled_pairs(b.fields));
        } else if constexpr (std::is_same_v<T, RequestBody::Multipart>) {
          std::vector<MultipartPart> parts;
          for (const auto& f : b.fields) {
            if (const auto* t = std::get_if<MultipartField::Text>(&f.value)) {
              parts.push_back(MultipartPart{t->key, std::nullopt, std::nullopt, t->value});
              continue;
            }
            const auto& file = std::get<MultipartField::File>(f.value);
            auto bytes = read_body_file(file.path);
            if (!bytes) return std::unexpected(bytes.error());
            MultipartPart p{file.key, multipart_file_name(file.path), std::nullopt, std::move(*bytes)};
            if (!file.content_type.empty()) {
              // The media type is checked only when one is given; an empty one leaves the part's
              // type unset.
              if (!is_valid_media_type(file.content_type))
                return std::unexpected(EngineError::request("invalid media type \"" + file.content_type +
                                                            "\" for multipart field \"" + file.key + "\""));
              p.content_type = file.content_type;
            }
            parts.push_back(std::move(p));
          }
          // A new boundary is made on every call, so two builds of the same body differ;
          // Content-Length is the size of these encoded bytes.
          const std::string boundary = multipart_boundary();
          std::string encoded = encode_multipart(parts, boundary);
          append_header(request, "Content-Type", "multipart/form-data; boundary=" + boundary);
          append_header(request, "Content-Length", std::to_string(encoded.size()));
          request.body = std::move(encoded);
        } else if constexpr (std::is_same_v<T, RequestBody::File>) {
          auto bytes = read_body_file(b.path);
          if (!bytes) return std::unexpected(bytes.error());
          append_header(request, "Content-Type", b.content_type.empty() ? std::string(kOctetStream) : b.content_type);
          request.body = std::move(*bytes);
        } else {
          // The final branch handles the remaining alternative, the GraphQL body, sent as JSON.
          append_header(request, "Content-Type", kJson);
          request.body = graphql_body(b.query, b.variables);
        }
        return {};
      },
      body.value);
}

std::optional<SignableBody> signable_body(const RequestBody& body) {
  return std::visit(
      [&](const auto& b) -> std::optional<SignableBody> {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, RequestBody::None>) {
          return SignableBody{};
        } else if constexpr (std::is_same_v<T, RequestBody::Raw>) {
          return SignableBody{b.content, b.content_type.empty() ? std::nullopt : std::optional(b.content_type)};
        } else if constexpr (std::is_same_v<T, RequestBody::FormUrlencoded>) {
          return SignableBody{pair_encode_pairs(enabled_pairs(b.fields)), std::string(kFormType)};
        } else if constexpr (std::is_same_v<T, RequestBody::Multipart>) {
          // Multipart gives nothing because its boundary is drawn fresh on each build, so its
          // bytes cannot be known ahead of time.
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, RequestBody::File>) {
          auto bytes = base::read_file_reason(b.path);
          // An unreadable file yields no signable body here, where build_body_part returns a
          // FileRead error instead.
          if (!bytes) return std::nullopt;
          return SignableBody{std::move(*bytes), b.content_type.empty() ? std::string(kOctetStream) : b.content_type};
        } else {
          return SignableBody{graphql_body(b.query, b.variables), std::string(kJson)};
        }
      },
      body.value);
}

workspace::SentRequest build_sent_request(const WireRequest& request, const RequestBody& body,
                                          const cookies::CookieJar* jar) {
  workspace::SentRequest sent;
  sent.method = request.method;
  sent.url = request.url;
  for (auto& [k, v] : sent_headers(request, jar)) sent.headers.push_back(workspace::KeyValue{k, v, true});
  // The multipart record is drawn only when the request actually has a body; otherwise the body
  // goes through sent_body_text.
  if (const auto* mp = std::get_if<RequestBody::Multipart>(&body.value); mp && request.body) {
    std::optional<std::string> content_type;
    // The first Content-Type header wins when several are present.
    for (const auto& h : request.headers)
      if (base::ascii_iequals(h.name, "content-type")) {
        content_type = h.value;
        break;
      }
    sent.body = multipart_record(mp->fields, multipart_boundary_of(content_type));
  } else {
    sent.body = sent_body_text(request.body);
  }
  return sent;
}

}  // namespace orvanel::engine
