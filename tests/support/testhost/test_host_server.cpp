/*
 * Puts the back end behind HTTP routes that all pass one token check first. /invoke turns the
 * dispatcher's callback into a blocking answer, /emit feeds the shared event sink, and /events
 * drains a subscription of that sink for as long as the reader stays. The remaining GET paths are
 * looked up in the page folder. The caller binds before it listens, and adds the clock route, if
 * wanted, before serving starts. stop() ends the event streams ahead of the server, because each
 * open stream occupies a request handler.
 */
#include "test_host_server.hpp"

#include "common/json_writer.hpp"
#include "shell/embedded_asset.hpp"

#include <chrono>
#include <future>
#include <openssl/crypto.h>
#include <optional>

namespace hoardline::testhost {

namespace {

constexpr const char* TOKEN_HEADER = "x-test-token";
constexpr const char* JSON = "application/json";
// How long an idle event stream waits before it writes a keep-alive comment, which is also how a
// stream notices that its reader has gone.
constexpr std::chrono::seconds KEEP_ALIVE{5};

// Errors share the shape {"error": TEXT}, whatever the status. The text goes through the JSON
// writer, so quotes and line breaks in it are escaped.
void answer_error(httplib::Response& response, int status, std::string text) {
    JsonValue body = JsonValue::object();
    body["error"] = std::move(text);
    response.status = status;
    response.set_content(write_json(body), JSON);
}

// The request's body as a JSON object holding a string under `name_key`; after answering 400 none.
std::optional<JsonValue> read_body(const httplib::Request& request, httplib::Response& response,
                                   std::string_view name_key, std::string_view shape) {
    auto body = parse_json(request.body);
    if (!body) {
        answer_error(response, 400, "Request body: " + body.error().message());
        return std::nullopt;
    }
    const auto name = body->find(name_key);
    // Callers rely on this check: they read the name with get<std::string>() and without testing
    // it again. Other fields, such as args or payload, are left for them to check.
    if (!body->is_object() || name == body->end() || !name->is_string()) {
        answer_error(response, 400, fmt::format("Request body: expected {}", shape));
        return std::nullopt;
    }
    return std::move(*body);
}

} // namespace

bool token_matches(std::string_view given, std::string_view expected) {
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides.
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

TestHostServer::TestHostServer(std::shared_ptr<const Dispatcher> dispatcher, std::shared_ptr<SseEventSink> events,
                               std::string token, PageSite site)
    : dispatcher_(std::move(dispatcher)), events_(std::move(events)), token_(std::move(token)), site_(std::move(site)) {
    // Runs before route matching, so a route added later is covered too. Unhandled lets the
    // request go on to its route, Handled ends it with the 403. A missing header reads as an empty
    // string and is compared like any other value.
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        if (token_matches(request.get_header_value(TOKEN_HEADER), token_)) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        response.status = 403;
        response.set_content("Forbidden", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    });
    server_.Post("/invoke",
                 [this](const httplib::Request& request, httplib::Response& response) { invoke(request, response); });
    server_.Post("/emit",
                 [this](const httplib::Request& request, httplib::Response& response) { emit(request, response); });
    server_.Get("/events", [this](const httplib::Request&, httplib::Response& response) { stream_events(response); });
    // What the window answers for app.getVersion, in the shape of an invoke answer.
    server_.Get("/version", [](const httplib::Request&, httplib::Response& response) {
        JsonValue body = JsonValue::object();
        body["ok"] = std::string(HOARDLINE_VERSION);
        response.set_content(write_json(body), JSON);
    });
    // Registered after the other GET routes because httplib takes the first pattern that matches:
    // placed earlier, this one would swallow /events and /version.
    server_.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
        serve_page_file(request, response);
    });
}

void TestHostServer::serve_clock(std::function<Result<std::string>(std::int64_t advance_s)> advance) {
    server_.Post(
        "/clock", [advance = std::move(advance)](const httplib::Request& request, httplib::Response& response) {
            auto body = parse_json(request.body);
            const JsonValue* seconds = nullptr;
            if (body && body->is_object() && body->contains("advance_s")) {
                seconds = &(*body)["advance_s"];
            }
            // The pointer is still null when the body did not parse, is no object or lacks the
            // field, so one test covers every bad shape. 90 and 0 pass; -1, 1.5 and "90" are
            // answered with 400.
            if (seconds == nullptr || !seconds->is_number_integer() || seconds->get<std::int64_t>() < 0) {
                answer_error(response, 400, "Request body: expected {\"advance_s\": whole seconds, 0 or more}");
                return;
            }
            // Blocks this request until the callback returns, so the time in the answer is the one
            // after the move.
            auto now = advance(seconds->get<std::int64_t>());
            if (!now) {
                answer_error(response, 500, now.error().message());
                return;
            }
            JsonValue answer = JsonValue::object();
            answer["now"] = *now;
            response.set_content(write_json(answer), JSON);
        });
}

int TestHostServer::bind_loopback() {
    return server_.bind_to_any_port("127.0.0.1");
}

bool TestHostServer::listen() {
    return server_.listen_after_bind();
}

