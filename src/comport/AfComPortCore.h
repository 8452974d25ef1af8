#pragma once
// The engine behind one serial port: it owns the device handle and, while the
// port is open, an event thread (communication events, the input-queue poll,
// reads) and a write thread (drains an output ring buffer with overlapped
// writes). The owner calls it on the user-interface thread; its callback runs
// on the event thread only.

#include "platform/system/Component.h"
#include "platform/system/Exceptions.h"
#include "platform/serial/SerialTypes.h"
#include "platform/system/Sync.h"
#include "platform/system/Thread.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class TAfCircularBuffer;
class TAfComPortCore;

enum TAfCoreEvent : uint8_t {
    ceOutFree,       // the output ring has drained; data 0
    ceLineEvent,     // a communication event; data = the event word
    ceNeedReadData,  // the idle poll found input; data = bytes in the input queue
    ceException      // an exception on the event thread; see TAfCoreEventProc
};

// The core's event callback, called on the event thread only.
// Data is the event's data word. For ceException, Data is 0 and Error holds
// the exception: the receiver gets the only reference to it and re-raises it
// where it sees fit. Error is null for every other kind.
using TAfCoreEventProc = std::function<void(TObject* Sender, TAfCoreEvent EventKind, uint32_t Data,
                                            std::exception_ptr Error)>;

class EAfComPortCoreError : public Exception {
public:
    using Exception::Exception;
};

// A communication-event wait as the device holds it while it is outstanding:
// the device writes the event word and signals the record's event. It lives
// apart from the event thread so that a wait the device would not give up can
// outlive the thread, until the device handle is closed.
struct TAfCommWait {
    uint32_t Events = 0;
    OVERLAPPED Record{};
};

// Base of the two worker threads: a stop event, the core and the handle it
// had when the thread was made, exception reporting and a standard stop.
class TAfComPortCoreThread : public TThread {
public:
    explicit TAfComPortCoreThread(TAfComPortCore* Core);
    ~TAfComPortCoreThread() override;

    // Stops the thread, waits for it to end and destroys the object; the
    // caller must drop its reference.
    virtual void StopThread();

protected:
    void Execute() override = 0;
    // Reports an exception that escaped on this thread: shown in the standard
    // exception box on the user-interface thread unless it is an EAbort.
    virtual void HandleException(std::exception_ptr E);
    // User-interface thread: shows FException.
    void DoHandleException();
    // For derived destructors: the thread must be gone before their members.
    void EnsureStopped();

    std::exception_ptr FException;
    THandle FStopEvent;
    TAfComPortCore* FCore;
    THandle FHandle;
};

class TAfComPortEventThread final : public TAfComPortCoreThread {
public:
    explicit TAfComPortEventThread(TAfComPortCore* Core);
    ~TAfComPortEventThread() override;

    void StopThread() override;
    void SendEvent(TAfCoreEvent EventKind, uint32_t Data);
    // Reads up to Count bytes into Buffer and returns how many it read. The
    // caller serialises reads (the core's status lock).
    int32_t ReadData(void* Buffer, int32_t Count);

protected:
    void Execute() override;
    void HandleException(std::exception_ptr E) override;

private:
    void HandleEvent();
    // After a failed wait: when the device has gone away, tells the core and
    // raises the error that ends the thread and reaches the user.
    void CheckDeviceLost();
    TAfCoreEventProc CurrentCallback();

    std::unique_ptr<TAfCommWait> FCommWait = std::make_unique<TAfCommWait>();
    // A wait is outstanding in the device.
    bool FWaitPending = false;
    // The stop's mask change completed a wait: none is armed any more.
    bool FArmNoMore = false;
    OVERLAPPED FReadOverlapped{};
    // Whether the stop's mask change went through, which completes an
    // outstanding wait; set by StopThread before the thread ends.
    bool FMaskCleared = true;
    // Cleared by StopThread on the user-interface thread while the thread
    // may be about to deliver; every delivery takes one copy under the lock.
    std::mutex FCallbackLock;
    TAfCoreEventProc FOnCoreEvent;
};

class TAfComPortWriteThread final : public TAfComPortCoreThread {
public:
    explicit TAfComPortWriteThread(TAfComPortCore* Core);
    ~TAfComPortWriteThread() override;

    void StopThread() override;
    // Queues all of the bytes or none; any thread.
    bool WriteData(const void* Data, int32_t Count);
    // Empties the ring and the device's output queue once the thread has
    // acknowledged the request (at most 2000 ms); false if it did not.
    bool PurgeTX();
    // Free room in the ring; the caller holds the core's write lock.
    int32_t BufFree() const;

protected:
    void Execute() override;

private:
    void WriteCompleted(uint32_t Written, uint32_t Asked);
    void WriteError(uint32_t Written, bool ResendRest);

