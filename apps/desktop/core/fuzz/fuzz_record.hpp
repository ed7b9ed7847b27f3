/*
 * Defines one record that carries every request part the codec handles, its codec description, and
 * a check that a value written in each format reads back equal. The fuzz targets read input into
 * Everything and pass the result to check_round_trip, whose comparisons rely on the defaulted
 * operator== covering every field.
 */
#pragma once
// A record that holds every request part, for the fuzz targets.
#include <cstdlib>
#include <map>
#include <optional>

#include "codec/codec.hpp"
#include "workspace/auth.hpp"
#include "workspace/key_value.hpp"
#include "workspace/mcp_transport.hpp"
#include "workspace/request_body.hpp"
#include "workspace/tls_config.hpp"

namespace orvanel::fuzz {

struct Everything {
  std::string id;
  std::vector<workspace::KeyValue> headers;
  workspace::RequestBody body;
  workspace::Auth auth{workspace::Auth::Inherit{}};
  workspace::TlsConfig tls;
  std::optional<uint32_t> max_redirects;
  std::optional<workspace::TlsConfig> extra;
  std::map<std::string, std::string> vars;
  std::vector<std::string> logs;
  uint16_t status = 0;
  int64_t secs = 0;
  bool operator==(const Everything&) const = default;
};

// The codec finds the record's description through this overload on Tag<Everything>. The
// description is built once, on the first call, because it is a function-local static; later calls
// return the same reference.
inline const codec::Record& describe(codec::Tag<Everything>) {
  static const codec::Record r = codec::record<Everything>(
      "Everything", codec::field<&Everything::id>("id").required(), codec::field<&Everything::headers>("headers"),
      codec::field<&Everything::body>("body"), codec::field<&Everything::auth>("auth"),
      codec::field<&Everything::tls>("tls"),
      codec::field<&Everything::max_redirects>("maxRedirects").omit_empty().positional_defaulted(),
      codec::field<&Everything::extra>("extra"), codec::field<&Everything::vars>("vars"),
      codec::field<&Everything::logs>("logs"), codec::field<&Everything::status>("status"),
      codec::field<&Everything::secs>("secs"));
  return r;
}

// Whatever was read must be written so that it reads back the same.
template <class T>
void check_round_trip(const T& value) {
  // A failed read or an unequal result aborts, and the fuzzer reports that as a crash. YAML, JSON
  // text and JSON value are each checked on their own.
  auto y = codec::from_yaml<T>(codec::to_yaml(value));
  if (!y || !(*y == value)) std::abort();
  auto j = codec::from_json<T>(codec::to_json(value));
  if (!j || !(*j == value)) std::abort();
  auto v = codec::from_json_value<T>(codec::to_json_value(value));
  if (!v || !(*v == value)) std::abort();
}

}  // namespace orvanel::fuzz
