/*
 * Downloads one file into memory with libcurl, within limits on size, time and redirects. The
 * address is checked before any request; then curl hands each piece of the body to a callback that
 * checks the status and the size, stores the piece and reports it. The callback can stop a
 * transfer only by returning a short count, so it leaves its reason in a shared state, which is
 * read once the transfer ends and before curl's own error.
 */
#include "updates/release_download.hpp"

#include "common/connect_url.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <memory>

namespace hoardline {
namespace {

struct DownloadState {
    CURL* handle = nullptr;
    const DownloadChunk* on_chunk = nullptr;
    std::uint64_t max_bytes = 0;
    std::string body;
    long refused_status = 0;
    bool too_large = false;
};

// https, or http on this computer (the tests' servers).
Status check_download_url(std::string_view url) {
    Result<ConnectUrl> parsed = parse_connect_url(url, UrlExtent::PathAndQuery, "The update download address");
    if (!parsed) {
        return fail(std::move(parsed.error()).context(std::string(download_texts::NOT_HTTPS)));
    }
    // The scheme of a loopback address is not looked at here; curl's protocol list below limits it
    // to http and https.
    if (parsed->scheme != "https" && !is_loopback_host(parsed->host)) {
        return fail(std::string(download_texts::NOT_HTTPS));
    }
    return {};
}

std::size_t on_download_chunk(char* data, std::size_t size, std::size_t count, void* user) {
    auto* state = static_cast<DownloadState*>(user);
    const std::size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(state->handle, CURLINFO_RESPONSE_CODE, &status);
    // Redirects are followed without their bodies reaching here, so this is the final answer's status.
    if (status < 200 || status > 299) {
        state->refused_status = status;
        // Any count other than `length` makes curl abort the transfer with a general write error.
        return 0;
    }
    // Stays -1 when the server announces no length, and is then reported as an empty optional.
    curl_off_t total = -1;
    curl_easy_getinfo(state->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    // Counts the bytes really received, which matters when no length was announced. The test comes
    // before the append, so the body never grows past the limit.
    if (state->body.size() + length > state->max_bytes) {
        state->too_large = true;
        return 0;
    }
    state->body.append(data, length);
    (*state->on_chunk)(length,
                       total >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(total)) : std::nullopt);
    return length;
}

} // namespace

Result<std::string> download_release(const std::string& url, const DownloadChunk& on_chunk, DownloadLimits limits) {
    // A function-local static, so the global setup runs once, even when first calls come from
    // several threads, and later calls see the same result.
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) {
        return fail(curl_easy_strerror(global));
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) {
        return fail("could not create a libcurl handle");
    }
    if (Status checked = check_download_url(url); !checked) {
        return fail(std::move(checked.error()));
    }
    DownloadState state{.handle = handle.get(), .on_chunk = &on_chunk, .max_bytes = limits.max_bytes};
    char detail[CURL_ERROR_SIZE] = {};
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Every redirect must go to https, even when the first address was http on a loopback host.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    // Keeps libcurl from using signals for its timeouts, which is unsafe in a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
    // Together with the next option: under 1 byte a second for the whole stall time ends the
    // transfer. This catches a dead connection long before the overall deadline.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.deadline.count()));
    // Lets curl refuse by the announced length before the body is fetched; the callback covers the
    // rest.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_download_chunk);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The callback's reasons come first, because curl itself would only report a failed write.
    if (state.refused_status != 0) {
        return failf("Download request failed with status: {}", state.refused_status);
    }
    if (state.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        return fail(std::string(download_texts::TOO_LARGE));
    }
    // This also covers a body that ends before its announced length. The buffer holds curl's more
    // exact message, but may be empty.
    if (code != CURLE_OK) {
        return fail(detail[0] == '\0' ? std::string(curl_easy_strerror(code))
                                      : fmt::format("{}: {}", curl_easy_strerror(code), detail));
    }
    // An answer without a body never brings the callback a chunk to refuse, so a bare 404 is
    // caught here.
    if (status < 200 || status > 299) {
        return failf("Download request failed with status: {}", status);
    }
    return std::move(state.body);
}

} // namespace hoardline
