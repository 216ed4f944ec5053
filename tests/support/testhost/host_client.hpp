#pragma once

#include "common/error.hpp"
#include "support/testhost/test_host_process.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class Client;
} // namespace httplib

namespace hoardline::test_support {

using HostJson = nlohmann::ordered_json;

// A command's answer: its "ok" value, or its "error" text.
using CommandOutcome = std::expected<HostJson, std::string>;

// POST /invoke on a connection of its own, so calls may overlap; waits up to `limit` for the answer.
// An Error only when no well-formed answer came back.
Result<CommandOutcome> invoke_command(const TestHostProcess& host, std::string_view command, const HostJson& args,
                                      std::chrono::seconds limit = std::chrono::seconds(300));

// The "ok" value; a command's error text becomes an Error naming the command.
Result<HostJson> invoke_ok(const TestHostProcess& host, std::string_view command, const HostJson& args);

// POST /clock of a host started with --manual-clock: moves its clock by `seconds` and returns, once the tick that
// follows has run what came due, the host's new time.
Result<std::string> advance_host_clock(const TestHostProcess& host, std::int64_t seconds);

// The profile `id` as cmd_list_profiles lists it.
Result<HostJson> listed_profile(const TestHostProcess& host, std::string_view id);

struct HostEvent {
    std::string name;
    HostJson payload;
};

// GET /events read on a thread of its own: every event the host emits after open() returned.
class HostEventStream {
public:
    using Match = std::function<bool(const std::vector<HostEvent>&)>;

    // Returns once the host has confirmed the subscription.
    static Result<std::unique_ptr<HostEventStream>> open(const TestHostProcess& host,
                                                         std::chrono::seconds limit = std::chrono::seconds(60));
    ~HostEventStream();
    HostEventStream(const HostEventStream&) = delete;
    HostEventStream& operator=(const HostEventStream&) = delete;

    // Waits until `done` holds for the events so far, or `limit` passes; the events at that moment.
    Result<std::vector<HostEvent>> wait_until(const Match& done,
                                              std::chrono::seconds limit = std::chrono::seconds(120));
    std::vector<HostEvent> events() const;

private:
    HostEventStream(const TestHostProcess& host);
    bool take(std::string_view bytes);
    void read_frame(std::string_view frame);

    std::unique_ptr<httplib::Client> client_;
    std::string token_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string pending_;
    std::vector<HostEvent> events_;
    bool subscribed_ = false;
    bool ended_ = false;
    bool stopping_ = false;
    std::string failure_;
};

} // namespace hoardline::test_support
