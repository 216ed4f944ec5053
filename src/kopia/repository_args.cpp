/*
 * Builds the argument lists for connecting to or creating an S3 repository and for its global
 * policy. The storage arguments come from the session and are then wrapped under a verb, so one
 * list can serve both connect and create. Nothing here runs Kopia, and no key or password is put
 * into an argument.
 */
#include "kopia/repository_args.hpp"

#include <fmt/format.h>

namespace hoardline {
namespace {

constexpr std::string_view HTTPS_SCHEME = "https://";
constexpr std::string_view HTTP_SCHEME = "http://";

void remove_all(std::string& text, std::string_view part) {
    // The search resumes at `pos` itself, because the erase has moved the following text there.
    // `part` must not be empty: it would match at every pass, erase nothing and loop forever.
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos)) {
        text.erase(pos, part.size());
    }
}

std::string endpoint_argument(const RepoSession& target) {
    if (target.endpoint_host) {
        return *target.endpoint_host;
    }
    std::string endpoint = target.endpoint;
    remove_all(endpoint, HTTPS_SCHEME);
    remove_all(endpoint, HTTP_SCHEME);
    return endpoint;
}

// With the hourly to annual counts at zero, --keep-latest alone decides which snapshots stay.
std::vector<std::string> keep_args(std::uint32_t keep_latest) {
    return {"policy",          "set",
            "--global",        fmt::format("--keep-latest={}", keep_latest),
            "--keep-hourly=0", "--keep-daily=0",
            "--keep-weekly=0", "--keep-monthly=0",
            "--keep-annual=0"};
}

} // namespace

std::vector<std::string> s3_repository_args(const RepoSession& target) {
    std::vector<std::string> args{"s3", fmt::format("--bucket={}", target.bucket),
                                  fmt::format("--endpoint={}", endpoint_argument(target)),
                                  fmt::format("--prefix={}", target.prefix), fmt::format("--region={}", target.region)};
    if (target.endpoint.starts_with(HTTP_SCHEME)) {
        args.emplace_back("--disable-tls");
    }
    return args;
}

std::vector<std::string> repository_args(std::string_view verb, const std::vector<std::string>& storage_args) {
    std::vector<std::string> args{"repository", std::string(verb)};
    args.insert(args.end(), storage_args.begin(), storage_args.end());
    args.emplace_back("--no-persist-credentials");
    args.emplace_back("--no-check-for-updates");
    return args;
}

bool is_reader_session(const RepoSession& target) {
    return target.mode == READER_SESSION_MODE;
}

std::vector<std::string> reliability_policy_args(bool created) {
    auto args = keep_args(GLOBAL_KEEP_LATEST);
    // Without the flag, an existing repository keeps the compression its global policy already
    // names.
    if (created) {
        args.emplace_back("--compression=zstd");
    }
    args.emplace_back("--enable-volume-shadow-copy=when-available");
    return args;
}

} // namespace hoardline
