#pragma once

#include "common/event_sink.hpp"
#include "platform/single_instance.hpp"
#include "shell/command_invoker.hpp"
#include "shell/gtk_main_window.hpp"
#include "shell/page_bridge.hpp"
#include "shell/shell_app.hpp"
#include "shell/shell_context.hpp"
#include "shell/tray_indicator.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <webkit2/webkit2.h>

namespace hoardline {

// The desktop shell: the window `main` with the page, the bridge, the tray and the running instance's
// socket, all on the GTK main loop. GTK must be initialised first.
class GtkShell final : public ShellApp {
public:
    // Opens the window (visible) and starts loading the page. `invoker` may be null while no back end
    // exists (commands then answer BACK_END_STARTING); it must outlive the shell. With `allow_automation` (a test-only
    // setting) a WebDriver session may start, and the view it asks for becomes the window's page, with the same scheme,
    // bridge and policy.
    static Result<std::unique_ptr<GtkShell>> create(const ShellContext& context, CommandInvoker* invoker,
                                                    std::vector<std::string> args, SingleInstance instance,
                                                    bool allow_automation = false);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    MainWindow* find_window(std::string_view label) override;
    Status emit(std::string_view event, std::string payload_json) override;
    Status request_exit(int code) override;
    void exit_now(int code) override;
    bool tray_host_present() const override;
    Status create_tray(const TrayDefinition& tray, TraySelect on_select) override;

    // Runs the event loop until an exit is requested; returns the exit code.
    int run();

    std::shared_ptr<EventSink> event_sink() const;

    // For the shell's own tests: what GTK shows, and what has happened.
    GtkMainWindow& window() { return *window_; }
    WebKitWebView* web_view() const { return view_; }
    const TrayIndicator* tray() const { return tray_.get(); }
    std::uint64_t hand_overs_taken() const { return hand_overs_; }
    std::uint64_t refused_bridge_messages() const { return bridge_->refused_messages(); }
    bool exit_requested() const { return exit_code_.has_value(); }

private:
    explicit GtkShell(SingleInstance instance);
    void take_hand_overs();
    WebKitWebView* new_view(bool controlled_by_automation);
    void show_page(WebKitWebView* view);
    void drop_bridge();
    void allow_automation();
    WebKitWebView* adopt_automation_view();
    // One later launch being read as its bytes arrive, with its watches on the window's loop.
    struct PeerWatch;
    void read_peer(PeerWatch* peer);
    void drop_peer(PeerWatch* peer);

    SingleInstance instance_;
    WebKitWebContext* web_context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::unique_ptr<GtkMainWindow> window_;
    std::unique_ptr<PageBridge> bridge_;
    // The bridge's sink, which back-end threads emit to while the GTK thread may move the bridge to another view.
    mutable std::mutex sink_mutex_;
    std::shared_ptr<EventSink> sink_;
    std::unique_ptr<TrayHostWatch> tray_host_;
    std::unique_ptr<TrayIndicator> tray_;
    std::string app_id_;
    CommandInvoker* invoker_ = nullptr;
    std::vector<std::string> args_;
    unsigned instance_watch_ = 0;
    std::vector<std::unique_ptr<PeerWatch>> peers_;
    std::uint64_t hand_overs_ = 0;
    bool running_ = false;
    std::optional<int> exit_code_;
};

} // namespace hoardline
