// Any text read as a YAML workspace document: a clear error or a record that
// round-trips, never a crash.
#include "fuzz_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace orvanel;
  if (auto r = codec::from_yaml<fuzz::Everything>(text)) {
    fuzz::check_round_trip(*r);
  } else {
    (void)r.error().text();
  }
  if (auto l = codec::from_yaml<std::vector<std::string>>(text)) fuzz::check_round_trip(*l);
  return 0;
}