void TestHostServer::stop() {
    // Must come before server_.stop(): it lets open streams write their last chunk, and a stream
    // opened in between gets a subscription that is already closed.
    events_->close();
    server_.stop();
}

void TestHostServer::invoke(const httplib::Request& request, httplib::Response& response) const {
    auto body = read_body(request, response, "cmd", R"({"cmd": NAME, "args": {...}})");
    if (!body) {
        return;
    }
    const auto cmd = body->find("cmd");
    const auto args = body->find("args");
    // As in the window's bridge, absent or null arguments reach the dispatcher as an empty record.
    std::string args_json = args == body->end() || args->is_null() ? std::string("{}") : write_json(*args);

    // The promise is shared with the callback, which may run on another thread or before invoke()
    // returns; either way the future below receives the answer.
    auto answered = std::make_shared<std::promise<CommandAnswer>>();
    std::future<CommandAnswer> answer = answered->get_future();
    dispatcher_->invoke(cmd->get<std::string>(), std::move(args_json),
                        [answered](CommandAnswer a) { answered->set_value(std::move(a)); });
    // Holds the request's thread until the command has answered; there is no time limit here.
    CommandAnswer result = answer.get();
    if (result.ok) {
        // A successful body is already JSON and is spliced in as it is: a body of [1,2] becomes
        // {"ok":[1,2]}. A failed one is plain text and has to be encoded.
        response.set_content("{\"ok\":" + result.body + "}", JSON);
    } else {
        // Status 200 although the command failed: the request itself was served, and the caller
        // tells the outcomes apart by "ok" or "error". 400 is kept for a malformed request.
        answer_error(response, 200, std::move(result.body));
    }
}

void TestHostServer::emit(const httplib::Request& request, httplib::Response& response) const {
    constexpr std::string_view SHAPE = R"({"event": NAME, "payload": VALUE})";
    auto body = read_body(request, response, "event", SHAPE);
    if (!body) {
        return;
    }
    const auto event = body->find("event");
    const auto payload = body->find("payload");
    // Only an absent payload is refused; an explicit null is a valid value and is emitted as null.
    if (payload == body->end()) {
        answer_error(response, 400, fmt::format("Request body: expected {}", SHAPE));
        return;
    }
    events_->emit(event->get<std::string>(), write_json(*payload));
    response.set_content("{\"ok\":null}", JSON);
}

void TestHostServer::stream_events(httplib::Response& response) const {
    // Subscribing comes before the first byte is sent, so an event emitted in between waits in the
    // queue and follows the greeting.
    auto subscription = events_->subscribe();
    // The provider is called again for each chunk, and this shared flag carries the state from one
    // call to the next.
    auto greeted = std::make_shared<bool>(false);
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider("text/event-stream",
                                          [subscription, greeted](std::size_t, httplib::DataSink& sink) {
                                              // A first comment tells the reader that the stream is subscribed: events
                                              // after it arrive.
                                              if (!*greeted) {
                                                  *greeted = true;
                                                  constexpr std::string_view HELLO = ": subscribed\n\n";
                                                  return sink.write(HELLO.data(), HELLO.size());
                                              }
                                              std::string frame;
                                              // Each call writes at most one frame or comment. An
                                              // idle stream wakes every 5 seconds, while a close
                                              // wakes it at once.
                                              switch (subscription->next(KEEP_ALIVE, frame)) {
                                              case SseEventSink::Subscription::Next::Frame:
                                                  return sink.write(frame.data(), frame.size());
                                              case SseEventSink::Subscription::Next::Idle: {
                                                  constexpr std::string_view KEEP = ": keep-alive\n\n";
                                                  return sink.write(KEEP.data(), KEEP.size());
                                              }
                                              case SseEventSink::Subscription::Next::Closed:
                                                  // done() writes the final chunk, and only then may
                                                  // ended() release the sink's close(); in the reverse
                                                  // order the server could stop before the chunk is
                                                  // out.
                                                  sink.done();
                                                  subscription->ended();
                                                  return true;
                                              }
                                              return false;
                                          });
}

void TestHostServer::serve_page_file(const httplib::Request& request, httplib::Response& response) const {
    const PageFolder::LookUp found = site_.folder.look_up(request.path);
    // A path that leaves the folder and a missing file both get 404 and differ only in the text,
    // which lets a test tell them apart.
    if (found.outcome != PageFolder::Outcome::Found) {
        response.status = 404;
        response.set_content(found.outcome == PageFolder::Outcome::Outside ? "Not in the page folder" : "Not found",
                             "text/plain");
        return;
    }
    auto body = read_page_file(found.file);
    if (!body) {
        response.status = 500;
        response.set_content(body.error().message(), "text/plain");
        return;
    }
    // Set only on files that were found and read; the error answers above carry no policy.
    // no-store makes the browser fetch the file again on each load, so a changed page is picked
    // up.
    response.set_header("Content-Security-Policy", site_.content_policy);
    response.set_header("Cache-Control", "no-store");
    response.set_content(*body, std::string(mime_type_for(found.file.filename().string())));
}

} // namespace hoardline::testhost
