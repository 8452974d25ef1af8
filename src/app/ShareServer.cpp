/*
 * Shares one panel's serial port with a single TCP client, speaking either RFC 2217 or raw bytes.
 * A server thread (Run) polls the listener, an eventfd wake-up and the client socket, and encodes
 * and decodes through TRfc2217Server. It posts client data and requests to the user-interface
 * thread, where ServeClient and Feed write to the port and Apply turns settings requests into
 * replies. In the other direction, Offer, LinesChanged, Queue and Feed leave device bytes, modem
 * lines, text and replies in TShared under its lock, tagged with the target client id, and wake
 * the thread. InFlight, kSendSlack and kQueueLimit bound the data held in each direction, and
 * Start must precede the rest, since every entry point returns early without FShared.
 */
#include "app/ShareServer.h"

#include "app/DumpList.h"
#include "app/Panel.h"
#include "app/PanelEvent.h"
#include "app/QtPlatform.h"
#include "platform/serial/TcpSocket.h"
#include "platform/system/UiThread.h"

#include <QTimer>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

using namespace rfc2217;

namespace {

// The server thread takes the device's bytes from the queue while less than
// this waits for the client's socket, so that a client that does not read
// leaves them in the queue, where its bound is kept.
constexpr size_t kSendSlack = 64 * 1024;
// What the client wrote and the user-interface thread has not served yet:
// past it the client is not read, and TCP holds it back.
constexpr size_t kInFlightLimit = 1 << 20;

std::string PanelName(const TPanel& panel) { return panel.Id() == TPanelId::A ? "A" : "B"; }

}  // namespace

// State shared by the server thread and the user-interface thread; only InFlight is touched
// without Lock.
struct TShareServer::TShared {
    // Listener is the listening socket and Wake the eventfd that interrupts the thread's poll.
    int Listener = -1;
    int Wake = -1;
    // Data bytes plus requests posted to the user-interface thread and not yet served; the thread
    // stops reading the client while this is at or above kInFlightLimit.
    std::atomic<size_t> InFlight{0};
    std::mutex Lock;
    // Guarded by Lock: what the user-interface thread has for the client
    // `Target` (items for an earlier client are dropped).
    bool Stopping = false;
    // Client id that the pending items belong to; ids start at 1, so 0 matches no client.
    uint64_t Target = 0;
    std::string Device;
    std::vector<std::pair<TRequest, uint32_t>> Replies;
    // -1 means no modem-line update is pending; otherwise the latest line bits replace any earlier
    // unsent value.
    int Modem = -1;
    std::vector<uint8_t> Text;
    // Set by Queue to close the client once everything queued has been sent.
    bool Close = false;

    // Adding to the eventfd counter makes the thread's poll return. The write's result is ignored,
    // since any nonzero count already wakes the thread.
    void Signal() const {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(Wake, &one, sizeof one);
    }
};

// FFeed retries Feed 2 ms later when the port's output buffer could not take a whole read.
TShareServer::TShareServer(TPanel& panel, TSessionHub& hub, QObject* parent)
    : QObject(parent), FPanel(panel), FHub(hub), FFeed(new QTimer(this)) {
    FFeed->setSingleShot(true);
    FFeed->setInterval(2);
    connect(FFeed, &QTimer::timeout, this, Guarded([this] { Feed(); }));
}

// Joins the server thread, which uses this object, before the members go.
TShareServer::~TShareServer() { Stop(); }

bool TShareServer::Start(const TShareAddress& address, std::string& error) {
    // Any earlier share is stopped first, so Start also restarts with new settings.
    Stop();
    auto shared = std::make_shared<TShared>();
    uint16_t bound = 0;
    shared->Listener = TcpListen(address.Address, address.Port, bound, error);
    if (shared->Listener < 0) return false;
    shared->Wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // If the eventfd cannot be made, the listener is closed again and nothing is left running.
    if (shared->Wake < 0) {
        error = std::strerror(errno);
        TcpClose(shared->Listener);
        return false;
    }
    // FShared must be set before the thread starts, since Run reads it at once.
    FShared = std::move(shared);
    FAddress = address;
    // TcpListen reports the port actually bound, which ListeningPort shows instead of the
    // requested one.
    FBoundPort = bound;
    FDropped = 0;
    FThread = std::thread([this] { Run(); });
    return true;
}

