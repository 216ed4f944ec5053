#include "common/log.hpp"

#include <cstdio>
#include <regex>

namespace hoardline {
namespace {

// A field name holding one of the secret words, optionally quoted, then ":" or "=", then its value: a
// quoted string, an HTTP credential ("Bearer …"), or a run up to a separator.
const std::regex& secret_field() {
    static const std::regex pattern(
        R"re((["']?)([A-Za-z0-9_.-]*(?:password|passwd|pwd|secret|token|key|authorization)[A-Za-z0-9_.-]*)\1(\s*[:=]\s*))re"
        R"re(("(?:[^"\\]|\\.)*"|'[^']*'|(?:bearer|basic)\s+[^\s,;&}"']+|[^\s,;&}"']+))re",
        std::regex::ECMAScript | std::regex::icase);
    return pattern;
}

} // namespace

std::string redact_secrets(std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    std::string out;
    auto begin = std::sregex_iterator(line.begin(), line.end(), secret_field());
    std::size_t copied = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        const std::smatch& match = *it;
        const auto value_at = static_cast<std::size_t>(match.position(4));
        out.append(line, copied, value_at - copied);
        const std::string value = match.str(4);
        const char quote = value.front();
        if (quote == '"' || quote == '\'') {
            out.push_back(quote);
            out += "[redacted]";
            out.push_back(quote);
        } else {
            out += "[redacted]";
        }
        copied = value_at + value.size();
    }
    out.append(line, copied);
    return out;
}

void log_line(std::string_view module, std::string_view text) {
    const std::string line = fmt::format("{}: {}\n", module, redact_secrets(text));
    // One write per line, so lines of concurrent threads never interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace hoardline
