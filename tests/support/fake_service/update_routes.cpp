// The update endpoint and the release file it points at. Neither needs a session: the program checks before
// anyone signs in.

#include "fake_service/routes.hpp"

namespace hoardline::fake {

namespace {

// Without a release the answer is 204 and no body. The URL is built from the request's Host
// header, so it leads back to the address and port the client used.
Reply check_update(FakeState& state, const Call& call) {
    if (!state.release) {
        return no_content();
    }
    const FakeRelease& release = *state.release;
    const std::string url = "http://" + call.request.get_header_value("Host") + "/releases/" + release.file;
    return json_reply(200, Json{{"version", release.version},
                                {"notes", release.notes},
                                {"date", "2026-01-02T03:04:05Z"},
                                {"url", url},
                                {"signature", release.signature}});
}

Reply release_file(FakeState& state, const Call& call) {
    // The first captured group is the file name from the path; it must equal the current release's
    // file.
    if (!state.release || call.request.matches[1] != state.release->file) {
        return api_error(404, "not_found", "No such release");
    }
    const FakeRelease& release = *state.release;
    Reply reply{.status = 200, .body = release.bytes, .content_type = "application/octet-stream"};
    if (release.delivery == ReleaseDelivery::Unsized) {
        reply.unsized = true;
    } else if (release.delivery == ReleaseDelivery::Truncated) {
        // Half of the bytes go out under the full length: a release of 1000 bytes sends 500 and
        // announces 1000, so the client sees the download break off.
        reply.body.resize(reply.body.size() / 2);
        reply.announced_length = release.bytes.size();
    }
    return reply;
}

} // namespace

// Each group matches one path segment. check_update ignores both of its groups, so it answers
// alike for whatever they hold.
std::vector<Route> update_routes() {
    return {
        Route{"GET", R"(/updater/([^/]+)/([^/]+))", false, check_update},
        Route{"GET", R"(/releases/([^/]+))", false, release_file},
    };
}

} // namespace hoardline::fake
