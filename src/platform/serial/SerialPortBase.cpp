/*
 * This is the engine shared by every backend, and it runs under the backend's mutex. A caller's
 * read, write or event wait either completes at once or is parked in FReads, FWrites or FWait. The
 * backend later completes these by feeding bytes through DeliverInput, taking output through
 * PeekOutput and AdvanceOutput, and reporting errors, line events and loss. Each result lands in
 * FResults under the caller's OVERLAPPED pointer, or under a local record for a synchronous call.
 * Finish and GetOverlappedResult read that entry, sleeping in AwaitDone until Complete clears its
 * pending flag. Once Disconnect stores an error, Gone fails every later call that checks it.
 */
#include "platform/serial/SerialPortBase.h"

#include "platform/serial/CommProperties.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {
// These bits raise EV_ERR. CE_BREAK is kept apart because AddErrors maps it to EV_BREAK instead.
constexpr uint32_t kLineErrors = CE_FRAME | CE_OVERRUN | CE_RXPARITY | CE_RXOVER;
}  // namespace

DCB DefaultDcb() {
    DCB d{};
    d.DCBlength = sizeof(DCB);
    d.BaudRate = 9600;
    d.Flags = DCB_FBINARY | (DTR_CONTROL_ENABLE << DCB_FDTRCONTROL_SHIFT) |
              (RTS_CONTROL_ENABLE << DCB_FRTSCONTROL_SHIFT);
    d.ByteSize = 8;
    d.Parity = NOPARITY;
    d.StopBits = ONESTOPBIT;
    // The two characters differ, so turning on XON/XOFF flow control later passes ValidateDcb
    // without the caller having to change them.
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    return d;
}

void FillCommConfig(COMMCONFIG* config, uint32_t* size, const DCB& dcb) {
    // The record is zeroed first so every field not set below reads 0. The caller (GetCommConfig)
    // has already checked that *size covers the record.
    std::memset(config, 0, sizeof(COMMCONFIG));
    config->dwSize = sizeof(COMMCONFIG);
    config->wVersion = 1;
    config->dcb = dcb;
    config->dwProviderSubType = PST_RS232;
    *size = sizeof(COMMCONFIG);
}

uint32_t ValidateDcb(const DCB& d) {
    if (d.BaudRate == 0) return ERROR_INVALID_PARAMETER;
    if (d.ByteSize < 5 || d.ByteSize > 8) return ERROR_INVALID_PARAMETER;
    if (d.Parity > SPACEPARITY) return ERROR_INVALID_PARAMETER;
    if (d.StopBits > TWOSTOPBITS) return ERROR_INVALID_PARAMETER;
    if (!FramingFits(d.ByteSize, d.StopBits)) return ERROR_INVALID_PARAMETER;
    // Example: XonChar and XoffChar both 0x11 fail once DCB_FINX or DCB_FOUTX is set, and pass
    // when neither flag is set.
    if ((d.Flags & (DCB_FOUTX | DCB_FINX)) != 0 && d.XonChar == d.XoffChar)
        return ERROR_INVALID_PARAMETER;
    return 0;
}

TSerialPortBase::TSerialPortBase(std::shared_ptr<std::mutex> mutex, const DCB& initial)
    : FMutex(std::move(mutex)), FDcb(initial) {}

TSerialPortBase::~TSerialPortBase() { ShutdownBase(); }

void TSerialPortBase::ShutdownBase() {
    std::lock_guard lock(*FMutex);
    // The callers' records may already be gone; nothing is signalled.
    FReads.clear();
    FWrites.clear();
    FWaiting = false;
}

bool TSerialPortBase::Fail(uint32_t error) {
    SetLastError(error);
    return false;
}

// FDisconnected is 0 while the device is present; any other value is the error that every later
// call reports.
bool TSerialPortBase::Gone() {
    if (FDisconnected == 0) return false;
    SetLastError(FDisconnected);
    return true;
}

void TSerialPortBase::Begin(OVERLAPPED* key, THandle event) {
    // As the system does, a new operation clears its record's event.
    if (event) ResetEvent(event);
    // This overwrites any earlier result of the same record, so GetOverlappedResult only ever sees
    // the newest operation on it.
    FResults[key] = TResult{};
}

