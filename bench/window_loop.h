#pragma once
// What the window drivers that run a window (the bridge's, the share's)
// share: the error boxes shown, the event loop run until a condition, and
// a reader of the pattern on a descriptor of its own thread.

#include "window_checks.h"

#include "common/ErrorBoxes.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

inline std::string ErrorsShown() {
    std::string all;
    for (const auto& e : testcommon::ShownErrors()) all += (all.empty() ? "" : "; ") + e.Text;
    return all;
}

// Runs the event loop until done() holds or timeoutMs pass.
inline bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    poll.start(10);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] { loop.quit(); });
    limit.start(timeoutMs);
    if (!done()) loop.exec();
    return done();
}

// Reads a descriptor (the master, or the client's socket) on a thread of
// its own, checking the pattern from byte 0, and notes when each byte came
// (only the last is kept unless `stamps`).
class TPatternReader {
public:
    TPatternReader(int fd, uint64_t n, std::vector<double>* stamps = nullptr)
        : FFd(fd), FN(n), FStamps(stamps), FThread([this] { Run(); }) {}
    ~TPatternReader() {
        FStop = true;
        FThread.join();
    }
    uint64_t Got() const { return FGot.load(); }
    double Last() const { return FLast; }                // after Got() == n
    const std::string& Check() const { return FCheck; }  // after Got() == n

private:
    void Run() {
        std::vector<uint8_t> buf(65536);
        uint64_t got = 0;
        while (!FStop && got < FN) {
            pollfd p{FFd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t k = ::read(FFd, buf.data(), buf.size());
            if (k <= 0) continue;
            const double now = NowSeconds();
            for (ssize_t i = 0; i < k; ++i) {
                if (FCheck.empty() && (got >= FN || buf[i] != PatternByte(got)))
                    FCheck = "wrong or extra byte at " + std::to_string(got);
                if (FStamps && got < FStamps->size()) (*FStamps)[got] = now;
                ++got;
            }
            FLast = now;
            FGot.store(got);
        }
    }
    int FFd;
    uint64_t FN;
    std::vector<double>* FStamps;
    std::atomic<bool> FStop{false};
    std::atomic<uint64_t> FGot{0};
    double FLast = 0;
    std::string FCheck;
    std::thread FThread;
};

