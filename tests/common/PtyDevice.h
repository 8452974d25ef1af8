#pragma once
// A scripted device at the far end of pseudo-terminals, on a thread of its
// own: what it reads on one master it answers, after a delay, on the same
// master or another one (a device that forwards A to B). For tests and
// benchmarks of what a port's owner sees of a device. Plain POSIX and
// standard C++.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testcommon {

class TPtyDevice {
public:
    // Makes the answer to one request; empty: none.
    using TAnswer = std::function<std::string(const std::string& request)>;
    struct TOptions {
        // Waits this long after reading a request before it answers: a
        // device that answers late.
        std::chrono::milliseconds Delay{0};
        // A request is a line (up to and with its '\n'); otherwise whatever
        // one read returned.
        bool Lines = true;
    };
    // When a request was read and its answer written, wall-clock
    // nanoseconds (CLOCK_REALTIME, the ports' arrival clock).
    struct TExchange {
        int64_t ReadNs = 0;
        int64_t AnsweredNs = 0;
    };

    // Reads master `in`, writes answers to master `out` (the same or
    // another); the descriptors stay the caller's.
    TPtyDevice(int in, int out, TAnswer answer, TOptions options);
    // Stops the thread.
    ~TPtyDevice();
    TPtyDevice(const TPtyDevice&) = delete;
    TPtyDevice& operator=(const TPtyDevice&) = delete;

    std::vector<TExchange> Exchanges() const;

private:
    void Run();

    int FIn;
    int FOut;
    TAnswer FAnswer;
    TOptions FOptions;
    int FStop[2] = {-1, -1};  // a pipe: the destructor writes, the thread polls
    mutable std::mutex FLock;
    std::vector<TExchange> FExchanges;  // guarded by FLock
    std::thread FThread;
};

// Now as TExchange counts it.
int64_t WallClockNs();

}  // namespace testcommon