void TSerialPortBase::Complete(OVERLAPPED* key, THandle event, bool ok, uint32_t error,
                               uint32_t done) {
    TResult& r = FResults[key];
    r.pending = false;
    r.ok = ok;
    r.error = error;
    r.done = done;
    if (event) {
        // OnCompleted runs before SetEvent, so the backend has dealt with the event before a
        // thread woken by it can reuse the record. NotifyDone runs with or without an event, so
        // the synchronous waits in Finish wake too.
        OnCompleted(event);
        SetEvent(event);
    }
    NotifyDone();
}

void TSerialPortBase::AwaitDone(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done) {
    FDone.wait(lock, done);
}

// Reports an operation just started: its result when it is complete, else
// ERROR_IO_PENDING; an operation without a record is waited for.
bool TSerialPortBase::Finish(std::unique_lock<std::mutex>& lock, OVERLAPPED* key,
                             uint32_t* done, bool wait) {
    // The entry always exists, because the caller ran Begin. The waiting predicate looks the key
    // up again on every wake, since other completions may insert entries and invalidate the
    // iterator while the mutex is released. Only waited calls (local records) erase their entry;
    // an overlapped caller's entry stays for GetOverlappedResult.
    auto it = FResults.find(key);
    if (wait) AwaitDone(lock, [&] { return !(it = FResults.find(key))->second.pending; });
    TResult r = it->second;
    if (wait) FResults.erase(it);
    if (r.pending) return Fail(ERROR_IO_PENDING);
    if (done) *done = r.done;
    return r.ok ? true : Fail(r.error);
}

bool TSerialPortBase::SetCommTimeouts(const COMMTIMEOUTS& timeouts) {
    std::lock_guard lock(*FMutex);
    if (Gone()) return false;
    if (uint32_t e = CheckCall(TCall::Timeouts)) return Fail(e);
    const COMMTIMEOUTS& t = timeouts;
    // Example: interval MAXDWORD with every total 0 sets read-at-once; all fields 0 makes reads
    // wait for their full count; ReadTotalTimeoutConstant 100 is refused.
    if (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0 ||
        t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0 ||
        (t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD))
        return Fail(ERROR_INVALID_PARAMETER);
    FReadAtOnce = t.ReadIntervalTimeout == MAXDWORD;
    return true;
}

bool TSerialPortBase::SetupComm(uint32_t inQueue, uint32_t outQueue) {
    std::lock_guard lock(*FMutex);
    if (Gone()) return false;
    if (uint32_t e = CheckCall(TCall::Queues)) return Fail(e);
    // outQueue is only range-checked and never stored. An input queue of 0 is refused. OnInputRoom
    // follows because a resize changes how much the backend may deliver.
    if (inQueue == 0 || inQueue > kMaxQueue || outQueue > kMaxQueue)
        return Fail(ERROR_INVALID_PARAMETER);
    FQueue.SetCapacity(inQueue);
    OnInputRoom();
    return true;
}

bool TSerialPortBase::SetCommMask(uint32_t mask) {
    std::lock_guard lock(*FMutex);
    if (Gone()) return false;
    if (uint32_t e = CheckCall(TCall::Mask)) return Fail(e);
    FMask = mask;
    // A new mask drops the event history. A pending wait ends successfully with an event word of
    // 0.
    FHistory = 0;
    if (FWaiting) {
        FWaiting = false;
        *FWait.word = 0;
        Complete(FWait.key, FWait.event, true, 0, 0);
    }
    return true;
}

bool TSerialPortBase::GetCommMask(uint32_t& mask) {
    std::lock_guard lock(*FMutex);
    if (Gone()) return false;
    mask = FMask;
    return true;
}

bool TSerialPortBase::SetCommState(const DCB& dcb) {
    std::lock_guard lock(*FMutex);
    if (Gone()) return false;
    if (uint32_t e = CheckCall(TCall::State)) return Fail(e);
    if (uint32_t e = ValidateDcb(dcb)) return Fail(e);
    DCB d = dcb;
    d.DCBlength = sizeof(DCB);
    uint32_t error = ERROR_INVALID_PARAMETER;
    if (!ApplyState(d, error)) return Fail(error);
    FDcb = d;
    OnStateApplied();
    return true;
}

