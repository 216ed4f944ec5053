/*
 * Carries out the backup catalogue calls: each builds its URL, sends one authorized request
 * through send_plain and passes a failure on as an error. The two manifest readers share one fetch
 * and differ in how they read the body, as a JSON value or as snapshot records. Deleting a folder
 * and detaching a profile folder need nothing from the reply beyond its success status.
 */
#include "api/catalogue_requests.hpp"

#include "api/api_request.hpp"
#include "api/reply_errors.hpp"
#include "api/status_text.hpp"
#include "api/url_text.hpp"
#include "records/kopia_catalogue_text.hpp"

#include <curl/curl.h>
#include <memory>

namespace hoardline {
namespace {

// Settles how a refused status is worded, so that callers name just the transport text and the
// operation.
Result<HttpReply> send_plain(const ApiClient& client, const HttpRequest& request, std::string_view transport_text,
                             std::string_view operation) {
    return send_for_success(client, request, transport_text, plain_status_failure, operation);
}

// The folder URL as the URL parser sees it, so that a base URL it cannot read is refused before any bearer.
Result<std::string> folder_url(const ApiClient& client, std::string_view folder) {
    const std::string base = api_url(client, "/backup/folders");
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url) {
        return fail(Error("out of memory").context("Invalid folder API URL"));
    }
    // Parsed as a test only; the result is built from the plain text below. With no flags set,
    // libcurl refuses a URL that lacks a scheme.
    if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0); code != CURLUE_OK) {
        return fail(Error(curl_url_strerror(code)).context("Invalid folder API URL"));
    }
    // Encoding keeps a character such as & or # in a folder name from ending the parameter early.
    // By the form rules, Games/My Saves is sent as Games%2FMy+Saves.
    return base + "?path=" + form_urlencode(folder);
}

} // namespace

Result<RetentionResult> api_enforce_retention(const ApiClient& client) {
    // With no json_body the HTTP client sends a POST of length 0.
    Result<HttpReply> reply =
        send_plain(client, HttpRequest{.method = HttpMethod::Post, .url = api_url(client, "/backup/enforce-retention")},
                   "Failed to enforce retention", "Enforce retention");
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    return with_context(read_body(*reply, deserialize_retention_result), "Failed to parse retention response");
}

namespace {

// Shared by both readers, so a body that is not JSON gives the same text whichever one is called.
constexpr std::string_view MANIFEST_PARSE_FAILURE = "Failed to parse kopia manifest";

Result<HttpReply> fetch_manifest_reply(const ApiClient& client) {
    // The catalogue has a reply limit of its own. A longer reply fails the whole fetch, so a
    // caller does not get a shortened list.
    return send_plain(client,
                      HttpRequest{.method = HttpMethod::Get,
                                  .url = api_url(client, "/backup/kopia-manifest"),
                                  .max_reply_bytes = MAX_CATALOGUE_REPLY_BYTES},
                      "Failed to fetch kopia manifest", "Fetch manifest");
}

} // namespace

Result<JsonValue> api_fetch_kopia_manifest(const ApiClient& client) {
    Result<HttpReply> reply = fetch_manifest_reply(client);
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    return with_context(read_body(*reply, parse_json), std::string(MANIFEST_PARSE_FAILURE));
}

Result<std::vector<KopiaSnapshot>> api_fetch_kopia_manifest_snapshots(const ApiClient& client,
                                                                      std::string_view invalid_text) {
    Result<HttpReply> reply = fetch_manifest_reply(client);
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    // The record reader below is given the body and not the reply, so it cannot see body_error.
    // The body is empty in that case, and reading it would hide the real cause.
    if (reply->body_error) {
        return fail(Error(*reply->body_error).context(std::string(MANIFEST_PARSE_FAILURE)));
    }
    auto entries = kopia_catalogue_from_text_in_place(reply->body);
    if (!entries) {
        // A body of [{ is not JSON and gets the manifest text, while {} is JSON but not an array
        // and gets the caller's text.
        const std::string_view context = entries.error().not_json ? MANIFEST_PARSE_FAILURE : invalid_text;
        return fail(std::move(entries.error().error).context(std::string(context)));
    }
    return std::move(*entries);
}

Status api_delete_folder(const ApiClient& client, std::string_view folder) {
    Result<std::string> url = folder_url(client, folder);
    if (!url) {
        return fail(std::move(url.error()));
    }
    Result<HttpReply> reply = send_plain(client, HttpRequest{.method = HttpMethod::Delete, .url = std::move(*url)},
                                         "Failed to delete folder", "Delete folder");
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    return {};
}

Status api_detach_profile_folder(const ApiClient& client, std::string_view profile_id) {
    // A slash in the identifier must not add a path level: a/b has to travel as a%2Fb, or the
    // request would address another resource.
    const std::string path = "/backup/profile-folders/" + encode_path_segment(profile_id);
    Result<HttpReply> reply =
        send_plain(client, HttpRequest{.method = HttpMethod::Delete, .url = api_url(client, path)},
                   "Failed to detach the profile folder", "Profile folder detach");
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    return {};
}

Result<std::string> api_organize_profile_folder(const ApiClient& client, std::string_view profile_id,
                                                std::string_view profile_name) {
    JsonValue body = JsonValue::object();
    body["profileId"] = std::string(profile_id);
    body["profileName"] = std::string(profile_name);
    Result<HttpReply> reply = send_plain(client, json_post(client, "/backup/profile-folders", body),
                                         "Failed to organize the profile folder", "Profile folder setup");
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    Result<JsonValue> value = with_context(read_body(*reply, parse_json), "Failed to parse profile folder response");
    if (!value) {
        return fail(std::move(value.error()));
    }
    // The key is looked up only after both tests, so a reply of [] or {} leads to the error below
    // and not to a lookup on the wrong kind of value.
    const JsonValue* folder = value->is_object() && value->contains("folder") ? &(*value)["folder"] : nullptr;
    // An empty name is refused like a missing one, so a caller that gets a folder has a non-empty
    // string.
    if (folder == nullptr || !folder->is_string() || folder->get_ref<const std::string&>().empty()) {
        return fail("Profile folder response did not include a folder");
    }
    return folder->get<std::string>();
}

} // namespace hoardline
