#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace hoardline {

// How one argument is read from the invocation's JSON object.
enum class ArgKind {
    Text,            // a JSON string; absent or null is an error
    OptionalText,    // a JSON string; absent or null is none
    Boolean,         // true or false; absent or null is an error
    OptionalBoolean, // true or false; absent or null is none
    U32,             // an integral JSON number from 0 to 4294967295
    I64,             // an integral JSON number that fits a signed 64-bit value
    TextList,        // a JSON array of strings
    Record,          // a JSON object read by the record's own reader, given when the handler is registered
};

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
    // The record's name, for Record arguments.
    std::string_view record = {};
};

enum class Runs {
    // As a task on the command pool; the dispatcher returns at once.
    Async,
    // Inline on the caller's thread, answered before the dispatcher returns.
    Sync,
};

struct CommandSpec {
    std::string_view name;
    // In reading order: the first that cannot be read is the one reported.
    std::span<const ArgSpec> args;
    // Whether the handler also receives the application handle.
    bool app;
    Runs runs;
};

inline constexpr std::size_t COMMAND_COUNT = 62;

// Every command the front end may invoke, in the table's order.
std::span<const CommandSpec> command_table();

// The command with exactly this name (byte for byte, case-sensitive), or null.
const CommandSpec* find_command(std::string_view name);

} // namespace hoardline