void TShareServer::Stop() {
    // A share that never started, or was already stopped, has no joinable thread, so repeated
    // calls do nothing.
    if (!FThread.joinable()) return;
    {
        std::lock_guard lock(FShared->Lock);
        FShared->Stopping = true;
    }
    // The wake-up makes the blocked poll return, so the thread sees Stopping and leaves its loop.
    FShared->Signal();
    FThread.join();
    // The descriptors are closed only after the join, because the thread polls them until it ends.
    TcpClose(FShared->Listener);
    ::close(FShared->Wake);
    // With FShared gone, Queue, Offer, LinesChanged and ServeClient return at once.
    FShared.reset();
    FToPort.clear();
    FFeed->stop();
    // Calls the thread posted before it ended find the client gone.
    const bool had = FClientId != 0;
    FClientId = 0;
    if (FBreak) {
        FBreak = false;
        // Exceptions are swallowed, since Stop also runs from the destructor.
        try {
            FPanel.SetBreakFromClient(false);
        } catch (...) {
        }
    }
    if (had && OnClientChanged) OnClientChanged();
}

void TShareServer::Run() {
    TShared& s = *FShared;
    // Posted calls run only while FAlive still owns its object, so calls queued after the server
    // is freed do nothing.
    const std::weak_ptr<int> alive = FAlive;
    // The protocol is fixed for this thread's life; a change needs Stop and Start.
    const TShareProtocol protocol = FAddress.Protocol;
    const std::string inUse = "zelvik: port " + PanelName(FPanel) + " is in use by another client\r\n";
    auto post = [this, alive](auto fn) {
        TUiThread::Instance().Post([alive, fn = std::move(fn)]() mutable {
            if (alive.lock()) fn();
        });
    };
    int client = -1;
    uint64_t id = 0;
    uint64_t lastId = 0;
    std::unique_ptr<TRfc2217Server> engine;
    std::vector<uint8_t> out;
    bool closing = false;
    std::vector<uint8_t> buffer(64 * 1024);

    // Closes the current client and tells the user-interface thread, by id, that it went. Bytes
    // waiting in out are lost.
    auto drop = [&] {
        TcpClose(client);
        client = -1;
        out.clear();
        closing = false;
        engine.reset();
        post([this, gone = id] { ClientWent(gone); });
        id = 0;
    };
    for (;;) {
        // With no client, only the first two entries are polled.
        pollfd fds[3] = {{s.Wake, POLLIN, 0}, {s.Listener, POLLIN, 0}, {client, 0, 0}};
        if (client >= 0) {
            // Not reading the client while too much is in flight lets TCP hold the client back. A
            // closing client is no longer read.
            if (!closing && s.InFlight.load() < kInFlightLimit) fds[2].events |= POLLIN;
            // POLLOUT is asked for only when bytes wait, else poll would return at once on every
            // pass.
            if (!out.empty()) fds[2].events |= POLLOUT;
        }
        // Any poll error other than EINTR ends the thread.
        if (::poll(fds, client >= 0 ? 3 : 2, -1) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            uint64_t n = 0;
            // Draining the counter lets the next poll block again.
            [[maybe_unused]] const ssize_t r = ::read(s.Wake, &n, sizeof n);
        }
        {
            std::lock_guard lock(s.Lock);
            if (s.Stopping) break;
            // Items for an earlier client, or left while no client is connected, are discarded
            // rather than sent to the wrong peer.
            if (s.Target != id || !engine) {
                // Meant for a client that went, or nobody.
                s.Device.clear();
                s.Replies.clear();
                s.Text.clear();
                s.Modem = -1;
                s.Close = false;
            } else {
                for (const auto& [request, value] : s.Replies) engine->AppendReply(out, request, value);
                s.Replies.clear();
                if (s.Modem >= 0) engine->ModemState(static_cast<uint8_t>(s.Modem), out);
                s.Modem = -1;
                // Device bytes leave the shared queue only while out holds less than kSendSlack. A
                // slow client thus leaves them in Device, where Offer's kQueueLimit bounds them.
                if (!engine->Suspended() && out.size() < kSendSlack && !s.Device.empty()) {
                    engine->AppendDeviceData(out, reinterpret_cast<const uint8_t*>(s.Device.data()),
                                             s.Device.size());
                    s.Device.clear();
                }
                // Text, such as the not-open notice, is sent even while device data is held back.
                out.insert(out.end(), s.Text.begin(), s.Text.end());
                s.Text.clear();
                if (s.Close) closing = true;
                s.Close = false;
            }
        }
        if (fds[1].revents & POLLIN) {
            const int fd = TcpAccept(s.Listener);
            // One client at a time: a second connection gets the in-use text, encoded for the
            // protocol, and is closed at once.
            if (fd >= 0 && client >= 0) {
                // One client at a time: the second hears why, and goes.
                std::vector<uint8_t> refusal;
                TRfc2217Server::AppendText(refusal, inUse, protocol);
                TcpSend(fd, refusal.data(), refusal.size());
                TcpClose(fd);
            } else if (fd >= 0) {
                client = fd;
                // Ids grow from 1, so a late post for an earlier client never matches the current
                // one.
                id = ++lastId;
                engine = std::make_unique<TRfc2217Server>(protocol);
                // The engine puts its opening bytes in out.
                engine->Start(out);
                post([this, id] { ClientCame(id); });
                // Restarts the loop so the next poll includes the new client's socket.
                continue;
            }
        }
        if (client < 0) continue;
        // Hang-up and error also lead to a receive, which then returns 0 or fails and drops the
        // client.
        if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = TcpReceive(client, buffer.data(), buffer.size());
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                drop();
                continue;
            }
            if (n > 0) {
                TRfc2217Server::TInput in;
                const bool ok = engine->Feed(buffer.data(), static_cast<size_t>(n), in, out);
                if (!in.Data.empty() || !in.Requests.empty()) {
                    // E.g. 10 data bytes and 2 requests add 12 to InFlight; ServeClient or Feed
                    // subtracts the same 12 once served.
                    const size_t size = in.Data.size() + in.Requests.size();
                    s.InFlight += size;
                    post([this, id, size, data = std::move(in.Data), requests = std::move(in.Requests)]() mutable {
                        ServeClient(id, std::move(data), std::move(requests), size);
                    });
                }
                // What was parsed before a protocol error is still posted; then the client is
                // dropped.
                if (!ok) {
                    drop();
                    continue;
                }
            }
        }
        if ((fds[2].revents & POLLOUT) && !out.empty()) {
            const ssize_t n = TcpSend(client, out.data(), out.size());
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                drop();
                continue;
            }
            // Sends may be partial; only the bytes sent leave out.
            if (n > 0) out.erase(out.begin(), out.begin() + n);
            // More of the queue may go now.
            if (out.size() < kSendSlack) s.Signal();
        }
        // A client marked for closing is dropped once everything queued for it has gone.
        if (closing && out.empty()) drop();
    }
    TcpClose(client);
}

