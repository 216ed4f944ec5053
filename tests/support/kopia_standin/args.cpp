/*
 * Turns an argument list into a Command, or into a UsageError holding the message for the first
 * rule it breaks. One static table of command shapes drives the work: it tells command words from
 * positionals, names the options each command accepts and supplies the usage text.
 * parse_command_line first takes the config path, then sorts the remaining arguments into words,
 * raw options and positionals. Options are held back until the words have picked a shape, because
 * only the shape says which are allowed. Their checks come next, and the positional count is
 * tested last.
 */
#include "support/kopia_standin/args.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <optional>

namespace hoardline::kopia_standin {
namespace {

// The helpers below fill these fields by position, so their order matters: name, takes_value,
// required, repeatable.
struct OptionRule {
    std::string_view name;
    bool takes_value = false;
    bool required = false;
    bool repeatable = false;
};

// One row of the command table. The words must match in full, storage word included, while the
// name leaves the storage word out, so both connect rows share "repository connect" and differ in
// storage.
struct CommandShape {
    std::vector<std::string_view> words;
    std::string_view name;
    CommandKind kind;
    StorageKind storage;
    std::size_t min_positionals;
    std::size_t max_positionals;
    std::vector<OptionRule> options;
    std::string_view synopsis;
};

// The largest size_t, used as a maximum that no positional count can exceed.
constexpr std::size_t MANY = static_cast<std::size_t>(-1);

OptionRule flag(std::string_view name) {
    return {name};
}
OptionRule required_flag(std::string_view name) {
    return {name, false, true};
}
OptionRule value(std::string_view name) {
    return {name, true};
}
OptionRule required_value(std::string_view name) {
    return {name, true, true};
}
// Takes a value and may be given more than once; required stays false, so leaving it out is
// accepted too.
OptionRule repeated_value(std::string_view name) {
    return {name, true, false, true};
}

// The flags connect and create share, then the storage's own.
std::vector<OptionRule> storage_options(StorageKind storage) {
    // These come first for both storages and none is required, so a connect or create without them
    // still passes.
    std::vector<OptionRule> options{flag("no-persist-credentials"), flag("check-for-updates"),
                                    flag("no-check-for-updates"), value("content-cache-size-mb"),
                                    value("content-cache-size-limit-mb")};
    // Returning here keeps the bucket options out of the filesystem shapes, where --bucket is then
    // an unknown flag; likewise --path is unknown to s3.
    if (storage == StorageKind::Filesystem) {
        options.push_back(required_value("path"));
        return options;
    }
    for (OptionRule option : {required_value("bucket"), required_value("endpoint"), required_value("prefix"),
                              required_value("region"), flag("disable-tls")}) {
        options.push_back(option);
    }
    return options;
}

const std::vector<CommandShape>& command_shapes() {
    using enum CommandKind;
    // Built once on first use and never changed, so the pointers find_definition hands out stay
    // valid for the whole run. The string views in it refer to literals, which live as long.
    static const std::vector<CommandShape> shapes{
        {{"repository", "connect", "filesystem"},
         "repository connect",
         RepositoryConnect,
         StorageKind::Filesystem,
         0,
         0,
         storage_options(StorageKind::Filesystem),
         "repository connect filesystem --path=PATH"},
        {{"repository", "connect", "s3"},
         "repository connect",
         RepositoryConnect,
         StorageKind::S3,
         0,
         0,
         storage_options(StorageKind::S3),
         "repository connect s3 --bucket=B --endpoint=E --prefix=P --region=R [--disable-tls]"},
        {{"repository", "create", "filesystem"},
         "repository create",
         RepositoryCreate,
         StorageKind::Filesystem,
         0,
         0,
         storage_options(StorageKind::Filesystem),
         "repository create filesystem --path=PATH"},
        {{"repository", "create", "s3"},
         "repository create",
         RepositoryCreate,
         StorageKind::S3,
         0,
         0,
         storage_options(StorageKind::S3),
         "repository create s3 --bucket=B --endpoint=E --prefix=P --region=R [--disable-tls]"},
        {{"repository", "validate-provider"},
         "repository validate-provider",
         RepositoryValidateProvider,
         StorageKind::None,
         0,
         0,
         {value("concurrency-test-duration")},
         "repository validate-provider [--concurrency-test-duration=DURATION]"},
        {{"policy", "set"},
         "policy set",
         PolicySet,
         StorageKind::None,
         0,
         0,
         {required_flag("global"), value("keep-latest"), value("keep-hourly"), value("keep-daily"),
          value("keep-weekly"), value("keep-monthly"), value("keep-annual"), value("compression"),
          value("enable-volume-shadow-copy")},
         "policy set --global [--keep-latest=N ... --keep-annual=N] [--compression=zstd] "
         "[--enable-volume-shadow-copy=when-available]"},
        {{"snapshot", "create"},
         "snapshot create",
         SnapshotCreate,
         StorageKind::None,
         1,
         MANY,
         {value("stdin-file"), value("override-source"), repeated_value("tags"), value("description"),
          required_flag("json"), flag("no-progress"), flag("progress"), value("progress-update-interval"),
          value("progress-estimation-type"), value("checkpoint-interval")},
         "snapshot create [--stdin-file=NAME] [--override-source=SOURCE] [--tags=KEY:VALUE ...] [--description=TEXT] "
         "--json [--no-progress | --progress --progress-update-interval=DURATION --progress-estimation-type=TYPE] "
         "[--checkpoint-interval=DURATION] "
         "SOURCE... | -"},
        {{"snapshot", "list"},
         "snapshot list",
         SnapshotList,
         StorageKind::None,
         0,
         0,
         {required_flag("all"), required_flag("json"), repeated_value("tags")},
         "snapshot list --all --json [--tags=KEY:VALUE ...]"},
        {{"snapshot", "delete"},
         "snapshot delete",
         SnapshotDelete,
         StorageKind::None,
         1,
         1,
         {required_flag("delete")},
         "snapshot delete SNAPSHOT_ID --delete"},
        {{"restore"},
         "restore",
         Restore,
         StorageKind::None,
         2,
         2,
         {value("mode"), flag("no-progress"), flag("progress"), value("progress-update-interval")},
         "restore SNAPSHOT_ID TARGET [--mode=auto|local|zip|zip-nocompress|tar|tgz] "
         "[--no-progress | --progress --progress-update-interval=DURATION]"},
        {{"maintenance", "run"},
         "maintenance run",
         MaintenanceRun,
         StorageKind::None,
         0,
         0,
         {required_flag("full"), flag("no-progress")},
         "maintenance run --full [--no-progress]"},
        {{"maintenance", "set"},
         "maintenance set",
         MaintenanceSet,
         StorageKind::None,
         0,
         0,
         {required_value("owner"), flag("no-progress")},
         "maintenance set --owner=USER@HOST [--no-progress]"},
        {{"maintenance", "info"},
         "maintenance info",
         MaintenanceInfo,
         StorageKind::None,
         0,
         0,
         {required_flag("json")},
         "maintenance info --json"},
        {{"content", "show"},
         "content show",
         ContentShow,
         StorageKind::None,
         1,
         1,
         {flag("json")},
         "content show CONTENT_ID [--json]"},
        {{"show"}, "show", Show, StorageKind::None, 1, 1, {}, "show OBJECT_ID[/PATH]"},
    };
    return shapes;
}

// Tells whether next can follow the words gathered so far on the way to some command. With words
// "repository", next "connect" fits; with "snapshot create", next "list" does not, since no shape
// goes on from there, and the caller takes it as a positional.
bool extends_some_command(const std::vector<std::string>& words, std::string_view next) {
    return std::ranges::any_of(command_shapes(), [&](const CommandShape& definition) {
        // Only a strictly longer shape can be extended. This also keeps both index accesses below
        // in range.
        if (definition.words.size() <= words.size()) {
            return false;
        }
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (definition.words[i] != words[i]) {
                return false;
            }
        }
        return definition.words[words.size()] == next;
    });
}

// Needs the exact word sequence: "repository connect" alone is merely the start of two shapes and
// gives null, which the caller reports as a missing subcommand.
const CommandShape* find_definition(const std::vector<std::string>& words) {
    for (const CommandShape& definition : command_shapes()) {
        if (std::ranges::equal(definition.words, words)) {
            return &definition;
        }
    }
    return nullptr;
}

// Digits only, so signs, spaces and an empty text fail. Nineteen digits at most keeps every
// accepted number within an unsigned 64-bit integer.
bool is_count(std::string_view text) {
    if (text.empty() || text.size() > 19) {
        return false;
    }
    return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Values the command lines of the program carry; anything else is a command line this tool does not know.
std::optional<std::string> value_problem(std::string_view option, std::string_view value) {
    // The prefix covers all the retention options from keep-latest to keep-annual, so another
    // option named this way gets the same check.
    if (option.starts_with("keep-") && !is_count(value)) {
        return fmt::format("invalid value \"{}\" for --{}: expected a whole number", value, option);
    }
    if (option == "compression" && value != "zstd") {
        return fmt::format("unknown compression \"{}\"", value);
    }
    if (option == "enable-volume-shadow-copy" && value != "when-available") {
        return fmt::format("invalid value \"{}\" for --{}", value, option);
    }
    // The search for the colon must come first: an empty value has none, so front() is never
    // called on it. "a:" passes with an empty value part, ":b" fails for lack of a key.
    if (option == "tags" && (value.find(':') == std::string_view::npos || value.front() == ':')) {
        return fmt::format("invalid tag \"{}\": expected KEY:VALUE", value);
    }
    // Tests whether a duration was parsed, not its size, so "0" is accepted although it yields
    // zero.
    if (option == "concurrency-test-duration" && !go_duration_ms(value)) {
        return fmt::format("time: invalid duration \"{}\"", value);
    }
    if (option == "stdin-file" && value.empty()) {
        return std::string("--stdin-file needs a file name");
    }
    constexpr std::string_view MODES[] = {"auto", "local", "zip", "zip-nocompress", "tar", "tgz"};
    if (option == "mode" && std::ranges::find(MODES, value) == std::end(MODES)) {
        return fmt::format("enum value must be one of auto,local,zip,zip-nocompress,tar,tgz, got '{}'", value);
    }
    // Looked up for every option but used only for the owner. "@host" fails at position 0 and
    // "user@" because nothing follows the sign; a missing sign is tested before at + 1 could wrap
    // around to 0.
    std::size_t at = value.find('@');
    if (option == "owner" && (at == 0 || at == std::string_view::npos || at + 1 == value.size())) {
        return fmt::format("invalid owner \"{}\": expected USER@HOST", value);
    }
    return std::nullopt;
}

// An option as typed, before its shape is known. "--json" leaves the value unset while "--json="
// sets it to an empty text, and apply_options needs that difference to refuse a value given to a
// flag.
struct RawOption {
    std::string name;
    std::optional<std::string> value;
};

// Fits functions that return a Command. apply_options returns no value on success, so it builds
// its errors itself.
std::expected<Command, UsageError> usage_error(std::string message) {
    return std::unexpected<UsageError>(UsageError{std::move(message)});
}

// Kopia's global flags the program passes, taken anywhere before "--" by every command.
constexpr std::array<std::string_view, 2> GLOBAL_FLAGS = {"auto-maintenance", "no-auto-maintenance"};

// Checks the raw options against the chosen shape and stores them in the command. It stops at the
// first error and may leave earlier options stored, so the caller must drop the command when this
// fails.
std::expected<void, UsageError> apply_options(const CommandShape& definition, const std::vector<RawOption>& raw,
                                              Command& command) {
    for (const RawOption& option : raw) {
        // Global flags are accepted and forgotten: they never reach command.options. Given a
        // value, as in "--auto-maintenance=x", one falls through to the lookup below and is
        // refused as unknown.
        if (std::ranges::find(GLOBAL_FLAGS, option.name) != GLOBAL_FLAGS.end() && !option.value) {
            continue;
        }
        auto it = std::ranges::find(definition.options, option.name, &OptionRule::name);
        if (it == definition.options.end()) {
            return std::unexpected<UsageError>(UsageError{fmt::format("unknown long flag '--{}'", option.name)});
        }
        if (it->takes_value && !option.value) {
            return std::unexpected<UsageError>(UsageError{fmt::format("expected argument for flag --{}", option.name)});
        }
        if (!it->takes_value && option.value) {
            return std::unexpected<UsageError>(UsageError{fmt::format("flag --{} takes no value", option.name)});
        }
        // Runs only when a value was given, and before anything is stored, so command.options
        // never holds a value that failed its check.
        if (auto problem = option.value ? value_problem(option.name, *option.value) : std::nullopt; problem) {
            return std::unexpected<UsageError>(UsageError{*problem});
        }
        // The lookup creates an empty list on first sight of the option. Every pass that succeeds
        // adds an element, so a list that already has one means the option was repeated.
        auto& values = command.options[option.name];
        if (!values.empty() && !it->repeatable) {
            return std::unexpected<UsageError>(UsageError{fmt::format("flag '--{}' cannot be repeated", option.name)});
        }
        // A plain flag stores an empty text rather than nothing; without that element the repeat
        // check above would miss a second "--json".
        values.push_back(option.value.value_or(""));
    }
    // Has to wait until all options are stored, since they may come in any order.
    for (const OptionRule& option : definition.options) {
        if (option.required && !command.has(option.name)) {
            return std::unexpected<UsageError>(UsageError{fmt::format("required flag --{} not provided", option.name)});
        }
    }
    return {};
}

} // namespace

// Adds up number and unit pairs from left to right: "1m30s" gives 1 * 60000 + 30 * 1000 = 90000.
// Fractions, signs and spaces are refused, as is a unit outside the table.
std::optional<long long> go_duration_ms(std::string_view text) {
    // Go's durations as the flags take them: whole numbers with "ms", "s", "m" or "h", one after another.
    constexpr std::pair<std::string_view, long long> UNITS[] = {
        {"ms", 1}, {"s", 1000}, {"m", 60'000}, {"h", 3'600'000}};
    // The one number allowed without a unit; "90" is refused below.
    if (text == "0") {
        return 0;
    }
    long long total = 0;
    while (!text.empty()) {
        std::size_t digits = text.find_first_not_of("0123456789");
        // Position 0 means no number stands before the unit, npos means no unit follows the
        // number. The limit of nine digits keeps stoll from throwing and the product with the hour
        // factor well inside a long long.
        if (digits == 0 || digits == std::string_view::npos || digits > 9) {
            return std::nullopt;
        }
        long long number = std::stoll(std::string(text.substr(0, digits)));
        text.remove_prefix(digits);
        // Takes the first unit that fits, so "ms" must stand before "m" in the table. Otherwise
        // "500ms" would be read as 500 minutes with a stray "s" left over.
        auto unit = std::ranges::find_if(UNITS, [&](const auto& u) { return text.starts_with(u.first); });
        if (unit == std::end(UNITS)) {
            return std::nullopt;
        }
        total += number * unit->second;
        text.remove_prefix(unit->first.size());
    }
    return total;
}

// A plain flag and an absent option both give an empty text here; has() tells them apart.
std::string Command::value(std::string_view option) const {
    auto it = options.find(option);
    return it == options.end() || it->second.empty() ? std::string() : it->second.back();
}

// Keeps the order of the command line, and gives an empty list for an absent option.
std::vector<std::string> Command::values(std::string_view option) const {
    auto it = options.find(option);
    return it == options.end() ? std::vector<std::string>{} : it->second;
}

// Walks the arguments once. A UsageError is returned at the first problem, so a Command that comes
// back has passed every check here.
std::expected<Command, UsageError> parse_command_line(const std::vector<std::string>& args) {
    Command command;
    std::size_t next = 0;
    constexpr std::string_view CONFIG_FLAG = "--config-file";
    // The path may be its own argument or follow an equals sign; next then skips two arguments or
    // one.
    if (!args.empty() && args[0] == CONFIG_FLAG && args.size() > 1) {
        command.config_file = args[1];
        next = 2;
    } else if (!args.empty() && args[0].starts_with(std::string(CONFIG_FLAG) + "=")) {
        command.config_file = args[0].substr(CONFIG_FLAG.size() + 1);
        next = 1;
    }
    // One test covers a missing flag, a flag with nothing after it and an empty path.
    if (command.config_file.empty()) {
        return usage_error("--config-file and its path must come first");
    }

    std::vector<std::string> words;
    std::vector<RawOption> raw;
    bool only_positionals = false;
    for (std::size_t i = next; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // After "--" every argument is a positional, as is the last word below: two rules of the tool's own.
        if (only_positionals) { // NOLINT(bugprone-branch-clone)
            // Nothing is interpreted any more, so a file named "--json" can be passed after the
            // separator, which itself is dropped.
            command.positionals.push_back(arg);
        } else if (arg == "--") {
            only_positionals = true;
        } else if (arg.starts_with("--")) {
            // Splits at the first equals sign, so "--tags=a:b=c" has the name "tags" and the value
            // "a:b=c". A value must be attached this way: in "--path /x" the option has no value
            // and "/x" is treated as a separate argument.
            std::size_t eq = arg.find('=');
            RawOption option{arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2), std::nullopt};
            if (eq != std::string::npos) {
                option.value = arg.substr(eq + 1);
            }
            raw.push_back(std::move(option));
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is only one character long, so it does not end up here and can serve as
            // the positional that snapshot create accepts.
            return usage_error(fmt::format("unknown short flag '{}'", arg));
        } else if (command.positionals.empty() && extends_some_command(words, arg)) {
            // Words are gathered only while there are no positionals. After the first one, even a
            // text that matches a command word stays a positional.
            words.push_back(arg);
        } else {
            command.positionals.push_back(arg);
        }
    }

    // Null also covers a wrong last word: "repository connect ftp" leaves two words and the
    // positional "ftp", and the message asks for a subcommand of "repository connect".
    const CommandShape* definition = find_definition(words);
    if (definition == nullptr) {
        if (words.empty()) {
            return usage_error(command.positionals.empty()
                                   ? std::string("expected command but got none")
                                   : fmt::format("expected command but got \"{}\"", command.positionals.front()));
        }
        return usage_error(fmt::format("expected a subcommand of \"{}\"", fmt::join(words, " ")));
    }
    command.kind = definition->kind;
    command.storage = definition->storage;
    command.name = definition->name;
    // Option errors are reported ahead of a wrong number of positionals when a command line has
    // both.
    if (auto applied = apply_options(*definition, raw, command); !applied) {
        return std::unexpected<UsageError>(applied.error());
    }
    if (command.positionals.size() < definition->min_positionals) {
        return usage_error(fmt::format("\"{}\" expects more arguments", definition->name));
    }
    if (command.positionals.size() > definition->max_positionals) {
        // The maximum is also the index of the first surplus argument: with a maximum of 2 and
        // three given, positionals[2] is named.
        return usage_error(fmt::format("unexpected argument \"{}\"", command.positionals[definition->max_positionals]));
    }
    return command;
}

// The synopses come from the table that parsing uses, in its order, so a shape added there is
// listed without a change here.
std::string usage_text() {
    std::string text = "usage: kopia --config-file=PATH <command> [<flags>] [--] [<args> ...]\n\n"
                       "connect and create also take [--no-check-for-updates] [--no-persist-credentials] "
                       "[--content-cache-size-mb=MB] [--content-cache-size-limit-mb=MB]\n"
                       "every command takes [--no-auto-maintenance]\n\n"
                       "Commands:\n";
    for (const CommandShape& definition : command_shapes()) {
        text += fmt::format("  {}\n", definition.synopsis);
    }
    return text;
}

} // namespace hoardline::kopia_standin
