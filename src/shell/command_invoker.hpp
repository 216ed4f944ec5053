#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace hoardline {

// The answer to a command while the shell has no invoker yet: the back end is still being built.
inline constexpr std::string_view BACK_END_STARTING = "Hoardline is still starting; try again in a moment";

// Where the page's commands go: the command dispatcher in the program, a stand-in in shell tests.
class CommandInvoker {
public:
    // Called exactly once per invocation, from any thread: the value as JSON when ok, else the error text.
    using Reply = std::function<void(bool ok, std::string value_json_or_error_text)>;

    virtual ~CommandInvoker() = default;
    // Called on the user-interface thread; whether a command answers inline or later is the invoker's affair.
    virtual void invoke(std::string cmd, std::string args_json, Reply reply) = 0;
    // The page's check for a signed release, within `timeout` when the page gives one: null when nothing newer is
    // offered. Without a back end that checks, nothing ever is. The reply goes by value, as overrides keep it.
    // NOLINTNEXTLINE(performance-unnecessary-value-param)
    virtual void check_for_update(std::optional<std::chrono::milliseconds> /*timeout*/, Reply reply) {
        reply(true, "null");
    }
};

} // namespace hoardline
