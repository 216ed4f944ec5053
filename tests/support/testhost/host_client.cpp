/*
 * Talks to a running test host over HTTP: single commands and clock moves as POST requests, and
 * events as one long GET. Each POST builds its own client, while an event stream keeps one client
 * and a reader thread for its whole life. That thread passes raw chunks to take, which cuts them
 * into frames, and read_frame turns the frames into events or state flags. Callers wait on a
 * condition variable for those changes, and one mutex guards all that the two sides share.
 */
#include "support/testhost/host_client.hpp"

#include <httplib.h>

namespace hoardline::test_support {

namespace {

constexpr const char* TOKEN_HEADER = "x-test-token";
constexpr std::string_view FRAME_END = "\n\n";
constexpr std::string_view DATA_PREFIX = "data: ";
constexpr std::string_view SUBSCRIBED = ": subscribed";
// The host writes a keep-alive comment every few seconds, so a read this long means the stream is gone.
constexpr std::chrono::seconds STREAM_READ_LIMIT{60};

} // namespace

Result<CommandOutcome> invoke_command(const TestHostProcess& host, std::string_view command, const HostJson& args,
                                      std::chrono::seconds limit) {
    httplib::Client client(host.host(), host.port());
    client.set_read_timeout(limit);
    // For example {"cmd":"cmd_list_profiles","args":{}}.
    const std::string body = HostJson{{"cmd", command}, {"args", args}}.dump();
    auto answer = client.Post("/invoke", {{TOKEN_HEADER, host.token()}}, body, "application/json");
    if (!answer) {
        return failf("{}: no answer from the test host ({})", command, httplib::to_string(answer.error()));
    }
    // With exceptions off, bad JSON gives a discarded value, which fails the is_object test below
    // instead of throwing.
    HostJson parsed = HostJson::parse(answer->body, nullptr, false);
    if (answer->status != 200 || !parsed.is_object()) {
        return failf("{}: status {} {}", command, answer->status, answer->body);
    }
    // Looked at before "ok", so an answer with both counts as an error. An "error" that is not a
    // string, such as null, is passed over.
    if (const auto error = parsed.find("error"); error != parsed.end() && error->is_string()) {
        return CommandOutcome(std::unexpect, error->get<std::string>());
    }
    // Presence alone decides: {"ok":null} is a success that holds null.
    if (const auto ok = parsed.find("ok"); ok != parsed.end()) {
        return CommandOutcome(*ok);
    }
    return failf("{}: neither ok nor error in {}", command, answer->body);
}

Result<HostJson> invoke_ok(const TestHostProcess& host, std::string_view command, const HostJson& args) {
    auto outcome = invoke_command(host, command, args);
    if (!outcome) {
        return fail(std::move(outcome.error()));
    }
    // Two layers: the outer result says whether an answer came, the inner one whether the command
    // succeeded.
    if (!*outcome) {
        return failf("{} answered the error \"{}\"", command, outcome->error());
    }
    return std::move(**outcome);
}

Result<std::string> advance_host_clock(const TestHostProcess& host, std::int64_t seconds) {
    httplib::Client client(host.host(), host.port());
    // The answer comes only after the work that fell due has run, hence the long limit.
    client.set_read_timeout(std::chrono::seconds(300));
    auto answer = client.Post("/clock", {{TOKEN_HEADER, host.token()}}, HostJson{{"advance_s", seconds}}.dump(),
                              "application/json");
    if (!answer) {
        return failf("POST /clock: no answer from the test host ({})", httplib::to_string(answer.error()));
    }
    const HostJson parsed = HostJson::parse(answer->body, nullptr, false);
    // The contains test must come before the lookup: operator[] on a const object needs the key to
    // exist.
    if (answer->status != 200 || !parsed.is_object() || !parsed.contains("now") || !parsed["now"].is_string()) {
        return failf("POST /clock: status {} {}", answer->status, answer->body);
    }
    return parsed["now"].get<std::string>();
}

Result<HostJson> listed_profile(const TestHostProcess& host, std::string_view id) {
    auto listed = invoke_ok(host, "cmd_list_profiles", HostJson::object());
    if (!listed) {
        return fail(std::move(listed.error()));
    }
    for (const HostJson& profile : *listed) {
        if (profile.value("id", "") == id) {
            return profile;
        }
    }
    return failf("cmd_list_profiles lists no profile {}", id);
}

// Nothing is sent yet. The token is copied, so the reader thread does not need the host object.
HostEventStream::HostEventStream(const TestHostProcess& host)
    : client_(std::make_unique<httplib::Client>(host.host(), host.port())), token_(host.token()) {
    client_->set_read_timeout(STREAM_READ_LIMIT);
}

Result<std::unique_ptr<HostEventStream>> HostEventStream::open(const TestHostProcess& host,
                                                               std::chrono::seconds limit) {
    std::unique_ptr<HostEventStream> stream(new HostEventStream(host));
    // The thread keeps this raw pointer; it stays valid when the unique_ptr is moved to the
    // caller, as the object itself does not move.
    HostEventStream* self = stream.get();
    stream->reader_ = std::thread([self] {
        auto answer =
            self->client_->Get("/events", {{TOKEN_HEADER, self->token_}}, [self](const char* data, std::size_t size) {
                return self->take(std::string_view(data, size));
            });
        std::lock_guard lock(self->mutex_);
        // Once stopping_ is set, a broken read is the expected end and not a failure.
        if (!answer && !self->stopping_) {
            self->failure_ = httplib::to_string(answer.error());
        }
        self->ended_ = true;
        self->changed_.notify_all();
    });
    std::unique_lock lock(stream->mutex_);
    // The end of the stream also wakes this wait, so a refused request fails at once instead of
    // using up the limit; subscribed_ then tells the two cases apart.
    if (!stream->changed_.wait_for(lock, limit, [self] { return self->subscribed_ || self->ended_; }) ||
        !stream->subscribed_) {
        // Copied while the lock is held, as the reader may write failure_. The lock must be free
        // before the stream is destroyed, because its destructor takes it.
        std::string why = stream->failure_.empty() ? std::string("no subscription in time") : stream->failure_;
        lock.unlock();
        return failf("GET /events: {}", why);
    }
    return stream;
}

// The order matters: stopping_ first, then stop() to break the blocking read, then the join. The
// lock is released before the join because the reader needs it to finish.
HostEventStream::~HostEventStream() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    client_->stop();
    if (reader_.joinable()) {
        reader_.join();
    }
}

