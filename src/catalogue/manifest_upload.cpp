/*
 * Sends the whole catalogue to the service, trying again after failures that a retry may cure. The
 * entries and the optional profile become one request, which the loop in upload_kopia_manifest
 * sends until an attempt succeeds, the service reports a lack of room, or the attempts run out.
 * Pauses go through a Sleeper handed in by the caller, so the waiting can be replaced without
 * touching the loop.
 */
#include "catalogue/manifest_upload.hpp"

#include "api/api_request.hpp"
#include "api/reply_errors.hpp"

#include <chrono>
#include <string_view>
#include <utility>

namespace hoardline {
namespace {

// The final error text takes its count from here; the pauses grow with the attempt number, so
// raising this also lengthens each further wait.
constexpr int UPLOAD_ATTEMPTS = 3;
constexpr std::chrono::milliseconds PAUSE_STEP{250};

// The service's two ways of saying the workspace is out of room: retrying cannot help.
bool is_quota_refusal(const Error& error) {
    return error.kind() == ErrorKind::SourceQuotaExceeded || error.kind() == ErrorKind::InsufficientStorage;
}

HttpRequest upload_request(const ApiClient& api, std::string body, const std::optional<ManifestProfile>& profile) {
    HttpRequest request{.method = HttpMethod::Post,
                        .url = api_url(api, "/backup/kopia-manifest"),
                        .json_body = std::move(body),
                        .max_reply_bytes = MAX_CATALOGUE_REPLY_BYTES};
    // Without a profile neither header is sent, so the two values travel together or not at all.
    if (profile) {
        request.headers.emplace_back("X-Hoardline-Profile-Id", profile->profile_id);
        request.headers.emplace_back("X-Hoardline-Keep-Latest", std::to_string(profile->keep_latest));
    }
    return request;
}

} // namespace

Sleeper& default_manifest_sleeper() {
    static RealSleeper sleeper;
    return sleeper;
}

Status upload_kopia_manifest(const ApiClient& api, const std::vector<KopiaSnapshot>& entries,
                             const std::optional<ManifestProfile>& profile, Sleeper& sleeper) {
    // Written once: every attempt sends the same bytes.
    const HttpRequest request = upload_request(api, serialize_kopia_manifest(entries), profile);
    // Outlives the loop so that the error reported at the end is that of the last attempt; earlier
    // ones are overwritten.
    Error last_failure;
    for (int attempt = 1; attempt <= UPLOAD_ATTEMPTS; ++attempt) {
        Result<HttpReply> reply =
            send_for_success(api, request, "Failed to upload kopia manifest", plain_status_failure, "Upload manifest");
        if (reply) {
            return {};
        }
        // Checked before the failure is stored or a pause begins, so this error reaches the caller
        // without the text about attempts.
        if (is_quota_refusal(reply.error())) {
            return fail(std::move(reply.error()));
        }
        last_failure = std::move(reply.error());
        // No pause follows the final attempt: 1 * 250 ms after the first, 2 * 250 ms after the
        // second, then straight to the error.
        if (attempt < UPLOAD_ATTEMPTS) {
            // Edits are not raced against sign-out: the pause always runs to its end.
            sleeper.sleep_for(attempt * PAUSE_STEP, CancelToken{});
        }
    }
    // Built before the return below, which moves last_failure away while this text still needs its
    // message.
    std::string text =
        fmt::format("Failed to upload Kopia manifest after {} attempts: {}", UPLOAD_ATTEMPTS, last_failure.message());
    return fail(std::move(last_failure).context(std::move(text)));
}

} // namespace hoardline
