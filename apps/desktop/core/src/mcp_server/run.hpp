#pragma once
// The pieces of `run_request` that shape the response for the agent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/records.hpp"
#include "vars/run_secrets.hpp"

namespace orvanel::mcp_server {

inline constexpr std::uint64_t kDefaultBodyLimit = 65536;
inline constexpr std::uint64_t kBodyCeiling = 1048576;

// The limit asked for, capped at 1 MiB; 64 KiB when none was asked for.
std::uint64_t body_limit(std::optional<std::uint64_t> asked);

struct CutBody {
  std::string text;
  bool truncated = false;
};

// At most `limit` bytes of `text`, cut before a UTF-8 continuation byte so the
// result stays valid.
CutBody cut_body(std::string_view text, std::uint64_t limit);

using vars::exchange_secret_values;
using vars::run_secret_values;

}  // namespace orvanel::mcp_server
