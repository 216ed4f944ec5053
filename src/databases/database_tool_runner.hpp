#pragma once

#include "common/error.hpp"
#include "databases/database_tool_command.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

inline constexpr std::string_view DATABASE_TOOL_OUTPUT_LIMIT =
    "DATABASE_TOOL_OUTPUT_LIMIT: Helper output exceeded the safe limit";
inline constexpr std::string_view DATABASE_TOOL_TIMEOUT = "DATABASE_TOOL_TIMEOUT: Database helper timed out";

// What a short tool run printed and how it ended; each stream holds at most the run's cap.
struct ToolOutcome {
    std::string stdout_bytes;
    std::string stderr_bytes;
    std::uint32_t exit_code = 0;
};

// True when the run must stop (a sign-out during a backup's preflight); the other callers never stop.
using ToolCancelCheck = std::function<bool()>;

struct HelperLimits {
    std::uint64_t max_output_bytes = std::uint64_t{4} * 1024 * 1024;
    std::chrono::nanoseconds time_limit = std::chrono::seconds(30);
};

// One supervised tool run within the fixed limits (4 MiB per stream, 30 s). A path that is not a regular
// file fails with "DATABASE_TOOL_NOT_FOUND: … does not exist" and starts nothing. Blocking.
Result<ToolOutcome> run_database_tool(const std::string& program, const std::vector<std::string>& args,
                                      const std::optional<std::string>& password, const ToolCancelCheck& cancel);

// The run itself: the tool in a process group of its own (killed whole, its own children with it, on every way
// out), both streams read at once up to the cap, stopped on cancel, overflow or the time limit, polled every
// 20 ms. A non-zero exit code is not a failure here.
Result<ToolOutcome> run_database_helper(const DatabaseToolCommand& command, const HelperLimits& limits,
                                        const ToolCancelCheck& cancel);

// The line a caller quotes from a failed run: the last non-blank line of standard output, else of standard
// error, else `fallback`; trimmed, its first 600 characters.
std::string tool_output_message(const ToolOutcome& outcome, std::string_view fallback);

// The lines of a tool's output ("\n" ends a line), each trimmed, blank ones left out.
std::vector<std::string_view> trimmed_lines(std::string_view text);

// Whether a name holds a control character (U+0000 to U+001F, U+007F to U+009F).
bool has_control_character(std::string_view text);

// A check that never stops a run.
ToolCancelCheck never_cancel();

} // namespace hoardline
