#include "commands/command_registry.hpp"

#include <algorithm>
#include <stdexcept>

namespace hoardline {

const AppHandle& CommandContext::app() const {
    if (!command_.app) {
        throw std::logic_error(fmt::format("{} does not receive the application handle", command_.name));
    }
    return app_;
}

Status CommandRegistry::add(std::string_view name, CommandHandler handler, RecordArgReader record_reader) {
    const CommandSpec* definition = find_command(name);
    if (definition == nullptr) {
        return failf("{} is not in the command table", name);
    }
    if (!handler) {
        return failf("{} was registered without a handler", name);
    }
    const bool takes_record =
        std::ranges::any_of(definition->args, [](const ArgSpec& arg) { return arg.kind == ArgKind::Record; });
    if (takes_record && !record_reader) {
        return failf("{} needs a reader for its record argument", name);
    }
    if (!takes_record && record_reader) {
        return failf("{} has no record argument", name);
    }
    auto [_, added] = commands_.try_emplace(std::string(name), RegisteredCommand{
                                                                   .definition = definition,
                                                                   .handler = std::move(handler),
                                                                   .record_reader = std::move(record_reader),
                                                               });
    if (!added) {
        return failf("{} is registered twice", name);
    }
    return {};
}

const RegisteredCommand* CommandRegistry::find(std::string_view name) const {
    const auto found = commands_.find(name);
    return found == commands_.end() ? nullptr : &found->second;
}

std::vector<std::string_view> CommandRegistry::registered_names() const {
    std::vector<std::string_view> names;
    for (const CommandSpec& command : command_table()) {
        if (commands_.contains(command.name)) {
            names.push_back(command.name);
        }
    }
    return names;
}

Status add_command_handlers(CommandRegistry& registry, std::span<const NamedCommandHandler> handlers) {
    for (const NamedCommandHandler& command : handlers) {
        if (Status added = registry.add(command.name, command.handler); !added) {
            return added;
        }
    }
    return {};
}

} // namespace hoardline
