#pragma once

#include "common/error.hpp"
#include "shell/shell_app.hpp"

#include <filesystem>
#include <gtk/gtk.h>
#include <memory>
#include <string_view>

namespace hoardline {

// Whether a StatusNotifier watcher (the tray host of today's desktops) owns its name on the session bus;
// followed as the name comes and goes. Without a session bus there is no host.
class TrayHostWatch {
public:
    TrayHostWatch();
    ~TrayHostWatch();
    TrayHostWatch(const TrayHostWatch&) = delete;
    TrayHostWatch& operator=(const TrayHostWatch&) = delete;

    bool present() const { return present_; }

private:
    unsigned watch_id_ = 0;
    bool present_ = false;
};

// The tray icon with its menu, through Ayatana AppIndicator. The icon is written as a PNG into
// `icon_folder`, since an indicator takes its icon from a file.
class TrayIndicator {
public:
    static Result<std::unique_ptr<TrayIndicator>> create(std::string_view app_id, const TrayDefinition& tray,
                                                         const std::filesystem::path& icon_folder,
                                                         ShellApp::TraySelect on_select);
    ~TrayIndicator();
    TrayIndicator(const TrayIndicator&) = delete;
    TrayIndicator& operator=(const TrayIndicator&) = delete;

    // The menu as built, so tests can activate its items.
    GtkMenu* menu() const { return menu_; }

private:
    TrayIndicator() = default;

    GObject* indicator_ = nullptr;
    GtkMenu* menu_ = nullptr;
    ShellApp::TraySelect on_select_;
};

} // namespace hoardline
