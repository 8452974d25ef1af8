#pragma once
// The little of TCP that remote ports need, so that nothing else includes
// the socket headers. Sockets are non-blocking and close on exec.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Looks host up (a name, an IPv4 address or an IPv6 literal without
// brackets) and connects to host:port, trying each address until the
// time-out has passed; the look-up counts against the same time-out. A
// descriptor, or -1 with `error` the last error of the failure
// (platform/serial/OpenFailure.h has their texts) and `detail` the
// system's own text for it.
//
// A name is looked up on a thread of its own, since the system's resolver
// cannot be stopped: when the time-out passes first, the look-up is
// abandoned and ends there in its own time. With `idle` (may be empty),
// the waits for the look-up and the handshake are cut into slices of
// `slice` and `idle` runs between them (the user-interface thread serves
// its window there).
int TcpConnect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout,
               uint32_t& error, std::string& detail, const std::function<void()>& idle,
               std::chrono::milliseconds slice);

// send and recv without blocking or SIGPIPE: the count, or -1 with errno.
ssize_t TcpSend(int fd, const void* data, size_t count);
ssize_t TcpReceive(int fd, void* buffer, size_t count);

void TcpClose(int fd);

// A listening socket on a numeric address (IPv4 or an IPv6 literal without
// brackets, no name look-up) and port (0: any free one), or -1 with
// `detail` the system's text. `bound` gets the port it listens on.
int TcpListen(const std::string& address, uint16_t port, uint16_t& bound, std::string& detail);
// A pending connection of a listening socket (non-blocking, close on
// exec, no Nagle delay), or -1 with errno.
int TcpAccept(int listener);
