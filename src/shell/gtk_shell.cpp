/*
 * Ties the window, page, bridge, tray and single-instance socket together on the GTK main loop.
 * create builds them in dependency order and run then blocks until request_exit. Later launches
 * arrive on the socket: take_hand_overs accepts them, read_peer reads them, and on_second_instance
 * acts on a complete one. The bridge follows whichever view is current, and its event sink is
 * shared under sink_mutex_, the one lock here.
 */
#include "shell/gtk_shell.hpp"

#include "common/log.hpp"
#include "shell/app_config.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/handlers.hpp"
#include "shell/startup_trace.hpp"
#include "shell/web_tuning.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <glib-unix.h>

namespace hoardline {

// One accepted connection with its two main-loop sources, one for readable data and one for the
// time limit. The sources hold a raw pointer to this object, so both must be removed before it is
// freed, as drop_peer does.
struct GtkShell::PeerWatch {
    GtkShell* shell;
    PendingHandOver pending;
    unsigned readable = 0;
    unsigned deadline = 0;
};

// The scheme is registered before any view loads the start page, and the view is put into the
// window before show_page, which expects that. The socket watch comes last, when the shell it
// points to is complete.
Result<std::unique_ptr<GtkShell>> GtkShell::create(const ShellContext& context, CommandInvoker* invoker,
                                                   std::vector<std::string> args, SingleInstance instance,
                                                   bool allow_automation) {
    if (!instance.is_primary()) {
        return fail("The shell needs the running instance's socket");
    }
    std::unique_ptr<GtkShell> shell(new GtkShell(std::move(instance)));
    shell->app_id_ = context.app_id;
    shell->invoker_ = invoker;
    shell->args_ = std::move(args);
    shell->tray_host_ = std::make_unique<TrayHostWatch>();

    // The page keeps nothing on disk, so the web view needs no data folder of its own.
    shell->web_context_ = new_page_web_context();
    register_asset_scheme(shell->web_context_, context.assets, context.content_policy);
    WebKitWebView* view = shell->new_view(false);
    shell->window_ = std::make_unique<GtkMainWindow>(GTK_WIDGET(view));
    shell->show_page(view);
    if (allow_automation) {
        shell->allow_automation();
    }
    GtkShell* self = shell.get();

    // The callback gets a plain pointer, which stays good because the shell lives on the heap and
    // its destructor removes this source.
    shell->instance_watch_ = g_unix_fd_add(
        shell->instance_.listen_fd(), G_IO_IN,
        [](int, GIOCondition, gpointer data) -> gboolean {
            static_cast<GtkShell*>(data)->take_hand_overs();
            return G_SOURCE_CONTINUE;
        },
        self);
    return shell;
}

WebKitWebView* GtkShell::new_view(bool controlled_by_automation) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // These properties can be set just at construction, so the view is made with g_object_new.
    // Whether automation controls it therefore cannot change later, which is why a session needs a
    // new view.
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content,
                                     "is-controlled-by-automation", controlled_by_automation ? TRUE : FALSE, nullptr));
    // The view has taken its own reference to the content manager.
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    if (controlled_by_automation) {
        tune_automation_settings(settings);
    } else {
        tune_page_settings(settings);
    }
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_COMMITTED) {
                             startup_mark("page-committed");
                         } else if (event == WEBKIT_LOAD_FINISHED) {
                             startup_mark("page-loaded");
                         }
                     }),
                     nullptr);
    // Without it the view shows white until the dark page paints.
    GdkRGBA background{};
    if (gdk_rgba_parse(&background, std::string(WindowConfig::BACKGROUND).c_str())) {
        webkit_web_view_set_background_color(view, &background);
    }
    return view;
}

// The bridge moves to `view`, which is already the window's content, and the start page loads in it.
void GtkShell::show_page(WebKitWebView* view) {
    // The old bridge goes before view_ changes, so two bridges do not exist side by side.
    drop_bridge();
    view_ = view;
    // The window is looked up when the function is called, so it yields null once GTK has
    // destroyed the window.
    bridge_ = std::make_unique<PageBridge>(view_, invoker_, args_, [this] { return window_->gtk_window(); });
    std::lock_guard lock(sink_mutex_);
    sink_ = bridge_->event_sink();
    // Loading comes last, so the page starts with its bridge and sink in place.
    webkit_web_view_load_uri(view_, std::string(START_PAGE_URI).c_str());
}

// Two signals are chained: a started session gets the application's name and then its own handler
// for "create-web-view". That handler returns the view the session will drive.
void GtkShell::allow_automation() {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                         WebKitApplicationInfo* info = webkit_application_info_new();
                         webkit_application_info_set_name(info, std::string(AppConfig::APP_ID).c_str());
                         webkit_automation_session_set_application_info(session, info);
                         webkit_application_info_unref(info);
                         g_signal_connect(session, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*, gpointer shell) {
                                              return static_cast<GtkShell*>(shell)->adopt_automation_view();
                                          }),
                                          self);
                     }),
                     this);
}

// The session's view takes the place of the window's page: the window, the scheme and the policy stay, and
// the bridge moves over, so the session drives what a user would see.
WebKitWebView* GtkShell::adopt_automation_view() {
    WebKitWebView* view = new_view(true);
    // The bridge refers to the old view, which replace_content may destroy, so it is dropped
    // first. The second drop inside show_page then finds nothing to do.
    drop_bridge();
    window_->replace_content(GTK_WIDGET(view));
    show_page(view);
    return view;
}

GtkShell::GtkShell(SingleInstance instance) : instance_(std::move(instance)) {}

