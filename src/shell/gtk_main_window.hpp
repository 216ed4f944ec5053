#pragma once

#include "shell/shell_app.hpp"

#include <gtk/gtk.h>

namespace hoardline {

// The window `main` in GTK: title, size, minimum size and centring from the window configuration, created
// visible. Close requests go to the installed handler; without one the window closes as GTK would.
class GtkMainWindow final : public MainWindow {
public:
    explicit GtkMainWindow(GtkWidget* content);
    ~GtkMainWindow() override;
    GtkMainWindow(const GtkMainWindow&) = delete;
    GtkMainWindow& operator=(const GtkMainWindow&) = delete;

    Status show() override;
    Status focus() override;
    Status hide() override;
    Status set_icon(const RgbaImage& icon) override;
    void set_event_handler(EventHandler handler) override;
    // Puts `content` where the window's content was; the old content is destroyed unless held elsewhere.
    void replace_content(GtkWidget* content);

    GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
    bool visible() const { return window_ != nullptr && gtk_widget_get_visible(window_); }

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);

    GtkWidget* window_ = nullptr;
    EventHandler handler_;
};

// A GdkPixbuf of the image (caller owns the reference).
GdkPixbuf* pixbuf_from_image(const RgbaImage& image);

} // namespace hoardline
