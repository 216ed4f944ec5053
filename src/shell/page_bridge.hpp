#pragma once

#include "common/event_sink.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/command_invoker.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <webkit2/webkit2.h>

namespace hoardline {

struct PageChannel;

// The page's one way to the back end: the injected bridge script, its message channel, and the answers
// evaluated back into it. Only documents of our own origin are ever loaded in the view, and only messages
// posted while such a document is shown are taken.
class PageBridge {
public:
    PageBridge(WebKitWebView* view, CommandInvoker* invoker, std::vector<std::string> args,
               std::function<GtkWindow*()> dialog_parent);
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    // Back-end events into the page; usable from any thread, and after the bridge is gone (events drop).
    std::shared_ptr<EventSink> event_sink() const { return sink_; }
    // Messages dropped because the document that sent them was not the program's own.
    std::uint64_t refused_messages() const noexcept { return refused_; }

private:
    void on_message(std::string_view text);
    void dispatch(std::int64_t id, BridgeOperation operation);
    CommandInvoker::Reply reply_to(std::int64_t id) const;

    WebKitWebView* view_;
    WebKitUserContentManager* content_;
    CommandInvoker* invoker_;
    std::vector<std::string> args_;
    std::function<GtkWindow*()> dialog_parent_;
    std::shared_ptr<PageChannel> channel_;
    std::shared_ptr<EventSink> sink_;
    std::uint64_t refused_ = 0;
};

} // namespace hoardline
