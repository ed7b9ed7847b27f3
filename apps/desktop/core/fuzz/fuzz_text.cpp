// Any bytes written as texts (values, keys, list items) read back as the same
// text, invalid UTF-8 replaced.
#include "codec/scalar.hpp"
#include "fuzz_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvanel;
  std::string text(reinterpret_cast<const char*>(data), size);
  fuzz::Everything e;
  // The same bytes fill every kind of text slot: the id, the header name and value, the raw body,
  // a map key and value, and list items.
  e.id = text;
  e.headers = {{text, text, false}};
  e.body = workspace::RequestBody{workspace::RequestBody::Raw{text, text}};
  e.vars = {{text, text}};
  e.logs = {text, text};
  fuzz::Everything expected = e;
  // What reads back is compared with the lossy_utf8 form of the input, not with the raw bytes. For
  // input that is already valid UTF-8 the two are equal.
  std::string clean = codec::lossy_utf8(text);
  expected.id = clean;
  expected.headers = {{clean, clean, false}};
  expected.body = workspace::RequestBody{workspace::RequestBody::Raw{clean, clean}};
  expected.vars = {{clean, clean}};
  expected.logs = {clean, clean};
  auto y = codec::from_yaml<fuzz::Everything>(codec::to_yaml(e));
  if (!y || !(*y == expected)) std::abort();
  auto j = codec::from_json<fuzz::Everything>(codec::to_json(e));
  if (!j || !(*j == expected)) std::abort();
  return 0;
}