    THandle FPurgeDoneEvent;
    THandle FPurgeEvent;
    THandle FDataEvent;
    OVERLAPPED FWriteOverlapped{};
    TAfCircularBuffer* FBuffer = nullptr;
};

class TAfComPortCore : public TObject {
public:
    TAfComPortCore();
    ~TAfComPortCore() override;
    TAfComPortCore(const TAfComPortCore&) = delete;
    TAfComPortCore& operator=(const TAfComPortCore&) = delete;

    // True when this call opened the port, false when it was already open.
    // Failures raise EAfComPortCoreError and leave the core closed.
    bool OpenComPort(int32_t ComNumber);
    void CloseComPort();
    std::string DeviceName() const;

    // Stored always; applied at once when running (may raise, the port
    // stays open with the device's own settings in the block).
    void SetDCB(const DCB& Value);
    void SetInBuffSize(int32_t Value);
    void SetOutBuffSize(int32_t Value);
    void SetEventThreadPriority(TThreadPriority Value);
    void SetWriteThreadPriority(TThreadPriority Value);

    // These never raise; on a core that is not running they give a zeroed
    // record, 0, 0, false, -1, 0, false and 0.
    void ComStatus(COMSTAT& Stat);
    uint32_t ComError();
    uint32_t ModemStatus();
    bool EscapeComm(uint32_t Func);
    int32_t ReadData(void* Buffer, int32_t Count);
    // When the next byte ReadData takes arrived, wall-clock ns (the device's
    // OldestInputArrival); 0 when none is queued or the core is not running.
    // Called, like ReadData, by the thread that reads; under the status lock.
    int64_t OldestInputArrival();
    bool WriteData(const void* Data, int32_t Count);
    int32_t OutBuffFree();

    // What the owner reads directly.
    THandle Handle() const { return FHandle; }
    bool PortOpen() const { return FPortOpen.load(); }
    bool Running() const { return FRunning.load(); }
    // The device went away while open; cleared by the next open.
    bool DeviceLost() const { return FDeviceLost.load(); }
    const DCB& GetDCB() const { return FDCB; }
    int32_t PortNumber() const { return FPortNumber; }
    int32_t InBuffSize() const { return FInBuffSize; }
    int32_t OutBuffSize() const { return FOutBuffSize; }
    TThreadPriority EventThreadPriority() const { return FEventPriority; }
    TThreadPriority WriteThreadPriority() const { return FWritePriority; }

    // Copied by the event thread when the port opens.
    TAfCoreEventProc OnCoreEvent;

private:
    friend class TAfComPortEventThread;
    friend class TAfComPortWriteThread;
    friend class TAfComPortCoreThread;

    void CreateDevHandle();
    void InternalOpen();
    void WaitForThreadStart();
    void InternalClose();
    void InternalSetTimeouts();
    void InternalSetBuffers();
    void InternalSetEventMask();
    void InternalSetDCB();
    bool EnterStatusLock();

    std::atomic<bool> FRunning{false};
    int32_t FPortNumber = 0;
    DCB FDCB{};
    // Received bytes, the four modem lines and line errors; the flag
    // character, an empty output queue and break are not waited for.
    static constexpr uint32_t FEventMask = EV_RXCHAR | EV_CTS | EV_DSR | EV_RLSD | EV_ERR | EV_RING;
    static_assert(FEventMask == 0x01B9, "the event mask the core has always armed");
    THandle FHandle = nullptr;
    std::atomic<bool> FPortOpen{false};
    uint32_t FComErrors = 0;
    int32_t FInBuffSize = 8192;
    int32_t FOutBuffSize = 4096;
    TCriticalSection FStatusLock;
    TCriticalSection FWriteLock;
    // Atomic because a thread publishes itself here before it starts: its
    // first callback may already read through the core.
    std::atomic<TAfComPortEventThread*> FEventThread{nullptr};
    THandle FThreadStartEvent;
    THandle FOutFreeEvent;
    std::atomic<TAfComPortWriteThread*> FWriteThread{nullptr};
    // Set by the event thread when the device has gone away while open
    // (unplugged, or the far end of a pseudo-terminal closed): writes are
    // refused from then on, as on a closed port, until the next open.
    std::atomic<bool> FDeviceLost{false};
    // A wait the device could not be made to give up when the event thread
    // stopped: the device may still write and signal it, so it goes only
    // after the device handle.
    std::unique_ptr<TAfCommWait> FStrandedWait;
    TThreadPriority FWritePriority = tpHigher;
    TThreadPriority FEventPriority = tpNormal;
};
