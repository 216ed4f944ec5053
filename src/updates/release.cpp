/*
 * Reads the update endpoint's JSON answer, orders semantic versions and builds the endpoint's
 * address. One version parser serves both sides: an answer is accepted only if its version parses,
 * and the comparison parses both of its arguments again. Versions are compared by their three
 * numbers first, and the pre-release parts matter only when those are equal.
 */
#include "updates/release.hpp"

#include <charconv>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <vector>

namespace hoardline {
namespace {

constexpr std::string_view ENDPOINT_PATH = "/updater/{{target}}/{{current_version}}";

// An empty `pre_release` means a full release; the parser never leaves an empty identifier in the
// list.
struct SemanticVersion {
    std::uint64_t numbers[3] = {0, 0, 0};
    std::vector<std::string> pre_release;
};

bool is_numeric_identifier(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::vector<std::string> split_version_parts(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        // On the last part `dot` is npos and the count is far too large, which substr cuts to the
        // end of the text. Empty parts are kept, so "1..2" gives three and empty text gives one;
        // the caller refuses them.
        parts.emplace_back(text.substr(start, dot - start));
        if (dot == std::string_view::npos) {
            return parts;
        }
        start = dot + 1;
    }
}

// "v2.1.0-rc.1+b5" loses its 'v' and its "+b5", then gives the numbers 2, 1, 0 and the identifiers
// "rc" and "1". Errors show the text as it was passed in.
Result<SemanticVersion> parse_version(std::string_view text) {
    const std::string shown(text);
    if (text.starts_with('v')) {
        text.remove_prefix(1);
    }
    // Build metadata does not order versions.
    text = text.substr(0, text.find('+'));
    SemanticVersion version;
    // Searched only after the build metadata is gone, so the dash in "1.0.0+a-b" does not start a
    // pre-release. Only the first dash splits; later ones belong to the identifiers.
    const std::size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        version.pre_release = split_version_parts(text.substr(dash + 1));
        for (const auto& part : version.pre_release) {
            if (part.empty()) {
                return failf("Invalid version: {}", shown);
            }
        }
        text = text.substr(0, dash);
    }
    const auto core = split_version_parts(text);
    if (core.size() != 3) {
        return failf("Invalid version: {}", shown);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string& part = core[i];
        // The digit test is needed because from_chars stops at the first other character and would
        // read "3x" as 3. A number too large for 64 bits fails in from_chars.
        if (!is_numeric_identifier(part) ||
            std::from_chars(part.data(), part.data() + part.size(), version.numbers[i]).ec != std::errc()) {
            return failf("Invalid version: {}", shown);
        }
    }
    return version;
}

// Semantic versioning's order of pre-release identifiers: numbers below words, numbers by value.
int compare_pre_release(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // A version without a pre-release ranks above one with it, so 1.0.0 comes after 1.0.0-rc.
    if (a.empty() || b.empty()) {
        return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    }
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool a_number = is_numeric_identifier(a[i]);
        const bool b_number = is_numeric_identifier(b[i]);
        // Numbers are compared as text, so their size has no limit: "9" is shorter than "10" and
        // comes first, and equal lengths fall through to the character comparison below.
        if (a_number && b_number) {
            if (a[i].size() != b[i].size()) {
                return a[i].size() < b[i].size() ? -1 : 1;
            }
        } else if (a_number != b_number) {
            return a_number ? -1 : 1;
        }
        if (const int order = a[i].compare(b[i]); order != 0) {
            return order < 0 ? -1 : 1;
        }
    }
    // When all shared identifiers are equal the longer list is later: "rc" comes before "rc.1".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search goes on after the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty, or the loop would never end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

} // namespace

Result<Release> parse_release(std::string_view body) {
    // With exceptions turned off, malformed JSON comes back as a discarded value instead of a
    // throw.
    const auto parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return fail("The update endpoint's answer is not a JSON object");
    }
    Release release;
    // These three are required: missing, not a string or empty all fail with the field's name. The
    // optional fields below are skipped when they are not strings.
    for (auto [key, out] : {std::pair{"version", &release.version}, std::pair{"url", &release.url},
                            std::pair{"signature", &release.signature}}) {
        const auto found = parsed.find(key);
        if (found == parsed.end() || !found->is_string() || found->get<std::string>().empty()) {
            return failf("The update endpoint's answer has no `{}`", key);
        }
        *out = found->get<std::string>();
    }
    if (const auto notes = parsed.find("notes"); notes != parsed.end() && notes->is_string()) {
        release.notes = notes->get<std::string>();
    }
    if (const auto date = parsed.find("date"); date != parsed.end() && date->is_string()) {
        release.date = date->get<std::string>();
    }
    // Checked here so that a malformed offer is reported as the endpoint's fault, before any
    // comparison.
    if (!parse_version(release.version)) {
        return failf("The update endpoint offers an invalid version: {}", release.version);
    }
    return release;
}

Result<bool> version_is_newer(std::string_view candidate, std::string_view current) {
    auto a = parse_version(candidate);
    if (!a) {
        return fail(std::move(a.error()));
    }
    auto b = parse_version(current);
    if (!b) {
        return fail(std::move(b.error()));
    }
    // The first differing number decides, by value: 2.0.10 is newer than 2.0.9. Equal versions end
    // below with a comparison of 0, so they are not newer.
    for (std::size_t i = 0; i < 3; ++i) {
        if (a->numbers[i] != b->numbers[i]) {
            return a->numbers[i] > b->numbers[i];
        }
    }
    return compare_pre_release(a->pre_release, b->pre_release) > 0;
}

// Both values go into the path as they are, with no URL escaping: "linux" and "2.0.38" give
// "/updater/linux/2.0.38" after the origin.
std::string update_endpoint(std::string_view api_origin, std::string_view target, std::string_view current_version) {
    std::string path = replace_all(std::string(ENDPOINT_PATH), "{{target}}", target);
    path = replace_all(std::move(path), "{{current_version}}", current_version);
    return fmt::format("{}{}", api_origin, path);
}

} // namespace hoardline