// Sources that call back into the shell go first. Then the tray, the bridge, the window with its
// view, and the tray host watch are released, and our reference to the web context goes last.
GtkShell::~GtkShell() {
    if (instance_watch_ != 0) {
        g_source_remove(instance_watch_);
    }
    while (!peers_.empty()) {
        drop_peer(peers_.back().get());
    }
    tray_.reset();
    drop_bridge();
    window_.reset();
    tray_host_.reset();
    if (web_context_ != nullptr) {
        g_object_unref(web_context_);
    }
}

// Only accepts here: each peer is read by its own watch, so a silent or trickling one never holds the loop.
void GtkShell::take_hand_overs() {
    // One wake-up may stand for several waiting peers, so this accepts until none is left.
    for (;;) {
        auto peer = instance_.accept_peer();
        if (!peer) {
            // Further waiting peers wake the watch again.
            log_line("shell", peer.error().full_text());
            return;
        }
        if (!*peer) {
            return;
        }
        // Held by unique_ptr so its address stays the same when peers_ grows, as the two callbacks
        // below keep that address.
        auto watch = std::make_unique<PeerWatch>(PeerWatch{this, std::move(**peer)});
        PeerWatch* raw = watch.get();
        raw->readable = g_unix_fd_add(
            raw->pending.fd(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
            [](int, GIOCondition, gpointer data) -> gboolean {
                auto* peer = static_cast<PeerWatch*>(data);
                peer->shell->read_peer(peer);
                return G_SOURCE_CONTINUE;
            },
            raw);
        // Rounded up so the timer does not fire before the deadline: 0.4 ms left becomes 1 ms,
        // where truncation would give 0.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(raw->pending.deadline() - std::chrono::steady_clock::now());
        raw->deadline = g_timeout_add(
            static_cast<guint>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)),
            [](gpointer data) -> gboolean {
                auto* peer = static_cast<PeerWatch*>(data);
                peer->shell->read_peer(peer);
                return G_SOURCE_CONTINUE;
            },
            raw);
        peers_.push_back(std::move(watch));
    }
}

// Called both when data arrives and when time runs out. The result has three forms: an empty
// optional means keep waiting, a hand-over means the peer is complete, and an error means it is
// given up and logged.
void GtkShell::read_peer(PeerWatch* peer) {
    auto hand_over = peer->pending.read_available();
    if (hand_over && !*hand_over) {
        return;
    }
    // Done with this peer either way; the hand-over's own work may show the window, so the peer goes first.
    std::optional<HandOver> taken = hand_over ? std::move(*hand_over) : std::nullopt;
    if (!hand_over) {
        log_line("shell", hand_over.error().full_text());
    }
    // `peer` is freed here and must not be used below. The hand-over was moved into `taken`
    // beforehand for that reason.
    drop_peer(peer);
    if (taken) {
        ++hand_overs_;
        on_second_instance(*this, taken->args, taken->working_directory);
    }
}

void GtkShell::drop_peer(PeerWatch* peer) {
    // Removing a source from inside its own callback is allowed; its G_SOURCE_CONTINUE is then ignored.
    g_source_remove(peer->readable);
    g_source_remove(peer->deadline);
    // Frees the peer, since peers_ owns it. In the destructor's loop this is also what shortens
    // the list.
    std::erase_if(peers_, [peer](const std::unique_ptr<PeerWatch>& held) { return held.get() == peer; });
}

// Answers to the one configured label, and gives null once GTK has destroyed the window even
// though the wrapper still exists.
MainWindow* GtkShell::find_window(std::string_view label) {
    return label == WindowConfig::LABEL && window_ && window_->gtk_window() != nullptr ? window_.get() : nullptr;
}

// Events of the moment between two bridges are dropped, as a page that is loading would miss them.
Status GtkShell::emit(std::string_view event, std::string payload_json) {
    // Works on its own shared reference, so the lock is not held during the emit and the sink
    // stays alive even if the bridge is dropped meanwhile.
    if (std::shared_ptr<EventSink> sink = event_sink()) {
        sink->emit(event, std::move(payload_json));
    }
    return {};
}

std::shared_ptr<EventSink> GtkShell::event_sink() const {
    std::lock_guard lock(sink_mutex_);
    return sink_;
}

void GtkShell::drop_bridge() {
    {
        // The sink is withdrawn first, so event_sink stops handing it out before the bridge behind
        // it is destroyed. The inner block releases the lock before that destruction runs.
        std::lock_guard lock(sink_mutex_);
        sink_.reset();
    }
    bridge_.reset();
}

// Before run has started there is no loop to quit, so the code is just stored and run returns it
// without entering the loop. With several requests the last code counts.
Status GtkShell::request_exit(int code) {
    exit_code_ = code;
    if (running_) {
        gtk_main_quit();
    }
    return {};
}

void GtkShell::exit_now(int code) {
    // Ends the process at once: no destructors run, no atexit handlers are called, and buffered
    // streams may be lost.
    std::_Exit(code);
}

bool GtkShell::tray_host_present() const {
    return tray_host_->present();
}

Status GtkShell::create_tray(const TrayDefinition& tray, TraySelect on_select) {
    auto indicator = TrayIndicator::create(app_id_, tray, instance_.folder(), std::move(on_select));
    if (!indicator) {
        return fail(indicator.error());
    }
    // Reached on success alone, so a failed attempt leaves an existing tray in place.
    tray_ = std::move(*indicator);
    return {};
}

int GtkShell::run() {
    // An exit requested during start-up skips the loop, since a quit made before gtk_main would
    // not stop it.
    if (!exit_code_) {
        running_ = true;
        startup_mark("main-loop");
        gtk_main();
        running_ = false;
    }
    return exit_code_.value_or(0);
}

} // namespace hoardline
