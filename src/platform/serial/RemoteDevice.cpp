#include "platform/serial/RemoteDevice.h"

#include "platform/serial/ComPortControl.h"
#include "platform/serial/OpenFailure.h"
#include "platform/serial/SerialPortBase.h"
#include "platform/serial/TcpSocket.h"
#include "platform/serial/TelnetCodec.h"
#include "platform/system/UiThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using TSteady = std::chrono::steady_clock;
using rfc2217::TReplyKind;
using rfc2217::TRequest;

class TRemoteDevice final : public TSerialPortBase, private telnet::TSink {
public:
    TRemoteDevice(int fd, int wakeFd, bool raw)
        : TSerialPortBase(std::make_shared<std::mutex>(), DefaultDcb()),
          FRaw(raw),
          FFd(fd),
          FWakeFd(wakeFd),
          FDecoder(remote::kMaxSubnegotiation),
          FOptions({telnet::OPT_BINARY, telnet::OPT_SGA, telnet::OPT_COM_PORT},
                   {telnet::OPT_BINARY, telnet::OPT_SGA}) {
        FIo = std::thread([this] { IoLoop(); });
    }

    ~TRemoteDevice() override {
        ShutdownBase();
        FStop = true;
        Wake();
        FIo.join();
        TcpClose(FFd);
        ::close(FWakeFd);
    }

    // Caller's thread, before the handle is handed out: asks for the
    // options and waits (bounded) for the server to take the com-port
    // option. 0, or the error the open fails with.
    uint32_t Negotiate() {
        std::unique_lock lock(Mutex());
        std::vector<uint8_t> out;
        FOptions.Start(out);
        QueueControl(std::move(out));
        const auto comPort = [this] { return FOptions.Local(telnet::OPT_COM_PORT); };
        AwaitServer(lock, remote::kReplyWait, [&] {
            return FClosing || comPort() != telnet::TOptions::TState::Asked;
        });
        if (FClosing) return ERROR_DEVICE_NOT_CONNECTED;
        if (comPort() == telnet::TOptions::TState::No) return ERROR_NOT_SUPPORTED;
        // A peer that has not agreed by now is no com-port server (any TCP
        // service that never speaks telnet): it would swallow the data.
        if (comPort() == telnet::TOptions::TState::Asked) return ERROR_BAD_NET_RESP;
        std::vector<uint8_t> masks;
        rfc2217::AppendRequest(masks, {rfc2217::SET_LINESTATE_MASK, rfc2217::kLinestateMask});
        rfc2217::AppendRequest(masks, {rfc2217::SET_MODEMSTATE_MASK, rfc2217::kModemstateMask});
        QueueControl(std::move(masks));
        return 0;
    }

private:
    struct TSegment {
        std::vector<uint8_t> bytes;
        size_t sent = 0;
        // Non-zero for data: the write it came from and its raw length.
        uint64_t writeId = 0;
        size_t raw = 0;
    };
    struct TAwaited {
        bool waiting = false;
        bool answered = false;
        TRequest asked{};
        uint32_t replied = 0;
    };

    TDeviceKind Kind() const override { return FRaw ? TDeviceKind::RawTcp : TDeviceKind::Remote; }

    // The requests whose replies are checked (rate, framing, output flow
    // control) go first; the ones that move the server's lines (input flow
    // control, DTR, RTS) only once those are granted. A refused block, the
    // opening one included, so never raises or drops a line.
    static void SplitRequests(std::vector<TRequest>& checked, std::vector<TRequest>& lines) {
        const auto firstLine = std::stable_partition(checked.begin(), checked.end(), [](const TRequest& r) {
            return rfc2217::ReplyKindOf(r) != TReplyKind::None;
        });
        lines.assign(firstLine, checked.end());
        checked.erase(firstLine, checked.end());
    }