bool TSerialPortBase::GetCommState(DCB& dcb) {
    std::lock_guard lock(*FMutex);
    if (Gone()) return false;
    dcb = FDcb;
    ReadState(dcb);
    dcb.DCBlength = sizeof(DCB);
    return true;
}

bool TSerialPortBase::ClearCommError(uint32_t* errors, COMSTAT* stat) {
    std::lock_guard lock(*FMutex);
    if (Gone()) return false;
    if (stat) {
        // Only a status query pulls input first, so cbInQue includes what the device held. The
        // error word is read and cleared in one step under the mutex.
        OnInputWanted();
        // The device may have reported its loss meanwhile.
        if (Gone()) return false;
    }
    if (errors) *errors = FErrors;
    FErrors = 0;
    if (stat) {
        uint64_t out = DeviceOutQueue();
        // Output counts the unsent part of every pending write plus what the device holds, capped
        // at MAXDWORD. Example: writes of 10 and 6 bytes with 4 of the first sent, and a device
        // holding 2, give 14.
        for (const TWrite& w : FWrites) out += w.data.size() - w.sent;
        stat->Flags = 0;
        stat->cbInQue = static_cast<uint32_t>(FQueue.Size());
        stat->cbOutQue = static_cast<uint32_t>(std::min<uint64_t>(out, MAXDWORD));
    }
    return true;
}

bool TSerialPortBase::GetCommModemStatus(uint32_t& status) {
    std::lock_guard lock(*FMutex);
    if (Gone()) return false;
    uint32_t error = ERROR_GEN_FAILURE;
    status = 0;
    return ModemStatus(status, error) ? true : Fail(error);
}

bool TSerialPortBase::EscapeCommFunction(uint32_t func) {
    std::lock_guard lock(*FMutex);
    if (Gone()) return false;
    uint32_t error = ERROR_INVALID_PARAMETER;
    return Escape(func, error) ? true : Fail(error);
}

bool TSerialPortBase::PurgeComm(uint32_t flags) {
    std::lock_guard lock(*FMutex);
    if (Gone()) return false;
    // Unknown bits refuse the whole call before anything is purged. The steps then run in order:
    // writes abort, reads abort, the queue clears, and the device gets its own part. PURGE_TXCLEAR
    // acts only through OnPurge.
    if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
        return Fail(ERROR_INVALID_PARAMETER);
    if (flags & PURGE_TXABORT) FailWrites(ERROR_OPERATION_ABORTED);
    if (flags & PURGE_RXABORT)
        while (!FReads.empty()) CompleteRead(0, false, ERROR_OPERATION_ABORTED);
    if (flags & PURGE_RXCLEAR) FQueue.Clear();
    OnPurge(flags);
    if (flags & (PURGE_RXABORT | PURGE_RXCLEAR)) OnInputRoom();
    return true;
}

bool TSerialPortBase::WaitCommEvent(uint32_t* eventWord, OVERLAPPED* overlapped) {
    std::unique_lock lock(*FMutex);
    if (Gone()) return false;
    if (uint32_t e = CheckCall(TCall::Wait)) return Fail(e);
    // Only one wait may be outstanding, and a zero mask could never complete one, so both are
    // refused.
    if (!eventWord || FWaiting || FMask == 0) return Fail(ERROR_INVALID_PARAMETER);
    OVERLAPPED local{};
    OVERLAPPED* key = overlapped ? overlapped : &local;
    THandle event = overlapped ? overlapped->hEvent : nullptr;
    Begin(key, event);
    // A backend failure still reports pending for an overlapped call; the error arrives through
    // the record.
    if (uint32_t e = PendingWaitFailure()) {
        Complete(key, event, false, e, 0);
    } else if (uint32_t bits = FHistory & FMask) {
        FHistory = 0;
        *eventWord = bits;
        Complete(key, event, true, 0, 0);
        return Finish(lock, key, nullptr, !overlapped);
    } else {
        FWaiting = true;
        FWait = TWait{key, event, eventWord};
        if (event) OnPending(event, true);
    }
    // Not complete at once: the result comes through the record.
    if (overlapped) return Fail(ERROR_IO_PENDING);
    return Finish(lock, key, nullptr, true);
}

