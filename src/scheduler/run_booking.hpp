#pragma once

#include "common/error.hpp"
#include "db/connection.hpp"
#include "operations/backup_context.hpp"
#include "state/app_handle.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hoardline {

inline constexpr std::size_t LAST_ERROR_LIMIT = 1000;

// The profile row an attempt books for, as the tick listed it, whatever kind of profile it is.
struct ListedRun {
    std::string id;
    std::string name;
    std::optional<std::string> schedule;
    std::string schedule_state;
    std::uint32_t retry_count = 0;
};

// One kind of profile's statements (each keyed by id and owner) and the details of its notices.
struct RunBookkeeping {
    Status (*begin_attempt)(Connection&, std::string_view, std::string_view);
    Status (*advance_cancelled)(Connection&, std::string_view, std::string_view, std::optional<std::string_view>);
    Status (*record_retry)(Connection&, std::string_view, std::string_view, std::uint32_t, std::string_view,
                           std::string_view, std::string_view);
    Status (*needs_attention)(Connection&, std::string_view, std::string_view, std::optional<std::string_view>,
                              std::uint32_t, std::string_view, std::string_view);
    std::string (*success_details)(bool recovered, std::string_view snapshot_id);
    std::string (*retry_details)(std::string_view code, std::uint32_t attempt);
    std::string (*attention_details)(std::string_view code, bool retryable);
};

// Before the run of a due profile: one that needed attention starts a new series (its retry state reset,
// best effort); the retry count the run starts from.
std::uint32_t prepare_scheduled_attempt(AppStateWrapper& state, const ListedRun& listed, const std::string& owner,
                                        const RunBookkeeping& book);

// After the run: a success is only announced (the run wrote its times); a cancelled run moves to the next
// regular time silently; a retryable failure books retry 1 to 3 after its jittered delay, announcing the
// first of a series; any other failure, or a fourth, needs attention until the next regular time. Writes are
// best effort and keyed by id and owner; the schedules are published again at the end.
void book_run_outcome(const AppHandle& app, const ListedRun& listed, std::uint32_t start_count,
                      const BackupContext& context, const Result<std::string>& outcome, const RunBookkeeping& book);

// The first `LAST_ERROR_LIMIT` code points of a failure's text.
std::string last_error_text(std::string_view text);

} // namespace hoardline
