/*
 * Carries a front-end call from its name and JSON text to an answer. invoke looks the name up,
 * then either runs the command on the spot or posts it to a pool. Both routes go through
 * run_command_caught, which parses the text, runs the handler and turns exceptions into errors,
 * and then through to_answer, which turns the outcome into text.
 */
#include "commands/dispatcher.hpp"

#include "common/json_reader.hpp"
#include "common/json_writer.hpp"
#include "common/log.hpp"

#include <cstdio>
#include <exception>
#include <fmt/format.h>

namespace hoardline {

namespace {

Result<JsonValue> parse_args_object(std::string_view command, std::string_view text) {
    // No text means no arguments; any other text must parse to an object, so null and [] are
    // refused.
    if (text.empty()) {
        return JsonValue::object();
    }
    auto value = parse_json(text);
    if (!value) {
        return failf("invalid args for command `{}`: {}", command, value.error().message());
    }
    if (!value->is_object()) {
        return failf("invalid args for command `{}`: {}", command, json_invalid_type(*value, "a map").message());
    }
    return value;
}

Result<JsonValue> run_command(const RegisteredCommand& command, const AppHandle& app, std::string_view args_text) {
    auto object = parse_args_object(command.description.name, args_text);
    if (!object) {
        return fail(std::move(object.error()));
    }
    // The context only borrows the description and the handle, so a handler must not keep it past
    // its return.
    AppCommandContext context(command.description, app);
    return command.run(context, *object);
}

// The one catch-all of the command path: a fault inside a handler becomes its fixed answer.
Result<JsonValue> run_command_caught(const RegisteredCommand& command, const AppHandle& app,
                                     std::string_view args_text) noexcept {
    const auto stopped = [&command] {
        // The exception's own text stays out of the log: it may quote what the handler was holding.
        log_message("commands", "{} stopped unexpectedly", command.description.name);
        return Error::format("Command {} stopped unexpectedly", command.description.name);
    };
    try {
        try {
            return run_command(command, app, args_text);
        } catch (const std::exception& e) {
            return fail(Error(e.what()).context(stopped().message()));
        } catch (...) {
            return fail(stopped());
        }
    } catch (...) {
        // Only allocation failure while building the answer gets here.
        std::terminate();
    }
}

CommandAnswer to_answer(const Result<JsonValue>& result) {
    if (result) {
        return {.ok = true, .body = write_json(*result)};
    }
    return {.ok = false, .body = command_error_text(result.error())};
}

} // namespace

Dispatcher::Dispatcher(std::shared_ptr<const CommandRegistry> registry, AppHandle app)
    : registry_(std::move(registry)), app_(std::move(app)) {}

void Dispatcher::invoke(std::string_view name, std::string args_json, CommandReply reply) const {
    const RegisteredCommand* command = registry_->find(name);
    if (command == nullptr) {
        reply({.ok = false, .body = fmt::format("Command {} not found", name)});
        return;
    }
    if (command->description.runs == Runs::Sync) {
        reply(to_answer(run_command_caught(*command, app_, args_json)));
        return;
    }
    // The task keeps the registry and the handle alive; `command` points into the registry.
    auto task = [registry = registry_, command, app = app_, args = std::move(args_json)]() {
        // Arguments are parsed here on the worker, so even malformed JSON is reported through the
        // callback given to post.
        return run_command_caught(*command, app, args);
    };
    // The lane counts only for posted tasks; a Sync command has already returned above, whatever
    // its lane.
    TaskPool& pool = command->lane == Lane::Long ? app_.long_pool() : *app_.commands;
    // name is only a view, so the text is formatted now, before invoke returns and the caller's
    // string may go.
    pool.post(std::move(task), fmt::format("Command {} stopped unexpectedly", name),
              [reply = std::move(reply)](Result<JsonValue> result) { reply(to_answer(result)); });
}

} // namespace hoardline
