#pragma once
// The built-in virtual null-modem cable: two ends, A and B, that behave like
// two serial ports joined by a null-modem cable. TXD goes to RXD, RTS to CTS,
// DTR to DSR and DCD, both ways; RING is never on. Each end is a serial
// device with the same queue, event, purge and exclusive-open behaviour as a
// real port.
//
// A cable is named and process-wide: the first use of a name creates it, and
// it lives while an end is open or someone holds it. CreateFileA opens an end
// through a mapping such as ZELVIK_COM1=cable:NAME:A (see docs/devices.md);
// tests may also open an end directly with Open, to play the far end.
//
// Bytes move at once, without pacing. When the receiving queue is full the
// sender is held back if flow control says so (CTS or DSR handshake, or
// XON/XOFF with the receiver's fInX and the sender's fOutX); otherwise the
// bytes are lost and the receiver gets CE_RXOVER with EV_ERR.
//
// The fault-injection calls make one end misbehave; they apply to the open
// end at once and to later opens of that end.

#include "platform/serial/SerialDevice.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class TCableEnd;

class TVirtualCable : public std::enable_shared_from_this<TVirtualCable> {
    struct TPrivate {};

public:
    enum TEnd : int { EndA = 0, EndB = 1 };

    enum class TWaitFault : uint8_t {
        None,
        FailAtOnce,   // WaitCommEvent returns false with waitError
        FailPending,  // WaitCommEvent reports pending, then fails with waitError
    };

    struct TFaults {
        bool refuseTimeouts = false;    // SetCommTimeouts fails
        bool refuseQueueSizes = false;  // SetupComm fails
        bool refuseEventMask = false;   // SetCommMask fails
        bool refuseState = false;       // SetCommState fails
        uint32_t writeError = 0;        // non-zero: WriteFile fails at once with it
        uint32_t shortWrite = 0;        // non-zero: a write ends after this many bytes
        TWaitFault waitFault = TWaitFault::None;
        uint32_t waitError = ERROR_GEN_FAILURE;
        // Runs on the caller's thread after each status query, outside the
        // cable's lock: a test acts in the gap between a query and what its
        // caller does next.
        std::function<void()> afterStatusQuery;
    };

    // The cable of that name, created on first use.
    static std::shared_ptr<TVirtualCable> Get(const std::string& name);
    // The cable of that name if it exists now, else null.
    static std::shared_ptr<TVirtualCable> Find(const std::string& name);

    TVirtualCable(TPrivate, std::string name);
    ~TVirtualCable();
    TVirtualCable(const TVirtualCable&) = delete;
    TVirtualCable& operator=(const TVirtualCable&) = delete;

    const std::string& Name() const { return FName; }

    // Opens one end: a device handle, or INVALID_HANDLE_VALUE with last error
    // ERROR_SHARING_VIOLATION when that end is already open.
    THandle Open(TEnd end);
    bool IsOpen(TEnd end) const;
    // The end's settings; they stay with the end across opens.
    DCB State(TEnd end) const;

    void SetFaults(TEnd end, const TFaults& faults);
    // The open end receives these CE_* bits in its error word, with EV_ERR
    // (and EV_BREAK for CE_BREAK).
    void InjectLineErrors(TEnd end, uint32_t errors);
    // The open end's device goes away: its pending operations fail and every
    // later call on it fails with ERROR_DEVICE_NOT_CONNECTED; its lines drop.
    // The next open of the end works again.
    void Unplug(TEnd end);

private:
    friend class TCableEnd;

    struct TEndState {
        TCableEnd* device = nullptr;
        DCB dcb{};
        TFaults faults;
        bool rts = true;   // RTS as the control block and escapes left it
        bool dtr = true;
        bool xoff = false;  // transmitter stopped as by a received XOFF
        uint32_t lastInputs = 0;
    };

    // All below with FMutex held.
    void Sync();
    bool Pump(int from);
    size_t Carry(int from, const uint8_t* data, size_t count);
    bool Held(int from) const;
    bool Live(int end) const;
    bool OutRts(int end) const;
    bool OutDtr(int end) const;
    uint32_t Inputs(int end) const;
    void UpdateLines();

    const std::string FName;
    const std::shared_ptr<std::mutex> FMutex;
    TEndState FEnds[2];
};
