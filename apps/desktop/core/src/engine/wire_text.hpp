#pragma once
// Text helpers between the resolved request (HttpRequestSpec) and the wire: form and pair
// encodings, multipart framing, method tokens, and the shapes the response and
// sent-request records show (grouped lower-case headers, visible-text values,
// body text or base64). Pure functions apart from the random multipart boundary.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cookies/cookie_jar.hpp"
#include "engine/transport.hpp"
#include "url/encode.hpp"

namespace orvanel::engine {

using TextPairs = std::vector<std::pair<std::string, std::string>>;

// Form bodies and query rows use url::form_urlencoded_serialize (space as "+").
// The pair encoding of signed form bodies and rendered requests: RFC 3986
// unreserved bytes kept, every other byte as "%XX" (space as "%20"), key "="
// value, pairs joined by "&".
std::string pair_encode_pairs(const TextPairs& pairs);

// "Content-Disposition: form-data; name=..." with an optional "; filename=...".
std::string multipart_disposition(std::string_view name, const std::optional<std::string>& filename);
// Four random 64-bit numbers as 16 lower-case hexadecimal digits, joined by "-".
std::string multipart_boundary();

struct MultipartPart {
  std::string name;
  std::optional<std::string> filename;      // file parts
  std::optional<std::string> content_type;  // only when given
  std::string content;
};
// The file name a multipart file part carries: the last component of `path`
// (trailing "/" and "." ignored) when there is one and it is UTF-8, else "file".
std::string multipart_file_name(std::string_view path);
// The boundary named in a multipart Content-Type value: what follows the first
// "boundary=" to the end; "" when there is none or the value is not visible text.
std::string multipart_boundary_of(const std::optional<std::string>& content_type);
// The multipart/form-data body (RFC 7578) with CRLF line ends.
std::string encode_multipart(const std::vector<MultipartPart>& parts, std::string_view boundary);
// type "/" subtype with optional parameters, as a part's Content-Type must be.
bool is_valid_media_type(std::string_view text);

// The method as sent: ASCII upper case, when it is a valid token; else nothing.
std::optional<std::string> normalize_method(std::string_view method);

// True when every byte is a tab or lies between space and "~".
bool is_visible_text(std::string_view text);
// Response and sent-request headers as the records list them: lower-case names in
// order of first appearance, the values of one name together in arrival order, a
// value that is not visible text shown empty.
TextPairs group_headers(const TextPairs& headers);

// Text bodies travel as text, others as base64.
bool is_text_content_type(const std::optional<std::string>& content_type);
struct RecordBody {
  std::string text;
  std::optional<std::string> base64;
};
RecordBody record_body(std::string_view bytes, const std::optional<std::string>& content_type);

// The headers of a request as they go on the wire through WireClient: "host"
// first, the request's rows grouped as above, then what the transport adds when
// the request has none of its own (the jar's cookie, the user agent, the accepted
// encodings, the content length of a body).
TextPairs sent_headers(const WireRequest& request, const cookies::CookieJar* jar,
                       std::string_view user_agent = kUserAgent);
// "" without a body, the body when it is UTF-8, else "[binary body — N bytes]".
std::string sent_body_text(const std::optional<std::string>& body);

using url::is_valid_utf8;

}  // namespace orvanel::engine
