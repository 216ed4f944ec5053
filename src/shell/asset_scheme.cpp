/*
 * Answers WebKit's requests for the page's files from the table of embedded assets. Registration
 * gives WebKit a heap-allocated state, which comes back with each request and is freed by the
 * callback passed along with it. A request is looked up by path and unpacked, then answered with
 * status 200, 404 or 500 through one function, so error answers carry the content policy too.
 */
#include "shell/asset_scheme.hpp"

#include "common/log.hpp"
#include "shell/app_config.hpp"
#include "shell/startup_trace.hpp"

#include <fmt/format.h>

namespace hoardline {
namespace {

struct SchemeState {
    AssetTable assets;
    std::string content_policy;
};

void respond(WebKitURISchemeRequest* request, const SchemeState& state, int status, std::string_view mime,
             std::string body) {
    // Read before the move below empties `body`.
    const auto size = static_cast<gint64>(body.size());
    // GBytes does not copy the data, and WebKit may read the stream after this function has
    // returned, so the string lives on the heap until the last reference to the bytes is dropped.
    auto* copy = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        copy->data(), copy->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream holds its own reference; this drops ours.
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", state.content_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& state = *static_cast<const SchemeState*>(data);
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const std::string_view path = webkit_uri_scheme_request_get_path(request);
    const std::string own_prefix = std::string(ASSET_ORIGIN) + "/";
    const EmbeddedAsset* asset = uri.starts_with(own_prefix) ? find_asset(state.assets, path) : nullptr;
    if (asset == nullptr) {
        respond(request, state, 404, "text/plain; charset=utf-8", fmt::format("Missing asset: {}", path));
        return;
    }
    auto body = decompress_asset(*asset);
    // Marked before the result is checked, so a failed unpacking appears in the trace as well.
    startup_mark(fmt::format("asset-{}", asset->path));
    if (!body) {
        // The log gets the full text, the page only the message.
        log_line("shell", body.error().full_text());
        respond(request, state, 500, "text/plain; charset=utf-8", body.error().message());
        return;
    }
    respond(request, state, 200, mime_type_for(asset->path), std::move(*body));
}

} // namespace

void register_asset_scheme(WebKitWebContext* context, AssetTable assets, std::string content_policy) {
    auto* state = new SchemeState{assets, std::move(content_policy)};
    webkit_web_context_register_uri_scheme(context, std::string(ASSET_SCHEME).c_str(), on_request, state,
                                           [](gpointer p) { delete static_cast<SchemeState*>(p); });
    // Has WebKit treat the scheme as a secure origin, as it does https.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          std::string(ASSET_SCHEME).c_str());
}

} // namespace hoardline
