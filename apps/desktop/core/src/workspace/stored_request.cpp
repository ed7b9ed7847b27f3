/*
 * Forwards the reading and writing of request files to the codec, whose behaviour follows the
 * StoredRequest, RequestMeta and RequestSecrets descriptions in the header.
 */
#include "workspace/stored_request.hpp"

namespace orvanel::workspace {

StoredRequestField stored_request_field_id(std::string_view key) {
  // A key's position in the describe field list becomes the enum value, so the enum must list the
  // fields in that same order; a negative find result maps to Ignored.
  int i = describe(codec::Tag<StoredRequest>{}).find(key);
  return i < 0 ? StoredRequestField::Ignored : static_cast<StoredRequestField>(i);
}

codec::Result<StoredRequest> parse_stored_request_yaml(std::string_view text) {
  return codec::from_yaml<StoredRequest>(text);
}

std::string write_stored_request_yaml(const StoredRequest& request) { return codec::to_yaml(request); }

std::string write_loaded_request_json(const StoredRequest& request) { return codec::to_json(request); }

codec::Result<RequestMeta> read_request_meta_yaml(std::string_view text) { return codec::from_yaml<RequestMeta>(text); }

codec::Result<RequestSecrets> read_request_secrets_yaml(std::string_view text) {
  return codec::from_yaml<RequestSecrets>(text);
}

}  // namespace orvanel::workspace
