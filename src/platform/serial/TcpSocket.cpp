#include "platform/serial/TcpSocket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

using TClock = std::chrono::steady_clock;

// One address: the descriptor once connected, else -1 with errno set.
int ConnectOne(const addrinfo& a, TClock::time_point deadline, const std::function<void()>& idle,
               std::chrono::milliseconds idleSlice) {
    const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
    if (fd < 0) return -1;
    auto fail = [fd](int err) {
        ::close(fd);
        errno = err;
        return -1;
    };
    if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return fail(errno);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
            if (left.count() <= 0) return fail(ETIMEDOUT);
            pollfd p{fd, POLLOUT, 0};
            const auto slice = idle ? std::min(left, idleSlice) : left;
            const int r = ::poll(&p, 1, static_cast<int>(slice.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return fail(errno);
            if (r == 0) {
                if (idle) idle();
                continue;
            }
            break;
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail(errno);
        if (err != 0) return fail(err);
    }
    // A serial line's bytes are small and wanted at once.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

int TcpConnect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout,
               std::string& reason, const std::function<void()>& idle, std::chrono::milliseconds slice) {
    const auto deadline = TClock::now() + timeout;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (int e = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list)) {
        reason = e == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(e);
        return -1;
    }
    int fd = -1;
    reason = "no address";
    for (const addrinfo* a = list; a && fd < 0; a = a->ai_next) {
        fd = ConnectOne(*a, deadline, idle, slice);
        if (fd < 0) reason = std::strerror(errno);
        if (TClock::now() >= deadline) break;
    }
    ::freeaddrinfo(list);
    return fd;
}

ssize_t TcpSend(int fd, const void* data, size_t count) {
    return ::send(fd, data, count, MSG_NOSIGNAL | MSG_DONTWAIT);
}

ssize_t TcpReceive(int fd, void* buffer, size_t count) {
    return ::recv(fd, buffer, count, MSG_DONTWAIT);
}

void TcpClose(int fd) {
    if (fd >= 0) ::close(fd);
}
