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
// A connect that has not completed by then gives up.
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
// raw port). INVALID_HANDLE_VALUE on failure, with last error
// ERROR_FILE_NOT_FOUND when the server cannot be reached (refused,
// unreachable, no such host, or no answer to the connect within
// kConnectTimeout), ERROR_GEN_FAILURE when it refuses the com-port option or
// does not take it within kReplyWait (a service that is no such server),
// ERROR_DEVICE_NOT_CONNECTED when it closes the connection during the
// negotiation.
THandle OpenRemoteDevice(const std::string& host, uint16_t port, bool raw = false);

// Why the last open of this server failed, in a few words; empty when it
// succeeded or was never tried in this process. For the port's description.
std::string RemoteOpenFailure(const std::string& host, uint16_t port, bool raw);
