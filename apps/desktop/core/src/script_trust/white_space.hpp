#pragma once
// Trimming by the Unicode White_Space property, for texts read from per-user
// files and for the "is this text blank" test of scripts.
#include <string_view>

namespace orvanel::script_trust {

// `text` without the White_Space characters at both ends. Bytes that are not
// valid UTF-8 are kept as they are.
std::string_view trim_white_space(std::string_view text);

// True when nothing is left after trimming.
inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace orvanel::script_trust
