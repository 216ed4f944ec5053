#pragma once

#include "shell/command_invoker.hpp"
#include "shell/embedded_asset.hpp"
#include "shell/setup_app.hpp"
#include "state/app_settings.hpp"

namespace hoardline {

// What the program is made of: the embedded page, where commands go, and the start-up work of the modules
// that exist.
struct ProgramParts {
    AssetTable assets;
    CommandInvoker* invoker = nullptr;
    StartupSteps steps;
    // The settings as read at program entry; a failure ends start-up before the window.
    Result<AppSettings> settings = fail("The settings were not read");
};

// The program entry: context, single instance (a later launch hands over and returns 0 here), GTK, the
// shell with its window, setup_app, then the event loop. Returns the process exit code while no shell exists
// yet; from then on it ends the process itself, without unwinding the back end's work.
int run_program(int argc, char** argv, ProgramParts parts);

} // namespace hoardline
