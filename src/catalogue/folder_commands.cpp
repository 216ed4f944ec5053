/*
 * Sends the folder commands to the backup service and hands back its parsed JSON. Each command
 * builds an API client from the state, stops if that fails, then goes through one shared
 * send-and-parse step with its own set of error texts. Only the move takes a lock.
 */
#include "catalogue/folder_commands.hpp"

#include "api/api_request.hpp"
#include "api/reply_errors.hpp"

#include <mutex>
#include <utility>

namespace hoardline {
namespace {

// The three texts of one folder request.
struct FolderRequestTexts {
    // Handed to the send step, for a request that gets no usable reply.
    std::string_view transport;
    // Covers both reading the body and parsing it, since the two are wrapped together.
    std::string_view parse;
    std::string_view operation; // "{operation} failed: {status} — {body}"
};

// Field order matters in these three constants: they are filled by position, and all members have
// the same type, so a swap would compile and mislabel errors.
constexpr FolderRequestTexts LIST_TEXTS{"Failed to list folders", "Failed to parse folder list response",
                                        "List folders"};
constexpr FolderRequestTexts MOVE_TEXTS{"Failed to move backup", "Failed to parse move backup response", "Move backup"};
constexpr FolderRequestTexts CREATE_TEXTS{"Failed to create folder", "Failed to parse create folder response",
                                          "Create folder"};

// A reply reaches the parser only after the send step has accepted its status; a refused status is
// worded by plain_status_failure with `operation`. Any valid JSON is returned as it is, with no
// check of its shape.
Result<JsonValue> send_folder_request(const ApiClient& api, const HttpRequest& request,
                                      const FolderRequestTexts& texts) {
    Result<HttpReply> reply = send_for_success(api, request, texts.transport, plain_status_failure, texts.operation);
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    return with_context(read_body(*reply, parse_json), std::string(texts.parse));
}

// Members in ascending byte order of their keys.
JsonValue string_pair(std::string_view first_key, std::string_view first, std::string_view second_key,
                      std::string_view second) {
    JsonValue body = JsonValue::object();
    body[std::string(first_key)] = std::string(first);
    body[std::string(second_key)] = std::string(second);
    return body;
}

} // namespace

Result<JsonValue> cmd_list_folders(AppStateWrapper& state) {
    Result<ApiClient> api = api_client_from_state(state);
    if (!api) {
        return fail(std::move(api.error()));
    }
    return send_folder_request(*api, HttpRequest{.method = HttpMethod::Get, .url = api_url(*api, "/backup/folders")},
                               LIST_TEXTS);
}

Result<JsonValue> cmd_move_backup(AppStateWrapper& state, ManifestLock& manifest, std::string_view key,
                                  std::string_view destination_folder) {
    Result<ApiClient> api = api_client_from_state(state);
    if (!api) {
        return fail(std::move(api.error()));
    }
    const JsonValue body = string_pair("destinationFolder", destination_folder, "key", key);
    // Taken after the client and body are ready, so a failure there never waits for the lock. It
    // stays held until the reply has been read and parsed, which keeps other holders waiting for
    // the whole request.
    std::lock_guard lock(manifest);
    return send_folder_request(*api, json_post(*api, "/backup/move", body), MOVE_TEXTS);
}

Result<JsonValue> cmd_create_folder(AppStateWrapper& state, std::string_view name,
                                    const std::optional<std::string>& parent_folder) {
    Result<ApiClient> api = api_client_from_state(state);
    if (!api) {
        return fail(std::move(api.error()));
    }
    // Only an absent parent becomes "/"; an empty text is sent as empty. value_or returns a
    // temporary string, which is sound here because string_pair copies it before the statement
    // ends.
    const JsonValue body = string_pair("name", name, "parentFolder", parent_folder.value_or("/"));
    return send_folder_request(*api, json_post(*api, "/backup/create-folder", body), CREATE_TEXTS);
}

} // namespace hoardline
