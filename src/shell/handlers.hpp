#pragma once

#include "shell/shell_app.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

namespace tray_ids {
inline constexpr std::string_view OPEN = "open";
inline constexpr std::string_view BACKUP_NOW = "backup_now";
inline constexpr std::string_view QUIT = "quit";
} // namespace tray_ids

// True when any argument, the program path included, is exactly "--minimized".
bool has_minimized_arg(std::span<const std::string> args);

// The tray: its icon, tooltip and menu, in menu order.
TrayDefinition tray_definition();

// Makes the window `main` visible, then focuses it; each failure is ignored.
void show_main_window(ShellApp& app);

void on_tray_menu_event(ShellApp& app, std::string_view id);

// A close request hides the window while a tray host can bring it back; without one it ends the program,
// so the program can always be quit.
CloseAnswer on_main_window_event(ShellApp& app, MainWindow& window, WindowEvent event);

// A later launch: shows the window unless it came with "--minimized". The working folder is not used.
void on_second_instance(ShellApp& app, std::span<const std::string> args, std::string_view working_directory);

} // namespace hoardline
