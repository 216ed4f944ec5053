#pragma once

#include <fmt/format.h>
#include <string>
#include <string_view>
#include <utility>

// The back end's one log: single lines on the standard error stream, "<module>: <text>". The page never
// sees them. Values of fields whose names say password, key, token or secret are written as "[redacted]",
// whatever the caller passed in, so a quoted reply or environment line cannot leak one.
namespace hoardline {

// `text` with every secret field's value replaced and line breaks turned into spaces.
std::string redact_secrets(std::string_view text);

void log_line(std::string_view module, std::string_view text);

template <typename... Args>
void log_message(std::string_view module, fmt::format_string<Args...> format, Args&&... args) {
    log_line(module, fmt::format(format, std::forward<Args>(args)...));
}

} // namespace hoardline
