/*
 * Turns the recorded command table from JSON into a list of descriptions, keeping the order of its
 * entries. Names of argument kinds and of ways to run go through two lookups that fail on a name
 * they do not know. The first bad entry ends the whole read with an error, so a caller gets the
 * full table or none of it.
 */
#include "unit/main/recorded_commands.hpp"

#include "common/json_parser.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace hoardline::command_test {

namespace {

Result<ArgKind> kind_named(const std::string& name) {
    // Compares by the projected name, so a kind is found under the same spelling that
    // arg_kind_name gives it.
    const auto* found = std::ranges::find(ARG_KINDS, name, arg_kind_name);
    if (found == std::end(ARG_KINDS)) {
        return failf("unknown argument kind {}", name);
    }
    return *found;
}

Result<Runs> runs_named(const std::string& name) {
    if (name == "Async") {
        return Runs::Async;
    }
    if (name == "Sync") {
        return Runs::Sync;
    }
    return failf("unknown way of running {}", name);
}

} // namespace

Result<std::vector<CommandDescription>> recorded_commands() {
    std::ifstream in(HOARDLINE_COMMAND_TABLE_FILE, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto document = parse_json(text.str());
    if (!document) {
        return fail(document.error().context("command_table.json"));
    }
    // The at and get calls throw on a missing key or a wrong type; the catch below turns that into
    // a failed Result.
    try {
        std::vector<CommandDescription> commands;
        for (const JsonValue& entry : document->at("commands")) {
            CommandDescription command{.name = entry.at("name").get<std::string>(), .app = entry.at("app").get<bool>()};
            auto runs = runs_named(entry.at("runs").get<std::string>());
            if (!runs) {
                return fail(runs.error().context(command.name));
            }
            command.runs = *runs;
            for (const JsonValue& arg : entry.at("args")) {
                auto kind = kind_named(arg.at("kind").get<std::string>());
                if (!kind) {
                    return fail(kind.error().context(command.name));
                }
                // Only "record" may be absent and then becomes an empty string; an entry without
                // "key" or "kind" throws.
                command.args.push_back({.key = arg.at("key").get<std::string>(),
                                        .kind = *kind,
                                        .record = arg.value("record", std::string())});
            }
            commands.push_back(std::move(command));
        }
        return commands;
    } catch (const std::exception& e) {
        return failf("command_table.json: {}", e.what());
    }
}

} // namespace hoardline::command_test
