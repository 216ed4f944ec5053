/*
 * Runs an HTTP server on the loopback interface that answers from in-memory state. Each request
 * goes through handle, which logs it, lets a script delay, replace or cut the reply, and otherwise
 * passes it to serve for the bearer check and the route's handler. Handlers return a plain Reply,
 * and write_reply alone turns that into an httplib response. start and stop frame the listener
 * thread. Two locks are kept apart: one guards the service state while a handler runs, the other
 * only the stopping flag that ends scripted delays early.
 */
#include "fake_service/fake_service.hpp"

#include "fake_service/routes.hpp"

#include <cctype>
#include <cstdio>
#include <httplib.h>

namespace hoardline::fake {

namespace {

// A scripted delay occupies its worker for the whole wait, so the pool needs room for several
// waiting requests beside the active ones.
constexpr std::size_t WORKER_THREADS = 16;
constexpr std::size_t MAX_BODY_BYTES = std::size_t{64} * 1024 * 1024;

// Takes both cases and gives -1 for anything that is not a hex digit, which form_decode uses as
// its validity test.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// application/x-www-form-urlencoded: "+" is a blank, "%XX" a byte; a broken escape stays as it is.
std::string form_decode(std::string_view text) {
    // For example "a%2Fb+c" becomes "a/b c", while "%zz" and a final "%4" are copied unchanged.
    // The bound i + 2 < size keeps both digit reads inside the text.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // Pairs keep their order and their duplicates, and empty pieces are dropped: "a=1&&b" gives
    // (a, 1) and (b, empty).
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) {
            continue;
        }
        // The split is at the first '=' and happens before decoding, so "k=x=y" gives the value
        // "x=y" and an encoded %3D never separates name from value.
        auto eq = piece.find('=');
        pairs.emplace_back(form_decode(piece.substr(0, eq)),
                           eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1)));
    }
    return pairs;
}

RecordedRequest record_of(const httplib::Request& request) {
    RecordedRequest record;
    record.method = request.method;
    record.path = request.path;
    record.raw_target = request.target;
    if (auto mark = request.target.find('?'); mark != std::string::npos) {
        record.raw_query = request.target.substr(mark + 1);
    }
    record.query = query_pairs(record.raw_query);
    for (const auto& [name, value] : request.headers) {
        // Header names are case-insensitive in HTTP, so they are stored in lower case for simple
        // comparison; values stay as sent.
        std::string lower = name;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        record.headers.emplace_back(std::move(lower), value);
    }
    record.body = request.body;
    return record;
}

constexpr std::size_t UNSIZED_CHUNK = 8192;

// The order of the branches matters: unsized wins over an announced length, and a plain body comes
// last. Both providers copy the body, because httplib calls them after the handler has returned
// and the Reply is gone.
void write_reply(httplib::Response& response, const Reply& reply) {
    response.status = reply.status;
    if (reply.unsized) {
        response.set_chunked_content_provider(
            reply.content_type, [body = reply.body](std::size_t offset, httplib::DataSink& sink) {
                // The provider is called again with a growing offset. A body of 20000 bytes goes
                // out as 8192, 8192 and 3616, and the call at offset 20000 ends the stream.
                if (offset < body.size()) {
                    sink.write(body.data() + offset, std::min(UNSIZED_CHUNK, body.size() - offset));
                } else {
                    sink.done();
                }
                return true;
            });
        return;
    }
    if (reply.announced_length) {
        // Writing fewer bytes than announced and giving up makes the server close the connection mid-body.
        response.set_content_provider(*reply.announced_length, reply.content_type,
                                      [body = reply.body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          // For a reply cut by cut_if the body is empty, so this
                                          // is true at offset 0 and only the headers go out.
                                          if (offset >= body.size()) {
                                              return false;
                                          }
                                          sink.write(body.data() + offset, body.size() - offset);
                                          return true;
                                      });
        return;
    }
    // An empty body with a content type still sets the header; with neither, the reply is just its
    // status.
    if (!reply.body.empty() || !reply.content_type.empty()) {
        response.set_content(reply.body, reply.content_type.empty() ? "text/plain" : reply.content_type.c_str());
    }
}

// A reply that announces its body and sends none of it.
Reply cut_if(bool cut, Reply reply) {
    if (cut) {
        // At least one byte is announced, because an empty body with length 0 would be a complete
        // reply and not a cut one.
        reply.announced_length = std::max<std::size_t>(reply.body.size(), 1);
        reply.body.clear();
        // write_reply looks at unsized first and would then ignore the announced length.
        reply.unsized = false;
    }
    return reply;
}

Reply unauthorized(TokenProblem problem) {
    std::string_view message = problem == TokenProblem::Missing   ? "Unauthorized: missing bearer token"
                               : problem == TokenProblem::Expired ? "Unauthorized: token expired"
                                                                  : "Unauthorized: unknown token";
    return api_error(401, "unauthorized", message);
}

