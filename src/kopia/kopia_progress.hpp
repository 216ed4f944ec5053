#pragma once

#include "platform/pipe_workers.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace hoardline {

// Kopia prints its progress only when asked (its output is no terminal), and then only when one of its counters
// moved: every line is a sign of work done. One a second is plenty for a stall judged in minutes.
inline constexpr std::array<std::string_view, 2> KOPIA_PROGRESS_ARGS{"--progress", "--progress-update-interval=1s"};
// A snapshot run's, the same with the rough estimate of its source: the classic one walks the whole tree a second
// time beside the upload only to show a share done, which the program never reads (about a tenth of an unchanged
// backup of many small files); the rough one takes the volume's own figures.
inline constexpr std::array<std::string_view, 3> KOPIA_UPLOAD_PROGRESS_ARGS{
    "--progress", "--progress-update-interval=1s", "--progress-estimation-type=rough"};

// What of Kopia's error stream is kept besides its progress lines; what comes after is dropped (Kopia's failure
// texts read its first error lines).
inline constexpr std::size_t KOPIA_ERROR_TEXT_MAX = std::size_t{256} * 1024;

// The length of the part of `segment` that is one of Kopia's progress lines (an upload's " | 2 hashing, …" or a
// restore's "Processed 3 (1.2 MB) of 9 (5 MB)…."), with the spaces it wipes an earlier line with; 0 when it is none.
// What follows is other output printed onto the same line.
std::size_t kopia_progress_length(std::string_view segment);

// Reads Kopia's error stream as it comes: counts its progress lines and keeps the rest as Kopia prints it without
// progress (the " ! " its messages get between progress lines taken off), in bounded memory.
class KopiaProgressReader {
public:
    explicit KopiaProgressReader(std::size_t kept_max = KOPIA_ERROR_TEXT_MAX) : kept_max_(kept_max) {}

    void feed(std::string_view chunk);
    // Progress lines seen so far.
    std::uint64_t progress_lines() const { return lines_; }
    // Everything else Kopia printed, the line still open included.
    std::string text() const;

private:
    void end_segment(char end);
    void keep(std::string_view text);

    std::size_t kept_max_;
    std::string kept_;
    std::string segment_;
    bool line_has_text_ = false;
    // Whether the open segment was already counted as a progress line.
    bool segment_counted_ = false;
    std::uint64_t lines_ = 0;
};

// A run's progress as its error stream's reader thread sees it, for the thread that watches the run.
class KopiaProgressWatch {
public:
    KopiaProgressWatch() : moved_(std::chrono::steady_clock::now()) {}

    // Feeds the reader; never fails.
    ChunkSink sink();
    // When Kopia last reported progress; before its first report, when the watch began.
    std::chrono::steady_clock::time_point last_moved() const;
    // KopiaProgressReader::text.
    std::string text() const;

private:
    mutable std::mutex mutex_;
    KopiaProgressReader reader_;
    std::chrono::steady_clock::time_point moved_;
};

} // namespace hoardline
