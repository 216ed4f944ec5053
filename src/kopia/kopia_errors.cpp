/*
 * Turns what Kopia printed on its error stream into one Error. kopia_failure_error looks at the
 * exit code and hands the text on; kopia_error logs it on one line, looks in it for the two coded
 * failures and only then builds a general text. Those tests see the whole output, while the
 * general text goes through a filter for progress lines and a limit on its length.
 * is_repository_missing_error only answers a question and makes no error.
 */
#include "kopia/kopia_errors.hpp"

#include "common/error_phrases.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace hoardline {
namespace {

// How the lines begin that Kopia prints about its progress on the error stream, also with --no-progress (a snapshot
// of each source, a repository's create and its parameters, a policy set, a restore, the steps of a maintenance run).
// They come before the error and would fill the detail in its place.
constexpr std::array<std::string_view, 27> PROGRESS_LINE_STARTS = {"Snapshotting ",
                                                                   "Initializing repository with:",
                                                                   "block hash:",
                                                                   "encryption:",
                                                                   "key derivation:",
                                                                   "splitter:",
                                                                   "format version:",
                                                                   "Setting policy for ",
                                                                   "- setting ",
                                                                   "Restoring to ",
                                                                   "Restored ",
                                                                   "Processed ",
                                                                   "Running full maintenance",
                                                                   "Running quick maintenance",
                                                                   "Finished full maintenance",
                                                                   "Finished quick maintenance",
                                                                   "Advancing epoch",
                                                                   "Attempting to compact",
                                                                   "Compacting ",
                                                                   "Cleaning up ",
                                                                   "Cleaned up ",
                                                                   "GC found ",
                                                                   "GC undeleted ",
                                                                   "Looking for ",
                                                                   "Rewriting ",
                                                                   "Dropping ",
                                                                   "Found safe time"};

// Trimmed before the comparison, so an indented step matches as well. Only the beginning counts,
// in exact case: "Restored 3" is progress, "error: Restored 3" is not.
bool is_progress_line(std::string_view line) {
    std::string_view text = trim_unicode(line);
    return std::ranges::any_of(PROGRESS_LINE_STARTS, [&](std::string_view start) { return text.starts_with(start); });
}

// The output without Kopia's progress lines; all of it when nothing else is left.
std::string error_lines(std::string_view output) {
    // Lines are kept with their line break. For "Restored 3", a break and "ERROR x", the first
    // line takes positions 0 to 10 and is left out; the second starts at 11, finds no break and
    // ends at the size, 18.
    std::string kept;
    std::size_t pos = 0;
    while (pos < output.size()) {
        std::size_t end = output.find('\n', pos);
        std::size_t next = end == std::string_view::npos ? output.size() : end + 1;
        std::string_view line = output.substr(pos, next - pos);
        if (!is_progress_line(line)) {
            kept += line;
        }
        pos = next;
    }
    // Blank lines are no progress lines and so are kept; the trimmed text is tested because blanks
    // alone would leave the failure without a detail.
    return trim_unicode(kept).empty() ? std::string(output) : kept;
}

// Replaces byte for byte, so the length stays the same and a carriage return with a newline
// becomes two spaces. UTF-8 characters of several bytes contain none of these values.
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
    // Steps by whole characters, so the cut never falls inside one. The "…" comes on top of `max`:
    // with 240, a text of 240 characters stays as it is and one of 241 becomes 240 and the "…".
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
    // Logged before the tests below, because the coded errors carry a fixed text and Kopia's own
    // words would be lost.
    log_message("kopia", "Kopia {} failed: {}", label, trim_unicode(line));
    // The key test comes first: output naming both is a key mismatch.
    if (has_error_kind_words(line, ErrorKind::RepositoryKeyMismatch)) {
        return Error(ErrorKind::RepositoryKeyMismatch, std::string(REPOSITORY_KEY_MISMATCH));
    }
    if (has_error_kind_words(line, ErrorKind::MaintenanceOwnerMismatch)) {
        return Error(ErrorKind::MaintenanceOwnerMismatch, std::string(MAINTENANCE_OWNER_MISMATCH));
    }
    // The filter needs the original output: in `line` the breaks it splits at are already spaces.
    std::string errors = one_line(error_lines(output));
    return Error::format("Kopia {} failed: {}", label, shortened(trim_unicode(errors), KOPIA_DETAIL_MAX));
}

std::optional<Error> kopia_failure_error(const KopiaOutput& output, std::string_view label) {
    if (output.exit_code == 0) {
        return std::nullopt;
    }
    // Made valid UTF-8 before the text is logged or its characters are counted.
    return kopia_error(label, to_valid_utf8(output.stderr_bytes));
}

bool is_repository_missing_error(std::string_view output) {
    return has_error_kind_words(output, ErrorKind::RepositoryMissing);
}

} // namespace hoardline
