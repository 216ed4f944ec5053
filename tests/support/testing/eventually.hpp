#pragma once

#include <chrono>
#include <thread>

namespace hoardline::testing_support {

// Polls until `ready()` holds, for what other threads finish in the background; the bound (15 s) only keeps a
// broken test from hanging the suite.
template <typename Predicate> bool eventually(Predicate ready) {
    for (int i = 0; i < 3000; ++i) {
        if (ready()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace hoardline::testing_support