bool HostEventStream::take(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    // Chunks may split a frame anywhere, even between its two newlines; the unfinished rest waits
    // here for the next chunk.
    pending_.append(bytes);
    for (auto end = pending_.find(FRAME_END); end != std::string::npos; end = pending_.find(FRAME_END)) {
        // The view points into pending_ and dies with the erase below, so read_frame must copy
        // what it keeps.
        read_frame(std::string_view(pending_).substr(0, end));
        pending_.erase(0, end + FRAME_END.size());
    }
    changed_.notify_all();
    // False makes the client give up the request, which ends the reader's Get.
    return !stopping_;
}

// One frame: a comment line, or "data: {"event","payload"}".
void HostEventStream::read_frame(std::string_view frame) {
    if (frame == SUBSCRIBED) {
        subscribed_ = true;
        return;
    }
    if (!frame.starts_with(DATA_PREFIX)) {
        return;
    }
    HostJson body = HostJson::parse(frame.substr(DATA_PREFIX.size()), nullptr, false);
    if (!body.is_object() || !body.contains("event") || !body["event"].is_string()) {
        // Later frames are still read, but this text stays and ends every later wait whose
        // condition does not hold.
        failure_ = "unreadable frame: " + std::string(frame);
        return;
    }
    // An event without a payload gets null.
    events_.push_back(
        HostEvent{.name = body["event"].get<std::string>(), .payload = body.value("payload", HostJson())});
}

Result<std::vector<HostEvent>> HostEventStream::wait_until(const Match& done, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    // `done` sees all events since open, not just new ones, so waiting for a second event of one
    // name means counting. It runs under the lock and must not call events(). It is asked again
    // after the wait, so a match wins over a failure or an ended stream.
    if (changed_.wait_for(lock, limit, [&] { return done(events_) || ended_ || !failure_.empty(); }) && done(events_)) {
        return events_;
    }
    return failf("events: {} after {} event(s)",
                 !failure_.empty() ? failure_ : (ended_ ? "the stream ended" : "not there in time"), events_.size());
}

std::vector<HostEvent> HostEventStream::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

} // namespace hoardline::test_support
