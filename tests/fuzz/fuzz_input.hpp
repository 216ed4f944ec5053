#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hoardline::fuzzing {

inline std::string_view input_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

} // namespace hoardline::fuzzing
