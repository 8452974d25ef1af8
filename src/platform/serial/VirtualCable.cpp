/*
 * Implements the null-modem cable. Each open end is a TCableEnd device that shares the cable's
 * mutex and starts from its end's stored control block. Queued output, freed input room, purges,
 * state and escape changes, opens, closes, unplugs and new faults each end in Sync. Sync pumps
 * both ends' output through Carry into the far end's input until nothing moves, then raises line
 * events where an end's modem inputs changed. A process-wide registry of weak pointers lets a
 * cable live only while an end or another holder keeps it.
 */
#include "platform/serial/VirtualCable.h"

#include "platform/serial/SerialPortBase.h"

#include <algorithm>
#include <map>
#include <utility>

namespace {
// Function-local statics, so the registry and its lock are built on first use, whatever order
// static initialisation takes.
std::mutex& RegistryMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, std::weak_ptr<TVirtualCable>>& Registry() {
    static std::map<std::string, std::weak_ptr<TVirtualCable>> r;
    return r;
}

}  // namespace

// One open end of a cable.
class TCableEnd final : public TSerialPortBase {
public:
    // The base is initialised first, so it reads `cable` before FCable moves it; FCable then keeps
    // the cable alive while this end is open.
    TCableEnd(std::shared_ptr<TVirtualCable> cable, int end)
        : TSerialPortBase(cable->FMutex, cable->FEnds[end].dcb),
          FCable(std::move(cable)),
          FEnd(end) {}

    // ShutdownBase runs before the cable lock is taken. Then the end is marked closed and Sync
    // runs, so the far end's CTS, DSR and DCD drop.
    ~TCableEnd() override {
        ShutdownBase();
        std::lock_guard lock(*FCable->FMutex);
        FCable->FEnds[FEnd].device = nullptr;
        FCable->Sync();
    }

private:
    friend class TVirtualCable;

    TVirtualCable::TEndState& Me() const { return FCable->FEnds[FEnd]; }

    TDeviceKind Kind() const override { return TDeviceKind::Cable; }

    // Returns 0 to let the call proceed, or the error the injected faults demand; for writes,
    // writeError is returned as is, so 0 means no fault.
    uint32_t CheckCall(TCall call) override {
        const TVirtualCable::TFaults& f = Me().faults;
        switch (call) {
            case TCall::Timeouts: return f.refuseTimeouts ? ERROR_INVALID_PARAMETER : 0;
            case TCall::Queues: return f.refuseQueueSizes ? ERROR_INVALID_PARAMETER : 0;
            case TCall::Mask: return f.refuseEventMask ? ERROR_INVALID_PARAMETER : 0;
            case TCall::State: return f.refuseState ? ERROR_INVALID_PARAMETER : 0;
            case TCall::Wait:
                return f.waitFault == TVirtualCable::TWaitFault::FailAtOnce ? f.waitError : 0;
            case TCall::Write: return f.writeError;
        }
        return 0;
    }

    // The hook is copied under the lock and run after releasing it, so it may call SetFaults,
    // Unplug or other locking cable calls without deadlocking on the non-recursive mutex.
    bool ClearCommError(uint32_t* errors, COMSTAT* stat) override {
        const bool ok = TSerialPortBase::ClearCommError(errors, stat);
        std::function<void()> hook;
        {
            std::lock_guard lock(*FCable->FMutex);
            hook = Me().faults.afterStatusQuery;
        }
        if (hook) hook();
        return ok;
    }

    // With FailPending the wait first reports pending; this is the error it later fails with, 0
    // when that fault is not set.
    uint32_t PendingWaitFailure() override {
        const TVirtualCable::TFaults& f = Me().faults;
        return f.waitFault == TVirtualCable::TWaitFault::FailPending ? f.waitError : 0;
    }