    // Called by SetCommState with the device mutex held; the exchange
    // releases it while the server answers.
    bool ApplyState(const DCB& dcb, uint32_t& error) override {
        // A raw port keeps the block here: nothing on the wire could set it.
        if (FRaw) return true;
        std::vector<TRequest> requests;
        if (!rfc2217::SettingsRequests(dcb, requests)) return false;
        std::vector<TRequest> lines;
        SplitRequests(requests, lines);
        std::unique_lock lock(Mutex(), std::adopt_lock);
        const bool granted = Exchange(lock, requests);
        lock.release();
        if (FClosing) {
            error = ERROR_DEVICE_NOT_CONNECTED;
            return false;
        }
        if (granted) {
            QueueRequests(lines);
            FApplied = true;
            return true;
        }
        // Part of the block may have been taken: the server gets back the
        // settings the port keeps, when it has any. A refused first block
        // leaves the server's own settings alone; the port never had others.
        std::vector<TRequest> previous;
        std::vector<TRequest> unchanged;
        if (FApplied && rfc2217::SettingsRequests(State(), previous)) {
            SplitRequests(previous, unchanged);
            QueueRequests(previous);
        }
        error = ERROR_INVALID_PARAMETER;
        return false;
    }

    // Mutex held by `lock`. Waits until `done` or the time-out, with the
    // mutex released meanwhile. On the user-interface thread the wait runs
    // in slices, with the queue and the toolkit's events served (mutex
    // released) between them. True when `done`.
    template <class TDone>
    bool AwaitServer(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout, TDone done) {
        TUiThread& ui = TUiThread::Instance();
        if (!ui.IsUiThread()) return FReplies.wait_for(lock, timeout, done);
        const auto deadline = TSteady::now() + timeout;
        for (;;) {
            const auto now = TSteady::now();
            if (FReplies.wait_for(lock, std::min<TSteady::duration>(deadline - now, remote::kServeSlice), done))
                return true;
            if (TSteady::now() >= deadline) return done();
            lock.unlock();
            ui.ServeOnce();
            lock.lock();
        }
    }

    // Mutex held by `lock`. Sends the requests and waits, bounded, for the
    // replies of those that are awaited; the wait releases the mutex. False
    // when a reply refuses its request.
    bool Exchange(std::unique_lock<std::mutex>& lock, const std::vector<TRequest>& requests) {
        // A call that the user-interface thread serves while it waits here
        // may come back to this device: its requests go out unawaited, as
        // waiting for the exchange below it would never end.
        if (FExchanging && FExchanger == std::this_thread::get_id()) {
            QueueRequests(requests);
            return true;
        }
        // One exchange at a time, so that replies are not taken for another's.
        while (!AwaitServer(lock, remote::kReplyWait, [this] { return !FExchanging; })) {
        }
        FExchanging = true;
        FExchanger = std::this_thread::get_id();
        for (const TRequest& r : requests) {
            const TReplyKind kind = rfc2217::ReplyKindOf(r);
            const auto k = static_cast<size_t>(kind);
            if (kind == TReplyKind::None || FSilent[k]) continue;
            FAwaited[k] = TAwaited{true, false, r, 0};
            if (kind == TReplyKind::Purge && (r.value & 1)) FDiscardInput = true;
        }
        QueueRequests(requests);
        AwaitServer(lock, remote::kReplyWait, [this] {
            if (FClosing) return true;
            for (const TAwaited& a : FAwaited)
                if (a.waiting && !a.answered) return false;
            return true;
        });
        bool granted = true;
        for (size_t k = 0; k < FAwaited.size(); ++k) {
            TAwaited& a = FAwaited[k];
            if (!a.waiting) continue;
            if (!a.answered)
                FSilent[k] = true;
            else if (!rfc2217::ReplyGrants(a.asked, a.replied))
                granted = false;
            a = TAwaited{};
        }
        FDiscardInput = false;
        FExchanging = false;
        FExchanger = {};
        FReplies.notify_all();
        return granted;
    }

    bool ModemStatus(uint32_t& status, uint32_t&) override {
        status = rfc2217::ModemStatusOf(FModem);
        return true;
    }

    bool Escape(uint32_t func, uint32_t& error) override {
        // XOFF and XON act on this end's transmitter, as on a local port.
        if (func == SETXOFF || func == SETXON) {
            FTxHeld = func == SETXOFF;
            Wake();
            return true;
        }
        const uint8_t control = rfc2217::EscapeControl(func);
        if (!control) {
            error = ERROR_INVALID_PARAMETER;
            return false;
        }
        // No lines on a raw port: accepted, as on a pseudo-terminal.
        if (FRaw) return true;
        // Servers often leave these unanswered (a pseudo-terminal has no
        // lines): nothing is waited for.
        QueueRequests({{rfc2217::SET_CONTROL, control}});
        return true;
    }

