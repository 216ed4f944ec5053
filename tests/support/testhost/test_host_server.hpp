#pragma once

#include "commands/dispatcher.hpp"
#include "page_folder.hpp"
#include "sse_event_sink.hpp"

#include <cstdint>
#include <functional>
#include <httplib.h>
#include <memory>
#include <string>

namespace hoardline::testhost {

// The page's files and the policy the program's window sends with each of them.
struct PageSite {
    PageFolder folder;
    std::string content_policy;
};

// The loopback HTTP face of the back end: POST /invoke through the real dispatcher, GET /events as
// server-sent events, POST /emit to push an event into the stream (test-only; the program has no such
// path), GET /version, and every other GET from the page's folder. Every request must carry the token in
// `x-test-token`, else it is refused with 403.
class TestHostServer {
public:
    TestHostServer(std::shared_ptr<const Dispatcher> dispatcher, std::shared_ptr<SseEventSink> events,
                   std::string token, PageSite site);

    // Binds 127.0.0.1 on a free port; the port, or -1.
    int bind_loopback();
    // POST /clock {"advance_s": N}: moves the host's hand clock by N whole seconds (0 or more), lets the
    // scheduler run what became due and answers {"now": RFC 3339} once that tick's runs are booked. Only
    // a host started with a hand clock has the route.
    void serve_clock(std::function<Result<std::string>(std::int64_t advance_s)> advance);
    // Serves until stop(); false when serving failed.
    bool listen();
    bool is_running() const { return server_.is_running(); }
    // Ends the event streams and the server; callable from any thread.
    void stop();

private:
    void invoke(const httplib::Request& request, httplib::Response& response) const;
    void emit(const httplib::Request& request, httplib::Response& response) const;
    void stream_events(httplib::Response& response) const;
    void serve_page_file(const httplib::Request& request, httplib::Response& response) const;

    std::shared_ptr<const Dispatcher> dispatcher_;
    std::shared_ptr<SseEventSink> events_;
    std::string token_;
    PageSite site_;
    httplib::Server server_;
};

// Constant-time comparison, so the answer time tells nothing about how much of a token matched.
bool token_matches(std::string_view given, std::string_view expected);

} // namespace hoardline::testhost
