/*
 * Sends the notice that fits a manual run's outcome and passes the result back.
 */
#include "backup/manual_run.hpp"

#include "api/notification_request.hpp"
#include "operations/backup_context.hpp"

#include <fmt/format.h>

namespace hoardline {

Result<std::string> end_manual_run(const ApiClient& api, const std::string& name, std::string_view label,
                                   Result<std::string> outcome) {
    if (outcome) {
        send_notification(api, "backup_success", name, fmt::format("{} completed. ID: {}", label, *outcome));
        return outcome;
    }
    if (!is_backup_cancelled(outcome.error())) {
        send_notification(api, "backup_failure", name,
                          fmt::format("{} failed. Open Hoardline Vault for details.", label));
    }
    // Builds the error anew from its full text, so the causes become part of the message itself
    // while the kind survives for callers that test for cancellation.
    return fail(Error(outcome.error().kind(), outcome.error().full_text()));
}

} // namespace hoardline
