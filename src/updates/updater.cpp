/*
 * Takes a self-update from the settings to the replaced program file. create fixes the endpoint,
 * key, build time and program path, and the other methods are const and only read them. The caller
 * drives the steps in order: check, download, verify, install. download and install do not look at
 * the signature, so verify has to pass on the same bytes that are then handed to install.
 */
#include "updates/updater.hpp"

#include "api/http_client.hpp"
#include "common/api_base_url.hpp"
#include "common/text.hpp"
#include "platform/autostart.hpp"
#include "updates/build_time.hpp"
#include "updates/program_replace.hpp"

namespace hoardline {

Result<Updater> Updater::create(const AppSettings& settings, std::string current_version) {
    auto base = parse_api_base_url(settings.api_base_url);
    if (!base) {
        return fail(std::move(base.error()));
    }
    // Caught before decoding, so that a missing key gets its own message and not a decoder's
    // error.
    if (settings.update_public_key.empty()) {
        return fail("No public key for updates is configured");
    }
    auto key = decode_minisign_public_key(settings.update_public_key);
    if (!key) {
        return fail(std::move(key.error()));
    }
    Updater updater;
    // A path from the settings is used as it stands. The running program is looked up only without
    // one, so a failed lookup cannot stop a configured path.
    if (settings.update_install_path) {
        updater.program_ = *settings.update_install_path;
    } else {
        auto running = running_program_path();
        if (!running) {
            return fail(std::move(running.error()));
        }
        updater.program_ = std::move(*running);
    }
    // Must come before the next line, which moves current_version away.
    updater.endpoint_ = update_endpoint(base->origin, UPDATE_TARGET, current_version);
    updater.current_version_ = std::move(current_version);
    updater.built_at_ = BUILD_TIME;
    updater.key_ = *key;
    return updater;
}

Result<std::optional<Release>> Updater::check(std::chrono::milliseconds timeout) const {
    auto client = HttpClient::create(HttpClientOptions{.connect_timeout = timeout, .request_timeout = timeout});
    if (!client) {
        return fail(std::move(client.error()));
    }
    auto reply = (*client)->send(HttpRequest{.method = HttpMethod::Get, .url = endpoint_});
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    if (reply->status == 204) {
        return std::optional<Release>();
    }
    if (reply->status != 200) {
        return failf("The update endpoint answered with status: {}", reply->status);
    }
    // A reply can have status 200 and still carry a body error, so this is checked before the body
    // is parsed.
    if (reply->body_error) {
        return fail(*reply->body_error);
    }
    auto release = parse_release(reply->body);
    if (!release) {
        return fail(std::move(release.error()));
    }
    auto newer = version_is_newer(release->version, current_version_);
    if (!newer) {
        return fail(std::move(newer.error()));
    }
    if (!*newer) {
        return std::optional<Release>();
    }
    return std::optional<Release>(std::move(*release));
}

Result<std::string> Updater::download(const Release& release, const DownloadChunk& on_chunk) const {
    return download_release(release.url, on_chunk);
}

Status Updater::verify(const Release& release, std::string_view bytes) const {
    auto signature = decode_base64_standard(release.signature);
    if (!signature) {
        return fail("The release's signature is not base64 text");
    }
    // The comment is handed out only once the signature verifies, so the file name and signing
    // time read below are covered by the key.
    auto comment = verify_minisign(key_, bytes, *signature);
    if (!comment) {
        return fail(std::move(comment.error()));
    }
    auto signed_file = parse_signed_file_comment(*comment);
    if (!signed_file) {
        return fail(std::move(signed_file.error()));
    }
    if (signed_file->file != UPDATE_ARTIFACT) {
        return failf("The release is signed as another file ({}), not as this platform's {}",
                     bounded_text(signed_file->file, 200), UPDATE_ARTIFACT);
    }
    // An equal time passes: with a build time of 1000, a release signed at 999 is refused and one
    // signed at 1000 is accepted.
    if (signed_file->signed_at < built_at_) {
        return fail("The release was signed before this version was built: it is an older release");
    }
    return {};
}

Status Updater::install(std::string_view bytes) const {
    return replace_program_file(program_, bytes);
}

} // namespace hoardline