    // The new DCB is kept in the end state so it outlasts this device. Only explicit ENABLE or
    // DISABLE change the stored rts and dtr; OutRts and OutDtr compute handshake and toggle from
    // the queues.
    bool ApplyState(const DCB& dcb, uint32_t&) override {
        TVirtualCable::TEndState& me = Me();
        me.dcb = dcb;
        if (RtsControlOf(dcb.Flags) == RTS_CONTROL_ENABLE) me.rts = true;
        if (RtsControlOf(dcb.Flags) == RTS_CONTROL_DISABLE) me.rts = false;
        if (DtrControlOf(dcb.Flags) == DTR_CONTROL_ENABLE) me.dtr = true;
        if (DtrControlOf(dcb.Flags) == DTR_CONTROL_DISABLE) me.dtr = false;
        return true;
    }

    void OnStateApplied() override { FCable->Sync(); }

    // Only CTS, DSR and RLSD come from the far end's outputs (see Inputs); RING is never set.
    bool ModemStatus(uint32_t& status, uint32_t&) override {
        status = FCable->Inputs(FEnd);
        return true;
    }

    // `1 - FEnd` is the other end (0 and 1 swap). SETBREAK posts CE_BREAK to a live far end as one
    // event, so CLRBREAK has nothing to undo. An unknown code fails without Sync.
    bool Escape(uint32_t func, uint32_t& error) override {
        TVirtualCable::TEndState& me = Me();
        switch (func) {
            case SETRTS: me.rts = true; break;
            case CLRRTS: me.rts = false; break;
            case SETDTR: me.dtr = true; break;
            case CLRDTR: me.dtr = false; break;
            case SETXOFF: me.xoff = true; break;
            case SETXON: me.xoff = false; break;
            case SETBREAK:
                if (FCable->Live(1 - FEnd)) FCable->FEnds[1 - FEnd].device->AddErrors(CE_BREAK);
                break;
            case CLRBREAK: break;
            default: error = ERROR_INVALID_PARAMETER; return false;
        }
        FCable->Sync();
        return true;
    }

    // Each of these can free a held transfer or change a handshake line, so each reruns Sync.
    void OnOutputQueued() override { FCable->Sync(); }
    void OnInputRoom() override { FCable->Sync(); }
    void OnPurge(uint32_t) override { FCable->Sync(); }

    std::shared_ptr<TVirtualCable> FCable;
    const int FEnd;
};

// Both ends start from DefaultDcb, so State answers before any open.
TVirtualCable::TVirtualCable(TPrivate, std::string name)
    : FName(std::move(name)), FMutex(std::make_shared<std::mutex>()) {
    for (TEndState& e : FEnds) e.dcb = DefaultDcb();
}

TVirtualCable::~TVirtualCable() = default;

// reg[name] inserts an empty weak pointer for a new name. lock() yields null for that, or when the
// cable has died, and a fresh cable takes the slot. The sweep then removes every expired entry;
// the new one survives because `cable` holds it.
std::shared_ptr<TVirtualCable> TVirtualCable::Get(const std::string& name) {
    std::lock_guard lock(RegistryMutex());
    auto& reg = Registry();
    std::shared_ptr<TVirtualCable> cable = reg[name].lock();
    if (!cable) {
        cable = std::make_shared<TVirtualCable>(TPrivate{}, name);
        reg[name] = cable;
    }
    // Forget cables that are gone, so the registry does not grow.
    for (auto it = reg.begin(); it != reg.end();)
        it = it->second.expired() ? reg.erase(it) : std::next(it);
    return cable;
}

// Unlike Get, inserts nothing: null for an unknown name or a dead cable.
std::shared_ptr<TVirtualCable> TVirtualCable::Find(const std::string& name) {
    std::lock_guard lock(RegistryMutex());
    auto it = Registry().find(name);
    return it == Registry().end() ? nullptr : it->second.lock();
}

