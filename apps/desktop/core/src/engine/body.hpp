#pragma once
// Request bodies on the wire and in the sent-request record: the body of every
// kind put on a WireRequest, the exact bytes a signed request sends, and the
// record of what went out. Everything here works on resolved records: nothing is
// substituted.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cookies/cookie_jar.hpp"
#include "engine/engine_error.hpp"
#include "engine/transport.hpp"
#include "workspace/exchange.hpp"
#include "workspace/request_body.hpp"

namespace orvanel::engine {

// Puts the body and its headers on the request, after the headers already on it:
//   raw        content; its Content-Type appended when given
//   form       the enabled rows with a key, form-encoded (space as "+");
//              "application/x-www-form-urlencoded" only when no Content-Type is set yet
//   multipart  a fresh boundary per call; "multipart/form-data; boundary=..." and the
//              exact Content-Length appended
//   file       the whole file, read now; its Content-Type or "application/octet-stream"
//   graphql    graphql_body(); "application/json" appended
// Errors: FileRead for a file that cannot be read, Request for a multipart part's
// Content-Type that is not a media type.
std::expected<void, EngineError> build_body_part(WireRequest& request, const workspace::RequestBody& body);

// The bytes and content type a request signed with AWS Signature Version 4 sends.
// Nothing for multipart bodies and for files that cannot be read. Form rows use the
// pair encoding here (space as "%20"), so that what is signed is what is sent.
struct SignableBody {
  std::string bytes;
  std::optional<std::string> content_type;
};
std::optional<SignableBody> signable_body(const workspace::RequestBody& body);

// The request as it goes on the wire: "host" first, the request's headers grouped
// by lower-case name, then what the transport adds (the jar's cookie, user agent,
// accepted encodings, content length); the body as text, summarised when binary,
// and multipart bodies drawn with "\n" line ends and file sizes instead of contents.
workspace::SentRequest build_sent_request(const WireRequest& request, const workspace::RequestBody& body,
                                          const cookies::CookieJar* jar);

// {"query":...} with "variables" holding the JSON value of the trimmed variables
// text ({} when it is not JSON), left out when that text is blank. Compact.
std::string graphql_body(std::string_view query, std::string_view variables);

// The enabled rows that have a key, in order.
std::vector<std::pair<std::string, std::string>> enabled_pairs(const std::vector<workspace::KeyValue>& rows);

}  // namespace orvanel::engine
