/*
 * Runs one update from start to finish under the engine's exclusive permit: check, download,
 * verify, install, where each step needs the result of the one before. The first failure returns
 * at once and the permit goes out of scope with it. Progress goes out as "started", then
 * "progress" for the chunks, then "downloaded". No event marks a failure or the end, so a caller
 * learns both from the returned result.
 */
#include "updates/install_update.hpp"

#include "operations/engine_gates.hpp"
#include "records/progress_events.hpp"
#include "runtime/engine_lock.hpp"
#include "updates/updater.hpp"

#include <limits>

namespace hoardline {
namespace {

constexpr std::string_view UPDATE_PROGRESS_EVENT = "update-progress";

void emit_update_progress(const AppHandle& app, const UpdateProgressEvent& event) {
    if (app.events) {
        app.events->emit(UPDATE_PROGRESS_EVENT, serialize_update_progress_event(event));
    }
}

// Stops at the largest value instead of wrapping round to a small one. The test subtracts so that
// it cannot overflow itself: with `a` 5 below the maximum and `b` = 10, 10 > 5 gives the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

} // namespace

Result<JsonValue> cmd_install_update(const AppHandle& app) {
    // Held until the command ends, so no engine work starts under the update.
    std::optional<ExclusivePermit> permit = app.engine->lock->try_exclusive();
    if (!permit) {
        return fail(ErrorKind::UpdateBusy,
                    fmt::format("UPDATE_BUSY: {}. The update will not interrupt it.", ENGINE_IN_USE));
    }
    auto updater = Updater::create(app.settings);
    if (!updater) {
        return failf("Could not initialize updater: {}", updater.error().message());
    }
    auto release = updater->check();
    if (!release) {
        return failf("Could not check for updates: {}", release.error().message());
    }
    // A successful check with an empty optional means nothing newer, as opposed to the failed
    // check above.
    if (!*release) {
        return fail("No newer version is available");
    }
    const std::string version = (*release)->version;
    emit_update_progress(app, {.stage = "started", .version = version});

    std::uint64_t downloaded = 0;
    auto bytes = updater->download(**release, [&](std::size_t length, std::optional<std::uint64_t> total) {
        downloaded = saturating_add(downloaded, length);
        emit_update_progress(app, {.stage = "progress", .version = version, .downloaded = downloaded, .total = total});
    });
    if (!bytes) {
        return failf("Update failed: {}", bytes.error().message());
    }
    emit_update_progress(app, {.stage = "downloaded", .version = version});
    // Must come before install, so that bytes whose signature does not verify are never put in
    // place.
    if (auto verified = updater->verify(**release, *bytes); !verified) {
        return failf("Update failed: {}", verified.error().message());
    }
    if (auto installed = updater->install(*bytes); !installed) {
        return failf("Update failed: {}", installed.error().message());
    }
    return JsonValue(nullptr);
}

} // namespace hoardline
