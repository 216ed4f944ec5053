#pragma once

#include "common/error.hpp"
#include "operations/backup_context.hpp"
#include "records/backup_profile.hpp"
#include "state/app_handle.hpp"

#include <cstdint>
#include <string>

namespace hoardline {

inline constexpr std::size_t LAST_ERROR_LIMIT = 1000;

// Before the run of a due profile: one that needed attention starts a new series (its retry state reset,
// best effort); the retry count the run starts from.
std::uint32_t prepare_scheduled_attempt(AppStateWrapper& state, const BackupProfile& listed, const std::string& owner);

// After the run: a success is only announced (the run wrote its times); a cancelled run moves to the next
// regular time silently; a retryable failure books retry 1 to 3 after its jittered delay, announcing the
// first of a series; any other failure, or a fourth, needs attention until the next regular time. Writes are
// best effort and keyed by id and owner; the schedules are published again at the end.
void book_run_outcome(const AppHandle& app, const BackupProfile& listed, std::uint32_t start_count,
                      const BackupContext& context, const Result<std::string>& outcome);

// The first `LAST_ERROR_LIMIT` code points of a failure's text.
std::string last_error_text(std::string_view text);

} // namespace hoardline
