#pragma once

#include "common/error.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// Square 8-bit RGBA pixels, row by row.
struct RgbaImage {
    int size = 0;
    std::vector<std::uint8_t> pixels;
};

enum class WindowEvent { CloseRequested, Other };
enum class CloseAnswer { Allow, Prevent };

// The window `main` as the handlers see it.
class MainWindow {
public:
    using EventHandler = std::function<CloseAnswer(WindowEvent)>;

    virtual ~MainWindow() = default;
    virtual Status show() = 0;
    virtual Status focus() = 0;
    virtual Status hide() = 0;
    virtual Status set_icon(const RgbaImage& icon) = 0;
    virtual void set_event_handler(EventHandler handler) = 0;
};

// One line of the tray menu; an empty id is a separator.
struct TrayMenuEntry {
    std::string id;
    std::string text;
};

struct TrayDefinition {
    RgbaImage icon;
    std::string tooltip;
    std::vector<TrayMenuEntry> menu;
};

// The application handle: what the start-up step and the handlers may ask of the shell. All calls are made
// on the user-interface thread.
class ShellApp {
public:
    using TraySelect = std::function<void(std::string_view id)>;

    virtual ~ShellApp() = default;
    virtual MainWindow* find_window(std::string_view label) = 0;
    // Sends a back-end event to the page; payload_json is one JSON value.
    virtual Status emit(std::string_view event, std::string payload_json) = 0;
    // Ends the event loop; the program then exits with `code`.
    virtual Status request_exit(int code) = 0;
    // Ends the process at once, for when the event loop cannot take the request.
    virtual void exit_now(int code) = 0;
    // True while the desktop has a tray host that shows our icon.
    virtual bool tray_host_present() const = 0;
    virtual Status create_tray(const TrayDefinition& tray, TraySelect on_select) = 0;
};

} // namespace hoardline
