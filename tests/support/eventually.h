// Waiting in tests for what another process or the display brings about: the condition
// is checked every 50 ms until it holds or the time is up.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

/// True as soon as `condition` holds; false when it still does not after `timeout`.
inline bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace test_support