// One device per end. The state's pointer stays set until the device's destructor clears it, even
// after Unplug. RTS and DTR come up unless the DCB disables them. A stale XOFF is cleared.
// lastInputs is set before Sync so the lines present at open raise no events.
THandle TVirtualCable::Open(TEnd end) {
    std::lock_guard lock(*FMutex);
    TEndState& e = FEnds[end];
    if (e.device) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    e.device = new TCableEnd(shared_from_this(), end);
    e.rts = RtsControlOf(e.dcb.Flags) != RTS_CONTROL_DISABLE;
    e.dtr = DtrControlOf(e.dcb.Flags) != DTR_CONTROL_DISABLE;
    e.xoff = false;
    e.lastInputs = Inputs(end);
    Sync();
    return e.device;
}

bool TVirtualCable::IsOpen(TEnd end) const {
    std::lock_guard lock(*FMutex);
    return FEnds[end].device != nullptr;
}

DCB TVirtualCable::State(TEnd end) const {
    std::lock_guard lock(*FMutex);
    return FEnds[end].dcb;
}

// Faults take effect at once; Sync retries output that the old settings, such as shortWrite, had
// left queued.
void TVirtualCable::SetFaults(TEnd end, const TFaults& faults) {
    std::lock_guard lock(*FMutex);
    FEnds[end].faults = faults;
    Sync();
}

// Ignored when the end is closed or unplugged. No Sync, since errors move neither bytes nor lines.
void TVirtualCable::InjectLineErrors(TEnd end, uint32_t errors) {
    std::lock_guard lock(*FMutex);
    if (Live(end)) FEnds[end].device->AddErrors(errors);
}

// Disconnect makes Live false for this end, and Sync then drops the far end's inputs.
void TVirtualCable::Unplug(TEnd end) {
    std::lock_guard lock(*FMutex);
    if (!FEnds[end].device) return;
    FEnds[end].device->Disconnect(ERROR_DEVICE_NOT_CONNECTED);
    Sync();
}

bool TVirtualCable::Live(int end) const {
    const TCableEnd* d = FEnds[end].device;
    return d && d->DisconnectError() == 0;
}

// A dead end drives nothing. Handshake keeps RTS on while the input queue has room; toggle keeps
// it on while output is queued.
bool TVirtualCable::OutRts(int end) const {
    if (!Live(end)) return false;
    const TCableEnd* d = FEnds[end].device;
    switch (RtsControlOf(d->State().Flags)) {
        // Disabled only means "off when the state is set": an escape can
        // still raise the line afterwards, as on a real port.
        case RTS_CONTROL_DISABLE:
        case RTS_CONTROL_ENABLE: return FEnds[end].rts;
        case RTS_CONTROL_HANDSHAKE: return d->InputRoom() > 0;
        case RTS_CONTROL_TOGGLE: return d->HasOutput();
        default: return false;
    }
}

bool TVirtualCable::OutDtr(int end) const {
    if (!Live(end)) return false;
    const TCableEnd* d = FEnds[end].device;
    switch (DtrControlOf(d->State().Flags)) {
        case DTR_CONTROL_DISABLE:
        case DTR_CONTROL_ENABLE: return FEnds[end].dtr;
        case DTR_CONTROL_HANDSHAKE: return d->InputRoom() > 0;
        default: return false;
    }
}

// Null-modem crossing: far RTS gives CTS, far DTR gives DSR and DCD. A far end with RTS on and DTR
// off gives MS_CTS_ON alone.
uint32_t TVirtualCable::Inputs(int end) const {
    uint32_t s = 0;
    if (OutRts(1 - end)) s |= MS_CTS_ON;
    if (OutDtr(1 - end)) s |= MS_DSR_ON | MS_RLSD_ON;
    return s;
}

// The device must exist: callers reach this only after Live(from). The sender stops on a received
// XOFF, on a low CTS or DSR it waits for, or when it uses fOutX and the live receiver uses fInX
// with a full queue.
bool TVirtualCable::Held(int from) const {
    const TEndState& w = FEnds[from];
    const DCB& d = w.device->State();
    if (w.xoff) return true;
    const uint32_t in = Inputs(from);
    if ((d.Flags & DCB_FOUTXCTSFLOW) && !(in & MS_CTS_ON)) return true;
    if ((d.Flags & DCB_FOUTXDSRFLOW) && !(in & MS_DSR_ON)) return true;
    // XON/XOFF: the receiver sends XOFF when its queue is full.
    const int to = 1 - from;
    return (d.Flags & DCB_FOUTX) && Live(to) &&
           (FEnds[to].device->State().Flags & DCB_FINX) && FEnds[to].device->InputRoom() == 0;
}

