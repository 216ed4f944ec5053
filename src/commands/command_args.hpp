#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "commands/command_table.hpp"

#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace hoardline {

// Reads a Record argument; the module that registers the command supplies it.
using RecordArgReader = std::function<Result<std::any>(const JsonValue&)>;

// Wraps a record's own reader, `Result<T>(const JsonValue&)`, e.g. record_arg_reader(new_vault_from_value).
template <typename Fn> RecordArgReader record_arg_reader(Fn read) {
    return [read = std::move(read)](const JsonValue& value) -> Result<std::any> {
        auto record = std::invoke(read, value);
        if (!record) {
            return fail(std::move(record.error()));
        }
        return std::any(std::move(*record));
    };
}

// A command's arguments, read and checked by its table entry before the handler runs. Asking for a key
// the entry does not have, or by another kind, is a bug: it throws, and the dispatcher answers the
// command's "stopped unexpectedly" text.
class CommandArgs {
public:
    const std::string& text(std::string_view key) const;
    const std::optional<std::string>& optional_text(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> optional_boolean(std::string_view key) const;
    std::uint32_t u32(std::string_view key) const;
    std::int64_t i64(std::string_view key) const;
    const std::vector<std::string>& texts(std::string_view key) const;
    template <typename T> const T& record(std::string_view key) const {
        return std::any_cast<const T&>(std::get<std::any>(find(key)));
    }

    using Value = std::variant<std::string, std::optional<std::string>, bool, std::optional<bool>, std::uint32_t,
                               std::int64_t, std::vector<std::string>, std::any>;

    void add(std::string_view key, Value value) { values_.emplace_back(key, std::move(value)); }

private:
    const Value& find(std::string_view key) const;

    std::vector<std::pair<std::string_view, Value>> values_;
};

// Reads `args` (the invocation's JSON object) by the command's entry, in the entry's order; the first
// argument that cannot be read gives its text:
//   absent required key:            "command {name} missing required key {key}"
//   wrong type (null included),
//   fraction, exponent, out of range: "invalid args `{key}` for command `{name}`: {reader's description}"
// The description names kinds, never the value sent. Keys the entry does not declare are ignored.
Result<CommandArgs> read_command_args(const CommandSpec& command, const JsonValue& args,
                                      const RecordArgReader& record_reader);

} // namespace hoardline
