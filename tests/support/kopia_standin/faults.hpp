#pragma once

#include "support/kopia_standin/late_faults.hpp"
#include "support/kopia_standin/outcome.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline::kopia_standin {

// One rule of HOARDLINE_STANDIN_FAULT (syntax in README.md).
struct FaultRule {
    std::optional<std::string> cmd; // command words, e.g. "snapshot create"; absent: every command
    std::optional<std::string> arg; // an argument that must be present, e.g. "--compression=zstd"
    std::optional<int> exit_code;
    std::string stdout_text;
    std::string stderr_text;
    unsigned repeat = 1;
    bool hang = false;
    bool ignore_sigterm = false;
    unsigned slow_ms_per_mib = 0;
    std::optional<std::uint64_t> partial_stdout;
    LateFault late;
};

// The first rule that matches this run, or none. A malformed setting is an error, so a test's typo shows.
Outcome<std::optional<FaultRule>> select_fault_rule(std::string_view setting, std::string_view command_name,
                                                    const std::vector<std::string>& args);

} // namespace hoardline::kopia_standin