// `|` rather than `||` pumps both ends each round. Carrying an XON from one end can release the
// other, so the loop runs until neither moves. Lines are updated once at the end.
void TVirtualCable::Sync() {
    while (Pump(0) | Pump(1)) {
    }
    UpdateLines();
}

// Drains output in chunks of up to 1024 bytes while not held. shortWrite caps each write. With
// limit 10, a 25-byte write sends 10 bytes and is then finished. If Carry takes only 6, the next
// pass clips to 4. The loop stops when Carry takes nothing.
bool TVirtualCable::Pump(int from) {
    if (!Live(from)) return false;
    TCableEnd* dev = FEnds[from].device;
    const uint32_t limit = FEnds[from].faults.shortWrite;
    bool progress = false;
    uint8_t buf[1024];
    while (dev->HasOutput() && !Held(from)) {
        uint64_t id = 0;
        uint32_t sent = 0;
        size_t n = dev->PeekOutput(buf, sizeof buf, id, sent);
        if (limit) {
            if (sent >= limit) {
                dev->FinishOutput(id);
                progress = true;
                continue;
            }
            n = std::min<size_t>(n, limit - sent);
        }
        size_t used = Carry(from, buf, n);
        if (used == 0) break;
        dev->AdvanceOutput(id, used);
        if (limit && sent + used >= limit) dev->FinishOutput(id);
        progress = true;
    }
    return progress;
}

// Returns how many of `count` bytes are used up. Bytes for a dead far end count as used and are
// lost.
size_t TVirtualCable::Carry(int from, const uint8_t* data, size_t count) {
    const int to = 1 - from;
    // Nobody listening at the far end: the bytes go out onto a dead line.
    if (!Live(to)) return count;
    TCableEnd* rx = FEnds[to].device;
    // The bytes reach the far end now, whichever thread carries them.
    const int64_t arrival = ArrivalNow();
    const DCB& rd = rx->State();
    // When the receiver uses fOutX, its XON and XOFF characters are split out. Data "ab", XOFF,
    // "c" delivers "ab", stops the receiver's transmitter, delivers "c" and returns 4.
    const bool inBand = (rd.Flags & DCB_FOUTX) != 0;
    const auto xon = static_cast<uint8_t>(rd.XonChar);
    const auto xoff = static_cast<uint8_t>(rd.XoffChar);
    size_t pos = 0;
    while (pos < count) {
        size_t end = count;
        if (inBand)
            for (end = pos; end < count && data[end] != xon && data[end] != xoff; ++end) {
            }
        if (end > pos) {
            pos += rx->DeliverInput(data + pos, end - pos, arrival);
            // The queue took only part of the run. If flow control holds the sender, the rest
            // stays queued; otherwise it is dropped and the receiver gets CE_RXOVER.
            if (pos < end) {
                if (Held(from)) return pos;
                rx->AddErrors(CE_RXOVER);
                pos = end;
            }
        }
        if (pos < count) {
            // The receiver's own transmitter obeys XON/XOFF; the characters
            // do not reach its queue.
            FEnds[to].xoff = data[pos] == xoff;
            ++pos;
        }
    }
    return pos;
}

// lastInputs is refreshed for both ends even when not live. Events go only to live ends whose
// inputs changed; LineEvents derives them from the old and new bits.
void TVirtualCable::UpdateLines() {
    for (int e = 0; e < 2; ++e) {
        const uint32_t now = Inputs(e);
        const uint32_t before = std::exchange(FEnds[e].lastInputs, now);
        if (!Live(e) || before == now) continue;
        FEnds[e].device->RaiseEvents(LineEvents(before, now));
    }
}