// Addresses the bytes to the current client; Close stays set once any caller asks for it.
void TShareServer::Queue(const std::vector<uint8_t>& bytes, bool close) {
    if (!FShared) return;
    {
        std::lock_guard lock(FShared->Lock);
        FShared->Target = FClientId;
        FShared->Text.insert(FShared->Text.end(), bytes.begin(), bytes.end());
        FShared->Close = FShared->Close || close;
    }
    FShared->Signal();
}

// Writes the line to the panel's log and publishes it on the hub as a Note of the panel's port.
void TShareServer::Note(const std::string& text) {
    FPanel.Controls().LOG->AddLine(text);
    PublishPanelEvent(FHub, FPanel.Id(), FPanel.Port(), TSessionKind::Note, 0, text);
}

void TShareServer::ClientCame(uint64_t id) {
    FClientId = id;
    // A client of a closed port is told so and closed. It gets no note unless the port has opened,
    // or bytes were dropped, by the time ClientWent runs.
    if (!FPanel.Port().GetActive()) {
        std::vector<uint8_t> text;
        TRfc2217Server::AppendText(text, "zelvik: port " + PanelName(FPanel) + " is not open\r\n",
                                   FAddress.Protocol);
        Queue(text, true);
        return;
    }
    // Drop counting starts afresh for each served client.
    FDropped = 0;
    FDropSaid = false;
    {
        std::lock_guard lock(FShared->Lock);
        // Retargets the shared queue to the new client and sends the current modem lines first.
        FShared->Target = id;
        FShared->Modem = ModemLines();
    }
    FShared->Signal();
    Note("Udostępnianie portu " + PanelName(FPanel) + ": klient połączony");
    if (OnClientChanged) OnClientChanged();
}