bool TSerialPortBase::ReadFile(void* buffer, uint32_t count, uint32_t* done,
                               OVERLAPPED* overlapped) {
    std::unique_lock lock(*FMutex);
    if (done) *done = 0;
    if (Gone()) return false;
    if (!buffer && count) return Fail(ERROR_INVALID_PARAMETER);
    OVERLAPPED local{};
    OVERLAPPED* key = overlapped ? overlapped : &local;
    THandle event = overlapped ? overlapped->hEvent : nullptr;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t got = 0;
    // While earlier reads are pending, this read takes no queued bytes, so bytes reach reads in
    // the order they were issued. The device is asked for input only when the queue cannot fill
    // the count.
    if (FReads.empty() && count > FQueue.Size()) {
        OnInputWanted();
        if (Gone()) return false;
    }
    if (FReads.empty() && count > 0) {
        got = static_cast<uint32_t>(FQueue.Pop(out, count));
        if (got > 0) OnInputRoom();
    }
    // Example: with 3 bytes queued and a count of 10, read-at-once completes with 3. Otherwise
    // those 3 are copied into the buffer and the read pends with done 3, needing 7 more from
    // DeliverInput.
    if (count == 0 || FReadAtOnce || got == count) {
        if (overlapped) {
            // Done at once, all under the mutex: the record gets its result
            // and a signalled event without the reset a pending start needs,
            // which nobody could have seen. Readers that take a byte at a
            // time come through here once per byte.
            FResults[key] = TResult{false, true, 0, got};
            if (event) SetEvent(event);
            NotifyDone();
            if (done) *done = got;
            return true;
        }
        Begin(key, event);
        Complete(key, event, true, 0, got);
        return Finish(lock, key, done, true);
    }
    Begin(key, event);
    // The device went as this read took its last bytes: the rest never comes.
    if (FDisconnected) {
        Complete(key, event, false, FDisconnected, got);
        return Finish(lock, key, done, !overlapped);
    }
    // Pending until the count is full (or the read is purged).
    FReads.push_back(TRead{key, event, out, count, got});
    if (event) OnPending(event, true);
    if (overlapped) return Fail(ERROR_IO_PENDING);
    return Finish(lock, key, done, true);
}

bool TSerialPortBase::WriteFile(const void* buffer, uint32_t count, uint32_t* done,
                                OVERLAPPED* overlapped) {
    std::unique_lock lock(*FMutex);
    if (done) *done = 0;
    if (Gone()) return false;
    if (!buffer && count) return Fail(ERROR_INVALID_PARAMETER);
    if (uint32_t e = CheckCall(TCall::Write)) return Fail(e);
    OVERLAPPED local{};
    OVERLAPPED* key = overlapped ? overlapped : &local;
    THandle event = overlapped ? overlapped->hEvent : nullptr;
    Begin(key, event);
    if (count == 0) {
        Complete(key, event, true, 0, 0);
        return Finish(lock, key, done, !overlapped);
    }
    // The bytes are copied, so the caller's buffer is free as soon as the
    // call returns, and an aborted write never touches it again.
    const auto* in = static_cast<const uint8_t*>(buffer);
    FWrites.push_back(TWrite{key, event, FNextWriteId++, std::vector<uint8_t>(in, in + count), 0});
    OnOutputQueued();
    // OnOutputQueued may already have sent every byte and completed the write, so the event is
    // handed on only while it is still pending.
    if (event && FResults[key].pending) OnPending(event, false);
    // Writes always report pending, as a serial driver's do; the result
    // comes through the record even when the bytes have already gone.
    if (overlapped) return Fail(ERROR_IO_PENDING);
    return Finish(lock, key, done, true);
}

bool TSerialPortBase::GetOverlappedResult(OVERLAPPED* overlapped, uint32_t* done, bool wait) {
    std::unique_lock lock(*FMutex);
    if (!overlapped) return Fail(ERROR_INVALID_PARAMETER);
    auto it = FResults.find(overlapped);
    if (it == FResults.end()) return Fail(ERROR_INVALID_PARAMETER);
    // A caller's record stays in the table for good, so the entry outlives
    // the wait.
    const TResult& r = it->second;
    if (wait) AwaitDone(lock, [&] { return !r.pending; });
    // A non-waiting query on a pending operation fails with ERROR_IO_INCOMPLETE and leaves the
    // operation running.
    if (r.pending) return Fail(ERROR_IO_INCOMPLETE);
    if (done) *done = r.done;
    return r.ok ? true : Fail(r.error);
}

