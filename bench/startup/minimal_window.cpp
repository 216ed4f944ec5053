// The least a WebKitGTK program does to show a page: one window, one view with the program's web settings,
// one static page from a custom scheme registered secure. It is the start-up and idle benchmarks' baseline, so
// it marks the same steps as the program (HOARDLINE_STARTUP_TRACE) and stays running until it is ended.

#include "shell/web_tuning.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

// The program's page lives in memory, so showing it needs no network or page file. main prepares
// the web context, the view and the window, asks for a bench: address and hands control to the GTK
// loop, where serve_page answers with PAGE. Timestamps go to stderr along the way, from main
// itself and from the load handler. The scheme has to be registered before the load is requested.
const char PAGE[] = R"(<!doctype html><html><head><meta charset="utf-8"><title>Minimal</title><style>
body{margin:0;background:#0a0e17;color:#e6e9ef;font:15px system-ui,sans-serif;display:flex;align-items:center;
justify-content:center;height:100vh}
.card{background:#151b28;border:1px solid #263046;border-radius:12px;padding:32px;width:340px}
h1{font-size:22px;margin:0 0 16px}input{display:block;width:100%;margin:8px 0;padding:10px;box-sizing:border-box;
background:#0a0e17;border:1px solid #263046;color:inherit;border-radius:6px}
button{margin-top:12px;width:100%;padding:10px;background:#3b82f6;color:#fff;border:0;border-radius:6px}
</style></head><body><div class="card"><h1>Sign in</h1><input placeholder="E-mail"><input type="password"
placeholder="Password"><button>Sign in</button></div></body></html>)";

// The time is the absolute monotonic clock in milliseconds, not time since the start: 12 s and
// 345678900 ns print as 12345.679. first_paint_probe subtracts its own start, read from the same
// clock, and takes the text after the last space as the time.
void mark(const char* step) {
    if (std::getenv("HOARDLINE_STARTUP_TRACE") == nullptr) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "startup: %s %.3f\n", step,
                 static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6);
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
    // The stream borrows PAGE without copying or freeing it, which works because PAGE is static.
    // The - 1 leaves out the string's closing zero byte.
    GInputStream* stream = g_memory_input_stream_new_from_data(PAGE, sizeof PAGE - 1, nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, sizeof PAGE - 1);
    webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request and the response hold their own references, so only the local ones are dropped
    // here.
    g_object_unref(response);
    g_object_unref(stream);
}

} // namespace

int main(int argc, char** argv) {
    mark("entry");
    gtk_init(&argc, &argv);
    mark("gtk-init");
    WebKitWebContext* context = hoardline::new_page_web_context();
    webkit_web_context_register_uri_scheme(context, "bench", serve_page, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bench");
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    hoardline::tune_page_settings(webkit_web_view_get_settings(view));
    // This matches the page's body colour and the probe's default background, so a still empty
    // view does not count as content.
    GdkRGBA background{};
    gdk_rgba_parse(&background, "#0a0e17");
    webkit_web_view_set_background_color(view, &background);
    // The + turns the lambda into a plain function pointer, which G_CALLBACK can cast.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_COMMITTED) {
                             mark("page-committed");
                         } else if (event == WEBKIT_LOAD_FINISHED) {
                             mark("page-loaded");
                         }
                     }),
                     nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 650);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    // This only starts the load; its commit and finish are reported once gtk_main runs.
    webkit_web_view_load_uri(view, "bench://localhost/index.html");
    mark("window");
    mark("main-loop");
    gtk_main();
    return 0;
}
