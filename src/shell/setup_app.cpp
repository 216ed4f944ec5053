/*
 * Runs the start-up work in a fixed order: hide the window if asked, prepare the store, start the
 * background threads, create the tray, then give the window its icon and event handler. The first
 * failing step returns its error and the later ones do not run, except that a failed autostart
 * default is only logged. The store is lent to the migration and autostart steps and then moved
 * into `register_state`, which therefore finishes before the threads start.
 */
#include "shell/setup_app.hpp"

#include "common/log.hpp"
#include "shell/app_config.hpp"
#include "shell/handlers.hpp"
#include "shell/icon_art.hpp"

#include <fmt/format.h>

namespace hoardline {
namespace {

// The marker is written before enabling, so a failed enabling is never retried; a failed read or write
// leaves no marker and the next start tries again.
Status enable_autostart_once(StartupStore& store, const std::function<Status()>& enable) {
    auto marker = store.get_app_metadata(AUTOSTART_MARKER_KEY);
    if (!marker) {
        return fail(marker.error());
    }
    // The outer result tells a failed read, the inner optional a missing marker; any stored value,
    // not just the one written below, ends the step.
    if (marker->has_value()) {
        return {};
    }
    if (auto written = store.set_app_metadata(AUTOSTART_MARKER_KEY, AUTOSTART_MARKER_VALUE); !written) {
        return written;
    }
    return enable ? enable() : Status{};
}

Status run_store_steps(ShellApp& app, StartupSteps& steps) {
    auto store = steps.open_store();
    if (!store) {
        return fail(std::move(store.error()).context("Failed to initialize database"));
    }
    if (steps.migrate_schedule_times) {
        if (auto s = steps.migrate_schedule_times(**store); !s) {
            return fail(std::move(s.error()).context("Failed to migrate scheduled backup times to machine-local time"));
        }
    }
    if (auto s = enable_autostart_once(**store, steps.enable_autostart); !s) {
        // The line keeps its historical wording; start-up goes on.
        log_message("shell", "Failed to initialize the start at login default: {}", s.error().full_text());
    }
    auto installation_id = (*store)->load_or_create_installation_id();
    if (!installation_id) {
        return fail(std::move(installation_id.error()).context("Failed to initialize installation ID"));
    }
    // Ownership moves into the step here, so nothing after it may use the store; without the step
    // the store is destroyed on return.
    if (steps.register_state) {
        return steps.register_state(app, std::move(*store), *installation_id);
    }
    return {};
}

} // namespace

Status setup_app(ShellApp& app, std::span<const std::string> args, StartupSteps& steps) {
    if (has_minimized_arg(args)) {
        if (MainWindow* window = app.find_window(WindowConfig::LABEL)) {
            if (auto s = window->hide(); !s) {
                return s;
            }
        }
    }
    if (steps.open_store) {
        if (auto s = run_store_steps(app, steps); !s) {
            return s;
        }
    }
    // The scheduler comes first, and if it fails the heartbeat is not started.
    for (const auto& start : {steps.start_scheduler_thread, steps.start_heartbeat_thread}) {
        if (start) {
            if (auto s = start(); !s) {
                return s;
            }
        }
    }
    if (auto s = app.create_tray(tray_definition(), [&app](std::string_view id) { on_tray_menu_event(app, id); }); !s) {
        return s;
    }
    if (MainWindow* window = app.find_window(WindowConfig::LABEL)) {
        if (auto s = window->set_icon(window_icon_image()); !s) {
            return s;
        }
        // The handler keeps a reference to `app` and the raw window pointer, so both must outlive
        // its last call.
        window->set_event_handler(
            [&app, window](WindowEvent event) { return on_main_window_event(app, *window, event); });
    }
    return {};
}

} // namespace hoardline
