#pragma once

#include "common/large_buffers.hpp"

#include <cstdint>
#include <simdjson.h>

namespace hoardline {

// Sizes a DOM parser for a text of `bytes` before it parses (the parse would size the same buffers itself), so
// that the pages of a large text's buffers are advised before they are first written. False when simdjson could
// not allocate them.
inline bool size_simdjson_parser(simdjson::dom::parser& parser, std::size_t bytes) {
    if (bytes < LARGE_BUFFER_BYTES) {
        return true;
    }
    if (parser.allocate(bytes) != simdjson::SUCCESS || parser.doc.allocate(bytes) != simdjson::SUCCESS) {
        return false;
    }
    // Lower bounds of what simdjson 3 allocates for each: one index per byte, one tape word per byte, and
    // at least the text's length of string room.
    prefer_huge_pages(parser.implementation->structural_indexes.get(), bytes * sizeof(std::uint32_t));
    prefer_huge_pages(parser.doc.tape.get(), bytes * sizeof(std::uint64_t));
    prefer_huge_pages(parser.doc.string_buf.get(), bytes);
    return true;
}

} // namespace hoardline
