/*
 * Carries requests from the page to the program and scripts back into the page. A message passes
 * through on_message, which checks the page's address and parses the text, and then dispatch,
 * which calls the invoker, opens a dialog or answers directly. Answers and events return through
 * post_to_main_loop, which queues a script for the view. PageBridge owns the shared PageChannel
 * and the others hold it weakly, so a late answer finds no view once the bridge is gone. The
 * bridge itself belongs to the main loop's thread.
 */
#include "shell/page_bridge.hpp"

#include "common/log.hpp"
#include "shell/app_config.hpp"
#include "shell/bridge_script.hpp"
#include "shell/native_dialogs.hpp"
#include "shell/relaunch.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace hoardline {

// Lives on the user-interface thread; answers from elsewhere reach it through the main loop.
struct PageChannel {
    // Not owned. The bridge's destructor sets it to null, and it is checked before a script is
    // run.
    WebKitWebView* view = nullptr;
    // Counts committed loads, so an answer meant for a page that has since been reloaded is dropped.
    std::uint64_t generation = 0;
};

namespace {

struct Posted {
    std::weak_ptr<PageChannel> channel;
    std::optional<std::uint64_t> generation; // none for events, which go to whatever page is shown
    std::string script;
};

// May be called from any thread, since adding an idle source is thread-safe; the channel is only
// looked into later, on the main loop.
void post_to_main_loop(std::weak_ptr<PageChannel> channel, std::optional<std::uint64_t> generation,
                       std::string script) {
    auto* posted = new Posted{std::move(channel), generation, std::move(script)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            const auto* p = static_cast<const Posted*>(data);
            const auto channel = p->channel.lock();
            // The test is made when the script is about to run, not when it was posted, because a
            // reload may come in between. An answer for generation 3 is dropped once the channel
            // is at 4; an event has no generation and passes.
            if (channel && channel->view != nullptr && (!p->generation || *p->generation == channel->generation)) {
                webkit_web_view_evaluate_javascript(channel->view, p->script.c_str(),
                                                    static_cast<gssize>(p->script.size()), nullptr, nullptr, nullptr,
                                                    nullptr, nullptr);
            }
            // Removing the source makes the script run once and triggers the destroy notify that
            // deletes the Posted.
            return G_SOURCE_REMOVE;
        },
        posted, [](gpointer data) { delete static_cast<Posted*>(data); });
}

class PageEventSink final : public EventSink {
public:
    explicit PageEventSink(std::weak_ptr<PageChannel> channel) : channel_(std::move(channel)) {}
    void emit(std::string_view event, std::string payload_json) override {
        post_to_main_loop(channel_, std::nullopt, event_script(event, payload_json));
    }

private:
    std::weak_ptr<PageChannel> channel_;
};

bool is_own_page(std::string_view uri) {
    // The slash is part of the prefix, so an address whose host merely begins with the same text
    // does not match.
    return uri.starts_with(fmt::format("{}/", ASSET_ORIGIN));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // FALSE leaves responses to WebKit's default handling; TRUE below means the decision was made
    // here.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    // No other windows, and no document from elsewhere that the bridge would be exposed to.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri != nullptr && is_own_page(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
    }
    // New-window requests end here even for the program's own pages, along with navigations to
    // other addresses or to none.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

} // namespace

// The sink is built from channel_, and members are initialised in declaration order, so channel_
// must stay declared before sink_. The bridge takes no reference on the view, which must therefore
// outlive it.
PageBridge::PageBridge(WebKitWebView* view, CommandInvoker* invoker, std::vector<std::string> args,
                       std::function<GtkWindow*()> dialog_parent)
    : view_(view), content_(webkit_web_view_get_user_content_manager(view)), invoker_(invoker), args_(std::move(args)),
      dialog_parent_(std::move(dialog_parent)), channel_(std::make_shared<PageChannel>()),
      sink_(std::make_shared<PageEventSink>(channel_)) {
    channel_->view = view_;
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         if (event == WEBKIT_LOAD_COMMITTED) {
                             // Counted at commit, when the new document replaces the old one. The
                             // first load makes it 1, and a reload makes it 2, so replies made
                             // under 1 no longer match.
                             ++static_cast<PageBridge*>(self)->channel_->generation;
                         }
                     }),
                     this);

    // The script is added for documents loaded from now on, so the bridge has to exist before the
    // page is loaded. Injecting at document start puts it in place before the page's own scripts
    // run.
    const std::string script(bridge_script());
    const char* const allowed[] = {"hoardline://localhost/*", nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(content_, user_script);
    webkit_user_script_unref(user_script);

    const std::string signal = fmt::format("script-message-received::{}", BRIDGE_CHANNEL);
    g_signal_connect(content_, signal.c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                         JSCValue* value = webkit_javascript_result_get_js_value(result);
                         if (!jsc_value_is_string(value)) {
                             return;
                         }
                         char* text = jsc_value_to_string(value);
                         // An exception must not travel through the C frames of the signal
                         // emission. Catching it here also lets the text be freed below.
                         try {
                             static_cast<PageBridge*>(self)->on_message(text);
                         } catch (const std::exception& e) {
                             log_message("shell", "a page request failed unexpectedly: {}", e.what());
                         }
                         g_free(text);
                     }),
                     this);
    // Registered after the signal is connected, so no message can arrive before there is a handler
    // for it.
    webkit_user_content_manager_register_script_message_handler(content_, std::string(BRIDGE_CHANNEL).c_str());
}

