#pragma once
// A small telnet com-port server on 127.0.0.1 for what a real server cannot
// be made to show: notifications sent on cue, a server that never answers,
// one that closes at once, one that sends a malformed subnegotiation. It
// serves one connection at a time on a thread of its own and records every
// byte the client sent.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testcommon {

// A TCP port on 127.0.0.1 that is bound but not listening, so a connect to
// it is refused; Listen() makes it accept handshakes into a backlog that
// nobody takes, a server that hangs. Closed with the object.
class TRefusingPort {
public:
    TRefusingPort();
    ~TRefusingPort();
    TRefusingPort(const TRefusingPort&) = delete;
    TRefusingPort& operator=(const TRefusingPort&) = delete;

    uint16_t Port() const { return FPort; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(FPort); }
    // Listens with the smallest backlog and fills it, so that further
    // handshakes are dropped and a connect waits until it gives up.
    void Listen();

private:
    int FFd = -1;
    uint16_t FPort = 0;
    std::vector<int> FFillers;
};

class TScriptServer {
public:
    enum class TMode {
        Answering,    // takes the options and echoes every request as its reply
        AgreeOnly,    // takes the options and never answers a request
        Silent,       // reads and never sends anything (no telnet at all)
        CloseAtOnce,  // closes each connection as soon as it is accepted
    };

    // An answering server with a maximum rate answers faster rates with it.
    explicit TScriptServer(TMode mode, uint32_t maxRate = 0);
    ~TScriptServer();
    TScriptServer(const TScriptServer&) = delete;
    TScriptServer& operator=(const TScriptServer&) = delete;

    uint16_t Port() const { return FPort; }
    std::string Mapping() const { return "rfc2217://127.0.0.1:" + std::to_string(FPort); }

    // Sends bytes as they are to the connected client, waiting for one.
    bool Send(const std::vector<uint8_t>& bytes);
    // A com-port notification or reply: IAC SB 44 code value IAC SE.
    bool SendComPort(uint8_t code, uint8_t value);
    // Waits until the client has sent `sequence` (anywhere in its stream).
    bool WaitReceived(const std::vector<uint8_t>& sequence,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::vector<uint8_t> Received() const;
    // Closes the current connection from the server's side.
    void Disconnect();
    int Connections() const;
    // Waits until the client has closed its connection.
    bool WaitClientGone(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Every answer (the option offer included) goes out this long after the
    // request came: a server at the far end of a slow link.
    void SetReplyDelay(std::chrono::milliseconds delay);
    // From now on requests get no answer: a server that has stalled.
    void StopAnswering();

private:
    void Loop();
    void Answer(const uint8_t* data, size_t count);

    TMode FMode;
    uint32_t FMaxRate;
    std::chrono::milliseconds FDelay{0};
    bool FStalled = false;
    int FListen = -1;
    int FWake = -1;
    uint16_t FPort = 0;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    int FClient = -1;
    int FConnections = 0;
    bool FStop = false;
    std::vector<uint8_t> FReceived;
    std::thread FThread;
};

}  // namespace testcommon
