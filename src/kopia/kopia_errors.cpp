#include "kopia/kopia_errors.hpp"

#include "common/log.hpp"
#include "common/text.hpp"

#include <array>
#include <cstdio>

namespace hoardline {
namespace {

// Kopia says "invalid repository password" on every command once the key is wrong. A checksum mismatch is damaged
// data, not a key problem, and stays a failure of its step.
constexpr std::array<std::string_view, 4> KEY_MISMATCH_PHRASES = {
    "invalid repository password", "message authentication failed", "unable to decrypt content",
    "unable to load manifest content"};
constexpr std::string_view OWNER_PHRASE = "designated user";
constexpr std::array<std::string_view, 3> MISSING_REPOSITORY_PHRASES = {
    "repository not initialized", "repository is not initialized", "no repository found"};

template <std::size_t N> bool contains_any(std::string_view text, const std::array<std::string_view, N>& phrases) {
    for (auto phrase : phrases) {
        if (text.find(phrase) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

std::string one_line(std::string_view output) {
    std::string line(output);
    for (char& c : line) {
        if (c == '\n' || c == '\r' || c == '\t') {
            c = ' ';
        }
    }
    return line;
}

// The first `max` characters (code points), with "…" when something was cut.
std::string shortened(std::string_view text, std::size_t max) {
    std::size_t pos = 0;
    for (std::size_t count = 0; count < max && pos < text.size(); ++count) {
        (void)decode_utf8(text, pos);
    }
    if (pos >= text.size()) {
        return std::string(text);
    }
    return fmt::format("{}…", text.substr(0, pos));
}

} // namespace

Error kopia_error(std::string_view label, std::string_view output) {
    std::string line = one_line(output);
    std::string_view detail = trim_unicode(line);
    log_message("kopia", "Kopia {} failed: {}", label, detail);
    std::string lower = ascii_lowercase(line);
    if (contains_any(lower, KEY_MISMATCH_PHRASES)) {
        return Error(std::string(REPOSITORY_KEY_MISMATCH));
    }
    if (lower.find(OWNER_PHRASE) != std::string::npos) {
        return Error(std::string(MAINTENANCE_OWNER_MISMATCH));
    }
    return Error::format("Kopia {} failed: {}", label, shortened(detail, KOPIA_DETAIL_MAX));
}

std::optional<Error> kopia_failure_error(const KopiaOutput& output, std::string_view label) {
    if (output.exit_code == 0) {
        return std::nullopt;
    }
    return kopia_error(label, to_valid_utf8(output.stderr_bytes));
}

bool is_repository_missing_error(std::string_view output) {
    return contains_any(ascii_lowercase(output), MISSING_REPOSITORY_PHRASES);
}

} // namespace hoardline
