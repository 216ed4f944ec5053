#pragma once

#include "common/error.hpp"
#include "state/app_settings.hpp"
#include "updates/minisign.hpp"
#include "updates/release.hpp"
#include "updates/release_download.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hoardline {

// The platform name the update endpoint is asked for.
inline constexpr std::string_view UPDATE_TARGET = "linux-x86_64";
// The name this platform's release file is signed under: minisign's trusted comment carries it.
inline constexpr std::string_view UPDATE_ARTIFACT = "hoardline-linux-x86_64";
// How long a check may take unless its caller says otherwise.
inline constexpr std::chrono::milliseconds UPDATE_CHECK_TIMEOUT{30000};

// The signed self-update facility: the release check, its download, the signature check with the configured
// key, and the installation over the program file.
class Updater {
public:
    // From the settings: the endpoint on the service's origin, the release key, the program file to replace
    // (the running one unless the settings name another) and the running version.
    static Result<Updater> create(const AppSettings& settings, std::string current_version = HOARDLINE_VERSION);

    // One request to the endpoint. None when it offers nothing or nothing newer than the running version.
    Result<std::optional<Release>> check(std::chrono::milliseconds timeout = UPDATE_CHECK_TIMEOUT) const;
    Result<std::string> download(const Release& release, const DownloadChunk& on_chunk) const;
    // The signature must verify with the release key, and its signed comment name this platform's file and a
    // signing time no earlier than this build's: an older release or another platform's is refused.
    Status verify(const Release& release, std::string_view bytes) const;
    Status install(std::string_view bytes) const;

    const std::string& endpoint() const { return endpoint_; }
    const std::filesystem::path& program() const { return program_; }

private:
    Updater() = default;

    std::string endpoint_;
    std::string current_version_;
    std::int64_t built_at_ = 0;
    MinisignPublicKey key_;
    std::filesystem::path program_;
};

} // namespace hoardline
