#pragma once

#include "shell/shell_app.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hoardline {

// The marker of the first-run start at login, and the value written to it.
inline constexpr std::string_view AUTOSTART_MARKER_KEY = "windows_autostart_initialized_v1";
inline constexpr std::string_view AUTOSTART_MARKER_VALUE = "attempted";

// The local store as the start-up sequence uses it.
class StartupStore {
public:
    virtual ~StartupStore() = default;
    virtual Result<std::optional<std::string>> get_app_metadata(std::string_view key) = 0;
    virtual Status set_app_metadata(std::string_view key, std::string_view value) = 0;
    virtual Result<std::string> load_or_create_installation_id() = 0;
};

// The start-up work of other modules. A step whose module is not part of the program is left empty and
// does not run; the steps that depend on the store run only when `open_store` is given.
struct StartupSteps {
    // Finds the data folder and opens the migrated store there.
    std::function<Result<std::unique_ptr<StartupStore>>()> open_store;
    std::function<Status(StartupStore&)> migrate_schedule_times;
    // The start-at-login facility.
    std::function<Status()> enable_autostart;
    // Builds the API client and the application state from the store and the installation id, and
    // registers the state with the shell.
    std::function<Status(ShellApp& app, std::unique_ptr<StartupStore> store, const std::string& installation_id)>
        register_state;
    std::function<Status()> start_scheduler_thread;
    std::function<Status()> start_heartbeat_thread;
};

// Runs once on the user-interface thread, after the window exists and before the event loop. An error ends
// start-up; its text is what the user is told.
Status setup_app(ShellApp& app, std::span<const std::string> args, StartupSteps& steps);

} // namespace hoardline
