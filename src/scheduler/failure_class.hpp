#pragma once

#include "common/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hoardline {

inline constexpr std::string_view TEMPORARY_FAILURE = "temporary_operation_failure";
inline constexpr std::uint32_t AUTOMATIC_RETRIES = 3;

// What a scheduled run's failure means: the code stored and reported, and whether retrying may help.
struct FailureClass {
    std::string code;
    bool retryable = false;

    friend bool operator==(const FailureClass&, const FailureClass&) = default;
};

// By the first failure-code rule of the phrase table whose words the message holds; only a failure no rule names
// is retryable ("temporary_operation_failure").
FailureClass classify_failure(std::string_view text);
// An error of a kind that has a stored code gives that code (its own kind, not one it wraps); any other is judged
// by its message.
FailureClass classify_failure(const Error& error);

// The whole seconds before automatic retry `attempt` (1 to 3: about 300, 1800 and 7200 s, each moved within
// ±10 % by the profile id and the attempt, the same every time); none for any other attempt.
std::optional<std::uint64_t> schedule_retry_delay(std::string_view profile_id, std::uint32_t attempt);

} // namespace hoardline
