#include "kopia/kopia_progress.hpp"

#include <algorithm>
#include <array>

namespace hoardline {
namespace {

// The longest progress line Kopia prints is well under this; a longer segment is other output.
constexpr std::size_t SEGMENT_MAX = 4096;
// How Kopia marks a message printed between its progress lines.
constexpr std::string_view MESSAGE_MARK = " ! ";

std::size_t wiping_spaces(std::string_view segment, std::size_t from) {
    while (from < segment.size() && segment[from] == ' ') {
        ++from;
    }
    return from;
}

// " | 2 hashing, 5 hashed (1.2 MB), 0 cached (0 B), uploaded 1 MB, estimating..." or "…, estimated 9 MB (13.3%) 4s
// left", the spinner one of "|/-\" while it runs and "*" at its end.
std::size_t upload_progress_length(std::string_view segment) {
    constexpr std::string_view SPINNERS = "|/-\\*";
    if (segment.size() < 4 || segment[0] != ' ' || SPINNERS.find(segment[1]) == std::string_view::npos ||
        segment[2] != ' ') {
        return 0;
    }
    std::size_t at = 3;
    for (std::string_view part : {std::string_view(" hashing, "), std::string_view(" hashed ("),
                                  std::string_view(" cached ("), std::string_view("), uploaded ")}) {
        at = segment.find(part, at);
        if (at == std::string_view::npos) {
            return 0;
        }
        at += part.size();
    }
    constexpr std::string_view ESTIMATING = ", estimating...";
    if (auto end = segment.find(ESTIMATING, at); end != std::string_view::npos) {
        return wiping_spaces(segment, end + ESTIMATING.size());
    }
    constexpr std::string_view LEFT = " left";
    if (auto estimated = segment.find(", estimated ", at); estimated != std::string_view::npos) {
        if (auto end = segment.find(LEFT, estimated); end != std::string_view::npos) {
            return wiping_spaces(segment, end + LEFT.size());
        }
    }
    return 0;
}

// "Processed 3 (1.2 MB) of 9 (5 MB), skipped 1 (2 B), ignored 1 errors 1.1 MB/s (24.0%) remaining 3.5s.": it ends at
// the first full stop that no digit follows (the speed, share and time have theirs between digits).
std::size_t restore_progress_length(std::string_view segment) {
    constexpr std::string_view PROCESSED = "Processed ";
    if (!segment.starts_with(PROCESSED) || segment.find(") of ", PROCESSED.size()) == std::string_view::npos) {
        return 0;
    }
    for (std::size_t at = segment.find('.', PROCESSED.size()); at != std::string_view::npos;
         at = segment.find('.', at + 1)) {
        const bool digit_follows = at + 1 < segment.size() && segment[at + 1] >= '0' && segment[at + 1] <= '9';
        if (!digit_follows) {
            return wiping_spaces(segment, at + 1);
        }
    }
    return 0;
}

} // namespace

std::size_t kopia_progress_length(std::string_view segment) {
    if (std::size_t upload = upload_progress_length(segment)) {
        return upload;
    }
    return restore_progress_length(segment);
}

void KopiaProgressReader::feed(std::string_view chunk) {
    for (char c : chunk) {
        if (c == '\r' || c == '\n') {
            end_segment(c);
        } else if (segment_.size() < SEGMENT_MAX) {
            segment_ += c;
        } else {
            keep(segment_);
            segment_.assign(1, c);
        }
    }
    // Kopia ends no progress line: the next one's carriage return comes a second later, or never when it stalls.
    if (!segment_counted_ && kopia_progress_length(segment_) != 0) {
        ++lines_;
        segment_counted_ = true;
    }
}

void KopiaProgressReader::end_segment(char end) {
    std::string_view rest = segment_;
    if (std::size_t progress = kopia_progress_length(rest)) {
        lines_ += segment_counted_ ? 0 : 1;
        rest.remove_prefix(progress);
    } else if (!line_has_text_ && rest.starts_with(MESSAGE_MARK)) {
        rest.remove_prefix(MESSAGE_MARK.size());
    }
    keep(rest);
    segment_.clear();
    segment_counted_ = false;
    // A carriage return only ever brings the next progress line over the last one.
    if (end == '\n' && line_has_text_) {
        keep("\n");
        line_has_text_ = false;
    }
}

void KopiaProgressReader::keep(std::string_view text) {
    if (text.empty()) {
        return;
    }
    line_has_text_ = text != "\n";
    kept_.append(text.substr(0, kept_max_ - std::min(kept_max_, kept_.size())));
}

std::string KopiaProgressReader::text() const {
    KopiaProgressReader ended = *this;
    ended.end_segment('\r');
    return ended.kept_;
}

ChunkSink KopiaProgressWatch::sink() {
    return [this](std::string_view chunk) -> Status {
        std::lock_guard lock(mutex_);
        const std::uint64_t before = reader_.progress_lines();
        reader_.feed(chunk);
        if (reader_.progress_lines() != before) {
            moved_ = std::chrono::steady_clock::now();
        }
        return {};
    };
}

std::chrono::steady_clock::time_point KopiaProgressWatch::last_moved() const {
    std::lock_guard lock(mutex_);
    return moved_;
}

std::string KopiaProgressWatch::text() const {
    std::lock_guard lock(mutex_);
    return reader_.text();
}

} // namespace hoardline