// No lock here, because GetCommState takes the non-recursive mutex itself and would deadlock under
// it. The size is checked first, and the required size is reported back on failure.
bool TSerialPortBase::GetCommConfig(COMMCONFIG* config, uint32_t* size) {
    if (!config || !size) return Fail(ERROR_INVALID_PARAMETER);
    if (*size < sizeof(COMMCONFIG)) {
        *size = sizeof(COMMCONFIG);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    DCB dcb;
    if (!GetCommState(dcb)) return false;
    FillCommConfig(config, size, dcb);
    return true;
}

bool TSerialPortBase::GetCommProperties(COMMPROP& properties) {
    std::lock_guard lock(*FMutex);
    if (Gone()) return false;
    properties = CommPropertiesOf(Kind(), static_cast<uint32_t>(FQueue.Capacity()));
    return true;
}

// Example: a queue of 4096 holding 100 bytes, plus one pending read of 10 with 4 done, gives 3996
// + 6 = 4002.
size_t TSerialPortBase::InputRoom() const {
    size_t room = FQueue.Free();
    for (const TRead& r : FReads) room += r.count - r.done;
    return room;
}

bool TSerialPortBase::OldestInputArrival(int64_t& timeNs) {
    std::lock_guard lock(*FMutex);
    // There is no Gone check, so this still answers after a disconnect.
    timeNs = FQueue.OldestArrival();
    return true;
}

// When DCB_FNULL is set, the data is cut into runs between null bytes, and the nulls count as
// taken without being stored. Each run first fills pending reads in order, then the queue. A run
// that does not fit ends the loop, so the return value tells the backend where to resume. Example:
// "A\0B" with room to spare gives runs "A" and "B" and returns 3.
size_t TSerialPortBase::DeliverInput(const uint8_t* data, size_t count, int64_t arrivalNs) {
    const bool strip = (FDcb.Flags & DCB_FNULL) != 0;
    const auto flagChar = static_cast<uint8_t>(FDcb.EvtChar);
    uint32_t events = 0;
    size_t taken = 0;
    while (taken < count) {
        if (strip && data[taken] == 0) {
            ++taken;
            continue;
        }
        size_t end = count;
        if (strip) {
            const void* nul = std::memchr(data + taken, 0, count - taken);
            if (nul) end = static_cast<size_t>(static_cast<const uint8_t*>(nul) - data);
        }
        const size_t run = end - taken;
        size_t used = 0;
        while (used < run && !FReads.empty()) {
            TRead& r = FReads.front();
            size_t k = std::min<size_t>(run - used, r.count - r.done);
            std::memcpy(r.buffer + r.done, data + taken + used, k);
            r.done += static_cast<uint32_t>(k);
            used += k;
            if (r.done == r.count) CompleteRead(0, true, 0);
        }
        used += FQueue.Push(data + taken + used, run - used, arrivalNs);
        // EV_RXCHAR is raised even when the bytes went straight into reads and never touched the
        // queue.
        if (used > 0) events |= EV_RXCHAR;
        // The flag character is searched only within the bytes of this run that were taken, and
        // only when the mask wants EV_RXFLAG.
        if ((FMask & EV_RXFLAG) && std::memchr(data + taken, flagChar, used)) events |= EV_RXFLAG;
        taken += used;
        if (used < run) break;
    }
    RaiseEvents(events);
    return taken;
}

void TSerialPortBase::RaiseEvents(uint32_t events) {
    // A pending wait receives exactly these bits; otherwise they collect in the history for the
    // next WaitCommEvent. Events outside the mask are dropped for good.
    events &= FMask;
    if (events == 0) return;
    if (FWaiting) {
        FWaiting = false;
        *FWait.word = events;
        Complete(FWait.key, FWait.event, true, 0, 0);
    } else {
        FHistory |= events;
    }
}

// Example: CTS going from on to off raises EV_CTS. The ring bit going from on to off raises
// nothing, while off to on raises EV_RING.
uint32_t LineEvents(uint32_t before, uint32_t now) {
    const uint32_t changed = before ^ now;
    uint32_t events = 0;
    if (changed & MS_CTS_ON) events |= EV_CTS;
    if (changed & MS_DSR_ON) events |= EV_DSR;
    if (changed & MS_RLSD_ON) events |= EV_RLSD;
    // The ring indicator reports its rising edge only.
    if ((changed & now) & MS_RING_ON) events |= EV_RING;
    return events;
}

void TSerialPortBase::AddErrors(uint32_t errors) {
    FErrors |= errors;
    uint32_t events = 0;
    if (errors & kLineErrors) events |= EV_ERR;
    if (errors & CE_BREAK) events |= EV_BREAK;
    RaiseEvents(events);
}

void TSerialPortBase::Disconnect(uint32_t error) {
    // The first error wins; later calls change nothing. Pending writes, reads and the wait all
    // fail with that error.
    if (FDisconnected) return;
    FDisconnected = error;
    FailWrites(error);
    while (!FReads.empty()) CompleteRead(0, false, error);
    if (FWaiting) {
        FWaiting = false;
        Complete(FWait.key, FWait.event, false, error, 0);
    }
}

bool TSerialPortBase::DisconnectWhenDrained(size_t held) {
    if (FDisconnected) return true;
    const auto now = std::chrono::steady_clock::now();
    const size_t room = InputRoom();
    // The grace timer restarts whenever the room changes, that is, whenever a read took bytes.
    // Only a queue left untouched for kDrainGrace is given up on.
    if (!FDraining || room != FDrainRoom) {
        FDraining = true;
        FDrainRoom = room;
        FDrainSince = now;
    }
    // Room reaching the full capacity means the queue is empty. Example: 50 bytes left unread for
    // 2000 ms still disconnect.
    if ((held == 0 && room >= FQueue.Capacity()) || now - FDrainSince >= kDrainGrace) {
        Disconnect(ERROR_DEVICE_NOT_CONNECTED);
        return true;
    }
    return false;
}

void TSerialPortBase::FailWrites(uint32_t error) {
    while (!FWrites.empty()) CompleteWrite(0, false, error);
}

size_t TSerialPortBase::PeekOutput(uint8_t* dst, size_t max, uint64_t& id,
                                   uint32_t& sentSoFar) const {
    // Only the oldest write is offered. The bytes are copied without being marked sent;
    // AdvanceOutput does that once the backend has really sent them.
    if (FWrites.empty()) return 0;
    const TWrite& w = FWrites.front();
    size_t n = std::min(max, w.data.size() - w.sent);
    std::memcpy(dst, w.data.data() + w.sent, n);
    id = w.id;
    sentSoFar = w.sent;
    return n;
}

void TSerialPortBase::AdvanceOutput(uint64_t id, size_t count) {
    // Looking the write up by id lets a write that was purged or failed meanwhile be ignored. The
    // count is clamped to what remains.
    for (size_t i = 0; i < FWrites.size(); ++i) {
        TWrite& w = FWrites[i];
        if (w.id != id) continue;
        w.sent += static_cast<uint32_t>(std::min(count, w.data.size() - w.sent));
        if (w.sent == w.data.size()) CompleteWrite(i, true, 0);
        return;
    }
}

void TSerialPortBase::FinishOutput(uint64_t id) {
    for (size_t i = 0; i < FWrites.size(); ++i)
        if (FWrites[i].id == id) return CompleteWrite(i, true, 0);
}

void TSerialPortBase::CompleteRead(size_t index, bool ok, uint32_t error) {
    // The read is copied because erasing invalidates the reference. It leaves FReads before
    // Complete runs the hooks, so InputPending no longer counts it.
    TRead r = FReads[index];
    FReads.erase(FReads.begin() + static_cast<std::ptrdiff_t>(index));
    Complete(r.key, r.event, ok, error, r.done);
}

void TSerialPortBase::CompleteWrite(size_t index, bool ok, uint32_t error) {
    OVERLAPPED* key = FWrites[index].key;
    THandle event = FWrites[index].event;
    uint32_t sent = FWrites[index].sent;
    FWrites.erase(FWrites.begin() + static_cast<std::ptrdiff_t>(index));
    Complete(key, event, ok, error, sent);
    // EV_TXEMPTY is raised only when a successful completion empties the list; aborted or failed
    // writes raise nothing.
    if (ok && FWrites.empty()) RaiseEvents(EV_TXEMPTY);
}