void TShareServer::ClientWent(uint64_t id) {
    // A stale id, e.g. one posted just before Stop reset FClientId to 0, is ignored.
    if (id != FClientId) return;
    // A client is noted as gone only if its port is open or bytes were dropped for it.
    const bool served = FPanel.Port().GetActive() || FDropped != 0;
    FClientId = 0;
    if (FBreak) {
        // A break the client left on goes with it.
        FBreak = false;
        FPanel.SetBreakFromClient(false);
    }
    if (served) {
        std::string text = "Udostępnianie portu " + PanelName(FPanel) + ": klient rozłączony";
        if (FDropped != 0) text += ", pominięte bajty: " + std::to_string(FDropped);
        Note(text);
    }
    if (OnClientChanged) OnClientChanged();
}

void TShareServer::ServeClient(uint64_t id, std::string data, std::vector<TRequest> requests, size_t size) {
    // Gives back the client's in-flight credit and wakes the thread, which may resume reading.
    auto done = [this](size_t n) {
        if (!FShared) return;
        FShared->InFlight -= n;
        FShared->Signal();
    };
    // Reads of a client that went, or of a stopped share, are discarded but still credited back.
    if (id != FClientId || !FShared) return done(size);
    if (!FPanel.Port().GetActive()) {
        done(size);
        std::vector<uint8_t> text;
        TRfc2217Server::AppendText(text, "zelvik: port " + PanelName(FPanel) + " is not open\r\n",
                                   FAddress.Protocol);
        Queue(text, true);
        return;
    }
    // Reads wait in FToPort in arrival order, so data and requests reach the port in the order the
    // client sent them.
    FToPort.push_back({std::move(data), std::move(requests), size});
    Feed();
}

void TShareServer::Feed() {
    while (!FToPort.empty()) {
        // What a client sent before it left still goes out; a port closed
        // under it, or the share stopped, drops the rest.
        if (!FShared || !FPanel.Port().GetActive()) {
            for (const TClientRead& r : FToPort)
                if (FShared) FShared->InFlight -= r.Size;
            FToPort.clear();
            if (FShared) FShared->Signal();
            return;
        }
        TClientRead& head = FToPort.front();
        // SendSome may take only part of the data; the rest waits at the head and FFeed tries
        // again.
        if (!head.Data.empty()) {
            const size_t taken = FPanel.SendSome(head.Data);
            head.Data.erase(0, taken);
            if (!head.Data.empty()) {
                // The port's output buffer is full: again once some went out.
                FFeed->start();
                return;
            }
        }
        // Requests run only after their read's data has gone out, and not once the client has
        // left, since no reply could reach it.
        if (!head.Requests.empty() && FClientId != 0) {
            std::vector<std::pair<TRequest, uint32_t>> replies;
            for (const TRequest& r : head.Requests) replies.emplace_back(r, Apply(r));
            std::lock_guard lock(FShared->Lock);
            FShared->Target = FClientId;
            FShared->Replies.insert(FShared->Replies.end(), replies.begin(), replies.end());
        }
        // The credit is returned only once the whole read has been served.
        FShared->InFlight -= head.Size;
        FShared->Signal();
        FToPort.pop_front();
    }
}

