/*
 * Maps a URL path to a file below one folder and reads such files. look_up cleans the path and
 * offers several names in turn to candidate, which resolves links and compares the result with the
 * root. That comparison works on text, so it relies on open having made the root canonical.
 */
#include "page_folder.hpp"

#include <fstream>
#include <sstream>

namespace hoardline::testhost {

namespace fs = std::filesystem;

Result<PageFolder> PageFolder::open(const fs::path& root) {
    std::error_code error;
    fs::path canonical = fs::canonical(root, error);
    if (error || !fs::is_directory(canonical, error)) {
        return failf("The page folder {} is not a readable folder", root.string());
    }
    return PageFolder(std::move(canonical));
}

PageFolder::LookUp PageFolder::candidate(const fs::path& relative) const {
    std::error_code error;
    const fs::path joined = root_ / relative;
    // symlink_status does not follow links, so a dangling link passes here and turns out Missing
    // at the canonical call.
    if (!fs::exists(fs::symlink_status(joined, error))) {
        return {};
    }
    fs::path resolved = fs::canonical(joined, error);
    if (error) {
        return {};
    }
    // With root /srv/page, /srv/other/a becomes ../other/a and is Outside, while /srv/page/x/a
    // becomes x/a.
    const fs::path inside = resolved.lexically_relative(root_);
    if (inside.empty() || *inside.begin() == "..") {
        return {Outcome::Outside, {}};
    }
    // A folder is Missing, which lets look_up go on to its index.html.
    if (!fs::is_regular_file(resolved, error)) {
        return {};
    }
    return {Outcome::Found, std::move(resolved)};
}

PageFolder::LookUp PageFolder::look_up(std::string_view url_path) const {
    std::string path(url_path.substr(0, url_path.find_first_of("?#")));
    if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) {
        return {Outcome::Outside, {}};
    }
    fs::path relative;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = std::string_view(path).substr(start, end - start);
        if (segment == "..") {
            return {Outcome::Outside, {}};
        }
        // Skipping empty segments drops the leading slash, which keeps the path relative; an
        // absolute one would replace root_ when joined. /a//./b gives a/b.
        if (!segment.empty() && segment != ".") {
            relative /= std::string(segment);
        }
        start = end + 1;
    }
    const std::string name = relative.string();
    const fs::path candidates[] = {relative, fs::path(name + ".html"), relative / "index.html", "index.html"};
    for (const fs::path& each : candidates) {
        // For "/" the first two names are empty and ".html", so the search starts at index.html.
        if (each.empty() || each == ".html") {
            continue;
        }
        LookUp found = candidate(each);
        // Outside ends the search just as Found does; no later name is tried.
        if (found.outcome != Outcome::Missing) {
            return found;
        }
    }
    return {};
}

Result<std::string> read_page_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) {
        return failf("Could not read {}", file.filename().string());
    }
    std::ostringstream body;
    // An empty file gives an empty string, not an error.
    body << in.rdbuf();
    return std::move(body).str();
}

} // namespace hoardline::testhost
