// Kopia's output as the program reads it: a sequence of snapshot objects (possibly cut short), a snapshot list,
// the error texts of a failed run, and its error stream read for progress as it comes, in chunks cut anywhere.
#include "fuzz/fuzz_input.hpp"
#include "kopia/json_sequence.hpp"
#include "kopia/kopia_errors.hpp"
#include "kopia/kopia_progress.hpp"
#include "kopia/snapshot_json.hpp"
#include "records/kopia_snapshot.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = hoardline::fuzzing::input_text(data, size);
    hoardline::JsonSequenceRead read = hoardline::read_json_sequence(text);
    for (const auto& value : read.values) {
        (void)hoardline::snapshot_from_kopia_json(value);
        (void)hoardline::kopia_snapshot_from_value(value);
        (void)hoardline::kopia_snapshot_list_from_value(value);
    }
    auto whole = hoardline::parse_json_sequence(text);
    if (whole.has_value() != !read.error.has_value()) {
        std::abort();
    }
    hoardline::KopiaOutput output{.exit_code = 1, .stdout_bytes = {}, .stderr_bytes = std::string(text)};
    auto error = hoardline::kopia_failure_error(output, "snapshot create");
    if (!error || error->message().empty()) {
        std::abort();
    }
    (void)hoardline::is_repository_missing_error(text);
    constexpr std::size_t KEPT = 512;
    hoardline::KopiaProgressReader whole_stream(KEPT);
    whole_stream.feed(text);
    hoardline::KopiaProgressReader cut_stream(KEPT);
    const std::size_t cut = text.empty() ? 0 : static_cast<unsigned char>(text.front()) % text.size();
    cut_stream.feed(text.substr(0, cut));
    cut_stream.feed(text.substr(cut));
    if (whole_stream.text() != cut_stream.text() || whole_stream.progress_lines() != cut_stream.progress_lines() ||
        whole_stream.text().size() > KEPT) {
        std::abort();
    }
    return 0;
}