PageBridge::~PageBridge() {
    webkit_user_content_manager_unregister_script_message_handler(content_, std::string(BRIDGE_CHANNEL).c_str());
    // The handlers hold a raw pointer to this bridge, while the view may live on and get another
    // one, so they must be disconnected here.
    g_signal_handlers_disconnect_by_data(content_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    channel_->view = nullptr;
}

// The reply captures the channel and the current generation but not the bridge, so it can be
// called from any thread and after the bridge is gone. Call reply_to itself on the main loop's
// thread, as it reads the generation unlocked.
CommandInvoker::Reply PageBridge::reply_to(std::int64_t id) const {
    std::weak_ptr<PageChannel> channel = channel_;
    const std::uint64_t generation = channel_->generation;
    return [channel, generation, id](bool ok, const std::string& text) {
        post_to_main_loop(channel, generation, reply_script(id, ok, text));
    };
}

void PageBridge::on_message(std::string_view text) {
    const char* uri = webkit_web_view_get_uri(view_);
    if (uri == nullptr || !is_own_page(uri)) {
        log_line("shell", "ignored a bridge message from a page that is not ours");
        ++refused_;
        return;
    }
    std::optional<std::int64_t> id;
    auto request = parse_bridge_request(text, id);
    if (!request) {
        // With an id the page can be told which request failed; without one there is nothing to
        // address an answer to, so the error is only logged.
        if (id) {
            auto reply = reply_to(*id);
            reply(false, request.error().full_text());
        } else {
            log_line("shell", request.error().full_text());
        }
        return;
    }
    dispatch(request->id, std::move(request->operation));
}

namespace {

// A modal dialog keeps the pointer from leaving the page, so the tooltip the page showed would stay over it.
void hide_page_tooltip(WebKitWebView* view) {
    GtkWidget* widget = GTK_WIDGET(view);
    gtk_widget_set_has_tooltip(widget, FALSE);
    // Asks GTK to evaluate the tooltip again now, so the one on screen goes away without waiting
    // for the pointer to move.
    gtk_widget_trigger_tooltip_query(widget);
}

} // namespace

void PageBridge::dispatch(std::int64_t id, BridgeOperation operation) {
    auto reply = reply_to(id);
    if (auto* invoke = std::get_if<InvokeRequest>(&operation)) {
        if (invoker_ == nullptr) {
            reply(false, std::string(BACK_END_STARTING));
            return;
        }
        invoker_->invoke(std::move(invoke->cmd), std::move(invoke->args_json), std::move(reply));
    } else if (auto* open = std::get_if<OpenDialogRequest>(&operation)) {
        // Copied because the operation is gone when dispatch returns, while the dialog answers
        // later.
        const bool multiple = open->multiple;
        hide_page_tooltip(view_);
        open_file_dialog(dialog_parent_(), *open, [reply, multiple](const std::vector<std::string>& paths) {
            reply(true, chosen_paths_json(paths, multiple));
        });
    } else if (auto* ask = std::get_if<AskDialogRequest>(&operation)) {
        hide_page_tooltip(view_);
        ask_dialog(dialog_parent_(), *ask, [reply](bool yes) { reply(true, yes ? "true" : "false"); });
    } else if (std::holds_alternative<VersionRequest>(operation)) {
        // Replies carry JSON text, so the version is dumped as a quoted string.
        reply(true, nlohmann::json(std::string(AppConfig::VERSION)).dump());
    } else if (auto* check = std::get_if<UpdateCheckRequest>(&operation)) {
        if (invoker_ == nullptr) {
            // With no back end an update check succeeds with null, unlike a command, which fails.
            reply(true, "null");
            return;
        }
        // Stays empty when the page gave no timeout; 1500 becomes 1500 ms.
        std::optional<std::chrono::milliseconds> timeout;
        if (check->timeout_ms) {
            timeout = std::chrono::milliseconds(*check->timeout_ms);
        }
        invoker_->check_for_update(timeout, std::move(reply));
    } else if (std::holds_alternative<RelaunchRequest>(operation)) {
        reply(false, relaunch_program(args_).error().full_text());
    }
}

} // namespace hoardline
