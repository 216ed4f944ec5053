/*
 * Wraps one top-level GTK window and lets it outlive or predecease the wrapper without a dangling
 * pointer. GTK can destroy the window by itself, which on_destroy records by clearing window_. The
 * other methods test that pointer first and fail, or do nothing, once the window is gone. Closing
 * runs through on_delete, where the installed handler may keep the window.
 */
#include "shell/gtk_main_window.hpp"

#include "shell/app_config.hpp"

#include <string>

namespace hoardline {

GdkPixbuf* pixbuf_from_image(const RgbaImage& image) {
    GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
    // Four channels of 8 bits make a row of size * 4 bytes, with no padding. g_bytes_new has
    // copied the pixels, so the result does not depend on `image` staying alive.
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.size, image.size, image.size * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

GtkMainWindow::GtkMainWindow(GtkWidget* content) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, std::string(WindowConfig::TITLE).c_str());
    gtk_window_set_default_size(window, WindowConfig::WIDTH, WindowConfig::HEIGHT);
    GdkGeometry hints{};
    hints.min_width = WindowConfig::MIN_WIDTH;
    hints.min_height = WindowConfig::MIN_HEIGHT;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window_), content);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    gtk_widget_show_all(window_);
}

GtkMainWindow::~GtkMainWindow() {
    if (window_ != nullptr) {
        // Disconnected before the destroy, so GTK does not call on_destroy with a wrapper that is
        // being torn down.
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
    }
}

Status GtkMainWindow::show() {
    if (window_ == nullptr) {
        return fail("The window is gone");
    }
    gtk_widget_show(window_);
    // Showing alone would leave a minimised window minimised.
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
}

Status GtkMainWindow::focus() {
    if (window_ == nullptr) {
        return fail("The window is gone");
    }
    gtk_window_present(GTK_WINDOW(window_));
    return {};
}

Status GtkMainWindow::hide() {
    if (window_ == nullptr) {
        return fail("The window is gone");
    }
    gtk_widget_hide(window_);
    return {};
}

Status GtkMainWindow::set_icon(const RgbaImage& icon) {
    if (window_ == nullptr) {
        return fail("The window is gone");
    }
    // A 32 pixel icon needs 32 * 32 * 4 = 4096 bytes. This check keeps the pixbuf from reading
    // past a short buffer, and the size is tested first so a negative one is not cast.
    if (icon.size <= 0 || icon.pixels.size() != static_cast<std::size_t>(icon.size) * icon.size * 4) {
        return fail("The window icon is not a square RGBA image");
    }
    GdkPixbuf* pixbuf = pixbuf_from_image(icon);
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
    // The window holds its own reference by now, so this gives up ours.
    g_object_unref(pixbuf);
    return {};
}

void GtkMainWindow::replace_content(GtkWidget* content) {
    if (window_ == nullptr) {
        return;
    }
    // A GtkBin takes a single child, so the old one has to leave before the new one is added.
    if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(window_)); old != nullptr) {
        gtk_container_remove(GTK_CONTAINER(window_), old);
    }
    gtk_container_add(GTK_CONTAINER(window_), content);
    gtk_widget_show(content);
}

void GtkMainWindow::set_event_handler(EventHandler handler) {
    handler_ = std::move(handler);
}

// TRUE stops GTK's default handling and keeps the window. FALSE lets GTK destroy it, after which
// on_destroy clears window_.
gboolean GtkMainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* me = static_cast<GtkMainWindow*>(self);
    if (!me->handler_) {
        return FALSE;
    }
    return me->handler_(WindowEvent::CloseRequested) == CloseAnswer::Prevent ? TRUE : FALSE;
}

void GtkMainWindow::on_destroy(GtkWidget*, gpointer self) {
    static_cast<GtkMainWindow*>(self)->window_ = nullptr;
}

} // namespace hoardline