    void OnOutputQueued() override { Wake(); }
    // Bytes held back resume once a read's worth of room is free (half the
    // queue when that is smaller): the window reads a byte at a time, and
    // waking the I/O thread for each cost both threads a system call per
    // byte. A closing port needs a wake only when its queue has emptied.
    void OnInputRoom() override {
        const size_t room = InputRoom();
        if (FClosing ? room >= InputCapacity()
                     : !FCarry.empty() && !FRoomWake && room >= ResumeRoom()) {
            FRoomWake = true;
            Wake();
        }
    }
    size_t ResumeRoom() const { return std::clamp<size_t>(InputCapacity() / 2, 1, kChunk); }
    // A purge is done when the server has answered it, as a local one is
    // when it returns: bytes that arrive before the answer were sent before
    // the server purged, and are dropped too.
    void OnPurge(uint32_t flags) override {
        if (flags & PURGE_RXCLEAR) {
            FCarry.clear();
            FCarryArrivals.Clear();
        }
        const uint8_t v = rfc2217::PurgeValue(flags);
        if (!v || FRaw) return;
        std::unique_lock lock(Mutex(), std::adopt_lock);
        Exchange(lock, {{rfc2217::PURGE_DATA, v}});
        lock.release();
    }

    // telnet::TSink: the I/O thread, mutex held.
    void OnData(const uint8_t* data, size_t count) override {
        if (FDiscardInput) return;
        size_t taken = FCarry.empty() ? DeliverInput(data, count, FReadTime) : 0;
        FCarry.insert(FCarry.end(), data + taken, data + count);
        FCarryArrivals.Add(count - taken, FReadTime);
    }

    void OnNegotiation(uint8_t verb, uint8_t option) override {
        std::vector<uint8_t> out;
        FOptions.Receive(verb, option, out);
        QueueControl(std::move(out));
        FDecoder.SetBinary(FOptions.Remote(telnet::OPT_BINARY) == telnet::TOptions::TState::Yes);
        FReplies.notify_all();
    }

    bool OnSubnegotiation(uint8_t option, const uint8_t* body, size_t count) override {
        if (option != telnet::OPT_COM_PORT) return true;
        const rfc2217::TServerMessage m = rfc2217::ParseServerMessage(body, count);
        switch (m.kind) {
            case rfc2217::TServerMessage::Malformed: return false;
            case rfc2217::TServerMessage::Ignored: break;
            case rfc2217::TServerMessage::Reply: {
                const auto k = static_cast<size_t>(rfc2217::ReplyKindOf({m.command, m.value}));
                TAwaited& a = FAwaited[k];
                if (k != 0 && a.waiting && !a.answered) {
                    a.answered = true;
                    a.replied = m.value;
                    if (k == static_cast<size_t>(TReplyKind::Purge)) FDiscardInput = false;
                    FReplies.notify_all();
                }
                break;
            }
            case rfc2217::TServerMessage::Modemstate: {
                const auto now = static_cast<uint8_t>(m.value);
                RaiseEvents(rfc2217::ModemStateEvents(std::exchange(FModem, now), now));
                break;
            }
            case rfc2217::TServerMessage::Linestate:
                if (const uint32_t errors = rfc2217::LineStateErrors(static_cast<uint8_t>(m.value)))
                    AddErrors(errors);
                break;
            case rfc2217::TServerMessage::Suspend: FTxSuspended = true; break;
            case rfc2217::TServerMessage::Resume: FTxSuspended = false; break;
        }
        return true;
    }

    // Mutex held.
    void QueueControl(std::vector<uint8_t> bytes) {
        if (bytes.empty()) return;
        FOut.push_back(TSegment{std::move(bytes)});
        Wake();
    }
    void QueueRequests(const std::vector<TRequest>& requests) {
        std::vector<uint8_t> out;
        for (const TRequest& r : requests) rfc2217::AppendRequest(out, r);
        QueueControl(std::move(out));
    }

    void Wake() {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(FWakeFd, &one, sizeof one);
    }

    // Mutex held. The connection has gone or can no longer be trusted:
    // nothing more is read or sent, and what was received is handed out
    // before the port reports the loss.
    void StartClosing() {
        if (FClosing) return;
        FClosing = true;
        FReplies.notify_all();
    }

