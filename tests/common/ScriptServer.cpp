/*
 * A background thread, started by the constructor, does all the accepting, reading and answering;
 * the public methods run on the test's thread and meet it only through FLock and FChanged. Each
 * poll round watches the listening socket, an eventfd that exists only to wake the thread, and the
 * current client. Every byte a client sends is appended to FReceived, and every change of client
 * or data notifies FChanged, which Send, WaitReceived and WaitClientGone wait on. In Answering
 * mode each chunk read is also fed to a telnet decoder whose sink, TEcho, gathers the com-port
 * replies.
 */
#include "common/ScriptServer.h"

#include "platform/serial/TelnetCodec.h"
#include "platform/system/ByteOrder.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace testcommon {

namespace {

// Answers each com-port request with its reply code and the same value.
class TEcho : public telnet::TSink {
public:
    explicit TEcho(uint32_t maxRate) : maxRate(maxRate) {}
    void OnData(const uint8_t*, size_t) override {}
    void OnNegotiation(uint8_t, uint8_t) override {}
    // Only com-port requests with a code below 100 are answered: the reply has the code plus 100
    // and the same body.
    bool OnSubnegotiation(uint8_t option, const uint8_t* body, size_t count) override {
        if (option == telnet::OPT_COM_PORT && count > 0 && body[0] < 100) {
            std::vector<uint8_t> reply(body, body + count);
            reply[0] = static_cast<uint8_t>(reply[0] + 100);
            // A code-1 request with a four-byte big-endian value is a rate. For example, 115200
            // asked of a server with maxRate 9600 is answered as 101 with 9600, while 4800 is
            // echoed unchanged; maxRate 0 echoes every rate.
            if (reply[0] == 101 && count == 5 && maxRate) {
                if (LoadBe32(body + 1) > maxRate) StoreBe32(&reply[1], maxRate);
            }
            telnet::AppendSubnegotiation(out, option, reply.data(), reply.size());
        }
        return true;
    }
    uint32_t maxRate;
    // Encoded replies gathered while the decoder runs; Loop clears them before each chunk it
    // feeds.
    std::vector<uint8_t> out;
};

}  // namespace

