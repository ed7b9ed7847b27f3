#pragma once
// JSON string text as the JSON writer (nlohmann's dump, non-ASCII kept as it is)
// writes it, for the few places that write a JSON document directly.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvanel::base {

// Appends `text` escaped for the inside of a JSON string: the quote and the
// backslash, \b \f \n \r \t, the other control characters below U+0020 as
// \u00xx; every other byte as it is. `text` is taken to be valid UTF-8.
void append_json_escaped(std::string& out, std::string_view text);

// How many leading bytes of `text` stand in a JSON string as they are: up to the
// first quote, backslash or control character below U+0020.
std::size_t json_plain_prefix(std::string_view text);

}  // namespace orvanel::base
