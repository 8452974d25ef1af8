/*
 * Turns a host and port into a connected non-blocking TCP descriptor and wraps send, receive,
 * listen and accept. TcpConnect fixes one deadline and hands it first to Resolve and then to
 * ConnectOne for each resolved address in turn. Resolve tries the host as a numeric address and
 * otherwise runs getaddrinfo on a detached thread that shares a TLookup with the waiting caller.
 * Both the look-up wait and the handshake wait can be cut into slices, with the caller's idle
 * callback run between them. Failures come back as a code from the OpenFailure header, with the
 * system's text in detail.
 */
#include "platform/serial/TcpSocket.h"

#include "platform/serial/OpenFailure.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

// One address: the descriptor once connected, else -1 with errno set.
int ConnectOne(const addrinfo& a, TClock::time_point deadline, const std::function<void()>& idle,
               std::chrono::milliseconds idleSlice) {
    // The socket is non-blocking from the start, so connect returns at once with EINPROGRESS and
    // the wait is bounded by poll against the deadline.
    const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
    if (fd < 0) return -1;
    // Closes the descriptor and then sets the errno to report, since close itself may change
    // errno.
    auto fail = [fd](int err) {
        ::close(fd);
        errno = err;
        return -1;
    };
    if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
        // Any error other than a handshake still in progress fails this address at once.
        if (errno != EINPROGRESS) return fail(errno);
        for (;;) {
            // duration_cast truncates toward zero, so a remainder under 1 ms counts as expired;
            // for example, 0.5 ms left becomes 0 and fails with ETIMEDOUT.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
            if (left.count() <= 0) return fail(ETIMEDOUT);
            pollfd p{fd, POLLOUT, 0};
            // Without idle, one poll covers all the time left. With it, 3000 ms left and a 50 ms
            // slice give a 50 ms poll, then idle, then a fresh remainder.
            const auto slice = idle ? std::min(left, idleSlice) : left;
            const int r = ::poll(&p, 1, static_cast<int>(slice.count()));
            // A signal that interrupts poll only retries with the recomputed remainder.
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return fail(errno);
            if (r == 0) {
                if (idle) idle();
                continue;
            }
            // poll reported the socket writable or in error; either way, the handshake's outcome
            // is then read from SO_ERROR.
            break;
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail(errno);
        // SO_ERROR holds the handshake's own error, such as ECONNREFUSED, which becomes errno for
        // the caller.
        if (err != 0) return fail(err);
    }
    // A serial line's bytes are small and wanted at once.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Maps a connect errno to the code TcpConnect reports; any errno not listed becomes
// ERROR_GEN_FAILURE.
uint32_t ConnectError(int err) {
    switch (err) {
        case ECONNREFUSED: return ERROR_CONNECTION_REFUSED;
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ENETDOWN:
        case EADDRNOTAVAIL: return ERROR_HOST_UNREACHABLE;
        case ETIMEDOUT: return ERROR_SEM_TIMEOUT;
        default: return ERROR_GEN_FAILURE;
    }
}

// Maps a getaddrinfo status: unknown names and hard failures mean not found, EAI_AGAIN means try
// again, and all else is ERROR_GEN_FAILURE.
uint32_t LookupError(int status) {
    switch (status) {
        case EAI_NONAME:
        case EAI_NODATA:
        case EAI_ADDRFAMILY:
        case EAI_FAIL: return WSAHOST_NOT_FOUND;
        case EAI_AGAIN: return WSATRY_AGAIN;
        default: return ERROR_GEN_FAILURE;
    }
}

// Lets a unique_ptr free a getaddrinfo list with freeaddrinfo.
struct TFreeAddresses {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using TAddresses = std::unique_ptr<addrinfo, TFreeAddresses>;

// A look-up on a thread of its own, shared with the caller: whoever lets go
// last frees it, so a caller that gave up leaves nothing behind.
struct TLookup {
    std::mutex Lock;
    std::condition_variable Done;
    // Finished, Status, Errno and List are written by the look-up thread and read by the waiter,
    // each only while holding Lock.
    bool Finished = false;
    int Status = 0;
    int Errno = 0;
    TAddresses List;
};

// AI_NUMERICSERV is always set because the service is the port written in decimal.
addrinfo Hints(int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | flags;
    return hints;
}

// The addresses of host, or none with `error` and `detail` set. An address
// is taken as it is; a name is looked up on a detached thread, waited for
// until the deadline (in slices with `idle` between them, when given) and
// abandoned after it.
TAddresses Resolve(const std::string& host, const std::string& service, TClock::time_point deadline,
                   uint32_t& error, std::string& detail, const std::function<void()>& idle,
                   std::chrono::milliseconds slice) {
    addrinfo* found = nullptr;
    // The first pass uses AI_NUMERICHOST and so never asks a name server. Only EAI_NONAME, meaning
    // the host is not a number, goes on to the threaded look-up.
    const addrinfo numeric = Hints(AI_NUMERICHOST);
    int status = ::getaddrinfo(host.c_str(), service.c_str(), &numeric, &found);
    if (status == 0) return TAddresses(found);
    // errno is saved at once for the EAI_SYSTEM text, before later calls can change it.
    int err = errno;
    if (status == EAI_NONAME) {
        auto lookup = std::make_shared<TLookup>();
        try {
            // The thread holds its own shared_ptr and its own copies of host and service, so it
            // stays valid after Resolve returns early.
            std::thread([lookup, host, service] {
                addrinfo* list = nullptr;
                const addrinfo hints = Hints(0);
                const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
                const int e = errno;
                std::lock_guard lock(lookup->Lock);
                lookup->List.reset(list);
                lookup->Status = rc;
                lookup->Errno = e;
                lookup->Finished = true;
                lookup->Done.notify_all();
            }).detach();
        } catch (const std::system_error& e) {
            error = ERROR_GEN_FAILURE;
            detail = e.what();
            return nullptr;
        }
        std::unique_lock lock(lookup->Lock);
        for (;;) {
            const auto left = deadline - TClock::now();
            // Finished is checked before any wait, so a look-up that is already done costs no
            // wait.
            if (lookup->Finished || left <= TClock::duration::zero()) break;
            const auto wait = idle ? std::min<TClock::duration>(left, slice) : left;
            // With the predicate, wait_for returns true once Finished is set and false when the
            // wait lapses.
            if (lookup->Done.wait_for(lock, wait, [&] { return lookup->Finished; })) break;
            if (idle) {
                // The lock is released around idle so that idle runs without holding it and the
                // look-up thread can post its result meanwhile.
                lock.unlock();
                idle();
                lock.lock();
            }
        }
        // The deadline passed first: the thread keeps running, and its result is freed with the
        // TLookup when it drops the last reference.
        if (!lookup->Finished) {
            error = WSATRY_AGAIN;
            detail = "no answer from the name server in time";
            return nullptr;
        }
        if (lookup->Status == 0) return std::move(lookup->List);
        status = lookup->Status;
        err = lookup->Errno;
    }
    error = LookupError(status);
    // EAI_SYSTEM puts the real cause in errno, so strerror is used; every other status has its own
    // gai_strerror text.
    detail = status == EAI_SYSTEM ? std::strerror(err) : ::gai_strerror(status);
    return nullptr;
}

}  // namespace

int TcpConnect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout,
               uint32_t& error, std::string& detail, const std::function<void()>& idle,
               std::chrono::milliseconds slice) {
    // A single deadline covers the name look-up and every connection attempt.
    const auto deadline = TClock::now() + timeout;
    const TAddresses list = Resolve(host, std::to_string(port), deadline, error, detail, idle, slice);
    if (!list) return -1;
    int fd = -1;
    // Preset so that an address list with no usable entry still yields an error and a text.
    error = WSAHOST_NOT_FOUND;
    detail = "no address";
    // Addresses are tried in resolver order, and the loop stops at the first connection.
    for (const addrinfo* a = list.get(); a && fd < 0; a = a->ai_next) {
        fd = ConnectOne(*a, deadline, idle, slice);
        if (fd < 0) {
            // Each failure overwrites the last, so only the final address's error is reported.
            error = ConnectError(errno);
            detail = std::strerror(errno);
        }
        // Once the deadline has passed, the remaining addresses are skipped, and fd stays -1
        // unless this attempt succeeded.
        if (TClock::now() >= deadline) break;
    }
    return fd;
}

