#include "common/log.hpp"

#include "common/text.hpp"

#include <array>
#include <cstdio>

// A field name holding one of the secret words, optionally quoted (the same quote on both sides), then ":" or "=",
// then its value: a quoted string, an HTTP credential ("Bearer …"), or a run up to a separator. One pass over the
// text, never a backtracking matcher: a reply of any length costs time in proportion to it and no stack.
namespace hoardline {
namespace {

constexpr std::array<std::string_view, 7> SECRET_WORDS = {"password", "passwd", "pwd",          "secret",
                                                          "token",    "key",    "authorization"};
constexpr std::string_view REDACTED = "[redacted]";
// A line may join several capped outside texts; beyond this it is cut too.
constexpr std::size_t LOG_LINE_LIMIT = 4 * OUTSIDE_TEXT_LIMIT;

bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

bool is_separator_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_quote(char c) {
    return c == '"' || c == '\'';
}

// Ends a bare value.
bool is_stop(char c) {
    return is_separator_space(c) || c == ',' || c == ';' || c == '&' || c == '}' || is_quote(c);
}

bool names_a_secret(std::string_view name) {
    const std::string lower = ascii_lowercase(name);
    for (std::string_view word : SECRET_WORDS) {
        if (lower.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::size_t skip_spaces(std::string_view line, std::size_t at) {
    while (at < line.size() && is_separator_space(line[at])) {
        ++at;
    }
    return at;
}

std::size_t skip_bare(std::string_view line, std::size_t at) {
    while (at < line.size() && !is_stop(line[at])) {
        ++at;
    }
    return at;
}

// "Bearer …" or "Basic …" (any case) at `at`: where the credential ends, or `at` when there is none.
std::size_t credential_end(std::string_view line, std::size_t at) {
    for (std::string_view scheme : {std::string_view("bearer"), std::string_view("basic")}) {
        if (ascii_lowercase(line.substr(at, scheme.size())) != scheme) {
            continue;
        }
        const std::size_t after_space = skip_spaces(line, at + scheme.size());
        if (after_space == at + scheme.size()) {
            continue;
        }
        const std::size_t end = skip_bare(line, after_space);
        if (end > after_space) {
            return end;
        }
    }
    return at;
}

// Where the value starting at `at` ends (one past it), or `at` when there is no value there. A quoted value cut off
// by the end of the text (a capped reply) runs to the end: what is left of it is still a secret.
std::size_t secret_value_end(std::string_view line, std::size_t at) {
    if (at >= line.size()) {
        return at;
    }
    const char first = line[at];
    if (first == '"') {
        std::size_t i = at + 1;
        while (i < line.size() && line[i] != '"') {
            i += line[i] == '\\' ? 2 : 1;
        }
        return std::min(i + 1, line.size());
    }
    if (first == '\'') {
        const std::size_t close = line.find('\'', at + 1);
        return close == std::string_view::npos ? line.size() : close + 1;
    }
    if (const std::size_t end = credential_end(line, at); end > at) {
        return end;
    }
    return skip_bare(line, at);
}

// After a secret field's name (and its closing quote): where its value starts, or npos without ":" or "=".
std::size_t secret_value_start(std::string_view line, std::size_t at) {
    at = skip_spaces(line, at);
    if (at >= line.size() || (line[at] != ':' && line[at] != '=')) {
        return std::string_view::npos;
    }
    return skip_spaces(line, at + 1);
}

} // namespace

std::string redact_secrets(std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    const std::string_view view(line);
    std::string out;
    out.reserve(line.size());
    std::size_t copied = 0;
    std::size_t at = 0;
    while (at < view.size()) {
        if (!is_name_char(view[at])) {
            ++at;
            continue;
        }
        const std::size_t name_start = at;
        while (at < view.size() && is_name_char(view[at])) {
            ++at;
        }
        const std::size_t name_end = at;
        if (!names_a_secret(view.substr(name_start, name_end - name_start))) {
            continue;
        }
        // A quote before the name counts only when the same quote closes it.
        std::size_t after_name = name_end;
        if (name_start > copied && is_quote(view[name_start - 1]) && name_end < view.size() &&
            view[name_end] == view[name_start - 1]) {
            ++after_name;
        }
        const std::size_t start = secret_value_start(view, after_name);
        if (start == std::string_view::npos) {
            continue;
        }
        const std::size_t end = secret_value_end(view, start);
        if (end == start) {
            continue;
        }
        out.append(view, copied, start - copied);
        const char quote = view[start];
        if (is_quote(quote)) {
            out.push_back(quote);
            out += REDACTED;
            if (end - start > 1 && view[end - 1] == quote) {
                out.push_back(quote);
            }
        } else {
            out += REDACTED;
        }
        copied = end;
        at = end;
    }
    out.append(view, copied);
    return out;
}

void log_line(std::string_view module, std::string_view text) {
    // Redacted before it is cut, so a cut never leaves a secret's value without the name that hides it.
    const std::string line = fmt::format("{}: {}\n", module, bounded_text(redact_secrets(text), LOG_LINE_LIMIT));
    // One write per line, so lines of concurrent threads never interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace hoardline
