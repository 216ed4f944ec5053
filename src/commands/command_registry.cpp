/*
 * Collects command handlers and hands them out by name, checking each name against the command
 * list before its handler is stored. Both public add overloads end in add_runner, which puts the
 * description, runner and lane into one map; the run-time path first matches the handler against
 * the descriptions given at construction. Registration changes the map without a lock, so it has
 * to finish before other threads look commands up.
 */
#include "commands/command_registry.hpp"

#include "commands/command_names.hpp"

#include <algorithm>

namespace hoardline {

CommandRegistry::CommandRegistry(std::vector<CommandDescription> descriptions)
    : descriptions_(std::move(descriptions)) {}

Status CommandRegistry::add(std::string_view name, CommandHandler handler, RecordArgReader record_reader) {
    if (!is_command_name(name)) {
        return failf("{} is not in the command table", name);
    }
    const auto described = std::ranges::find(descriptions_, name, &CommandDescription::name);
    if (described == descriptions_.end()) {
        return failf("{} has no description to read its arguments by", name);
    }
    if (!handler) {
        return failf("{} was registered without a handler", name);
    }
    // The check goes one way: a handler that ignores the handle is accepted even when the
    // description grants it.
    if (handler.takes_app() && !described->app) {
        return failf("{} does not receive the application handle", name);
    }
    const bool takes_record =
        std::ranges::find(described->args, ArgKind::Record, &ArgRule::kind) != described->args.end();
    if (takes_record && !record_reader) {
        return failf("{} needs a reader for its record argument", name);
    }
    if (!takes_record && record_reader) {
        return failf("{} has no record argument", name);
    }
    // The runner holds its own copies, so it never points back into descriptions_. No lane is
    // passed, so these commands get Lane::Short.
    return add_runner(*described,
                      [description = *described, handler = std::move(handler),
                       record_reader = std::move(record_reader)](AppCommandContext& context,
                                                                 const JsonValue& args) -> Result<JsonValue> {
                          auto read = read_command_args(description, args, record_reader);
                          if (!read) {
                              return fail(std::move(read.error()));
                          }
                          return handler(context, *read);
                      });
}

Status CommandRegistry::add_runner(CommandDescription description, CommandRunner run, Lane lane) {
    if (!is_command_name(description.name)) {
        return failf("{} is not in the command table", description.name);
    }
    if (!run) {
        return failf("{} was registered without a handler", description.name);
    }
    if (commands_.contains(description.name)) {
        return failf("{} is registered twice", description.name);
    }
    // The key is copied first because the description is moved from in the emplace call below.
    std::string name = description.name;
    commands_.emplace(std::move(name),
                      RegisteredCommand{.description = std::move(description), .run = std::move(run), .lane = lane});
    return {};
}

const RegisteredCommand* CommandRegistry::find(std::string_view name) const {
    // Map nodes stay put when others are inserted, so the returned pointer outlasts later
    // registrations.
    const auto found = commands_.find(name);
    return found == commands_.end() ? nullptr : &found->second;
}

std::vector<std::string_view> CommandRegistry::registered_names() const {
    std::vector<std::string_view> names;
    for (std::string_view name : command_names()) {
        if (commands_.contains(name)) {
            names.push_back(name);
        }
    }
    return names;
}

} // namespace hoardline
