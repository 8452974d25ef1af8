#pragma once
// The part of a serial device that every backend shares: the driver's input
// queue, the event mask and event history, the error word, the read mode,
// and the overlapped read, write and event-wait operations with their
// completion records. A backend (termios, virtual cable) feeds received bytes
// in, takes queued output away, and supplies the line settings, modem lines
// and escape functions.
//
// All state is guarded by one mutex that the backend hands in; the virtual
// cable shares one mutex between its two ends so that a transfer is atomic.
// The hooks below are called with that mutex held.

#include "platform/serial/ByteQueue.h"
#include "platform/serial/CommProperties.h"
#include "platform/serial/SerialDevice.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

// Once a device has gone, the bytes it received are still handed out, as a
// driver delivers received bytes before the removal; it reports the loss
// when they have been read, or when nobody has read any of them for this
// long (DisconnectWhenDrained).
constexpr std::chrono::milliseconds kDrainGrace{2000};

// A fresh device's settings: 9600 baud, 8 data bits, no parity, 1 stop bit,
// DTR and RTS on, XON 11h, XOFF 13h.
DCB DefaultDcb();

// Checks the rules every backend shares; 0 when the block is acceptable,
// else the error to fail with.
uint32_t ValidateDcb(const DCB& dcb);

// The events that a change of the modem-status bits from before to now
// raises.
uint32_t LineEvents(uint32_t before, uint32_t now);

// Fills a configuration record, known to be large enough, around a block and
// reports its size.
void FillCommConfig(COMMCONFIG* config, uint32_t* size, const DCB& dcb);

class TSerialPortBase : public TSerialDevice {
public:
    ~TSerialPortBase() override;

    // Takes only records without a time-out: reads that return at once
    // (interval MAXDWORD, the port core's) or wait for their whole count
    // (all 0). The port core sets no time-out, so nothing here runs a timer;
    // a record with one is refused rather than ignored.
    bool SetCommTimeouts(const COMMTIMEOUTS& timeouts) override;
    bool SetupComm(uint32_t inQueue, uint32_t outQueue) override;
    bool SetCommMask(uint32_t mask) override;
    bool GetCommMask(uint32_t& mask) override;
    bool SetCommState(const DCB& dcb) override;
    bool GetCommState(DCB& dcb) override;
    bool ClearCommError(uint32_t* errors, COMSTAT* stat) override;
    bool GetCommModemStatus(uint32_t& status) override;
    bool EscapeCommFunction(uint32_t func) override;
    bool PurgeComm(uint32_t flags) override;
    bool WaitCommEvent(uint32_t* eventWord, OVERLAPPED* overlapped) override;
    bool ReadFile(void* buffer, uint32_t count, uint32_t* done, OVERLAPPED* overlapped) override;
    bool WriteFile(const void* buffer, uint32_t count, uint32_t* done,
                   OVERLAPPED* overlapped) override;
    bool GetOverlappedResult(OVERLAPPED* overlapped, uint32_t* done, bool wait) override;
    bool GetCommConfig(COMMCONFIG* config, uint32_t* size) override;
    bool GetCommProperties(COMMPROP& properties) override;
    bool OldestInputArrival(int64_t& timeNs) override;

    static constexpr size_t kDefaultInQueue = 4096;
    // Larger queue requests are refused rather than allocated.
    static constexpr uint32_t kMaxQueue = kMaxCommQueue;

protected:
    explicit TSerialPortBase(std::shared_ptr<std::mutex> mutex, const DCB& initial);

    std::mutex& Mutex() const { return *FMutex; }

    // What the device is, for its properties record; fixed at open.
    virtual TDeviceKind Kind() const = 0;

    enum class TCall { Timeouts, Queues, Mask, State, Wait, Write };
    // 0 to go on with the call, or the error it fails with.
    virtual uint32_t CheckCall(TCall) { return 0; }
    // Applies a validated block to the device; on refusal leaves the device
    // as it was and sets error.
    virtual bool ApplyState(const DCB& dcb, uint32_t& error) = 0;
    // The accepted block is now State().
    virtual void OnStateApplied() {}
    // Overlays what the device really has onto the last accepted block.
    virtual void ReadState(DCB&) {}
    // When non-zero, a new event wait reports pending and then fails with it.
    virtual uint32_t PendingWaitFailure() { return 0; }
    virtual bool ModemStatus(uint32_t& status, uint32_t& error) = 0;
    virtual bool Escape(uint32_t func, uint32_t& error) = 0;
    // Output was queued.
    virtual void OnOutputQueued() {}
    // Bytes left the input queue (read, purged) or its size changed.
    virtual void OnInputRoom() {}
    // The device's own part of a purge (its kernel queues).
    virtual void OnPurge(uint32_t) {}
    // Bytes that the device itself holds for sending, beyond the engine's.
    virtual uint32_t DeviceOutQueue() { return 0; }
    // Received bytes are wanted now: a status query or a read that the
    // queue cannot satisfy. A device that moves its bytes only when asked
    // takes what the kernel has.
    virtual void OnInputWanted() {}
    // An operation went pending with a record whose event is `event`: an
    // input operation (event wait, read) or output. A device with no thread
    // of its own attaches its descriptor to the event here, so that the
    // thread that waits for it moves the bytes.
    virtual void OnPending(THandle, bool /*input*/) {}
    // The operation of that event completed.
    virtual void OnCompleted(THandle) {}
    // Waits until done() holds, the mutex released meanwhile; called with it
    // held through `lock`. The default sleeps until an operation completes.
    virtual void AwaitDone(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done);
    // An operation completed: wakes the waits of AwaitDone.
    virtual void NotifyDone() { FDone.notify_all(); }
    bool InputPending() const { return FWaiting || !FReads.empty(); }

