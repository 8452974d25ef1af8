#include "common/PtyPair.h"

#include "platform/system/WriteAll.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace testcommon {

namespace {

[[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string("pseudo-terminal pair: ") + what + ": " + std::strerror(errno));
}

int Millis(std::chrono::steady_clock::duration d) {
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(
        0, std::chrono::ceil<std::chrono::milliseconds>(d).count()));
}

}  // namespace

TPtyPair::TPtyPair(TPtyOptions options) {
    // Opened close-on-exec from the start: another thread may spawn a child
    // at any time.
    FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FMaster < 0) Fail("posix_openpt");
    char name[128] = {};
    if (::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0 || ::ptsname_r(FMaster, name, sizeof name) != 0) {
        const int e = errno;
        ::close(FMaster);
        errno = e;
        Fail("unlocking the slave");
    }
    FSlavePath = name;
    // The slave is opened even when it is not kept, as a port that came and
    // went would have: the master then reads a hang-up until the port opens.
    FSlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FSlave < 0) {
        const int e = errno;
        ::close(FMaster);
        errno = e;
        Fail(name);
    }
    if (options.Raw) {
        // The master's settings are the line's: this works with the slave closed too.
        termios t{};
        ::tcgetattr(FMaster, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(FMaster, TCSANOW, &t);
    }
    if (options.NonBlockingMaster) ::fcntl(FMaster, F_SETFL, ::fcntl(FMaster, F_GETFL) | O_NONBLOCK);
    if (!options.KeepSlave) CloseSlave();
}

TPtyPair::~TPtyPair() {
    CloseSlave();
    CloseMaster();
}

void TPtyPair::CloseMaster() {
    if (FMaster >= 0) ::close(FMaster);
    FMaster = -1;
}

void TPtyPair::CloseSlave() {
    if (FSlave >= 0) ::close(FSlave);
    FSlave = -1;
}

bool TPtyPair::Send(const void* data, size_t size, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    return WriteAll(FMaster, std::string_view(static_cast<const char*>(data), size), [&](int fd) {
               pollfd w{fd, POLLOUT, 0};
               const auto left = deadline - std::chrono::steady_clock::now();
               return left > left.zero() && ::poll(&w, 1, Millis(left)) >= 0;
           }) == 0;
}

std::string ReceiveFrom(int master, size_t n, std::chrono::milliseconds timeout) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    while (out.size() < n) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= left.zero()) break;
        const size_t got = ReceiveSomeFrom(master, buf, std::min(sizeof buf, n - out.size()),
                                           std::chrono::ceil<std::chrono::milliseconds>(left));
        out.append(buf, got);
    }
    return out;
}

size_t ReceiveSomeFrom(int master, void* buffer, size_t max, std::chrono::milliseconds wait) {
    pollfd p{master, POLLIN, 0};
    if (max == 0 || ::poll(&p, 1, Millis(wait)) <= 0) return 0;
    if (!(p.revents & POLLIN)) {
        // Hung up with nothing queued: nothing comes until a port opens the
        // slave again, and poll says so at once; a caller in a loop must not
        // spin on it.
        std::this_thread::sleep_for(std::min(wait, std::chrono::milliseconds(2)));
        return 0;
    }
    const ssize_t n = ::read(master, buffer, max);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

std::string TPtyPair::Pending() {
    std::string out;
    char buf[4096];
    while (const size_t n = ReceiveSome(buf, sizeof buf, std::chrono::milliseconds(0))) out.append(buf, n);
    return out;
}

}  // namespace testcommon
