#include "comport/AfComPortCore.h"

#include "platform/system/Format.h"
#include "platform/ports/PortOpen.h"
#include "platform/serial/OpenFailure.h"
#include "platform/serial/SerialDevice.h"
#include "support/AfCircularBuffer.h"

#include <thread>
#include <utility>

namespace {

constexpr uint32_t kThreadStartTimeoutMs = 3000;

// Holds the status lock taken by EnterStatusLock for one scope.
class TStatusLockHold {
public:
    explicit TStatusLockHold(TCriticalSection& Lock) : FLock(Lock) {}
    ~TStatusLockHold() { FLock.Leave(); }
    TStatusLockHold(const TStatusLockHold&) = delete;
    TStatusLockHold& operator=(const TStatusLockHold&) = delete;

private:
    TCriticalSection& FLock;
};

}  // namespace

TAfComPortCore::TAfComPortCore()
    : FThreadStartEvent(CreateEvent(false, false)), FOutFreeEvent(CreateEvent(false, false)) {}

TAfComPortCore::~TAfComPortCore() {
    CloseComPort();
    SafeCloseHandle(FThreadStartEvent);
    SafeCloseHandle(FOutFreeEvent);
}

bool TAfComPortCore::OpenComPort(int32_t ComNumber) {
    if (FPortOpen.load()) return false;
    if (ComNumber <= 0) throw EAfComPortCoreError(Format("Invalid port number (COM%d)", ComNumber));
    FPortNumber = ComNumber;
    FHandle = INVALID_HANDLE_VALUE;
    InternalOpen();
    return true;
}

void TAfComPortCore::CloseComPort() {
    if (!FPortOpen.load()) return;
    InternalClose();
    FPortOpen.store(false);
}

std::string TAfComPortCore::DeviceName() const { return Format("COM%d", FPortNumber); }

void TAfComPortCore::CreateDevHandle() {
    FHandle = CreateFileA(DeviceName());
    if (FHandle == INVALID_HANDLE_VALUE) {
        const uint32_t error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            throw EAfComPortCoreError(Format("Invalid port number (COM%d)", FPortNumber));
        std::string message = Format("Can't open device COM%d", FPortNumber);
        if (OpenFailureNamedInWindow(error)) message += ": " + OpenFailureText(error, TLanguage::Polish);
        throw EAfComPortCoreError(message);
    }
}

void TAfComPortCore::InternalOpen() {
    CreateDevHandle();
    try {
        FEventThread.store(nullptr);
        FWriteThread.store(nullptr);
        FDeviceLost.store(false);
        InternalSetTimeouts();
        InternalSetBuffers();
        InternalSetEventMask();
        InternalSetDCB();
        FComErrors = 0;

        FWriteThread.store(new TAfComPortWriteThread(this));
        WaitForThreadStart();
        FWriteThread.load()->SetPriority(FWritePriority);

        FRunning.store(true);
        FEventThread.store(new TAfComPortEventThread(this));
        WaitForThreadStart();
        FEventThread.load()->SetPriority(FEventPriority);

        FPortOpen.store(true);
    } catch (...) {
        InternalClose();
        throw;
    }
}

void TAfComPortCore::WaitForThreadStart() {
    // The start event resets itself when this wait takes it, and the threads
    // are started one after the other, so each wait sees its own thread.
    if (WaitForSingleObject(FThreadStartEvent, kThreadStartTimeoutMs) != WAIT_OBJECT_0)
        throw EAfComPortCoreError("Error creating threads");
}