    // Mutex held. True once the loss has been reported.
    bool Drain() {
        if (DisconnectError()) return true;
        FRoomWake = false;
        if (!FCarry.empty()) {
            // Delivered in runs of one arrival each: held back, the bytes
            // keep the time they came from the socket.
            size_t k = 0;
            while (k < FCarry.size()) {
                const size_t run = FCarryArrivals.OldestRun();
                const size_t n = DeliverInput(FCarry.data() + k, run, FCarryArrivals.Oldest());
                FCarryArrivals.Drop(n);
                k += n;
                if (n < run || run == 0) break;
            }
            FCarry.erase(FCarry.begin(), FCarry.begin() + static_cast<std::ptrdiff_t>(k));
        }
        return FClosing && DisconnectWhenDrained(FCarry.size());
    }

    // Mutex held. Puts the next piece of the oldest write on the wire's
    // queue, one piece at a time so that commands are never far behind.
    void TakeOutput() {
        if (FDataQueued || FTxHeld || FTxSuspended || !HasOutput()) return;
        uint8_t raw[kChunk];
        uint64_t id = 0;
        uint32_t sentSoFar = 0;
        const size_t n = PeekOutput(raw, sizeof raw, id, sentSoFar);
        if (n == 0) return;
        TSegment s;
        if (FRaw)
            s.bytes.assign(raw, raw + n);
        else
            telnet::AppendData(s.bytes, raw, n,
                               FOptions.Local(telnet::OPT_BINARY) == telnet::TOptions::TState::Yes);
        s.writeId = id;
        s.raw = n;
        FOut.push_back(std::move(s));
        FDataQueued = true;
    }

    // Mutex held. Sends what the socket takes; `blocked` when it is full.
    void Send(bool& blocked) {
        while (!FOut.empty()) {
            TSegment& s = FOut.front();
            const ssize_t n = TcpSend(FFd, s.bytes.data() + s.sent, s.bytes.size() - s.sent);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    blocked = true;
                else
                    StartClosing();
                return;
            }
            s.sent += static_cast<size_t>(n);
            if (s.sent < s.bytes.size()) continue;
            if (s.writeId) {
                FDataQueued = false;
                AdvanceOutput(s.writeId, s.raw);
            }
            FOut.pop_front();
            TakeOutput();
        }
    }

    void IoLoop() {
        std::vector<uint8_t> buf(kChunk);
        bool blocked = false;
        while (!FStop) {
            bool wantRead = false;
            bool wantWrite = false;
            int timeout = -1;
            {
                std::lock_guard lock(Mutex());
                if (!Drain() && !FClosing) {
                    TakeOutput();
                    if (!blocked) Send(blocked);
                }
                // Nothing more is read or sent: the connection is released
                // at once (this runs again right after a receive that ends
                // it), not held until the port is closed. Only this thread
                // uses the socket.
                if (FClosing && FFd >= 0) {
                    TcpClose(FFd);
                    FFd = -1;
                }
                const bool live = !FClosing && !DisconnectError();
                wantRead = live && FCarry.size() < kCarryLimit;
                wantWrite = live && blocked && !FOut.empty();
                if (FClosing && !DisconnectError()) timeout = 50;
            }
            const short events =
                static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0));
            pollfd p[2] = {{events ? FFd : -1, events, 0}, {FWakeFd, POLLIN, 0}};
            if (::poll(p, 2, timeout) < 0) continue;
            if (p[1].revents & POLLIN) {
                uint64_t v;
                [[maybe_unused]] ssize_t r = ::read(FWakeFd, &v, sizeof v);
            }
            // An error or hang-up shows itself in the next send or receive.
            if (p[0].revents & (POLLOUT | POLLERR | POLLHUP)) blocked = false;
            if (!wantRead || !(p[0].revents & (POLLIN | POLLERR | POLLHUP))) continue;
            const ssize_t n = TcpReceive(FFd, buf.data(), buf.size());
            const int err = errno;
            const int64_t now = n > 0 ? ArrivalNow() : 0;
            std::lock_guard lock(Mutex());
            if (n > 0) {
                // The decoder may hand the data over in pieces: all of them
                // arrived with this receive.
                FReadTime = now;
                if (FRaw)
                    OnData(buf.data(), static_cast<size_t>(n));
                else if (!FDecoder.Feed(buf.data(), static_cast<size_t>(n), *this))
                    StartClosing();
            } else if (n == 0 || (err != EAGAIN && err != EWOULDBLOCK && err != EINTR)) {
                StartClosing();
            }
        }
    }

    static constexpr size_t kChunk = 4096;
    // Received bytes held while the input queue is full; beyond this the
    // socket is not read, and TCP holds the server back.
    static constexpr size_t kCarryLimit = 64 * 1024;

    const bool FRaw;
    // The I/O thread's alone once the device is made; -1 once released.
    int FFd;
    const int FWakeFd;
    std::atomic<bool> FStop{false};
    std::thread FIo;

    telnet::TDecoder FDecoder;
    telnet::TOptions FOptions;
    std::deque<TSegment> FOut;
    bool FDataQueued = false;
    std::vector<uint8_t> FCarry;
    // When the bytes of FCarry came from the socket.
    TArrivalMarks FCarryArrivals;
    // The I/O thread, mutex held: when the data being decoded was received.
    int64_t FReadTime = 0;
    // The I/O thread has been woken for room and has not yet run.
    bool FRoomWake = false;
    // The last modem-state byte the server reported.
    uint8_t FModem = 0;
    bool FTxHeld = false;       // SETXOFF
    bool FTxSuspended = false;  // the server's FLOWCONTROL-SUSPEND

    std::condition_variable FReplies;
    bool FExchanging = false;
    std::thread::id FExchanger;
    // A block has been granted on this connection: a refused one restores it.
    bool FApplied = false;
    std::array<TAwaited, rfc2217::kReplyKinds> FAwaited{};
    // A receive purge awaits its answer: what arrives until then is stale.
    bool FDiscardInput = false;
    // Kinds of request this server has left unanswered.
    std::array<bool, rfc2217::kReplyKinds> FSilent{};

    bool FClosing = false;
};

}  // namespace

