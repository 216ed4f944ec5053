/*
 * Stands in for the window and the application so that shell handlers can be tested without a
 * desktop. Both fakes write to one shared log, which therefore shows the order of calls across
 * them. Public flags choose which calls fail or what the environment offers, and a test sets them
 * before running the handler.
 */
#pragma once

#include "shell/shell_app.hpp"

#include <string>
#include <vector>

namespace hoardline::test_support {

// Records every request in one log, in order, so tests can compare whole sequences.
struct CallLog {
    std::vector<std::string> calls;
    void add(std::string call) { calls.push_back(std::move(call)); }
};

class FakeWindow final : public MainWindow {
public:
    explicit FakeWindow(CallLog& log) : log_(log) {}
    Status show() override {
        return record("show", fail_show, [&] { visible = true; });
    }
    Status focus() override {
        return record("focus", fail_focus, [] {});
    }
    Status hide() override {
        return record("hide", fail_hide, [&] { visible = false; });
    }
    Status set_icon(const RgbaImage& icon) override {
        return record("icon " + std::to_string(icon.size), fail_icon, [] {});
    }
    void set_event_handler(EventHandler h) override {
        log_.add("handler");
        handler = std::move(h);
    }

    bool visible = true;
    bool fail_show = false, fail_focus = false, fail_hide = false, fail_icon = false;
    EventHandler handler;

private:
    // Logs first, then fails or applies the effect. A failed call therefore still appears in the
    // log but leaves the state alone: with `fail_hide` set, `hide` is logged and `visible` stays
    // true.
    template <typename Effect> Status record(const std::string& what, bool failing, Effect effect) {
        log_.add(what);
        if (failing) {
            return fail(what + " failed");
        }
        effect();
        return {};
    }
    // Not owned; the log has to outlive the window.
    CallLog& log_;
};

class FakeApp final : public ShellApp {
public:
    FakeApp() : window(log) {}
    MainWindow* find_window(std::string_view label) override {
        return has_window && label == "main" ? &window : nullptr;
    }
    Status emit(std::string_view event, std::string payload) override {
        log.add("emit " + std::string(event) + " " + payload);
        return {};
    }
    Status request_exit(int code) override {
        log.add("exit " + std::to_string(code));
        return refuse_exit ? fail("loop gone") : Status{};
    }
    // Unlike a real exit this returns, so the test can go on and read the log.
    void exit_now(int code) override { log.add("exit_now " + std::to_string(code)); }
    bool tray_host_present() const override { return tray_host; }
    Status create_tray(const TrayDefinition& def, TraySelect on_select) override {
        log.add("tray");
        // A failed creation is logged but keeps neither the definition nor the callback.
        if (fail_tray) {
            return fail("no tray");
        }
        tray = def;
        select = std::move(on_select);
        return {};
    }

    // Declared before `window`, which holds a reference to it, so it is built earlier and
    // destroyed later.
    CallLog log;
    FakeWindow window;
    bool has_window = true;
    bool tray_host = true;
    bool refuse_exit = false;
    bool fail_tray = false;
    TrayDefinition tray;
    TraySelect select;
};

} // namespace hoardline::test_support
