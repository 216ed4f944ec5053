/*
 * Finds an embedded file for a URL path, picks its content type and unpacks it. find_asset cleans
 * the path and tries a fixed list of names against the table, ending with the start page. The
 * returned pointer refers into the caller's table, so it lives as long as the table's storage
 * does. decompress_asset gives a fresh copy on every call, as nothing is cached.
 */
#include "shell/embedded_asset.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <array>
#include <brotli/decode.h>
#include <utility>

namespace hoardline {
namespace {

// Gives 0 to 15, or -1 for a character that is no hex digit, which percent_decode uses to spot a
// broken escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// %XX escapes decoded; a broken escape stays as written.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%41" has size 3 and passes at i = 0, while "%4"
        // is copied as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // For "%41" this is 4 * 16 + 1 = 65, the letter A. The loop's own ++i then steps
                // past the last digit.
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

const EmbeddedAsset* exact(AssetTable table, std::string_view path) {
    const auto it = std::find_if(table.begin(), table.end(), [&](const EmbeddedAsset& a) { return a.path == path; });
    return it == table.end() ? nullptr : &*it;
}

} // namespace

const EmbeddedAsset* find_asset(AssetTable table, std::string_view url_path) {
    // The query and fragment are cut off before decoding, so an encoded %3F stays part of the file
    // name and does not start a query.
    std::string path = percent_decode(url_path.substr(0, url_path.find_first_of("?#")));
    // For "/" no other character is found, and erasing up to npos leaves an empty path.
    path.erase(0, path.find_first_not_of('/'));
    std::string folder = path;
    while (folder.ends_with('/')) {
        folder.pop_back();
    }
    // "/docs/" tries "docs/", "docs/.html", "docs/index.html" and then "index.html". The order
    // matters, as the first match wins.
    const std::string candidates[] = {path, path + ".html", folder.empty() ? "index.html" : folder + "/index.html",
                                      "index.html"};
    for (const auto& candidate : candidates) {
        if (const auto* asset = exact(table, candidate)) {
            return asset;
        }
    }
    return nullptr;
}

std::string_view mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> TYPES{{
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    // The folder part goes first, so a dot in a folder name is not taken for an extension:
    // "v1.2/readme" has none. "icons/Logo.PNG" gives ".png" after lowercasing.
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string extension = ascii_lowercase(name.substr(dot));
        for (const auto& [ext, type] : TYPES) {
            if (ext == extension) {
                return type;
            }
        }
    }
    return "application/octet-stream";
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
    std::string out(asset.original_size, '\0');
    std::size_t out_size = out.size();
    // out_size goes in as the buffer's capacity and comes back as the bytes written. Data longer
    // than original_size fails in the decoder, and shorter data is caught by the size comparison.
    const auto result =
        BrotliDecoderDecompress(asset.size, asset.data, &out_size, reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.original_size) {
        return failf("The embedded file {} is damaged", asset.path);
    }
    return out;
}

} // namespace hoardline