namespace {

// A socket bound to a free port of 127.0.0.1; its port number goes to `port`.
int BindLoopback(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed sin_port makes bind pick a free port, which getsockname then reads back into a.
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

TRefusingPort::TRefusingPort() { FFd = BindLoopback(FPort); }

TRefusingPort::~TRefusingPort() {
    for (int fd : FFillers) ::close(fd);
    ::close(FFd);
}

void TRefusingPort::Listen() {
    ::listen(FFd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(FPort);
    // The sockets are non-blocking, so each connect returns at once. They stay open until the
    // destructor, so their handshakes keep the backlog occupied.
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        FFillers.push_back(fd);
    }
}

TScriptServer::TScriptServer(TMode mode, uint32_t maxRate) : FMode(mode), FMaxRate(maxRate) {
    FListen = BindLoopback(FPort);
    ::listen(FListen, 4);
    // The thread is started last because Loop reads FListen and FWake from its first round.
    FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    FThread = std::thread([this] { Loop(); });
}

TScriptServer::~TScriptServer() {
    {
        std::lock_guard lock(FLock);
        FStop = true;
    }
    const uint64_t one = 1;
    // Setting FStop alone would not end a poll that waits forever; the eventfd write wakes it. The
    // thread is joined before any descriptor is closed.
    [[maybe_unused]] ssize_t r = ::write(FWake, &one, sizeof one);
    FThread.join();
    if (FClient >= 0) ::close(FClient);
    ::close(FListen);
    ::close(FWake);
}

void TScriptServer::Loop() {
    // The decoder is replaced for each new client, so no half-parsed sequence carries over from an
    // earlier connection.
    telnet::TDecoder decoder(1024);
    decoder.SetBinary(true);
    TEcho echo(FMaxRate);
    for (;;) {
        int client;
        {
            std::lock_guard lock(FLock);
            if (FStop) return;
            client = FClient;
        }
        // While no client is connected, client is -1, and poll ignores a negative descriptor.
        pollfd p[3] = {{FListen, POLLIN, 0}, {FWake, POLLIN, 0}, {client, POLLIN, 0}};
        if (::poll(p, 3, -1) < 0) continue;
        if (p[1].revents & POLLIN) {
            uint64_t v;
            // Reading resets the eventfd counter so the next poll blocks again; the stop flag
            // itself is checked at the top of the loop.
            [[maybe_unused]] ssize_t r = ::read(FWake, &v, sizeof v);
        }
        if (p[0].revents & POLLIN) {
            const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0 && FMode == TMode::CloseAtOnce) {
                // Counted before the close: the client may look as soon as
                // it sees the connection end.
                std::lock_guard lock(FLock);
                ++FConnections;
                ::close(fd);
                FChanged.notify_all();
            } else if (fd >= 0) {
                decoder = telnet::TDecoder(1024);
                decoder.SetBinary(true);
                if (FMode == TMode::Answering || FMode == TMode::AgreeOnly) {
                    // 255 is IAC. The offer is DO com-port, WILL binary and DO binary, sent after
                    // the reply delay, which is read under the lock but slept without it.
                    const uint8_t hello[] = {255, telnet::DO, telnet::OPT_COM_PORT, 255, telnet::WILL,
                                             telnet::OPT_BINARY, 255, telnet::DO, telnet::OPT_BINARY};
                    std::chrono::milliseconds delay;
                    {
                        std::lock_guard lock(FLock);
                        delay = FDelay;
                    }
                    std::this_thread::sleep_for(delay);
                    [[maybe_unused]] ssize_t r = ::send(fd, hello, sizeof hello, MSG_NOSIGNAL);
                }
                std::lock_guard lock(FLock);
                // One client at a time: a new one replaces the old.
                if (FClient >= 0) ::close(FClient);
                FClient = fd;
                ++FConnections;
                FChanged.notify_all();
            }
            // p[2] still describes the client copied before the accept, which may just have been
            // closed, so reading waits for the next round.
            continue;
        }
        // POLLHUP and POLLERR are included so a peer that has gone still reaches recv, whose 0 or
        // -1 leads to the cleanup below.
        if (client < 0 || !(p[2].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        uint8_t buf[4096];
        const ssize_t n = ::recv(client, buf, sizeof buf, 0);
        std::unique_lock lock(FLock);
        if (n <= 0) {
            if (FClient == client) FClient = -1;
            ::close(client);
            FChanged.notify_all();
            continue;
        }
        FReceived.insert(FReceived.end(), buf, buf + n);
        FChanged.notify_all();
        // In Silent and AgreeOnly modes, or once stalled, bytes are only recorded. The lock is
        // released before the delay and the send, so the test's calls are not held up meanwhile.
        if (FMode == TMode::Answering && !FStalled) {
            echo.out.clear();
            decoder.Feed(buf, static_cast<size_t>(n), echo);
            const auto delay = FDelay;
            lock.unlock();
            std::this_thread::sleep_for(delay);
            if (!echo.out.empty())
                [[maybe_unused]] ssize_t r = ::send(client, echo.out.data(), echo.out.size(), MSG_NOSIGNAL);
        }
    }
}

bool TScriptServer::Send(const std::vector<uint8_t>& bytes) {
    std::unique_lock lock(FLock);
    // Gives up after ten seconds without a client. A short or failed send also gives false.
    if (!FChanged.wait_for(lock, std::chrono::seconds(10), [this] { return FClient >= 0; })) return false;
    return ::send(FClient, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool TScriptServer::SendComPort(uint8_t code, uint8_t value) {
    std::vector<uint8_t> out;
    const uint8_t body[] = {code, value};
    telnet::AppendSubnegotiation(out, telnet::OPT_COM_PORT, body, sizeof body);
    return Send(out);
}

bool TScriptServer::WaitReceived(const std::vector<uint8_t>& sequence, std::chrono::milliseconds timeout) {
    std::unique_lock lock(FLock);
    // The whole history is searched, so a sequence split across reads, or sent before the call, is
    // still found. An empty sequence matches as soon as any byte has been received.
    return FChanged.wait_for(lock, timeout, [&] {
        return std::search(FReceived.begin(), FReceived.end(), sequence.begin(), sequence.end()) !=
               FReceived.end();
    });
}

std::vector<uint8_t> TScriptServer::Received() const {
    std::lock_guard lock(FLock);
    return FReceived;
}

void TScriptServer::Disconnect() {
    std::lock_guard lock(FLock);
    // The loop sees the end of the stream and closes the socket.
    if (FClient >= 0) ::shutdown(FClient, SHUT_RDWR);
}

bool TScriptServer::WaitClientGone(std::chrono::milliseconds timeout) {
    std::unique_lock lock(FLock);
    // True at once when no client is connected, including when none ever came.
    return FChanged.wait_for(lock, timeout, [this] { return FClient < 0; });
}

void TScriptServer::SetReplyDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(FLock);
    FDelay = delay;
}

void TScriptServer::StopAnswering() {
    std::lock_guard lock(FLock);
    // Only the Answering reply path checks this; the option offer still goes to later connections.
    FStalled = true;
}

int TScriptServer::Connections() const {
    std::lock_guard lock(FLock);
    // Counts each accepted connection, including those that CloseAtOnce drops at once.
    return FConnections;
}

}  // namespace testcommon
