// The strict JSON reader: any bytes either read or fail with a text; what reads writes back and reads the same.
#include "common/json_parser.hpp"
#include "fuzz/fuzz_input.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = hoardline::parse_json(hoardline::fuzzing::input_text(data, size));
    if (!parsed) {
        if (parsed.error().message().empty()) {
            std::abort();
        }
        return 0;
    }
    auto again = hoardline::parse_json(parsed->dump());
    if (!again || *again != *parsed) {
        std::abort();
    }
    return 0;
}
