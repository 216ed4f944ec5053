#pragma once

#include "common/error.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace hoardline {

// One front-end file, stored Brotli-compressed in the program by the build.
struct EmbeddedAsset {
    std::string_view path; // relative, with forward slashes: "index.html", "icons/favicon.png"
    const unsigned char* data;
    std::size_t size;
    std::size_t original_size;
};

using AssetTable = std::span<const EmbeddedAsset>;

// The file for a requested URL path: P, else P.html, else P/index.html, else index.html; none when the table
// has not even the page.
const EmbeddedAsset* find_asset(AssetTable table, std::string_view url_path);

// The Content-Type to serve a file with, by its extension.
std::string_view mime_type_for(std::string_view path);

Result<std::string> decompress_asset(const EmbeddedAsset& asset);

} // namespace hoardline
