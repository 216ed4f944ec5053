#pragma once

#include "commands/command_description.hpp"
#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "common/json_traits.hpp"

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

// The texts of an argument that cannot be read; they name kinds, never the value sent:
//   absent required key:              "command {command} missing required key {key}"
//   wrong type (null included),
//   fraction, exponent, out of range: "invalid args `{key}` for command `{command}`: {reader's description}"
Error missing_argument(std::string_view command, std::string_view key);
Error invalid_argument(std::string_view command, std::string_view key, const Error& reason);

// Reads `key` of the invocation's JSON object `args` with `read`, a `Result<T>(const JsonValue&)`. An
// absent key is none for an optional T and an error otherwise. Both the typed declarations and
// read_command_args read every argument through here.
template <typename T, typename Read>
Result<T> read_argument(std::string_view command, std::string_view key, const JsonValue& args, Read&& read) {
    const auto found = args.find(key);
    if (found == args.end()) {
        if constexpr (json_detail::IsOptional<T>::value) {
            return T{};
        } else {
            return fail(missing_argument(command, key));
        }
    }
    Result<T> value = std::invoke(read, *found);
    if (!value) {
        return fail(invalid_argument(command, key, value.error()));
    }
    return value;
}

// A Record argument as read; the command that declared it knows its type. Not a bare std::any, nor one that
// converts from anything: std::any's converting constructor makes a Result of it ask whether it can be made from
// itself, which clang (the fuzz build) refuses.
struct RecordArg {
    RecordArg(std::in_place_t, std::any held) : value(std::move(held)) {}
    std::any value;
};

// Reads a Record argument of a command described at run time.
using RecordArgReader = std::function<Result<RecordArg>(const JsonValue&)>;

// Wraps a record's own reader, `Result<T>(const JsonValue&)`, e.g. record_arg_reader(new_vault_from_value).
template <typename Fn> RecordArgReader record_arg_reader(Fn read) {
    return [read = std::move(read)](const JsonValue& value) -> Result<RecordArg> {
        auto record = std::invoke(read, value);
        if (!record) {
            return fail(std::move(record.error()));
        }
        return RecordArg(std::in_place, std::any(std::move(*record)));
    };
}

// The arguments of a command described at run time (a CommandDescription rather than a typed declaration),
// read and checked by its description before the handler runs. Asking for a key the description does not
// have, or by another kind, is a bug: it throws, and the dispatcher answers the command's "stopped
// unexpectedly" text.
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

    std::vector<std::pair<std::string, Value>> values_;
};

// Reads `args` (the invocation's JSON object) by the description, in its order; the first argument that
// cannot be read gives its text. Keys the description does not declare are ignored.
Result<CommandArgs> read_command_args(const CommandDescription& command, const JsonValue& args,
                                      const RecordArgReader& record_reader);

} // namespace hoardline
