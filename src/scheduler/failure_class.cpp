#include "scheduler/failure_class.hpp"

#include "common/error_phrases.hpp"
#include "common/siphash.hpp"

#include <array>
#include <utility>
#include <vector>

namespace hoardline {
namespace {

constexpr std::array<std::uint64_t, 3> BASE_DELAYS{300, 1800, 7200};

} // namespace

FailureClass classify_failure(std::string_view text) {
    if (auto code = failure_code_of_text(text)) {
        return {std::move(*code), false};
    }
    return {std::string(TEMPORARY_FAILURE), true};
}

FailureClass classify_failure(const Error& error) {
    if (const std::string_view kind = error_kind_name(error.kind()); is_failure_code(kind)) {
        return {std::string(kind), false};
    }
    return classify_failure(error.message());
}

std::optional<std::uint64_t> schedule_retry_delay(std::string_view profile_id, std::uint32_t attempt) {
    if (attempt < 1 || attempt > BASE_DELAYS.size()) {
        return std::nullopt;
    }
    const std::uint64_t base = BASE_DELAYS[attempt - 1];
    std::vector<std::uint8_t> bytes(profile_id.begin(), profile_id.end());
    bytes.push_back(0xff);
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(attempt >> (8 * i)));
    }
    return base - base / 10 + siphash13(bytes) % (base / 5 + 1);
}

} // namespace hoardline
