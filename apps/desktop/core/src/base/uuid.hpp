#pragma once
// Random identifiers: UUID version 4 from the system random generator.
#include <string>

namespace orvanel::base {

// A new random UUID version 4 as 36 lower-case characters, 8-4-4-4-12 hexadecimal
// digits with hyphens (the third group starts with "4", the fourth with 8, 9, a or b).
std::string new_uuid_v4();

// Fills `size` bytes from the system random generator (getrandom, else /dev/urandom).
// Returns false only when neither can be read.
bool system_random_bytes(void* out, std::size_t size);

}  // namespace orvanel::base
