#pragma once
// A panel's port shared with one network client at a time, as an RFC 2217
// server or a raw TCP server (docs/sharing.md).
//
// A server thread of its own polls the listening socket, the client and a
// wake descriptor, speaks the protocol (TRfc2217Server) and hands what the
// client wrote and asked for to the user-interface thread, where the panel
// writes it to its port and applies the requests the way its own transmit
// box, "Ustawienia" and RTS/DTR buttons do, so the list, the time line and a
// capture show them as the same events. The panel's data handler offers the
// device's bytes here; a client that does not read them gets at most
// kQueueLimit bytes queued, and what is past that is dropped for it alone,
// counted, and said once in the panel's list and the time line.
//
// Thread contract: every member function is for the user-interface thread;
// the server thread touches only the queue and the socket state behind
// FLock, and the engine and sockets it owns.

#include "session/Rfc2217Server.h"
#include "session/SessionEvent.h"

#include <QObject>

class QTimer;

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Panel.h"

struct TShareAddress {
    std::string Address = "127.0.0.1";
    uint16_t Port = 0;  // 0: any free port (tests)
    TShareProtocol Protocol = TShareProtocol::Rfc2217;
    bool operator==(const TShareAddress&) const = default;
};

class TShareServer : public QObject, public TPanel::TShare {
    Q_OBJECT
public:
    static constexpr size_t kQueueLimit = 1 << 20;

    TShareServer(TPanel& panel, TSessionHub& hub, QObject* parent);
    // Stops the server thread and closes its sockets.
    ~TShareServer() override;

    // Listens and starts the server thread; false, with the system's
    // reason in `error`, when the address cannot be listened on.
    bool Start(const TShareAddress& address, std::string& error);
    void Stop() override;
    bool Running() const { return FThread.joinable(); }
    const TShareAddress& Address() const { return FAddress; }
    // The port listened on (the chosen one, or the free one found for 0).
    uint16_t ListeningPort() const { return FBoundPort; }
    bool ClientConnected() const { return FClientId != 0; }
    // Device bytes the connected client did not read in time, dropped.
    uint64_t DroppedBytes() const { return FDropped; }

    // From the panel: the bytes its data handler read, and a change of the
    // port's modem lines.
    void Offer(const std::string& bytes) override;
    void LinesChanged() override;

    // A client came or went (user-interface thread).
    std::function<void()> OnClientChanged;

private:
    struct TShared;
    void Run();
    void ServeClient(uint64_t id, std::string data, std::vector<rfc2217::TRequest> requests, size_t size);
    // Writes what the client sent as the port's output buffer takes it,
    // each read's requests after its bytes; what waits is retried by FFeed.
    void Feed();
    void ClientCame(uint64_t id);
    void ClientWent(uint64_t id);
    uint32_t Apply(const rfc2217::TRequest& request);
    uint8_t ModemLines() const;
    // Queues what the server thread sends the client; with `close`, after
    // sending it the client is closed.
    void Queue(const std::vector<uint8_t>& bytes, bool close = false);
    void Note(const std::string& text);

    TPanel& FPanel;
    TSessionHub& FHub;
    TShareAddress FAddress;
    uint16_t FBoundPort = 0;
    std::shared_ptr<TShared> FShared;
    std::thread FThread;
    // The client being served, as the user-interface thread knows it (0:
    // none), and whether its drops were said.
    uint64_t FClientId = 0;
    uint64_t FDropped = 0;
    bool FDropSaid = false;
    bool FBreak = false;
    // The client's reads not yet through to the port, in order: the bytes
    // left of each, then its requests; their size counts as in flight, so
    // the server thread stops reading a client the port cannot keep up with.
    struct TClientRead {
        std::string Data;
        std::vector<rfc2217::TRequest> Requests;
        size_t Size = 0;
    };
    std::deque<TClientRead> FToPort;
    QTimer* FFeed = nullptr;
    // Posted calls reach a server still alive only.
    std::shared_ptr<int> FAlive = std::make_shared<int>(0);
};