// Applies one client request to the port and returns the value to reply with. A value out of range
// or 0 changes nothing and reports the current setting.
uint32_t TShareServer::Apply(const TRequest& r) {
    TAfComPort& port = FPanel.Port();
    DCB dcb = port.GetDCB();
    // Settings go the way "Ustawienia" sends them; a refused one leaves
    // the port as it was, and the reply says what stayed.
    auto change = [&] {
        try {
            FPanel.ChangeSettingsFromClient(dcb);
        } catch (...) {
        }
        return port.GetDCB();
    };
    // Maps both ways between protocol stop codes and DCB StopBits: code 1 gives 0 and back to 1,
    // code 2 gives 2 and back to 2, code 3 gives 1 and back to 3.
    static constexpr uint8_t kStopCode[] = {1, 3, 2};       // ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS
    static constexpr uint8_t kStopBits[] = {0, 0, 2, 1};    // by code 1, 2, 3
    constexpr uint32_t kOutFlow = DCB_FOUTXCTSFLOW | DCB_FOUTXDSRFLOW | DCB_FOUTX;
    auto outFlow = [](const DCB& d) -> uint32_t {
        if (d.Flags & DCB_FOUTXCTSFLOW) return OUT_FLOW_HARDWARE;
        if (d.Flags & DCB_FOUTXDSRFLOW) return OUT_FLOW_DSR;
        if (d.Flags & DCB_FOUTX) return OUT_FLOW_XONXOFF;
        return OUT_FLOW_NONE;
    };
    auto inFlow = [](const DCB& d) -> uint32_t {
        if (((d.Flags & DCB_FRTSCONTROL_MASK) >> DCB_FRTSCONTROL_SHIFT) == RTS_CONTROL_HANDSHAKE)
            return IN_FLOW_HARDWARE;
        if (((d.Flags & DCB_FDTRCONTROL_MASK) >> DCB_FDTRCONTROL_SHIFT) == DTR_CONTROL_HANDSHAKE)
            return IN_FLOW_DTR;
        if (d.Flags & DCB_FINX) return IN_FLOW_XONXOFF;
        return IN_FLOW_NONE;
    };
    switch (r.command) {
        case SET_BAUDRATE:
            if (r.value != 0) {
                dcb.BaudRate = r.value;
                dcb = change();
            }
            return dcb.BaudRate;
        case SET_DATASIZE:
            if (r.value >= 5 && r.value <= 8) {
                dcb.ByteSize = static_cast<uint8_t>(r.value);
                dcb = change();
            }
            return dcb.ByteSize;
        case SET_PARITY:
            if (r.value >= 1 && r.value <= 5) {
                // Protocol parity codes are the DCB value plus 1, e.g. code 3 sets Parity 2 and
                // replies 3.
                dcb.Parity = static_cast<uint8_t>(r.value - 1);
                dcb = change();
            }
            return dcb.Parity + 1u;
        case SET_STOPSIZE:
            if (r.value >= 1 && r.value <= 3) {
                dcb.StopBits = kStopBits[r.value];
                dcb = change();
            }
            return dcb.StopBits <= 2 ? kStopCode[dcb.StopBits] : 1u;
        case PURGE_DATA:
            // The port's buffers are the device's own; nothing is held here
            // that a purge would clear.
            return r.value;
        case SET_CONTROL: break;
        default: return r.value;
    }
    // SET_CONTROL values 0, 4, 7, 10 and 13 only report the current state; the others set it.
    switch (r.value) {
        case 0: return outFlow(dcb);
        case OUT_FLOW_NONE:
        case OUT_FLOW_XONXOFF:
        case OUT_FLOW_HARDWARE:
        case OUT_FLOW_DSR:
            // Output flow modes are exclusive, so all three flags are cleared before the chosen
            // one is set.
            dcb.Flags &= ~kOutFlow;
            if (r.value == OUT_FLOW_HARDWARE) dcb.Flags |= DCB_FOUTXCTSFLOW;
            if (r.value == OUT_FLOW_DSR) dcb.Flags |= DCB_FOUTXDSRFLOW;
            if (r.value == OUT_FLOW_XONXOFF) dcb.Flags |= DCB_FOUTX;
            return outFlow(change());
        case 4: return FBreak ? BREAK_ON : BREAK_OFF;
        case BREAK_ON:
        case BREAK_OFF:
            // FBreak remembers a break the client set, so it is released when the client goes or
            // the share stops.
            FBreak = r.value == BREAK_ON;
            FPanel.SetBreakFromClient(FBreak);
            return r.value;
        case 7: return port.DTR() ? DTR_ON : DTR_OFF;
        case DTR_ON:
        case DTR_OFF:
            FPanel.SetDtr(r.value == DTR_ON);
            // Replies with the line as read back after the change, not as requested.
            return port.DTR() ? DTR_ON : DTR_OFF;
        case 10: return port.RTS() ? RTS_ON : RTS_OFF;
        case RTS_ON:
        case RTS_OFF:
            FPanel.SetRts(r.value == RTS_ON);
            return port.RTS() ? RTS_ON : RTS_OFF;
        case 13: return inFlow(dcb);
        case IN_FLOW_NONE:
        case IN_FLOW_XONXOFF:
        case IN_FLOW_HARDWARE:
        case IN_FLOW_DTR: {
            dcb.Flags &= ~DCB_FINX;
            auto rts = (dcb.Flags & DCB_FRTSCONTROL_MASK) >> DCB_FRTSCONTROL_SHIFT;
            auto dtr = (dcb.Flags & DCB_FDTRCONTROL_MASK) >> DCB_FDTRCONTROL_SHIFT;
            // Handshake modes being left become plain enabled lines, so e.g. IN_FLOW_HARDWARE with
            // DTR in handshake sets DTR enabled and RTS handshake.
            if (rts == RTS_CONTROL_HANDSHAKE) rts = RTS_CONTROL_ENABLE;
            if (dtr == DTR_CONTROL_HANDSHAKE) dtr = DTR_CONTROL_ENABLE;
            if (r.value == IN_FLOW_HARDWARE) rts = RTS_CONTROL_HANDSHAKE;
            if (r.value == IN_FLOW_DTR) dtr = DTR_CONTROL_HANDSHAKE;
            if (r.value == IN_FLOW_XONXOFF) dcb.Flags |= DCB_FINX;
            dcb.Flags = (dcb.Flags & ~(DCB_FRTSCONTROL_MASK | DCB_FDTRCONTROL_MASK)) |
                        (rts << DCB_FRTSCONTROL_SHIFT) | (dtr << DCB_FDTRCONTROL_SHIFT);
            return inFlow(change());
        }
        default: return r.value;
    }
}

