#pragma once

#include "common/error.hpp"

#include <string>
#include <string_view>

namespace hoardline {

// A version 4 UUID from the operating system's random generator, 36 lower-case characters 8-4-4-4-12.
Result<std::string> new_uuid_v4();

// True for the 36-character lower-case hyphenated form (any version).
bool is_lowercase_uuid(std::string_view text);

// Fills the buffer from the operating system's random generator (getrandom).
Status os_random_bytes(void* buffer, std::size_t size);

} // namespace hoardline
