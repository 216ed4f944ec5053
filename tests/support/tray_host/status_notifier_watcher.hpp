#pragma once

#include <gio/gio.h>
#include <string>
#include <vector>

namespace hoardline::test_support {

// A tray host stand-in: owns the StatusNotifier watcher name on the session bus and records the items
// that register with it, as a desktop panel would.
class StatusNotifierWatcher {
public:
    StatusNotifierWatcher();
    ~StatusNotifierWatcher();
    StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
    StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

    bool owned() const { return owned_; }
    const std::vector<std::string>& items() const { return items_; }

private:
    static void on_method(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                 GError**, gpointer self);

    unsigned owner_id_ = 0;
    unsigned registration_id_ = 0;
    GDBusNodeInfo* node_ = nullptr;
    bool owned_ = false;
    std::vector<std::string> items_;
};

} // namespace hoardline::test_support