uint8_t TShareServer::ModemLines() const {
    TAfComPort& port = FPanel.Port();
    // A closed port reports no lines at all.
    if (!port.GetActive()) return 0;
    static constexpr uint8_t kBits[] = {kModemCts, kModemDsr, kModemRi, kModemCd};
    uint8_t lines = 0;
    // Status indexes 1 to 4 become the CTS, DSR, RI and CD bits, in that order.
    for (int32_t i = 1; i <= 4; ++i)
        if (port.GetModemStatus(i)) lines |= kBits[i - 1];
    return lines;
}

void TShareServer::Offer(const std::string& bytes) {
    // Ignored with no client, no bytes, or no running share.
    if (FClientId == 0 || bytes.empty() || !FShared) return;
    size_t dropped = 0;
    {
        std::lock_guard lock(FShared->Lock);
        FShared->Target = FClientId;
        // Only room up to kQueueLimit is taken, e.g. 10 bytes of room and 25 offered keep 10 and
        // drop 15.
        const size_t room = kQueueLimit - std::min(kQueueLimit, FShared->Device.size());
        const size_t take = std::min(room, bytes.size());
        FShared->Device.append(bytes, 0, take);
        dropped = bytes.size() - take;
    }
    FShared->Signal();
    if (dropped == 0) return;
    FDropped += dropped;
    // Dropped bytes are counted every time, but the note is written once per client, and the
    // disconnect note reports the total.
    if (FDropSaid) return;
    FDropSaid = true;
    Note("Udostępnianie portu " + PanelName(FPanel) +
         ": klient nie odbiera, bajty z urządzenia są dla niego pomijane");
}

void TShareServer::LinesChanged() {
    if (FClientId == 0 || !FShared) return;
    {
        std::lock_guard lock(FShared->Lock);
        FShared->Target = FClientId;
        // Only the latest line state is kept, replacing any update not yet sent.
        FShared->Modem = ModemLines();
    }
    FShared->Signal();
}
