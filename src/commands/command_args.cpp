#include "commands/command_args.hpp"

#include "common/json_reader.hpp"

#include <stdexcept>

namespace hoardline {

namespace {

template <typename T> Result<CommandArgs::Value> read_as(const JsonValue& value) {
    auto read = read_json_as<T>(value);
    if (!read) {
        return fail(std::move(read.error()));
    }
    return CommandArgs::Value(std::move(*read));
}

Result<CommandArgs::Value> read_value(const ArgSpec& arg, const JsonValue& value,
                                      const RecordArgReader& record_reader) {
    switch (arg.kind) {
    case ArgKind::Text:
        return read_as<std::string>(value);
    case ArgKind::OptionalText:
        return read_as<std::optional<std::string>>(value);
    case ArgKind::Boolean:
        return read_as<bool>(value);
    case ArgKind::OptionalBoolean:
        return read_as<std::optional<bool>>(value);
    case ArgKind::U32:
        return read_as<std::uint32_t>(value);
    case ArgKind::I64:
        return read_as<std::int64_t>(value);
    case ArgKind::TextList:
        return read_as<std::vector<std::string>>(value);
    case ArgKind::Record: {
        auto record = record_reader(value);
        if (!record) {
            return fail(std::move(record.error()));
        }
        return CommandArgs::Value(std::move(*record));
    }
    }
    return failf("unknown argument kind");
}

bool is_optional(ArgKind kind) {
    return kind == ArgKind::OptionalText || kind == ArgKind::OptionalBoolean;
}

} // namespace

const std::string& CommandArgs::text(std::string_view key) const {
    return std::get<std::string>(find(key));
}

const std::optional<std::string>& CommandArgs::optional_text(std::string_view key) const {
    return std::get<std::optional<std::string>>(find(key));
}

bool CommandArgs::boolean(std::string_view key) const {
    return std::get<bool>(find(key));
}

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

const CommandArgs::Value& CommandArgs::find(std::string_view key) const {
    for (const auto& [name, value] : values_) {
        if (name == key) {
            return value;
        }
    }
    throw std::logic_error(fmt::format("the command has no argument {}", key));
}

Result<CommandArgs> read_command_args(const CommandSpec& command, const JsonValue& args,
                                      const RecordArgReader& record_reader) {
    CommandArgs out;
    for (const ArgSpec& arg : command.args) {
        const auto found = args.find(arg.key);
        if (found == args.end()) {
            if (!is_optional(arg.kind)) {
                return failf("command {} missing required key {}", command.name, arg.key);
            }
            out.add(arg.key, arg.kind == ArgKind::OptionalText ? CommandArgs::Value(std::optional<std::string>())
                                                               : CommandArgs::Value(std::optional<bool>()));
            continue;
        }
        auto value = read_value(arg, *found, record_reader);
        if (!value) {
            return failf("invalid args `{}` for command `{}`: {}", arg.key, command.name, value.error().message());
        }
        out.add(arg.key, std::move(*value));
    }
    return out;
}

} // namespace hoardline
