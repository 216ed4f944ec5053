#pragma once

#include "common/error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace hoardline {

// The update endpoint's answer when it offers a release: 200 with a JSON object
//     {"version": "2.0.39", "notes": "…", "date": "2026-01-02T03:04:05Z", "url": "https://…",
//      "signature": "<base64 of the release's minisign signature file>"}
// (`notes` and `date` may be absent or null). 204 means nothing is offered.
struct Release {
    std::string version;
    std::string notes;
    std::optional<std::string> date;
    std::string url;
    std::string signature;
};

// Reads a 200 answer's body.
Result<Release> parse_release(std::string_view body);

// True when `candidate` is a later version than `current`, both semantic versions (a leading 'v' allowed);
// a pre-release comes before its release.
Result<bool> version_is_newer(std::string_view candidate, std::string_view current);

// "<origin>/updater/{{target}}/{{current_version}}" with both filled in.
std::string update_endpoint(std::string_view api_origin, std::string_view target, std::string_view current_version);

} // namespace hoardline
