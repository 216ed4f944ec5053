#pragma once

#include "common/error.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace hoardline {

// Called for every chunk received: its length, and the download's total length when the server gave one.
using DownloadChunk = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

struct DownloadLimits {
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
    // A transfer slower than one byte a second for this long is given up.
    std::chrono::seconds stall_timeout = std::chrono::seconds(60);
};

// The whole body of a GET of `url`. A status other than 2xx fails with "Download request failed with
// status: N" before any chunk is reported; a body that ends before its announced length fails.
Result<std::string> download_release(const std::string& url, const DownloadChunk& on_chunk, DownloadLimits limits = {});

} // namespace hoardline
