/*
 * Runs a scripted device on a thread of its own. Run polls the input master together with a stop
 * pipe and splits what it reads into requests: whole lines, or each read as it came. For each
 * request it calls the answer function, waits the configured delay, writes the answer to the
 * output master and records when the request was read and answered. The destructor writes a byte
 * to the stop pipe, which every poll in Run also watches, so the thread ends at once, even during
 * a delay or after a hang-up, and then joins it. Exchanges returns a copy of the record taken
 * under the lock.
 */
#include "common/PtyDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>

namespace testcommon {

int64_t WallClockNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // For example, 2 s and 5 ns give 2000000005.
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

TPtyDevice::TPtyDevice(int in, int out, TAnswer answer, TOptions options)
    : FIn(in), FOut(out), FAnswer(std::move(answer)), FOptions(options) {
    if (::pipe2(FStop, O_CLOEXEC) != 0) throw std::runtime_error("pty device: no pipe");
    FThread = std::thread([this] { Run(); });
}

TPtyDevice::~TPtyDevice() {
    const char stop = 1;
    while (::write(FStop[1], &stop, 1) < 0 && errno == EINTR) {
    }
    FThread.join();
    ::close(FStop[0]);
    ::close(FStop[1]);
}

std::vector<TPtyDevice::TExchange> TPtyDevice::Exchanges() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FExchanges;
}

void TPtyDevice::Run() {
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{FIn, POLLIN, 0}, {FStop[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop is checked before any input, so pending bytes do not delay the shutdown.
        if (fds[1].revents != 0) return;
        char buffer[4096];
        const ssize_t n = ::read(FIn, buffer, sizeof buffer);
        // Taken right after the read, so every request split from one read shares this time.
        const int64_t readNs = WallClockNs();
        if (n <= 0) {
            // No port on the line yet (a hang-up): look again shortly.
            pollfd stop{FStop[0], POLLIN, 0};
            if (::poll(&stop, 1, 10) > 0) return;
            continue;
        }
        pending.append(buffer, static_cast<size_t>(n));
        std::vector<std::string> requests;
        if (!FOptions.Lines) {
            // The whole buffer becomes one request, and pending is left empty for the next read.
            requests.push_back(std::move(pending));
            pending.clear();
        }
        // A partial line stays pending until a later read completes it: "ab\ncd" gives "ab\n" and
        // keeps "cd".
        for (size_t end; FOptions.Lines && (end = pending.find('\n')) != std::string::npos;) {
            requests.push_back(pending.substr(0, end + 1));
            pending.erase(0, end + 1);
        }
        for (const std::string& request : requests) {
            const std::string answer = FAnswer(request);
            if (FOptions.Delay.count() > 0) {
                // The device's own slowness; the stop still ends it at once.
                pollfd stop{FStop[0], POLLIN, 0};
                if (::poll(&stop, 1, static_cast<int>(FOptions.Delay.count())) > 0) return;
            }
            const int64_t answeredNs = WallClockNs();
            // A short write is resumed and EINTR is retried; any other failure drops the rest of
            // the answer, but the exchange is still recorded.
            for (size_t done = 0; done < answer.size();) {
                const ssize_t w = ::write(FOut, answer.data() + done, answer.size() - done);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) break;
                done += static_cast<size_t>(w);
            }
            std::lock_guard<std::mutex> lock(FLock);
            FExchanges.push_back({readNs, answeredNs});
        }
    }
}

}  // namespace testcommon
