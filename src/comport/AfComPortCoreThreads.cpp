// The core's two worker threads: the event thread (communication events,
// out-free signals, the idle input poll, reads) and the write thread (drains
// the output ring with overlapped writes).

#include "comport/AfComPortCore.h"

#include "platform/system/Application.h"
#include "platform/system/Format.h"
#include "platform/serial/SerialDevice.h"
#include "support/AfCircularBuffer.h"

#include <algorithm>

namespace {

constexpr uint32_t kPollMs = 200;
constexpr uint32_t kPurgeAckTimeoutMs = 2000;

bool IsAbort(const std::exception_ptr& E) {
    try {
        std::rethrow_exception(E);
    } catch (const EAbort&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Clears an exception field whatever way the scope is left.
class TExceptionFieldReset {
public:
    explicit TExceptionFieldReset(std::exception_ptr& Field) : FField(Field) {}
    ~TExceptionFieldReset() { FField = nullptr; }
    TExceptionFieldReset(const TExceptionFieldReset&) = delete;
    TExceptionFieldReset& operator=(const TExceptionFieldReset&) = delete;

private:
    std::exception_ptr& FField;
};

void CloseRecordEvent(OVERLAPPED& Record) {
    if (Record.hEvent) SafeCloseHandle(Record.hEvent);
}

}  // namespace

// ---------------------------------------------------------------------------
// TAfComPortCoreThread

TAfComPortCoreThread::TAfComPortCoreThread(TAfComPortCore* Core)
    : TThread(true), FStopEvent(CreateEvent(true, false)), FCore(Core), FHandle(Core->FHandle) {}

TAfComPortCoreThread::~TAfComPortCoreThread() {
    EnsureStopped();
    SafeCloseHandle(FStopEvent);
}

void TAfComPortCoreThread::EnsureStopped() {
    if (!Started()) return;
    Terminate();
    SetEvent(FStopEvent);
    WaitFor();
}

void TAfComPortCoreThread::StopThread() {
    // On the user-interface thread the wait keeps serving hand-overs, so an
    // event the thread is delivering there completes.
    EnsureStopped();
    delete this;
}

void TAfComPortCoreThread::HandleException(std::exception_ptr E) {
    if (!E) return;
    FException = E;
    TExceptionFieldReset reset(FException);
    if (!IsAbort(E)) Synchronize([this] { DoHandleException(); });
}

void TAfComPortCoreThread::DoHandleException() {
    // No mouse capture to cancel here: the toolkit releases it itself when a
    // modal box opens.
    Application().ShowException(FException);
}

// ---------------------------------------------------------------------------
// TAfComPortEventThread

TAfComPortEventThread::TAfComPortEventThread(TAfComPortCore* Core) : TAfComPortCoreThread(Core) {
    FOnCoreEvent = Core->OnCoreEvent;
    Core->FEventThread.store(this);
    Resume();
}

TAfComPortEventThread::~TAfComPortEventThread() {
    EnsureStopped();
    // After an exception ended the loop early the record events are still
    // here, and reads kept working with them until now; the wait record's
    // also when the loop ended with a wait outstanding. If that wait could
    // not be cancelled, the whole wait goes to the core, to outlive the
    // device: it still holds the record and the event word.
    if (!FMaskCleared && FWaitPending && FCommWait->Record.hEvent)
        FCore->FStrandedWait = std::move(FCommWait);
    else
        CloseRecordEvent(FCommWait->Record);
    CloseRecordEvent(FReadOverlapped);
}

TAfCoreEventProc TAfComPortEventThread::CurrentCallback() {
    std::lock_guard<std::mutex> lock(FCallbackLock);
    return FOnCoreEvent;
}

void TAfComPortEventThread::Execute() {
    try {
        FCommWait->Record = OVERLAPPED{};
        FCommWait->Record.hEvent = CreateEvent(true, false);
        FReadOverlapped = OVERLAPPED{};
        FReadOverlapped.hEvent = CreateEvent(true, false);
        ResetEvent(FCore->FOutFreeEvent);
        const THandle waitList[3] = {FStopEvent, FCommWait->Record.hEvent, FCore->FOutFreeEvent};
        FWaitPending = false;
        FArmNoMore = false;
        SetEvent(FCore->FThreadStartEvent);

        // A device that refuses to start a wait, or whose wait ends in
        // failure, is not asked again before the list's wait has returned
        // (at the latest after the poll period): a failing device does not
        // spin, and the poll still finds the bytes it receives.
        bool holdOff = false;
        do {
            if (!FWaitPending && !holdOff && !FArmNoMore) {
                if (WaitCommEvent(FHandle, &FCommWait->Events, &FCommWait->Record)) HandleEvent();
                else if (GetLastError() == ERROR_IO_PENDING) FWaitPending = true;
                else {
                    CheckDeviceLost();
                    holdOff = true;
                }
            }
            // A wait that completed at once: arm the next one.
            if (!FWaitPending && !holdOff && !FArmNoMore) continue;

            const uint32_t signalled = WaitForMultipleObjects(3, waitList, false, kPollMs);
            holdOff = false;
            switch (signalled) {
            case WAIT_OBJECT_0:
                Terminate();
                break;
            case WAIT_OBJECT_0 + 1: {
                if (!FWaitPending) {
                    ResetEvent(FCommWait->Record.hEvent);
                    break;
                }
                uint32_t done = 0;
                if (GetOverlappedResult(FHandle, &FCommWait->Record, &done, false)) {
                    FWaitPending = false;
                    HandleEvent();
                } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
                    CheckDeviceLost();
                    // The wait ended in failure: arm a new one after the next
                    // wait of the list instead of finding the same signalled
                    // record, or a new failure, at once for ever.
                    ResetEvent(FCommWait->Record.hEvent);
                    FWaitPending = false;
                    holdOff = true;
                }
                break;
            }
            case WAIT_OBJECT_0 + 2:
                SendEvent(ceOutFree, 0);
                break;
            case WAIT_TIMEOUT: {
                COMSTAT stat{};
                FCore->ComStatus(stat);
                if (stat.cbInQue > 0) SendEvent(ceNeedReadData, stat.cbInQue);
                break;
            }
            default:
                break;
            }
        } while (!Terminated());

        // The loop can end on the terminated flag before the stop has
        // changed the mask, with a wait still outstanding in the device: the
        // mask change then signals this record's event, so it stays until
        // the thread object goes, after the stop.
        if (!FWaitPending) CloseRecordEvent(FCommWait->Record);
        CloseRecordEvent(FReadOverlapped);
    } catch (...) {
        HandleException(std::current_exception());
    }
}

void TAfComPortEventThread::HandleEvent() {
    ResetEvent(FCommWait->Record.hEvent);
    if (FCommWait->Events != 0) {
        SendEvent(ceLineEvent, FCommWait->Events);
    } else {
        // A zero word means the mask was changed, which only the stop does:
        // arm no more waits.
        FArmNoMore = true;
    }
}

void TAfComPortEventThread::CheckDeviceLost() {
    if (GetLastError() != ERROR_DEVICE_NOT_CONNECTED) return;
    // Every later call on the device fails too: say so once and stop
    // watching it, rather than letting the port fall silent.
    FCore->FDeviceLost.store(true);
    throw EAfComPortCoreError(Format("Device %s is not connected", FCore->DeviceName()));
}

void TAfComPortEventThread::SendEvent(TAfCoreEvent EventKind, uint32_t Data) {
    TAfCoreEventProc callback = CurrentCallback();
    if (!callback) return;
    try {
        callback(FCore, EventKind, Data, nullptr);
    } catch (...) {
        HandleException(std::current_exception());
    }
}

void TAfComPortEventThread::HandleException(std::exception_ptr E) {
    if (!E) return;
    FException = E;
    TExceptionFieldReset reset(FException);
    if (IsAbort(E)) return;
    TAfCoreEventProc callback = CurrentCallback();
    if (callback) {
        // The receiver becomes the only owner of the exception.
        FException = nullptr;
        callback(FCore, ceException, 0, std::move(E));
    } else {
        Synchronize([this] { DoHandleException(); });
    }
}

int32_t TAfComPortEventThread::ReadData(void* Buffer, int32_t Count) {
    uint32_t done = 0;
    const uint32_t asked = static_cast<uint32_t>(std::max<int32_t>(Count, 0));
    if (ReadFile(FHandle, Buffer, asked, &done, &FReadOverlapped)) return static_cast<int32_t>(done);
    if (GetLastError() == ERROR_IO_PENDING) {
        if (GetOverlappedResult(FHandle, &FReadOverlapped, &done, true)) ResetEvent(FReadOverlapped.hEvent);
        return static_cast<int32_t>(done);
    }
    return 0;
}

void TAfComPortEventThread::StopThread() {
    {
        std::lock_guard<std::mutex> lock(FCallbackLock);
        FOnCoreEvent = nullptr;
    }
    Terminate();
    // Completes an outstanding communication-event wait with a zero word.
    FMaskCleared = SetCommMask(FHandle, 0);
    PurgeComm(FHandle, PURGE_RXABORT | PURGE_RXCLEAR);
    TAfComPortCoreThread::StopThread();
}

// ---------------------------------------------------------------------------
// TAfComPortWriteThread

TAfComPortWriteThread::TAfComPortWriteThread(TAfComPortCore* Core)
    : TAfComPortCoreThread(Core),
      FPurgeDoneEvent(CreateEvent(false, false)),
      FPurgeEvent(CreateEvent(false, false)),
      FDataEvent(CreateEvent(false, false)) {
    FBuffer = new TAfCircularBuffer(Core->FOutBuffSize);
    Core->FWriteThread.store(this);
    Resume();
}

TAfComPortWriteThread::~TAfComPortWriteThread() {
    EnsureStopped();
    CloseRecordEvent(FWriteOverlapped);
    SafeCloseHandle(FPurgeDoneEvent);
    SafeCloseHandle(FPurgeEvent);
    SafeCloseHandle(FDataEvent);
    delete FBuffer;
}

bool TAfComPortWriteThread::WriteData(const void* Data, int32_t Count) {
    TCriticalSectionLock lock(FCore->FWriteLock);
    const bool stored = FBuffer->Write(Data, Count);
    if (stored) SetEvent(FDataEvent);
    return stored;
}

int32_t TAfComPortWriteThread::BufFree() const { return FBuffer->BufFree(); }

void TAfComPortWriteThread::Execute() {
    try {
        FWriteOverlapped = OVERLAPPED{};
        FWriteOverlapped.hEvent = CreateEvent(true, false);
        const THandle idleList[3] = {FStopEvent, FPurgeEvent, FDataEvent};
        const THandle writeList[3] = {FStopEvent, FPurgeEvent, FWriteOverlapped.hEvent};
        uint32_t asked = 0;
        SetEvent(FCore->FThreadStartEvent);

        do {
            switch (WaitForMultipleObjects(3, idleList, false, INFINITE)) {
            case WAIT_OBJECT_0:
                Terminate();
                break;
            case WAIT_OBJECT_0 + 1:
                SetEvent(FPurgeDoneEvent);
                break;
            case WAIT_OBJECT_0 + 2: {
                const uint8_t* start;
                {
                    // Only positions are read under the lock; the device write
                    // runs outside it, from storage that appending never moves.
                    TCriticalSectionLock lock(FCore->FWriteLock);
                    asked = static_cast<uint32_t>(FBuffer->BufLinearUsed());
                    start = FBuffer->GetStartPtr();
                }
                if (asked == 0) break;  // a purge emptied the ring meanwhile
                uint32_t written = 0;
                if (WriteFile(FHandle, start, asked, &written, &FWriteOverlapped)) {
                    WriteCompleted(written, asked);
                } else if (GetLastError() == ERROR_IO_PENDING) {
                    switch (WaitForMultipleObjects(3, writeList, false, INFINITE)) {
                    case WAIT_OBJECT_0:
                        // A write the device still held would complete into
                        // this record after the thread is gone: abort it and
                        // collect it first.
                        PurgeComm(FHandle, PURGE_TXABORT);
                        GetOverlappedResult(FHandle, &FWriteOverlapped, &written, true);
                        Terminate();
                        break;
                    case WAIT_OBJECT_0 + 1:
                        // The purge that follows aborts the write.
                        SetEvent(FPurgeDoneEvent);
                        break;
                    case WAIT_OBJECT_0 + 2:
                        if (GetOverlappedResult(FHandle, &FWriteOverlapped, &written, true))
                            WriteCompleted(written, asked);
                        else
                            WriteError(std::min(written, asked), false);
                        break;
                    default:
                        break;
                    }
                } else {
                    WriteError(std::min(written, asked), false);
                }
                break;
            }
            default:
                break;
            }
        } while (!Terminated());

        CloseRecordEvent(FWriteOverlapped);
    } catch (...) {
        HandleException(std::current_exception());
    }
}

void TAfComPortWriteThread::WriteCompleted(uint32_t Written, uint32_t Asked) {
    ResetEvent(FWriteOverlapped.hEvent);
    if (Written != Asked) {
        // A short write that moved bytes is resumed at once: it makes
        // progress each time, so it cannot spin.
        WriteError(std::min(Written, Asked), Written > 0);
        return;
    }
    bool drained;
    {
        TCriticalSectionLock lock(FCore->FWriteLock);
        FBuffer->Remove(static_cast<int32_t>(Written));
        // Bytes queued behind the wrap point or while the write ran.
        drained = FBuffer->BufUsed() == 0;
        if (!drained) SetEvent(FDataEvent);
    }
    if (drained) SetEvent(FCore->FOutFreeEvent);
}

// After a short or failed write. The bytes the device accepted have gone out
// and leave the ring, or a later write would send them twice; the rest stays
// queued. When the device took nothing or failed, the rest waits for the
// next WriteData instead of being retried in a loop.
void TAfComPortWriteThread::WriteError(uint32_t Written, bool ResendRest) {
    ResetEvent(FWriteOverlapped.hEvent);
    if (Written == 0) return;
    TCriticalSectionLock lock(FCore->FWriteLock);
    FBuffer->Remove(static_cast<int32_t>(Written));
    if (ResendRest && FBuffer->BufUsed() > 0) SetEvent(FDataEvent);
}

bool TAfComPortWriteThread::PurgeTX() {
    SetEvent(FPurgeEvent);
    if (WaitForSingleObject(FPurgeDoneEvent, kPurgeAckTimeoutMs) != WAIT_OBJECT_0) return false;
    TCriticalSectionLock lock(FCore->FWriteLock);
    ResetEvent(FDataEvent);
    FBuffer->Clear();
    return PurgeComm(FHandle, PURGE_TXABORT | PURGE_TXCLEAR);
}

void TAfComPortWriteThread::StopThread() {
    PurgeTX();
    TAfComPortCoreThread::StopThread();
}
