#pragma once
// The one UTF-8 well-formedness check and lossy decode, shared by every unit that
// takes bytes from outside (files, names on disk, URLs, wire bodies).
#include <string>
#include <string_view>

namespace orvanel::base {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one per maximal
// subpart (a lead byte with the continuation bytes that could still have
// completed it), as the WHATWG "UTF-8 decode" does. Valid input comes back unchanged.
std::string lossy_utf8(std::string_view bytes);

}  // namespace orvanel::base
