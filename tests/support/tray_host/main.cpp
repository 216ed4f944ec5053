// The tray host stand-in as a program: owns the watcher name on the session bus, prints "ready" once it does,
// then takes one command a line on standard input and answers each with one line:
//   items          the registered items, space-separated ("none" when there are none)
//   click LABEL    sends "clicked" to the menu entry of the last registered item labelled LABEL, as a panel
//                  does through the item's exported menu: "clicked ID", or "error: ..."
#include "tray_host/status_notifier_watcher.hpp"

#include <cstdio>
#include <gio/gio.h>
#include <glib-unix.h>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using hoardline::test_support::StatusNotifierWatcher;

// Ten seconds for each D-Bus call. A click makes up to three calls one after another on the main
// loop's thread, so its answer can take about three times as long before an error line comes back.
constexpr int CALL_TIMEOUT_MS = 10000;

// Blocks until the reply or the timeout. A reply belongs to the caller, who must unref it; null
// means failure, with the reason in error_text, which a successful call leaves untouched. Floating
// parameters are consumed by the call, so callers pass a new variant and never free it.
GVariant* call(GDBusConnection* bus, const std::string& name, const std::string& path, const char* interface,
               const char* method, GVariant* parameters, std::string& error_text) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface, method, parameters,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &error);
    if (reply == nullptr) {
        error_text = error->message;
        g_error_free(error);
    }
    return reply;
}

// The id of the first entry below `layout` (a dbusmenu "(ia{sv}av)") whose label is `label`.
std::optional<int> find_entry(GVariant* layout, const std::string& label) {
    int id = 0;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    // Each @ in the format hands out a new reference, so both containers are unreferenced before
    // returning; id is a plain copy.
    g_variant_get(layout, "(i@a{sv}@av)", &id, &properties, &children);
    std::optional<int> found;
    const char* text = nullptr;
    // text is borrowed from properties and is valid only while that is held. An entry without a
    // label, such as a separator, does not match, but its children are still searched.
    if (g_variant_lookup(properties, "label", "&s", &text) && label == text) {
        found = id;
    }
    GVariantIter iter;
    g_variant_iter_init(&iter, children);
    GVariant* child = nullptr;
    // Depth first, an entry before its children, so the first of two equal labels wins. found is
    // tested before the next child is taken; the other way round, a child fetched after a match
    // would never be unreferenced.
    while (!found && g_variant_iter_next(&iter, "v", &child)) {
        found = find_entry(child, label);
        g_variant_unref(child);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
    return found;
}

// Follows the path a panel takes: read the item's Menu property, fetch the layout from that path,
// find the label, send the event. Each step needs the one before it, and the first to fail decides
// the error text.
std::string click(const StatusNotifierWatcher& watcher, const std::string& label) {
    if (watcher.items().empty()) {
        return "error: no item has registered";
    }
    // The reference stays valid through the calls below: registrations are handled by the main
    // loop, which waits until this function returns.
    const std::string& item = watcher.items().back();
    // ":1.7/org/x" splits into name ":1.7" and path "/org/x". Without a slash, substr(0, npos)
    // takes the whole text as the name and the customary object path is used.
    const auto slash = item.find('/');
    const std::string name = item.substr(0, slash);
    const std::string path = slash == std::string::npos ? "/StatusNotifierItem" : item.substr(slash);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    std::string error;
    GVariant* menu = call(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), error);
    std::string answer;
    if (menu == nullptr) {
        answer = "error: the item has no menu: " + error;
    } else {
        // The property comes as a variant inside the reply's tuple, so it is unpacked once before
        // its text can be read. The path is copied into a string because both variants are
        // released next.
        GVariant* boxed = nullptr;
        g_variant_get(menu, "(v)", &boxed);
        const std::string menu_path = g_variant_get_string(boxed, nullptr);
        g_variant_unref(boxed);
        g_variant_unref(menu);
        // An empty, null-terminated list asks for all properties. In the call, parent 0 is the
        // menu's root and depth -1 means every level, so entries in submenus can be found too.
        const char* no_properties[] = {nullptr};
        GVariant* layout = call(bus, name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii^as)", 0, -1, no_properties), error);
        if (layout == nullptr) {
            answer = "error: the menu gave no layout: " + error;
        } else {
            GVariant* root = nullptr;
            guint32 revision = 0;
            g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
            const auto id = find_entry(root, label);
            g_variant_unref(root);
            g_variant_unref(layout);
            if (!id) {
                answer = "error: no menu entry is labelled " + label;
            } else {
                // The reply to Event carries nothing of use; getting one is what counts as a
                // delivered click. For entry 7 the answer is "clicked 7".
                GVariant* done =
                    call(bus, name, menu_path, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", *id, "clicked", g_variant_new_int32(0), guint32{0}), error);
                if (done == nullptr) {
                    answer = "error: the click was refused: " + error;
                } else {
                    g_variant_unref(done);
                    answer = "clicked " + std::to_string(*id);
                }
            }
        }
    }
    g_object_unref(bus);
    return answer;
}

// State shared by the two main loop callbacks in main, which receive its address; it must outlive
// the loop's run.
struct Host {
    StatusNotifierWatcher watcher;
    GMainLoop* loop = nullptr;
    // Input read so far that has no newline yet.
    std::string pending;
    bool announced = false;
};

void answer_line(Host& host, const std::string& line) {
    std::string reply;
    if (line == "items") {
        for (const auto& item : host.watcher.items()) {
            reply += (reply.empty() ? "" : " ") + item;
        }
        if (reply.empty()) {
            reply = "none";
        }
    } else if (line.rfind("click ", 0) == 0) {
        // Everything after the six characters of "click " is the label, inner spaces included:
        // "click Open window" looks for "Open window".
        reply = click(host.watcher, line.substr(6));
    } else {
        reply = "error: unknown command " + line;
    }
    // Flushed each time because output to a pipe is buffered, and a test waiting for its answer
    // would otherwise hang.
    std::cout << reply << '\n' << std::flush;
}

} // namespace

int main() {
    Host host;
    host.loop = g_main_loop_new(nullptr, FALSE);
    // Ownership is reported through callbacks that need the running loop, so it is polled every 20
    // ms from inside it. The source removes itself once "ready" is printed.
    g_timeout_add(
        20,
        +[](gpointer data) -> gboolean {
            auto* h = static_cast<Host*>(data);
            if (h->watcher.owned() && !h->announced) {
                h->announced = true;
                std::cout << "ready\n" << std::flush;
            }
            return h->announced ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        },
        &host);
    g_unix_fd_add(
        0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP),
        +[](int fd, GIOCondition, gpointer data) -> gboolean {
            auto* h = static_cast<Host*>(data);
            char buffer[4096];
            const ssize_t got = read(fd, buffer, sizeof buffer);
            // Zero is the end of input, a negative value a failed read; both end the program. A
            // last command without its newline is not answered.
            if (got <= 0) {
                g_main_loop_quit(h->loop);
                return G_SOURCE_REMOVE;
            }
            h->pending.append(buffer, static_cast<std::size_t>(got));
            // One read may hold several commands or part of one: "items\ncli" answers "items" and
            // keeps "cli" for the next read.
            for (auto newline = h->pending.find('\n'); newline != std::string::npos; newline = h->pending.find('\n')) {
                const std::string line = h->pending.substr(0, newline);
                h->pending.erase(0, newline + 1);
                answer_line(*h, line);
            }
            return G_SOURCE_CONTINUE;
        },
        &host);
    g_main_loop_run(host.loop);
    g_main_loop_unref(host.loop);
    return 0;
}
