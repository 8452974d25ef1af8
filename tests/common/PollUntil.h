#pragma once
// The one polling wait the tests share: a condition is checked every couple
// of milliseconds until it holds or the (generous) time-out has passed.

#include <chrono>
#include <functional>
#include <thread>

namespace testcommon {

// True as soon as the condition holds; false when it still does not once the
// time-out has passed.
inline bool PollUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace testcommon