void TAfComPortCore::InternalClose() {
    if (FHandle == INVALID_HANDLE_VALUE) return;
    // Cleared before the status lock is taken: a worker thread that tests it
    // from now on leaves the device alone, and one that is already waiting
    // for the lock gives up (EnterStatusLock).
    FRunning.store(false);
    FStatusLock.Enter();
    try {
        PurgeComm(FHandle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
        if (TAfComPortWriteThread* w = FWriteThread.exchange(nullptr)) w->StopThread();
        if (TAfComPortEventThread* e = FEventThread.exchange(nullptr)) e->StopThread();
    } catch (...) {
        FStatusLock.Leave();
        throw;
    }
    FStatusLock.Leave();
    SafeCloseHandle(FHandle);
    // Closing the device dropped its hold on a stranded wait.
    if (std::unique_ptr<TAfCommWait> stranded = std::move(FStrandedWait)) CloseHandle(stranded->Record.hEvent);
}

void TAfComPortCore::InternalSetTimeouts() {
    // Reads return at once with whatever the driver holds; writes have no
    // total time-out.
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    if (!SetCommTimeouts(FHandle, t)) throw EAfComPortCoreError("Error setting timeouts");
}

void TAfComPortCore::InternalSetBuffers() {
    if (!SetupComm(FHandle, static_cast<uint32_t>(FInBuffSize), static_cast<uint32_t>(FOutBuffSize)))
        throw EAfComPortCoreError("Error initializing buffers");
}

void TAfComPortCore::InternalSetEventMask() {
    if (!SetCommMask(FHandle, FEventMask)) throw EAfComPortCoreError(" Error setting EventMask");
}

void TAfComPortCore::InternalSetDCB() {
    if (!SetCommState(FHandle, FDCB)) {
        // The owner copies the block back, so it must show what the device
        // really has.
        GetCommState(FHandle, FDCB);
        throw EAfComPortCoreError("Error setting parameters from DCB");
    }
}

void TAfComPortCore::SetDCB(const DCB& Value) {
    FDCB = Value;
    if (FRunning.load()) InternalSetDCB();
}

void TAfComPortCore::SetInBuffSize(int32_t Value) {
    if (Value != FInBuffSize) FInBuffSize = Value;
}

void TAfComPortCore::SetOutBuffSize(int32_t Value) {
    if (Value != FOutBuffSize) FOutBuffSize = Value;
}

void TAfComPortCore::SetEventThreadPriority(TThreadPriority Value) {
    if (Value == FEventPriority) return;
    FEventPriority = Value;
    if (FRunning.load())
        if (TAfComPortEventThread* t = FEventThread.load()) t->SetPriority(Value);
}

void TAfComPortCore::SetWriteThreadPriority(TThreadPriority Value) {
    if (Value == FWritePriority) return;
    FWritePriority = Value;
    if (FRunning.load())
        if (TAfComPortWriteThread* t = FWriteThread.load()) t->SetPriority(Value);
}

// The close holds the status lock while it waits for the worker threads to
// end, and the event thread takes this lock in its poll and, through the
// owner's callback, in reads. A caller that blocked on the lock there would
// hold the close for ever, so callers wait for the lock only while the port
// is running: once the close has cleared FRunning they give up and return
// their neutral result. The close itself keeps its order (purge and stop
// both threads inside the lock).
bool TAfComPortCore::EnterStatusLock() {
    for (unsigned spin = 0;; ++spin) {
        if (FStatusLock.TryEnter()) {
            if (FRunning.load()) return true;
            FStatusLock.Leave();
            return false;
        }
        if (!FRunning.load()) return false;
        // The lock is held only for one status query or one read, which
        // never waits for the line.
        if (spin < 100) std::this_thread::yield();
        else Sleep(1);
    }
}

void TAfComPortCore::ComStatus(COMSTAT& Stat) {
    Stat = COMSTAT{};
    if (!FRunning.load() || !EnterStatusLock()) return;
    TStatusLockHold hold(FStatusLock);
    uint32_t errors = 0;
    if (ClearCommError(FHandle, &errors, &Stat)) FComErrors |= errors;
    else Stat = COMSTAT{};
}

uint32_t TAfComPortCore::ComError() {
    if (!FRunning.load() || !EnterStatusLock()) return 0;
    TStatusLockHold hold(FStatusLock);
    uint32_t taken = FComErrors;
    FComErrors = 0;
    return taken;
}

uint32_t TAfComPortCore::ModemStatus() {
    if (!FRunning.load()) return 0;
    uint32_t bits = 0;
    if (!GetCommModemStatus(FHandle, bits)) return 0;
    return bits;
}

bool TAfComPortCore::EscapeComm(uint32_t Func) {
    if (!FRunning.load()) return false;
    return EscapeCommFunction(FHandle, Func);
}

int32_t TAfComPortCore::ReadData(void* Buffer, int32_t Count) {
    if (!FRunning.load() || !EnterStatusLock()) return -1;
    TStatusLockHold hold(FStatusLock);
    TAfComPortEventThread* t = FEventThread.load();
    return t ? t->ReadData(Buffer, Count) : -1;
}

int64_t TAfComPortCore::OldestInputArrival() {
    if (!FRunning.load() || !EnterStatusLock()) return 0;
    TStatusLockHold hold(FStatusLock);
    int64_t arrival = 0;
    return ::OldestInputArrival(FHandle, arrival) ? arrival : 0;
}

bool TAfComPortCore::WriteData(const void* Data, int32_t Count) {
    if (!FRunning.load() || FDeviceLost.load()) return false;
    TAfComPortWriteThread* t = FWriteThread.load();
    return t && t->WriteData(Data, Count);
}

int32_t TAfComPortCore::OutBuffFree() {
    if (!FRunning.load() || FDeviceLost.load()) return 0;
    TAfComPortWriteThread* t = FWriteThread.load();
    if (!t) return 0;
    TCriticalSectionLock lock(FWriteLock);
    return t->BufFree();
}
