#pragma once
// The little of TCP that remote ports need, so that nothing else includes
// the socket headers. Sockets are non-blocking and close on exec.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Connects to host:port (a name, an IPv4 address or an IPv6 literal without
// brackets), trying each address the name resolves to until the time-out
// has passed. A descriptor, or -1 with `reason` saying why (the system's
// text for the last failure). With `idle` (may be empty), the wait for the handshake is cut
// into slices of `slice` and `idle` runs between them (the user-interface
// thread serves its window there).
int TcpConnect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout,
               std::string& reason, const std::function<void()>& idle, std::chrono::milliseconds slice);

// send and recv without blocking or SIGPIPE: the count, or -1 with errno.
ssize_t TcpSend(int fd, const void* data, size_t count);
ssize_t TcpReceive(int fd, void* buffer, size_t count);

void TcpClose(int fd);
