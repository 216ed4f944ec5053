#pragma once

#include "commands/command_registry.hpp"
#include "state/app_handle.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace hoardline {

// One invocation's answer: on success `body` is the value as compact JSON, on failure the error text.
struct CommandAnswer {
    bool ok = false;
    std::string body;
};

// Called exactly once per invocation: on the caller's thread for an unknown name and the synchronous
// commands, on a command worker for every other command.
using CommandReply = std::function<void(CommandAnswer)>;

// Routes the front end's invocations to the registered handlers.
class Dispatcher {
public:
    // The owner of `app` shuts its command pool down before the dispatcher and the handle go.
    Dispatcher(std::shared_ptr<const CommandRegistry> registry, AppHandle app);

    // `args_json` is the invocation's JSON object (empty text counts as {}). A name that is not in the
    // command list, or has no handler yet, answers "Command {name} not found" at once. A synchronous command
    // runs here and has answered when this returns; any other is queued on the command pool and read
    // and run there. A handler that throws answers "Command {name} stopped unexpectedly".
    void invoke(std::string_view name, std::string args_json, CommandReply reply) const;

private:
    std::shared_ptr<const CommandRegistry> registry_;
    AppHandle app_;
};

} // namespace hoardline
