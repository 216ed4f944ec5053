#pragma once

#include <expected>
#include <string>
#include <utility>

namespace hoardline::kopia_standin {

// What a failed step prints (one line on standard error) and the exit code the run ends with.
struct Failure {
    std::string message;
    int exit_code = 1;
};

template <typename T = void> using Outcome = std::expected<T, Failure>;

inline std::unexpected<Failure> failure(std::string message, int exit_code = 1) {
    return std::unexpected<Failure>(Failure{std::move(message), exit_code});
}

// Prefixes the message of a failed outcome, the way the tool chains its error texts.
template <typename T> Outcome<T> with_prefix(Outcome<T>&& outcome, std::string_view prefix) {
    if (outcome) {
        return std::move(outcome);
    }
    Failure f = std::move(outcome.error());
    f.message = std::string(prefix) + ": " + f.message;
    return std::unexpected<Failure>(std::move(f));
}

} // namespace hoardline::kopia_standin
