#include "catalogue/source_name.hpp"

#include <cstddef>

namespace hoardline {
namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The end of the component that starts at `from`.
std::size_t component_end(std::string_view path, std::size_t from) {
    while (from < path.size() && !is_separator(path[from])) {
        ++from;
    }
    return from;
}

// How many leading bytes are a prefix: "C:", "\\server\share", "\\?\NAME", "\\.\NAME" or "\\?\UNC\server\share".
std::size_t prefix_length(std::string_view path) {
    if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
        return 2;
    }
    if (path.size() < 2 || !is_separator(path[0]) || !is_separator(path[1])) {
        return 0;
    }
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && is_separator(path[3])) {
        const std::size_t name_end = component_end(path, 4);
        if (path[2] == '?' && path.substr(4, name_end - 4) == "UNC" && name_end < path.size()) {
            const std::size_t server_end = component_end(path, name_end + 1);
            return server_end < path.size() ? component_end(path, server_end + 1) : server_end;
        }
        return name_end;
    }
    const std::size_t server_end = component_end(path, 2);
    if (server_end == 2 || server_end >= path.size()) {
        return 0;
    }
    const std::size_t share_end = component_end(path, server_end + 1);
    // Without a share there is no prefix: "\\server" reads as a root and the component "server".
    return share_end == server_end + 1 ? 0 : share_end;
}

} // namespace

std::optional<std::string> source_display_name(std::string_view path) {
    std::string_view last;
    std::size_t pos = prefix_length(path);
    while (pos < path.size()) {
        const std::size_t end = component_end(path, pos);
        const std::string_view component = path.substr(pos, end - pos);
        if (!component.empty() && component != ".") {
            last = component;
        }
        pos = end + 1;
    }
    if (last.empty() || last == "..") {
        return std::nullopt;
    }
    return std::string(last);
}

} // namespace hoardline
