/*
 * Turns a tool's standard output into JSON and compares two such results by shape or picks out
 * chosen values. json_values wraps what was printed in an array, so a pointer given to values_at
 * begins with the index of the printed value, as in /0/id. shape_differences and collect both
 * descend recursively and carry the path walked so far, which labels their results. Scalars are
 * compared by type alone; their values matter only to callers of values_at.
 */
#include "integration/conformance/conformance.hpp"

#include <fmt/format.h>

namespace hoardline::conformance {
namespace {

std::string type_name(const nlohmann::json& value) {
    // Kopia never prints a negative count: signed and unsigned integers are one kind here.
    if (value.is_number_integer()) {
        return "integer";
    }
    return value.type_name();
}

void collect(const nlohmann::json& value, std::string_view rest, const std::string& at,
             std::vector<std::pair<std::string, nlohmann::json>>& found) {
    if (rest.empty()) {
        found.emplace_back(at.empty() ? "/" : at, value);
        return;
    }
    // Drops the leading slash, so a pointer that is not empty has to start with one. after keeps
    // its own slash, which holds this rule for the next call.
    rest.remove_prefix(1);
    auto slash = rest.find('/');
    std::string part(rest.substr(0, slash));
    std::string_view after = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (part == "*") {
        if (value.is_array()) {
            for (std::size_t i = 0; i < value.size(); ++i) {
                collect(value[i], after, fmt::format("{}/{}", at, i), found);
            }
        } else if (value.is_object()) {
            for (const auto& [key, member] : value.items()) {
                collect(member, after, fmt::format("{}/{}", at, key), found);
            }
        }
        // A star on an empty array or a scalar adds nothing, unlike a named key that is absent,
        // which adds "<missing>".
        return;
    }
    // Digits are an index only on an array; on an object they are looked up as a key.
    if (value.is_array() && !part.empty() && part.find_first_not_of("0123456789") == std::string::npos) {
        std::size_t index = std::stoul(part);
        if (index < value.size()) {
            collect(value[index], after, fmt::format("{}/{}", at, part), found);
        } else {
            found.emplace_back(fmt::format("{}/{}", at, part), nlohmann::json("<missing>"));
        }
    } else if (value.is_object() && value.contains(part)) {
        collect(value[part], after, fmt::format("{}/{}", at, part), found);
    } else {
        found.emplace_back(fmt::format("{}/{}", at, part), nlohmann::json("<missing>"));
    }
}

} // namespace

// Blank text gives an empty array, while text that cannot be split or parsed gives nullopt.
std::optional<nlohmann::json> json_values(const std::string& text) {
    nlohmann::json values = nlohmann::json::array();
    std::size_t pos = text.find_first_not_of(" \t\r\n");
    while (pos != std::string::npos) {
        // Each value ends where the parser stops; the next starts after white space.
        std::size_t depth = 0;
        // Brackets inside strings must not change the depth, so strings are tracked.
        bool in_string = false;
        std::size_t end = pos;
        for (; end < text.size(); ++end) {
            char c = text[end];
            if (in_string) {
                if (c == '\\') {
                    // Steps over the escaped character, so that an escaped quote does not end the
                    // string.
                    ++end;
                } else if (c == '"') {
                    in_string = false;
                }
            } else if (c == '"') {
                in_string = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) {
                    break;
                }
            }
        }
        // The closing bracket never came: the output was cut short, or it is a bare number or
        // string, which is not accepted at the top level.
        if (end >= text.size()) {
            return std::nullopt;
        }
        auto value = nlohmann::json::parse(text.substr(pos, end + 1 - pos), nullptr, false);
        if (value.is_discarded()) {
            return std::nullopt;
        }
        values.push_back(std::move(value));
        pos = text.find_first_not_of(" \t\r\n", end + 1);
    }
    return values;
}

std::vector<std::string> shape_differences(const nlohmann::json& a, const nlohmann::json& b, const std::string& at) {
    std::vector<std::string> differences;
    std::string where = at.empty() ? "/" : at;
    // Nothing below can be matched once the types differ, so the descent ends here.
    if (type_name(a) != type_name(b)) {
        differences.push_back(fmt::format("{}: {} against {}", where, type_name(a), type_name(b)));
        return differences;
    }
    auto add = [&](std::vector<std::string> more) { differences.insert(differences.end(), more.begin(), more.end()); };
    if (a.is_object()) {
        for (const auto& [key, value] : a.items()) {
            if (!b.contains(key)) {
                differences.push_back(fmt::format("{}/{}: only in the first", at, key));
            } else {
                add(shape_differences(value, b[key], fmt::format("{}/{}", at, key)));
            }
        }
        // Shared keys were compared in the first pass; this one finds only those missing from a.
        for (const auto& [key, value] : b.items()) {
            if (!a.contains(key)) {
                differences.push_back(fmt::format("{}/{}: only in the second", at, key));
            }
        }
    } else if (a.is_array()) {
        // Elements are paired by index, so arrays of unequal length are reported once and not
        // walked.
        if (a.size() != b.size()) {
            differences.push_back(fmt::format("{}: {} elements against {}", where, a.size(), b.size()));
            return differences;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            add(shape_differences(a[i], b[i], fmt::format("{}/{}", at, i)));
        }
    }
    return differences;
}

std::vector<std::pair<std::string, nlohmann::json>> values_at(const nlohmann::json& value, const std::string& pointer) {
    std::vector<std::pair<std::string, nlohmann::json>> found;
    collect(value, pointer, "", found);
    return found;
}

} // namespace hoardline::conformance
