#pragma once

#include "commands/command_args.hpp"
#include "commands/command_description.hpp"
#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "common/json_reader.hpp"
#include "common/json_traits.hpp"

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// A command declared once, beside its handler, by its argument struct:
//
//     struct LoginArgs {
//         std::string email;
//         std::optional<bool> remember_me;
//         static constexpr std::tuple FIELDS{arg("email", &LoginArgs::email),
//                                            arg("rememberMe", &LoginArgs::remember_me)};
//     };
//     Command<LoginArgs>{.name = "cmd_login", .handler = cmd_login}
//
// FIELDS lists the keys in reading order; each kind follows from its member's type. A member of a type
// with no kind, or a handler for another struct, does not compile. A handler that takes an
// AppCommandContext receives the application handle; one that takes a CommandContext cannot reach it.
namespace hoardline {

class CommandContext;
class AppCommandContext;

template <typename T> constexpr ArgKind arg_kind_of() {
    if constexpr (std::is_same_v<T, std::string>) {
        return ArgKind::Text;
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        return ArgKind::OptionalText;
    } else if constexpr (std::is_same_v<T, bool>) {
        return ArgKind::Boolean;
    } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
        return ArgKind::OptionalBoolean;
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return ArgKind::U32;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return ArgKind::I64;
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        return ArgKind::TextList;
    } else {
        static_assert(json_detail::ALWAYS_FALSE<T>, "no argument kind for this member type; records use record_arg");
    }
}

template <typename Args, typename T> struct ArgField {
    std::string_view key;
    T Args::*member;
};

template <typename Args, typename T> struct RecordField {
    std::string_view key;
    T Args::*member;
    std::string_view record;
    Result<T> (*read)(const JsonValue&);
};

// A required argument kept in an optional member, where commands that share one struct differ only in
// whether they require it.
template <typename Args, typename T> struct RequiredArgField {
    std::string_view key;
    std::optional<T> Args::*member;
};

// An argument read by the kind of its member.
template <typename Args, typename T> constexpr ArgField<Args, T> arg(std::string_view key, T Args::*member) {
    static_cast<void>(arg_kind_of<T>());
    return {key, member};
}

// A record argument named `record`, read by the record's own reader.
template <typename Args, typename T>
constexpr RecordField<Args, T> record_arg(std::string_view key, T Args::*member, std::string_view record,
                                          Result<T> (*read)(const JsonValue&)) {
    return {key, member, record, read};
}

template <typename Args, typename T>
constexpr RequiredArgField<Args, T> required_arg(std::string_view key, std::optional<T> Args::*member) {
    static_cast<void>(arg_kind_of<T>());
    return {key, member};
}

// The argument struct of a command that takes none.
struct NoArgs {
    static constexpr std::tuple<> FIELDS{};
};

// A command's body over its arguments: its success value as JSON (null when it has none), or its error, whose
// outermost message is what the front end reads. Whether it receives the application handle follows from the
// context it takes, so a body that reaches for the handle without saying so does not compile.
template <typename Args> class CommandHandlerOf {
public:
    CommandHandlerOf() = default;

    template <typename F>
    requires std::invocable<F&, CommandContext&, const Args&> CommandHandlerOf(F body) : run_(std::move(body)) {}

    template <typename F>
    requires(std::invocable<F&, AppCommandContext&, const Args&> && !std::invocable<F&, CommandContext&, const Args&>)
        CommandHandlerOf(F body)
        : run_(std::move(body)), takes_app_(true) {}

    explicit operator bool() const noexcept { return static_cast<bool>(run_); }
    bool takes_app() const noexcept { return takes_app_; }
    Result<JsonValue> operator()(AppCommandContext& context, const Args& args) const { return run_(context, args); }

private:
    // The dispatcher always passes the full context; a plain body sees it as a CommandContext.
    std::function<Result<JsonValue>(AppCommandContext&, const Args&)> run_;
    bool takes_app_ = false;
};

template <typename Args> struct Command {
    std::string_view name;
    Runs runs = Runs::Async;
    Lane lane = Lane::Short;
    CommandHandlerOf<Args> handler;
};

namespace command_detail {

template <typename Args, typename T> ArgRule describe(const ArgField<Args, T>& field) {
    return {.key = std::string(field.key), .kind = arg_kind_of<T>()};
}

template <typename Args, typename T> ArgRule describe(const RequiredArgField<Args, T>& field) {
    return {.key = std::string(field.key), .kind = arg_kind_of<T>()};
}

template <typename Args, typename T> ArgRule describe(const RecordField<Args, T>& field) {
    return {.key = std::string(field.key), .kind = ArgKind::Record, .record = std::string(field.record)};
}

// Reads `key` as a T with `read` into the member.
template <typename T, typename Args, typename Member, typename Read>
Status read_member(std::string_view command, const JsonValue& args, std::string_view key, Member Args::*member,
                   Args& out, Read read) {
    auto value = read_argument<T>(command, key, args, read);
    if (!value) {
        return fail(std::move(value.error()));
    }
    out.*member = std::move(*value);
    return {};
}

template <typename Args, typename T>
Status read_field(std::string_view command, const JsonValue& args, const ArgField<Args, T>& field, Args& out) {
    return read_member<T>(command, args, field.key, field.member, out, read_json_as<T>);
}

template <typename Args, typename T>
Status read_field(std::string_view command, const JsonValue& args, const RequiredArgField<Args, T>& field, Args& out) {
    return read_member<T>(command, args, field.key, field.member, out, read_json_as<T>);
}

template <typename Args, typename T>
Status read_field(std::string_view command, const JsonValue& args, const RecordField<Args, T>& field, Args& out) {
    return read_member<T>(command, args, field.key, field.member, out, field.read);
}

} // namespace command_detail

// The arguments of Args in reading order, as the dispatcher and the table test see them.
template <typename Args> std::vector<ArgRule> describe_args() {
    return std::apply([](const auto&... field) { return std::vector<ArgRule>{command_detail::describe(field)...}; },
                      Args::FIELDS);
}

// Reads the invocation's JSON object into Args, field by field in FIELDS order; the first that cannot be
// read gives its text (command_args.hpp). Keys FIELDS does not list are ignored.
template <typename Args> Result<Args> read_args(std::string_view command, const JsonValue& args) {
    Args out{};
    Status read;
    std::apply(
        [&](const auto&... field) {
            static_cast<void>(((read = command_detail::read_field(command, args, field, out)) && ...));
        },
        Args::FIELDS);
    if (!read) {
        return fail(std::move(read.error()));
    }
    return out;
}

} // namespace hoardline