std::vector<Route> all_routes() {
    std::vector<Route> routes;
    for (auto table : {auth_routes, vault_routes, account_routes, catalogue_routes, folder_routes, repository_routes,
                       report_routes, organization_routes, settings_routes, update_routes}) {
        auto part = table();
        routes.insert(routes.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    return routes;
}

} // namespace

// The route table is built once here. The handlers made in start keep references to its elements,
// so it must not be changed while the server runs.
FakeService::FakeService(FakeServiceOptions options) : state_(std::move(options)), routes_(all_routes()) {}

// Destroying a std::thread that is still joinable ends the process, so the listener has to be
// joined first.
FakeService::~FakeService() {
    stop();
}

std::expected<void, std::string> FakeService::start() {
    if (server_) {
        return std::unexpected("the fake service is already running");
    }
    {
        // An earlier stop leaves the flag set; without this reset, scripted delays would be
        // skipped after a restart.
        std::lock_guard lock(stop_mutex_);
        stopping_ = false;
    }
    // The server stays in a local until the port is bound, so a failed start leaves server_ empty
    // and start can be called again.
    auto server = std::make_unique<httplib::Server>();
    server->new_task_queue = [] { return new httplib::ThreadPool(WORKER_THREADS); };
    server->set_payload_max_length(MAX_BODY_BYTES);
    server->set_tcp_nodelay(true);
    // One request per connection: stop() would otherwise wait out the keep-alive of every idle client.
    server->set_keep_alive_max_count(1);
    for (const Route& route : routes_) {
        // route refers to the element in routes_, which outlives the loop; capturing a loop copy
        // by reference would dangle.
        auto handler = [this, &route](const httplib::Request& request, httplib::Response& response) {
            handle(&route, request, response);
        };
        if (route.method == "GET") {
            server->Get(route.pattern, handler);
        } else if (route.method == "POST") {
            server->Post(route.pattern, handler);
        } else if (route.method == "PUT") {
            server->Put(route.pattern, handler);
        } else {
            // Any method other than the three above is registered as DELETE, so a route with a
            // further method needs its own branch.
            server->Delete(route.pattern, handler);
        }
    }
    // Registered last, so they see only what no route matched: logged, scriptable, else 404.
    auto unserved = [this](const httplib::Request& request, httplib::Response& response) {
        handle(nullptr, request, response);
    };
    server->Get(".*", unserved);
    server->Post(".*", unserved);
    server->Put(".*", unserved);
    server->Delete(".*", unserved);
    server->Patch(".*", unserved);

    // The system picks a free port, so services running side by side do not collide; base_url
    // reports the one chosen.
    port_ = server->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        port_ = 0;
        return std::unexpected("cannot listen on 127.0.0.1");
    }
    // This must precede the thread, whose function reads server_.
    server_ = std::move(server);
    listener_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is a no-op until the server runs, so do not return before it does.
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
}

// Delayed handlers are woken before the join, which would otherwise last as long as their delays.
// server_ is released only after the join because the listener thread still uses it. A second call
// finds it empty and does nothing.
void FakeService::stop() {
    if (!server_) {
        return;
    }
    {
        // The flag changes under the mutex so that a waiter cannot test it, miss the notification
        // and then sleep out its full delay.
        std::lock_guard lock(stop_mutex_);
        stopping_ = true;
    }
    stop_signal_.notify_all();
    server_->stop();
    listener_.join();
    server_.reset();
    port_ = 0;
}

std::string FakeService::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeService::wait_unless_stopping(std::chrono::milliseconds delay) {
    std::unique_lock lock(stop_mutex_);
    // The predicate covers spurious wake-ups and also a stop that came before the wait began.
    stop_signal_.wait_for(lock, delay, [this] { return stopping_; });
}

void FakeService::handle(const Route* route, const httplib::Request& request, httplib::Response& response) {
    // Logging comes first, so requests that are scripted, refused or unmatched are recorded too.
    log_.add(record_of(request));
    bool cut = false;
    if (auto scripted = scripts_.take(request.method, request.path)) {
        // The wait happens without state_mutex_, so a delayed request does not hold up others.
        wait_unless_stopping(scripted->script.delay);
        cut = scripted->script.cut;
        if (scripted->replaces_reply()) {
            write_reply(response, cut_if(cut, Reply{.status = scripted->script.status.value_or(200),
                                                    .body = scripted->script.body.value_or(""),
                                                    .content_type = scripted->script.content_type,
                                                    .unsized = scripted->script.unsized}));
            return;
        }
    }
    if (route == nullptr) {
        write_reply(response, cut_if(cut, api_error(404, "not_found", "No such route")));
        return;
    }
    // A script that only delays or cuts gets this far, so the handler has done its work before the
    // reply is cut. A cut renewal, for instance, still spends the old refresh token.
    write_reply(response, cut_if(cut, serve(*route, request)));
}

Reply FakeService::serve(const Route& route, const httplib::Request& request) {
    // The lock covers the token check and the handler together, so handlers run one at a time and
    // can hold references into the state. The Reply is returned by value and written after the
    // lock is released.
    std::lock_guard lock(state_mutex_);
    Call call{request, std::nullopt};
    if (route.authenticated) {
        std::optional<std::string> authorization;
        if (request.has_header("Authorization")) {
            authorization = request.get_header_value("Authorization");
        }
        auto caller = state_.check_bearer(authorization);
        if (!caller) {
            return unauthorized(caller.error());
        }
        call.caller = *caller;
    }
    try {
        // An exception becomes a 500 and a line on stderr, but changes the handler had already
        // made to the state are not rolled back.
        return route.handle(state_, call);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fake_service: %s %s failed: %s\n", request.method.c_str(), request.path.c_str(),
                     error.what());
        return api_error(500, "internal_error", "The fake service failed on this request");
    }
}

} // namespace hoardline::fake
