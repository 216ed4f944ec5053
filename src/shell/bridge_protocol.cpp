/*
 * Turns the JSON text a page posts into a typed request, and turns answers and events into
 * JavaScript source to evaluate in that page. parse_bridge_request checks the envelope, id first
 * and then the operation name, and hands the whole message to the parse function for that
 * operation. Those functions share the small readers for optional fields, so absent and null mean
 * the same throughout. In the other direction, JSON travels as a quoted string that the page's
 * script parses again. Nothing here keeps state between calls.
 */
#include "shell/bridge_protocol.hpp"

#include <nlohmann/json.hpp>

namespace hoardline {
namespace {

using nlohmann::json;

// A JS string literal of any text: JSON's string form, with every non-ASCII character escaped so line and
// paragraph separators cannot end the literal.
std::string js_string(std::string_view text) {
    // The `true` asks for ASCII-only output, and `replace` puts U+FFFD in place of bytes that are
    // not valid UTF-8. With the default error handler such bytes would make dump throw.
    return json(std::string(text)).dump(-1, ' ', true, json::error_handler_t::replace);
}

// A key that is absent or null gives an empty optional, while an empty string counts as a given
// value. Another type is an error naming the key.
Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::optional<std::string>();
    }
    if (!it->is_string()) {
        return failf("`{}` must be a text", key);
    }
    return std::optional<std::string>(it->get<std::string>());
}

Result<bool> optional_flag(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return false;
    }
    if (!it->is_boolean()) {
        return failf("`{}` must be true or false", key);
    }
    return it->get<bool>();
}

// The options object of a dialog: absent or null means none given.
Result<json> options_of(const json& message) {
    const auto it = message.find("options");
    if (it == message.end() || it->is_null()) {
        return json::object();
    }
    if (!it->is_object()) {
        return fail("`options` must be an object");
    }
    return *it;
}

// The three options are read before any is checked. When several are wrong, the error reported is
// the first in the order directory, multiple, title.
Result<BridgeOperation> parse_open(const json& message) {
    auto options = options_of(message);
    if (!options) {
        return fail(options.error());
    }
    OpenDialogRequest out;
    auto directory = optional_flag(*options, "directory");
    auto multiple = optional_flag(*options, "multiple");
    auto title = optional_text(*options, "title");
    if (!directory || !multiple || !title) {
        return fail(!directory ? directory.error() : !multiple ? multiple.error() : title.error());
    }
    out.directory = *directory;
    out.multiple = *multiple;
    out.title = std::move(*title);
    return out;
}

Result<BridgeOperation> parse_ask(const json& message) {
    auto options = options_of(message);
    if (!options) {
        return fail(options.error());
    }
    const auto text = message.find("message");
    if (text == message.end() || !text->is_string()) {
        return fail("`message` must be a text");
    }
    AskDialogRequest out;
    out.message = text->get<std::string>();
    auto title = optional_text(*options, "title");
    auto kind = optional_text(*options, "kind");
    if (!title || !kind) {
        return fail(!title ? title.error() : kind.error());
    }
    out.title = std::move(*title);
    // Comparing an empty optional with a text is false, so a missing `kind` falls through both
    // tests and keeps the default Info. An unrecognised kind such as "question" does the same and
    // is not an error.
    if (*kind == "warning") {
        out.kind = AskKind::Warning;
    } else if (*kind == "error") {
        out.kind = AskKind::Error;
    }
    return out;
}

Result<BridgeOperation> parse_update_check(const json& message) {
    auto options = options_of(message);
    if (!options) {
        return fail(options.error());
    }
    UpdateCheckRequest out;
    const auto timeout = options->find("timeout");
    if (timeout != options->end() && !timeout->is_null()) {
        // 5000 passes, while 1.5, 5000.0 and "5000" are not integers in JSON terms and are
        // refused. 9223372036854775808 is held as unsigned and turns negative when read as int64,
        // so the sign test refuses it too.
        if (!timeout->is_number_integer() || timeout->get<std::int64_t>() <= 0) {
            return fail("`timeout` must be a positive whole number of milliseconds");
        }
        out.timeout_ms = timeout->get<std::int64_t>();
    }
    return out;
}

// The arguments arrive as the JSON text the page wrote, so the dispatcher reads exactly that.
Result<BridgeOperation> parse_invoke(const json& message) {
    const auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) {
        return fail("`cmd` must be a text");
    }
    const auto args = message.find("args");
    if (args == message.end() || args->is_null()) {
        // No arguments become an empty object, so args_json holds JSON text in this case too. Text
        // the page does send is passed on unparsed.
        return InvokeRequest{cmd->get<std::string>(), "{}"};
    }
    if (!args->is_string()) {
        return fail("`args` must be JSON text");
    }
    return InvokeRequest{cmd->get<std::string>(), args->get<std::string>()};
}

} // namespace

Result<BridgeRequest> parse_bridge_request(std::string_view message, std::optional<std::int64_t>& id_out) {
    // Cleared first, so an id left over from the caller's previous message cannot be taken for
    // this one's.
    id_out.reset();
    // The last argument turns exceptions off: malformed text yields a discarded value, which the
    // next check turns into an ordinary error.
    const json parsed = json::parse(message.begin(), message.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return fail("Unreadable bridge message");
    }
    const auto id = parsed.find("id");
    if (id == parsed.end() || !id->is_number_integer()) {
        return fail("Bridge message without an id");
    }
    // Set before the operation is looked at, so every failure from here on leaves the caller an id
    // to reply to.
    id_out = id->get<std::int64_t>();
    const auto op = parsed.find("op");
    if (op == parsed.end() || !op->is_string()) {
        return fail("Bridge message without an operation");
    }
    const std::string name = op->get<std::string>();
    Result<BridgeOperation> operation;
    if (name == "invoke") {
        operation = parse_invoke(parsed);
    } else if (name == "dialog.open") {
        operation = parse_open(parsed);
    } else if (name == "dialog.ask") {
        operation = parse_ask(parsed);
    } else if (name == "app.getVersion") {
        operation = VersionRequest{};
    } else if (name == "updater.check") {
        operation = parse_update_check(parsed);
    } else if (name == "process.relaunch") {
        operation = RelaunchRequest{};
    } else {
        return failf("Unknown bridge operation {}", name);
    }
    if (!operation) {
        // The context names the operation around the parser's own error, for example "Invalid
        // dialog.ask request" for a missing message.
        return fail(std::move(operation.error()).context(fmt::format("Invalid {} request", name)));
    }
    return BridgeRequest{*id_out, std::move(*operation)};
}

std::string reply_script(std::int64_t id, bool ok, std::string_view value_json_or_error_text) {
    // For id 7, ok and the value null this gives window.__HOARDLINE_NATIVE__.reply(7, true,
    // "null"); and the page parses the quoted text.
    return fmt::format("window.__HOARDLINE_NATIVE__.reply({}, {}, {});", id, ok ? "true" : "false",
                       js_string(value_json_or_error_text));
}

std::string event_script(std::string_view event, std::string_view payload_json) {
    return fmt::format("window.__HOARDLINE_NATIVE__.event({}, {});", js_string(event), js_string(payload_json));
}

std::string chosen_paths_json(const std::vector<std::string>& paths, bool multiple) {
    if (paths.empty()) {
        // Tested before `multiple`, so a cancelled multiple choice gives null and not an empty
        // list.
        return "null";
    }
    // For one path /a the result is ["/a"] with `multiple` and "/a" without it. Without it, paths
    // after the first are ignored.
    const json out = multiple ? json(paths) : json(paths.front());
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace hoardline
