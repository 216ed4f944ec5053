#pragma once

#include "commands/command.hpp"
#include "commands/command_args.hpp"
#include "commands/command_description.hpp"
#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "state/app_handle.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hoardline {

// What a handler is given besides its arguments.
class CommandContext {
public:
    CommandContext(const CommandDescription& command, const AppHandle& app) : command_(command), app_(app) {}

    std::string_view command() const noexcept { return command_.name; }
    AppStateWrapper& state() const { return *app_.state; }
    // The parts of the engine the command runs in; every command may reach them.
    Engine& engine() const { return *app_.engine; }

protected:
    const AppHandle& handle() const noexcept { return app_; }

private:
    const CommandDescription& command_;
    const AppHandle& app_;
};

// The context of a handler that receives the application handle: the pools, the event sink and the settings
// besides the state and the engine.
class AppCommandContext : public CommandContext {
public:
    using CommandContext::CommandContext;

    const AppHandle& app() const noexcept { return handle(); }
};

// The body of a command described at run time, over its arguments read by the description.
using CommandHandler = CommandHandlerOf<CommandArgs>;

// Reads a command's arguments from the invocation's JSON object and runs its handler.
using CommandRunner = std::function<Result<JsonValue>(AppCommandContext&, const JsonValue& args)>;

struct RegisteredCommand {
    CommandDescription description;
    CommandRunner run;
    Lane lane = Lane::Short;
};

// The handlers of the commands, filled by each module's register_<module>_commands().
class CommandRegistry {
public:
    // `descriptions` serve add(name, handler, reader): the commands whose arguments are described at run
    // time (the golden replays' recorded table) rather than by a typed declaration.
    explicit CommandRegistry(std::vector<CommandDescription> descriptions = {});

    // A typed declaration. Refuses a name outside the command list, a missing handler and a second
    // declaration of one name.
    template <typename Args> Status add(Command<Args> command) {
        CommandDescription description{.name = std::string(command.name),
                                       .args = describe_args<Args>(),
                                       .app = command.handler.takes_app(),
                                       .runs = command.runs};
        CommandRunner run;
        if (command.handler) {
            run = [handler = std::move(command.handler)](AppCommandContext& context,
                                                         const JsonValue& args) -> Result<JsonValue> {
                auto read = read_args<Args>(context.command(), args);
                if (!read) {
                    return fail(std::move(read.error()));
                }
                return handler(context, *read);
            };
        }
        return add_runner(std::move(description), std::move(run), command.lane);
    }

    // A handler for a command described at construction. Refuses what add(Command) refuses, a name
    // without a description, a handler taking the application handle for a command described without it,
    // a command with a Record argument given no reader, and a reader for a command without one.
    Status add(std::string_view name, CommandHandler handler, RecordArgReader record_reader = {});

    // Null when the name is not in the command list or has no handler yet.
    const RegisteredCommand* find(std::string_view name) const;

    // The names that have a handler, in the command list's order.
    std::vector<std::string_view> registered_names() const;

private:
    Status add_runner(CommandDescription description, CommandRunner run, Lane lane = Lane::Short);

    std::vector<CommandDescription> descriptions_;
    std::map<std::string, RegisteredCommand, std::less<>> commands_;
};

// Adds each declaration in turn; stops at the first refusal and returns it.
template <typename... Args> Status add_commands(CommandRegistry& registry, Command<Args>... commands) {
    Status added;
    static_cast<void>(((added = registry.add(std::move(commands))) && ...));
    return added;
}

} // namespace hoardline