    // For the backends, mutex held.
    const DCB& State() const { return FDcb; }
    // Room for received bytes: free queue space plus what pending reads take.
    size_t InputRoom() const;
    size_t InputCapacity() const { return FQueue.Capacity(); }
    // Takes received bytes, as many as there is room for (null bytes count
    // as taken when the block strips them); returns how many it took.
    // arrivalNs is when they came (ArrivalNow), read once per delivery.
    size_t DeliverInput(const uint8_t* data, size_t count, int64_t arrivalNs);
    void RaiseEvents(uint32_t events);
    // ORs line errors into the error word and raises their events.
    void AddErrors(uint32_t errors);
    // The device has gone: every pending operation fails and so does every
    // later call, with this error.
    void Disconnect(uint32_t error);
    uint32_t DisconnectError() const { return FDisconnected; }
    // The device has gone, with received bytes still to hand out: those in
    // the queue and `held` more that the backend keeps beyond it. Call it
    // when the device goes and again whenever they may have been read; it
    // disconnects (ERROR_DEVICE_NOT_CONNECTED) once they all have, or once
    // no read has taken any for kDrainGrace. True once disconnected.
    bool DisconnectWhenDrained(size_t held = 0);
    // Fails every pending write with the error.
    void FailWrites(uint32_t error);

    bool HasOutput() const { return !FWrites.empty(); }
    // Copies up to max bytes of the oldest write not yet sent; id names it.
    size_t PeekOutput(uint8_t* dst, size_t max, uint64_t& id, uint32_t& sentSoFar) const;
    // count bytes of write id have been sent.
    void AdvanceOutput(uint64_t id, size_t count);
    // Ends write id now with what it has sent so far (a short write).
    void FinishOutput(uint64_t id);

    // Derived destructors call this first: drops pending operations without
    // touching their records.
    void ShutdownBase();

private:
    struct TResult {
        bool pending = true;
        bool ok = false;
        uint32_t error = 0;
        uint32_t done = 0;
    };
    struct TRead {
        OVERLAPPED* key;
        THandle event;
        uint8_t* buffer;
        uint32_t count;
        uint32_t done;
    };
    struct TWrite {
        OVERLAPPED* key;
        THandle event;
        uint64_t id;
        std::vector<uint8_t> data;
        uint32_t sent;
    };
    struct TWait {
        OVERLAPPED* key;
        THandle event;
        uint32_t* word;
    };

    bool Fail(uint32_t error);
    bool Gone();
    void Begin(OVERLAPPED* key, THandle event);
    void Complete(OVERLAPPED* key, THandle event, bool ok, uint32_t error, uint32_t done);
    bool Finish(std::unique_lock<std::mutex>& lock, OVERLAPPED* key, uint32_t* done, bool wait);
    void CompleteRead(size_t index, bool ok, uint32_t error);
    void CompleteWrite(size_t index, bool ok, uint32_t error);

    std::shared_ptr<std::mutex> FMutex;
    std::condition_variable FDone;
    DCB FDcb;
    // Reads return at once with what is queued; else they wait for their
    // whole count.
    bool FReadAtOnce = false;
    uint32_t FMask = 0;
    uint32_t FHistory = 0;
    uint32_t FErrors = 0;
    uint32_t FDisconnected = 0;
    // DisconnectWhenDrained: the room last seen, and since when.
    bool FDraining = false;
    size_t FDrainRoom = 0;
    std::chrono::steady_clock::time_point FDrainSince;
    TByteQueue FQueue{kDefaultInQueue};
    std::deque<TRead> FReads;
    std::deque<TWrite> FWrites;
    bool FWaiting = false;
    TWait FWait{};
    uint64_t FNextWriteId = 1;
    std::unordered_map<OVERLAPPED*, TResult> FResults;
};
