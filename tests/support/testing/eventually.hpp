#pragma once

#include <chrono>
#include <thread>

namespace hoardline::test_support {

// Polls until `ready()` holds, for what other threads or processes finish in the background; true once it
// does. The bound only keeps a broken test from hanging the suite, so it is generous: sanitizer builds on a
// loaded machine are slow.
template <typename Predicate>
bool eventually(Predicate&& ready, std::chrono::milliseconds bound = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace hoardline::test_support