ssize_t TcpSend(int fd, const void* data, size_t count) {
    // With MSG_NOSIGNAL, a send to a closed peer returns -1 with EPIPE instead of raising SIGPIPE.
    return ::send(fd, data, count, MSG_NOSIGNAL | MSG_DONTWAIT);
}

ssize_t TcpReceive(int fd, void* buffer, size_t count) {
    return ::recv(fd, buffer, count, MSG_DONTWAIT);
}

void TcpClose(int fd) {
    if (fd >= 0) ::close(fd);
}

int TcpListen(const std::string& address, uint16_t port, uint16_t& bound, std::string& detail) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // A number only: a listener's address is never looked up.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* list = nullptr;
    const int status = ::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (status != 0) {
        detail = ::gai_strerror(status);
        return -1;
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(list, &::freeaddrinfo);
    // Only the first resolved address is bound.
    const int fd = ::socket(list->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        detail = std::strerror(errno);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Allows a backlog of up to 4 pending connections.
    if (::bind(fd, list->ai_addr, list->ai_addrlen) != 0 || ::listen(fd, 4) != 0) {
        detail = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    bound = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(local).sin6_port
                                              : reinterpret_cast<sockaddr_in&>(local).sin_port);
    return fd;
}

int TcpAccept(int listener) {
    // The peer's address is not requested, and the accepted socket gets its flags as it is
    // created.
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return -1;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}
