#pragma once

#include "common/error.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace hoardline {

// Called for every chunk received: its length, and the download's total length when the server gave one.
using DownloadChunk = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

struct DownloadLimits {
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
    // A transfer slower than one byte a second for this long is given up.
    std::chrono::seconds stall_timeout = std::chrono::seconds(60);
    // The whole download, which holds the engine to itself: generous for a slow line.
    std::chrono::milliseconds deadline = std::chrono::minutes(30);
    // A release is one program file of a few tens of MiB; far more is no release of ours.
    std::uint64_t max_bytes = std::uint64_t{512} << 20;
};

namespace download_texts {
inline constexpr std::string_view NOT_HTTPS = "The update download address must use https";
inline constexpr std::string_view TOO_LARGE = "The update download is larger than any release";
} // namespace download_texts

// The whole body of a GET of `url`, which must be https:// (http:// only on a loopback host, for tests). A status
// other than 2xx fails with "Download request failed with status: N" before any chunk is reported; a body that ends
// before its announced length fails, and so does one past `max_bytes` or a download past its deadline.
Result<std::string> download_release(const std::string& url, const DownloadChunk& on_chunk, DownloadLimits limits = {});

} // namespace hoardline
