/*
 * Reads fault rules from a JSON setting and picks the one that applies to the current command
 * line. select_fault_rule parses the text, has read_rule check each object in turn and keeps the
 * first rule that matches. Any bad rule fails the whole setting, even one after the match, so a
 * mistyped rule cannot go unnoticed.
 */
#include "support/kopia_standin/faults.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <nlohmann/json.hpp>

namespace hoardline::kopia_standin {
namespace {

using nlohmann::json;

// Negative numbers, fractions and numbers in quotes are not unsigned JSON integers and are
// refused. The range is checked here, so callers can narrow the result without losing bits: with a
// maximum of 255, 256 fails instead of turning into 0.
Outcome<std::uint64_t> read_count(const json& value, std::string_view key, std::uint64_t max) {
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max) {
        return failure(fmt::format("\"{}\" must be a whole number from 0 to {}", key, max));
    }
    return value.get<std::uint64_t>();
}

// Keys left out keep the defaults of FaultRule, and an empty object is a valid rule that matches
// every command.
Outcome<FaultRule> read_rule(const json& object) {
    if (!object.is_object()) {
        return failure("every rule must be a JSON object");
    }
    FaultRule rule;
    for (const auto& [key, value] : object.items()) {
        if (key == "cmd" || key == "arg" || key == "stdout" || key == "stderr") {
            if (!value.is_string()) {
                return failure(fmt::format("\"{}\" must be a string", key));
            }
            std::string text = value.get<std::string>();
            if (key == "cmd") {
                rule.cmd = text;
            } else if (key == "arg") {
                rule.arg = text;
            } else if (key == "stdout") {
                rule.stdout_text = text;
            } else {
                rule.stderr_text = text;
            }
        } else if (key == "hang" || key == "ignoreSigterm") {
            if (!value.is_boolean()) {
                return failure(fmt::format("\"{}\" must be true or false", key));
            }
            (key == "hang" ? rule.hang : rule.ignore_sigterm) = value.get<bool>();
        } else if (key == "exit") {
            auto code = read_count(value, key, 255);
            if (!code) {
                return std::unexpected(code.error());
            }
            rule.exit_code = static_cast<int>(*code);
        } else if (key == "repeat" || key == "slowMsPerMiB") {
            auto count = read_count(value, key, std::numeric_limits<unsigned>::max());
            if (!count) {
                return std::unexpected(count.error());
            }
            (key == "repeat" ? rule.repeat : rule.slow_ms_per_mib) = static_cast<unsigned>(*count);
        } else if (key == "partialStdout") {
            auto count = read_count(value, key, std::numeric_limits<std::uint64_t>::max());
            if (!count) {
                return std::unexpected(count.error());
            }
            rule.partial_stdout = *count;
        } else if (is_late_fault_key(key)) {
            // Late fault keys have their own reader, which fills rule.late directly; only its
            // error is passed on here.
            if (auto read = read_late_fault_key(key, value, rule.late); !read) {
                return std::unexpected(read.error());
            }
        } else {
            // An unknown key is an error, so a misspelt condition can't silently widen what a rule
            // matches.
            return failure(fmt::format("unknown key \"{}\"", key));
        }
    }
    return rule;
}

// Both conditions must hold, and one that is not set holds for everything. The argument has to be
// equal as a whole: "--tags" does not match "--tags=a:b".
bool matches(const FaultRule& rule, std::string_view command_name, const std::vector<std::string>& args) {
    if (rule.cmd && *rule.cmd != command_name) {
        return false;
    }
    return !rule.arg || std::ranges::find(args, *rule.arg) != args.end();
}

} // namespace

Outcome<std::optional<FaultRule>> select_fault_rule(std::string_view setting, std::string_view command_name,
                                                    const std::vector<std::string>& args) {
    // No setting means no rule, which is a success with an empty optional and not an error.
    if (setting.empty()) {
        return std::optional<FaultRule>();
    }
    // Exceptions are switched off, so malformed text yields a discarded value that the next test
    // turns into a failure.
    json parsed = json::parse(setting, nullptr, false);
    if (parsed.is_discarded()) {
        return failure("not valid JSON");
    }
    // A single object is wrapped in an array, so one rule can be written without brackets. Any
    // other JSON value is wrapped too and then refused by read_rule.
    json rules = parsed.is_array() ? parsed : json::array({parsed});
    std::optional<FaultRule> selected;
    for (const json& object : rules) {
        auto rule = read_rule(object);
        if (!rule) {
            return std::unexpected(rule.error());
        }
        // The order of the rules decides: a narrow rule must stand before a broad one, or it is
        // never chosen.
        if (!selected && matches(*rule, command_name, args)) {
            selected = std::move(*rule);
        }
    }
    return selected;
}

} // namespace hoardline::kopia_standin
