#pragma once

#include <atomic>
#include <cstdint>

namespace hoardline {

// Test hook: makes the nth statement operation (a prepare or a step, counted from 1) of a
// connection fail as SQLite would, so that tests can walk every failure path in turn.
class FaultHook {
public:
    explicit FaultHook(std::uint64_t fail_at) : fail_at_(fail_at) {}

    // Counts one operation; true when it is the one that must fail.
    bool should_fail() { return ++seen_ == fail_at_; }

    std::uint64_t seen() const { return seen_; }
    bool fired() const { return seen_ >= fail_at_; }

private:
    std::uint64_t fail_at_;
    std::atomic<std::uint64_t> seen_{0};
};

} // namespace hoardline
