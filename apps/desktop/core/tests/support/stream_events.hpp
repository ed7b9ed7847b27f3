#pragma once
// The payloads of one live stream's events on the bridge's event stream.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/bridge.hpp"

namespace orvanel::test {

// The payloads of the events named `name` whose "id" is `id`, up to and including
// its "close" (or until 10 s pass without an event). Other events are skipped.
inline std::vector<nlohmann::json> events_until_close(EventStream& events, const std::string& name,
                                                      const std::string& id) {
  std::vector<nlohmann::json> out;
  for (int i = 0; i < 200; ++i) {
    auto e = events.next(10000);
    if (!e) break;
    if (e->name != name || e->payload["id"] != id) continue;
    out.push_back(e->payload);
    if (e->payload["kind"] == "close") break;
  }
  return out;
}

}  // namespace orvanel::test
