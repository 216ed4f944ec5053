/*
 * Paces and limits the data a run moves, and formats byte counts for people.
 */
#include "support/kopia_standin/output.hpp"

#include "support/kopia_standin/files.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <iterator>
#include <thread>
#include <unistd.h>

namespace hoardline::kopia_standin {

void Throttle::account(std::uint64_t bytes) {
    constexpr std::uint64_t MIB = std::uint64_t{1024} * 1024;
    if (ms_per_mib_ == 0) {
        return;
    }
    // The remainder is carried over, so small pieces are not rounded away. At 100 ms per MiB,
    // 65536 bytes owe 6.25 ms: three calls sleep 6 ms and the fourth 7.
    owed_ += bytes * ms_per_mib_;
    std::uint64_t ms = owed_ / MIB;
    owed_ %= MIB;
    if (ms > 0) {
        stats_.throttled_ms += ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

Outcome<void> Output::write(std::string_view bytes) {
    std::string_view part = bytes;
    // Written never passes the cut, so the subtraction cannot wrap. With a cut at 10 and 8 bytes
    // out, a 5-byte write sends 2.
    if (cut_after_) {
        part = bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), *cut_after_ - written_)));
    }
    if (auto done = write_all(STDOUT_FILENO, part.data(), part.size()); !done) {
        return done;
    }
    written_ += part.size();
    if (cut_after_ && written_ >= *cut_after_) {
        on_cut_();
    }
    return {};
}

std::string bytes_text(std::uint64_t bytes) {
    static constexpr const char* PREFIXES[] = {"", "K", "M", "G", "T", "P", "E"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // The unit changes at 900, not 1000: 899 gives "899 B", 900 gives "0.9 KB".
    while (value >= 900.0 && unit + 1 < std::size(PREFIXES)) {
        value /= 1000.0;
        ++unit;
    }
    std::string number = fmt::format("{:.1f}", value);
    number.erase(number.find_last_not_of('0') + 1);
    if (number.ends_with('.')) {
        number.pop_back();
    }
    return fmt::format("{} {}B", number, PREFIXES[unit]);
}

} // namespace hoardline::kopia_standin
