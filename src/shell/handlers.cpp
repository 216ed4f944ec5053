/*
 * Decides what happens when a tray entry is picked, the main window is asked to close or a later
 * launch arrives. The handlers act through the ShellApp and MainWindow passed in and keep no state
 * here. show_main_window looks the window up by its label on every call, so a missing window is
 * skipped.
 */
#include "shell/handlers.hpp"

#include "platform/autostart.hpp"
#include "shell/app_config.hpp"
#include "shell/icon_art.hpp"

#include <algorithm>

namespace hoardline {
namespace {

// Ends the program: through the event loop when it takes the request, at once otherwise.
void quit(ShellApp& app) {
    if (!app.request_exit(0)) {
        app.exit_now(0);
    }
}

} // namespace

bool has_minimized_arg(std::span<const std::string> args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == MINIMIZED_ARG; });
}

TrayDefinition tray_definition() {
    return TrayDefinition{
        .icon = tray_icon_image(),
        .tooltip = std::string(AppConfig::PRODUCT_NAME),
        .menu = {{std::string(tray_ids::OPEN), "Open Hoardline"},
                 {std::string(tray_ids::BACKUP_NOW), "Backup Now"},
                 {"", ""},
                 {std::string(tray_ids::QUIT), "Quit"}},
    };
}

void show_main_window(ShellApp& app) {
    MainWindow* window = app.find_window(WindowConfig::LABEL);
    if (window == nullptr) {
        return;
    }
    (void)window->show();
    (void)window->focus();
}

void on_tray_menu_event(ShellApp& app, std::string_view id) {
    if (id == tray_ids::OPEN) {
        show_main_window(app);
    } else if (id == tray_ids::BACKUP_NOW) {
        show_main_window(app);
        // show_main_window does not report a missing window, so the lookup is repeated before the
        // page is told to navigate.
        if (app.find_window(WindowConfig::LABEL) != nullptr) {
            (void)app.emit("navigate", "\"quick-backup\"");
        }
    } else if (id == tray_ids::QUIT) {
        quit(app);
    }
}

CloseAnswer on_main_window_event(ShellApp& app, MainWindow& window, WindowEvent event) {
    if (event != WindowEvent::CloseRequested) {
        return CloseAnswer::Allow;
    }
    if (!app.tray_host_present()) {
        quit(app);
        // quit() has already asked for the exit, so the close itself is still refused.
        return CloseAnswer::Prevent;
    }
    // A failed hide leaves the window open rather than closing it.
    (void)window.hide();
    return CloseAnswer::Prevent;
}

void on_second_instance(ShellApp& app, std::span<const std::string> args, std::string_view /*working_directory*/) {
    // A minimized launch leaves the window as it is, neither shown nor hidden.
    if (has_minimized_arg(args)) {
        return;
    }
    show_main_window(app);
}

} // namespace hoardline
