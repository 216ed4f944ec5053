/*
 * Checks for a newer release and answers with JSON text: the word null when there is none,
 * otherwise an object whose fields keep the order written here.
 */
#include "updates/update_check.hpp"

#include "updates/updater.hpp"

#include <nlohmann/json.hpp>

namespace hoardline {

Result<std::string> update_check_answer(const AppSettings& settings, std::chrono::milliseconds timeout) {
    auto updater = Updater::create(settings);
    if (!updater) {
        return failf("Could not initialize updater: {}", updater.error().message());
    }
    auto release = updater->check(timeout);
    if (!release) {
        // Passed on unchanged, while a setup failure above gets a prefix.
        return fail(std::move(release.error()));
    }
    if (!*release) {
        return std::string("null");
    }
    nlohmann::ordered_json answer{{"version", (*release)->version},
                                  {"currentVersion", HOARDLINE_VERSION},
                                  {"date", (*release)->date ? nlohmann::ordered_json(*(*release)->date) : nullptr},
                                  {"body", (*release)->notes}};
    // Written on one line. Invalid UTF-8 in the notes is replaced with U+FFFD, where the default
    // handler would throw.
    return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace hoardline
