#pragma once

#include "commands/command_args.hpp"
#include "commands/command_table.hpp"
#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "state/app_handle.hpp"

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// What a handler is given besides its arguments.
class CommandContext {
public:
    CommandContext(const CommandSpec& command, const AppHandle& app) : command_(command), app_(app) {}

    std::string_view command() const noexcept { return command_.name; }
    AppStateWrapper& state() const { return *app_.state; }
    // The parts of the engine the command runs in; every command may reach them.
    Engine& engine() const { return *app_.engine; }
    // Only for the commands the table marks as receiving the application handle; for any other it
    // throws, since the handler then reaches for something its entry does not give it.
    const AppHandle& app() const;

private:
    const CommandSpec& command_;
    const AppHandle& app_;
};

// A command's body: its success value as JSON (null when it has none), or its error, whose outermost
// message is what the front end reads.
using CommandHandler = std::function<Result<JsonValue>(CommandContext&, const CommandArgs&)>;

struct RegisteredCommand {
    const CommandSpec* definition = nullptr;
    CommandHandler handler;
    RecordArgReader record_reader;
};

// The handlers of the command table, filled by each module's register_*_commands().
class CommandRegistry {
public:
    // Refuses a name outside the table, a second handler for one name, a command with a Record
    // argument given no reader, and a reader for a command without one.
    Status add(std::string_view name, CommandHandler handler, RecordArgReader record_reader = {});

    // Null when the name is not in the table or has no handler yet.
    const RegisteredCommand* find(std::string_view name) const;

    // The names that have a handler, in the table's order.
    std::vector<std::string_view> registered_names() const;

private:
    std::map<std::string, RegisteredCommand, std::less<>> commands_;
};

struct NamedCommandHandler {
    std::string_view name;
    CommandHandler handler;
};

// Adds each handler in turn; stops at the first refusal and returns it.
Status add_command_handlers(CommandRegistry& registry, std::span<const NamedCommandHandler> handlers);

} // namespace hoardline
