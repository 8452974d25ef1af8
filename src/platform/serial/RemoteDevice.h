#pragma once
// A serial port of a server on the network, reached over telnet with the
// com-port control option (RFC 2217). It behaves as a local device: the
// input queue, events, time-outs and overlapped operations are the shared
// ones of TSerialPortBase; settings, modem lines, break and purges go to the
// server as commands, and its notifications come back as modem-line and
// line-error events. docs/devices.md says what a user sees.
//
// Threads. The caller's thread (the core's user-interface and worker
// threads, as for every device) makes the device calls; one I/O thread per
// open port reads the socket, answers the telnet negotiation, delivers
// received bytes and sends queued output and commands. Every field is
// guarded by the device mutex of TSerialPortBase, which the I/O thread holds
// while it decodes what it read. A settings change or a purge sends its
// commands and waits for the replies on a condition of that mutex, so the
// mutex is free while it waits, and the wait is bounded (kReplyWait). On
// the user-interface thread the waits (the connect, the negotiation, a
// settings change, a purge) are cut into slices of kServeSlice, between
// which the mutex is released and the thread serves its queue and the
// toolkit's due events (TUiThread::ServeOnce): the window stays live while
// a server takes its time, and the caller still returns only when the
// answer is in.
//
// A raw TCP port (tcp://HOST:PORT) is the same device without the telnet
// layer: the bytes cross unchanged both ways, settings, lines, break and
// purges stay local, and nothing but data is ever sent.

#include "platform/serial/SerialDevice.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace remote {
// A look-up and connect that have not completed by then give up.
constexpr std::chrono::milliseconds kConnectTimeout{3000};
// How long a settings change, a purge or the option negotiation waits for
// the server's answer. A server that leaves a kind of request unanswered is
// not waited for again on that connection: not answering is no error.
constexpr std::chrono::milliseconds kReplyWait{1000};
// The longest the user-interface thread waits for a server in one go.
constexpr std::chrono::milliseconds kServeSlice{20};
// Telnet subnegotiations longer than this are malformed (the longest this
// client acts on has five bytes; a server's signature may be longer).
constexpr size_t kMaxSubnegotiation = 256;
}  // namespace remote

// Connects to the server at host:port and negotiates the option (not for a
// raw port). INVALID_HANDLE_VALUE on failure, with a last error that names
// the reason (platform/serial/OpenFailure.h has the texts): the look-up
// failed (WSAHOST_NOT_FOUND no such name, WSATRY_AGAIN no answer from the
// name server), the connect was refused (ERROR_CONNECTION_REFUSED), found
// no route (ERROR_HOST_UNREACHABLE) or did not complete
// (ERROR_SEM_TIMEOUT); look-up and connect together take at most
// kConnectTimeout. Then the server refused the com-port option
// (ERROR_NOT_SUPPORTED), did not take it within kReplyWait (a service that
// is no such server, ERROR_BAD_NET_RESP), or closed the connection during
// the negotiation (ERROR_DEVICE_NOT_CONNECTED). ERROR_GEN_FAILURE for what
// the system itself refused.
THandle OpenRemoteDevice(const std::string& host, uint16_t port, bool raw = false);

// Why the last open of this server failed, in a few words; empty when it
// succeeded or was never tried in this process. For the port's description.
std::string RemoteOpenFailure(const std::string& host, uint16_t port, bool raw);
