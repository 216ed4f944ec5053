/*
 * Reads a command's arguments from JSON as its run-time description lists them, and hands them out
 * by key and type. read_command_args takes the rules in order, read_value picks the C++ type for
 * each kind, and the result is stored in a CommandArgs as a variant. The accessors then fetch by
 * that same type, so the kinds in the switch and the types in the accessors must stay in step.
 */
#include "commands/command_args.hpp"

#include "common/json_reader.hpp"

#include <stdexcept>

namespace hoardline {

namespace {

// T is stored as exactly that alternative of Value: an optional text stays an optional even when
// it holds a string, and text() cannot fetch it.
template <typename T>
Result<CommandArgs::Value> read_value(const CommandDescription& command, const ArgRule& arg, const JsonValue& args) {
    auto read = read_argument<T>(command.name, arg.key, args, read_json_as<T>);
    if (!read) {
        return fail(std::move(read.error()));
    }
    return CommandArgs::Value(std::move(*read));
}

Result<CommandArgs::Value> read_value(const CommandDescription& command, const ArgRule& arg, const JsonValue& args,
                                      const RecordArgReader& record_reader) {
    // A new kind needs a case here, an alternative in Value and an accessor; without the case it
    // ends in the error below the switch.
    switch (arg.kind) {
    case ArgKind::Text:
        return read_value<std::string>(command, arg, args);
    case ArgKind::OptionalText:
        return read_value<std::optional<std::string>>(command, arg, args);
    case ArgKind::Boolean:
        return read_value<bool>(command, arg, args);
    case ArgKind::OptionalBoolean:
        return read_value<std::optional<bool>>(command, arg, args);
    case ArgKind::U32:
        return read_value<std::uint32_t>(command, arg, args);
    case ArgKind::I64:
        return read_value<std::int64_t>(command, arg, args);
    case ArgKind::TextList:
        return read_value<std::vector<std::string>>(command, arg, args);
    case ArgKind::Record: {
        // The reader's RecordArg wrapper is taken off here, so the variant holds the std::any
        // itself and record<T>() can cast it directly.
        auto record = read_argument<RecordArg>(command.name, arg.key, args, record_reader);
        if (!record) {
            return fail(std::move(record.error()));
        }
        return CommandArgs::Value(std::move(record->value));
    }
    }
    return failf("unknown argument kind");
}

} // namespace

Error missing_argument(std::string_view command, std::string_view key) {
    return Error::format("command {} missing required key {}", command, key);
}

Error invalid_argument(std::string_view command, std::string_view key, const Error& reason) {
    return Error::format("invalid args `{}` for command `{}`: {}", key, command, reason.message());
}

// std::get throws std::bad_variant_access when the key was declared with another kind. The
// reference points into this object, so it must not outlive it or be kept across an add().
const std::string& CommandArgs::text(std::string_view key) const {
    return std::get<std::string>(find(key));
}

const std::optional<std::string>& CommandArgs::optional_text(std::string_view key) const {
    return std::get<std::optional<std::string>>(find(key));
}

bool CommandArgs::boolean(std::string_view key) const {
    return std::get<bool>(find(key));
}

// Keeps three cases apart: an absent key gives none, while a sent false or true gives an optional
// holding that value.
std::optional<bool> CommandArgs::optional_boolean(std::string_view key) const {
    return std::get<std::optional<bool>>(find(key));
}

std::uint32_t CommandArgs::u32(std::string_view key) const {
    return std::get<std::uint32_t>(find(key));
}

std::int64_t CommandArgs::i64(std::string_view key) const {
    return std::get<std::int64_t>(find(key));
}

const std::vector<std::string>& CommandArgs::texts(std::string_view key) const {
    return std::get<std::vector<std::string>>(find(key));
}

// Scans in the order of adding and stops at the first match, so with a duplicate key the later
// value is never returned.
const CommandArgs::Value& CommandArgs::find(std::string_view key) const {
    for (const auto& [name, value] : values_) {
        if (name == key) {
            return value;
        }
    }
    // A caller's mistake rather than bad input: an absent optional argument is still stored, as an
    // empty optional, so a miss means that the key was never added.
    throw std::logic_error(fmt::format("the command has no argument {}", key));
}

Result<CommandArgs> read_command_args(const CommandDescription& command, const JsonValue& args,
                                      const RecordArgReader& record_reader) {
    CommandArgs out;
    for (const ArgRule& arg : command.args) {
        auto value = read_value(command, arg, args, record_reader);
        // Stops at the first failure and drops the values read so far, so a handler never gets a
        // partly filled set.
        if (!value) {
            return fail(std::move(value.error()));
        }
        out.add(arg.key, std::move(*value));
    }
    return out;
}

} // namespace hoardline
