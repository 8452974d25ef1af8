#pragma once
// The user-interface thread's longest stretch without running its event
// loop: a 5 ms timer that the loop fires, and the largest gap between two of
// its ticks (or the last tick and the end of the measured action). The window
// tests print it for the cases where a server, a file or a lock could stall
// the window.

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>

class TWatchdog {
public:
    // The timer needs the application's event loop, which the window
    // fixture makes: it starts with the first measurement, not before.
    TWatchdog() {
        FTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Tick(); });
    }
    // The longest block, in milliseconds, while `action` runs.
    long Measure(const std::function<void()>& action) {
        if (!FTimer.isActive()) FTimer.start(5);
        FLongest = {};
        FLast = std::chrono::steady_clock::now();
        action();
        Tick();
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(FLongest).count());
    }
    // Prints a measured block as the window tests report it, and returns it.
    static long Print(const char* what, long ms) {
        std::cout << what << ": longest block of the user-interface thread " << ms << " ms" << std::endl;
        return ms;
    }

private:
    void Tick() {
        const auto now = std::chrono::steady_clock::now();
        FLongest = std::max(FLongest, now - FLast);
        FLast = now;
    }
    QTimer FTimer;
    std::chrono::steady_clock::time_point FLast;
    std::chrono::steady_clock::duration FLongest{};
};
