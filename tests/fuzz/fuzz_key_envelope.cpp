// The vault key envelope reader: checked envelopes write back to text that reads as the same envelope.
#include "auth/vault_crypto_envelope.hpp"
#include "fuzz/fuzz_input.hpp"
#include "records/master_key_envelope.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = hoardline::fuzzing::input_text(data, size);
    (void)hoardline::deserialize_master_key_envelope(text);
    (void)hoardline::deserialize_envelope_write_response(text);
    // Only text accepted here is held to the round trip; the two readers above just have to
    // return.
    auto envelope = hoardline::parse_vault_envelope(text);
    if (!envelope) {
        return 0;
    }
    auto written = hoardline::serialize_vault_envelope(*envelope);
    // An envelope that was read must also be writable.
    if (!written) {
        std::abort();
    }
    auto again = hoardline::parse_vault_envelope(*written);
    if (!again) {
        std::abort();
    }
    // Compares the two written texts, not the input, because the input may be spaced or ordered
    // differently and still be valid.
    auto rewritten = hoardline::serialize_vault_envelope(*again);
    if (!rewritten || *rewritten != *written) {
        std::abort();
    }
    return 0;
}
