/*
 * Follows the presence of a tray host through session-bus callbacks, and builds the tray icon with
 * its menu. `create` writes the icon file, fills the menu and then makes the indicator, which is
 * given the icon's folder and name and the finished menu. Choosing an item passes its stored id to
 * the callback given at creation. Both types hand their own address to callbacks, so they are not
 * copyable and must stay at one place in memory.
 */
#include "shell/tray_indicator.hpp"

#include "shell/gtk_main_window.hpp"

#include <libayatana-appindicator/app-indicator.h>
#include <string>

namespace hoardline {
namespace {

constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* ICON_NAME = "hoardline-vault-tray";
constexpr const char* ID_KEY = "hoardline-menu-id";

} // namespace

TrayHostWatch::TrayHostWatch() {
    // The watch reports through the main loop, so `present_` stays false until the first callback
    // has been delivered, even when a host is already running.
    watch_id_ = g_bus_watch_name(
        G_BUS_TYPE_SESSION, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, gpointer self) {
            static_cast<TrayHostWatch*>(self)->present_ = true;
        },
        +[](GDBusConnection*, const char*, gpointer self) { static_cast<TrayHostWatch*>(self)->present_ = false; },
        this, nullptr);
}

TrayHostWatch::~TrayHostWatch() {
    // Ends the callbacks that carry `this` before the object goes.
    g_bus_unwatch_name(watch_id_);
}

Result<std::unique_ptr<TrayIndicator>> TrayIndicator::create(std::string_view app_id, const TrayDefinition& tray,
                                                             const std::filesystem::path& icon_folder,
                                                             ShellApp::TraySelect on_select) {
    // The file's base name must equal the icon name given to the indicator below, since the icon
    // is looked up by that name in this folder.
    const auto icon_path = icon_folder / (std::string(ICON_NAME) + ".png");
    GdkPixbuf* pixbuf = pixbuf_from_image(tray.icon);
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, icon_path.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        // The message belongs to the error object, so the failure text is built before that is
        // freed.
        auto failure = failf("Failed to write the tray icon {}: {}", icon_path.string(), error->message);
        g_error_free(error);
        return failure;
    }

    // Allocated before the menu because the item handlers keep this address; returning the pointer
    // later moves ownership, not the object.
    std::unique_ptr<TrayIndicator> out(new TrayIndicator());
    out->on_select_ = std::move(on_select);
    out->menu_ = GTK_MENU(gtk_menu_new());
    // A new menu has a floating reference; sinking it makes it ours, to be released in the
    // destructor.
    g_object_ref_sink(out->menu_);
    for (const auto& entry : tray.menu) {
        if (entry.id.empty()) {
            gtk_menu_shell_append(GTK_MENU_SHELL(out->menu_), gtk_separator_menu_item_new());
            continue;
        }
        GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
        // The item owns a copy of the id and frees it with itself, so the menu does not depend on
        // `tray` after this call.
        g_object_set_data_full(G_OBJECT(item), ID_KEY, g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer self) {
                             const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(activated), ID_KEY));
                             static_cast<TrayIndicator*>(self)->on_select_(id);
                         }),
                         out.get());
        gtk_menu_shell_append(GTK_MENU_SHELL(out->menu_), item);
    }
    gtk_widget_show_all(GTK_WIDGET(out->menu_));

    // Without a tray host the library falls back to a status icon and looks for the icon folder in GTK's icon
    // search path, reading past the end of that list when the folder is not in it; so it is put there first.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icon_folder.c_str());
    AppIndicator* indicator = app_indicator_new_with_path(
        std::string(app_id).c_str(), ICON_NAME, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_folder.c_str());
    // Returning here destroys `out`, which releases the menu and skips the indicator that is still
    // null.
    if (indicator == nullptr) {
        return fail("Failed to create the tray icon");
    }
    out->indicator_ = G_OBJECT(indicator);
    app_indicator_set_title(indicator, tray.tooltip.c_str());
    app_indicator_set_menu(indicator, out->menu_);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return out;
}

TrayIndicator::~TrayIndicator() {
    if (indicator_ != nullptr) {
        g_object_unref(indicator_);
    }
    if (menu_ != nullptr) {
        // Destroying takes the menu apart along with its items and their handlers; the unref then
        // gives back the reference taken in `create`.
        gtk_widget_destroy(GTK_WIDGET(menu_));
        g_object_unref(menu_);
    }
}

} // namespace hoardline
