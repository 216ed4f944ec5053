#pragma once

#include <string>
#include <string_view>
#include <vector>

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
    Record,          // a JSON object read by the record's own reader
};

inline constexpr ArgKind ARG_KINDS[] = {
    ArgKind::Text, ArgKind::OptionalText, ArgKind::Boolean,  ArgKind::OptionalBoolean,
    ArgKind::U32,  ArgKind::I64,          ArgKind::TextList, ArgKind::Record};

// The kind's enumerator name, "Text" … "Record".
constexpr std::string_view arg_kind_name(ArgKind kind) {
    switch (kind) {
    case ArgKind::Text:
        return "Text";
    case ArgKind::OptionalText:
        return "OptionalText";
    case ArgKind::Boolean:
        return "Boolean";
    case ArgKind::OptionalBoolean:
        return "OptionalBoolean";
    case ArgKind::U32:
        return "U32";
    case ArgKind::I64:
        return "I64";
    case ArgKind::TextList:
        return "TextList";
    case ArgKind::Record:
        return "Record";
    }
    return "?";
}

struct ArgRule {
    std::string key;
    ArgKind kind = ArgKind::Text;
    // The record's name, for Record arguments.
    std::string record = {};

    bool operator==(const ArgRule&) const = default;
};

enum class Runs {
    // As a task on the command pool; the dispatcher returns at once.
    Async,
    // Inline on the caller's thread, answered before the dispatcher returns.
    Sync,
};

// Which workers an asynchronous command runs on. Long ones (backups, restores, maintenance, deletions) have
// workers of their own, so that however many run, the short ones, sign-out among them, are still answered.
enum class Lane {
    Short,
    Long,
};

// What the dispatcher knows of one command: a typed declaration (commands/command.hpp) gives it, or a
// description read at run time.
struct CommandDescription {
    std::string name;
    // In reading order: the first that cannot be read is the one reported.
    std::vector<ArgRule> args;
    // Whether the handler also receives the application handle.
    bool app = false;
    Runs runs = Runs::Async;

    bool operator==(const CommandDescription&) const = default;
};

} // namespace hoardline
