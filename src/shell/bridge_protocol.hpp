#pragma once

#include "common/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace hoardline {

// The page's requests, as the injected bridge script posts them.
struct InvokeRequest {
    std::string cmd;
    std::string args_json;
};
struct OpenDialogRequest {
    bool directory = false;
    bool multiple = false;
    std::optional<std::string> title;
};
enum class AskKind { Info, Warning, Error };
struct AskDialogRequest {
    std::string message;
    std::optional<std::string> title;
    AskKind kind = AskKind::Info;
};
struct VersionRequest {};
struct UpdateCheckRequest {
    // In milliseconds; none when the page gives none.
    std::optional<std::int64_t> timeout_ms;
};
struct RelaunchRequest {};

using BridgeOperation = std::variant<InvokeRequest, OpenDialogRequest, AskDialogRequest, VersionRequest,
                                     UpdateCheckRequest, RelaunchRequest>;

struct BridgeRequest {
    std::int64_t id = 0;
    BridgeOperation operation;
};

// Reads one posted message. The id is read first, so a request that is otherwise malformed can still be
// answered: on failure `id_out` holds it when it could be read.
Result<BridgeRequest> parse_bridge_request(std::string_view message, std::optional<std::int64_t>& id_out);

// Script that settles the page's request `id`: with the JSON value when ok, else rejected with the text.
std::string reply_script(std::int64_t id, bool ok, std::string_view value_json_or_error_text);

// Script that hands an event's payload (one JSON value) to every listener of the event.
std::string event_script(std::string_view event, std::string_view payload_json);

// JSON answers of the dialogs: a path, a list of paths, or null when cancelled.
std::string chosen_paths_json(const std::vector<std::string>& paths, bool multiple);

} // namespace hoardline