namespace {

// The last open failure of each server, keyed by scheme, host and port.
std::mutex& FailureLock() {
    static std::mutex m;
    return m;
}
std::map<std::string, std::string>& Failures() {
    static std::map<std::string, std::string> failures;
    return failures;
}
std::string ServerKey(const std::string& host, uint16_t port, bool raw) {
    return (raw ? "tcp://" : "rfc2217://") + host + ":" + std::to_string(port);
}
void NoteFailure(const std::string& host, uint16_t port, bool raw, const std::string& reason) {
    std::lock_guard lock(FailureLock());
    if (reason.empty())
        Failures().erase(ServerKey(host, port, raw));
    else
        Failures()[ServerKey(host, port, raw)] = reason;
}

}  // namespace

std::string RemoteOpenFailure(const std::string& host, uint16_t port, bool raw) {
    std::lock_guard lock(FailureLock());
    const auto it = Failures().find(ServerKey(host, port, raw));
    return it == Failures().end() ? std::string() : it->second;
}

THandle OpenRemoteDevice(const std::string& host, uint16_t port, bool raw) {
    std::string detail;
    const auto fail = [&](uint32_t error) {
        // What the system refused is said in its own words.
        NoteFailure(host, port, raw,
                    error == ERROR_GEN_FAILURE && !detail.empty() ? detail
                                                                  : OpenFailureText(error, TLanguage::English));
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    };
    // Only the user-interface thread has a window to keep live meanwhile.
    std::function<void()> serve;
    if (TUiThread::Instance().IsUiThread()) serve = [] { TUiThread::Instance().ServeOnce(); };
    uint32_t error = 0;
    const int fd = TcpConnect(host, port, remote::kConnectTimeout, error, detail, serve, remote::kServeSlice);
    if (fd < 0) return fail(error);
    detail.clear();
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        TcpClose(fd);
        detail = std::strerror(errno);
        return fail(ERROR_GEN_FAILURE);
    }
    auto* device = new TRemoteDevice(fd, wakeFd, raw);
    if (!raw)
        if (const uint32_t refused = device->Negotiate()) {
            delete device;
            return fail(refused);
        }
    NoteFailure(host, port, raw, std::string());
    return device;
}
