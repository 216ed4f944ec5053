#pragma once

#include "support/kopia_standin/outcome.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace hoardline::kopia_standin {

struct RunStats {
    std::uint64_t stdin_bytes = 0;
    std::uint64_t throttled_ms = 0;
};

// The slow-down knob: sleeps the given milliseconds for every MiB of data the run moves.
class Throttle {
public:
    Throttle(unsigned ms_per_mib, RunStats& stats) : ms_per_mib_(ms_per_mib), stats_(stats) {}
    void account(std::uint64_t bytes);

private:
    unsigned ms_per_mib_;
    RunStats& stats_;
    std::uint64_t owed_ = 0; // milliseconds times bytes, below one MiB's worth
};

// Standard output, written straight to the descriptor. With a cut (the partial-output knob) the run ends as soon
// as that many bytes are out.
class Output {
public:
    using Cut = std::function<void()>;
    Output(std::optional<std::uint64_t> cut_after, Cut on_cut) : cut_after_(cut_after), on_cut_(std::move(on_cut)) {}

    Outcome<void> write(std::string_view bytes);

private:
    std::optional<std::uint64_t> cut_after_;
    Cut on_cut_;
    std::uint64_t written_ = 0;
};

// A byte count as the tool prints it: base 10, one decimal at most ("999 B", "1.5 MB").
std::string bytes_text(std::uint64_t bytes);

} // namespace hoardline::kopia_standin
