// Any text read as JSON text and as a parsed JSON value.
#include "fuzz_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace orvanel;
  // Input that parses must survive every round trip. Input that fails must still yield its error
  // text without crashing.
  if (auto r = codec::from_json<fuzz::Everything>(text)) {
    fuzz::check_round_trip(*r);
  } else {
    (void)r.error().text();
  }
  // Passing false as the last argument makes malformed text give a discarded value instead of
  // throwing.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_discarded()) {
    if (auto r = codec::from_json_value<fuzz::Everything>(value)) fuzz::check_round_trip(*r);
    if (auto t = codec::from_json_value<workspace::McpTransport>(value)) (void)t->value.index();
  }
  return 0;
}
