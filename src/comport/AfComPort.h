#pragma once
// The serial port component: the object through which the window drives one
// serial port. It keeps the line settings and a device control block built
// from them, owns one port core, and turns the core's events, raised on the
// core's event thread, into published events on the user-interface thread.
//
// TAfCustomSerialPort  the frame, settings, open/close, event delivery, data
// TAfCustomComPort     addresses the device by COM number, config dialog
// TAfComPort           what the window uses; adds nothing
//
// Everything but CoreComPortEvent (and what it calls) belongs to the thread
// that owns the component, the user-interface thread.

#include "comport/AfComPortCore.h"
#include "comport/AfComPortDcb.h"
#include "platform/system/Component.h"
#include "platform/system/Exceptions.h"
#include "platform/serial/SerialTypes.h"
#include "platform/system/Sync.h"
#include "platform/system/Thread.h"
#include "support/AfDataDispatcher.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class EAfComPortError : public Exception {
public:
    using Exception::Exception;
};

using TAfCPTDataReceivedEvent = std::function<void(TObject* Sender, int32_t Count)>;
using TAfCPTErrorEvent = std::function<void(TObject* Sender, uint32_t Errors)>;
using TAfCPTCoreEvent =
    std::function<void(TObject* Sender, TAfCoreEvent EventKind, uint32_t Data)>;

// The component's texts.
inline constexpr const char* sAfPortNotClosed = "Port nie został zamknięty";
inline constexpr const char* sAfCannotSetDCB = "Nie można ustawić parametrów DCB";
inline constexpr const char* sAfReadError = "Błąd odczytu z portu szeregowego";
inline constexpr const char* sAfWriteError =
    "Błąd zapisu do portu szeregowego [żądano: %d, wolnych: %d]";

// How long the event thread waits for the user-interface thread to take one
// event.
inline constexpr uint32_t AfSyncEventTimeout = 2000;

class TAfCustomSerialPort : public TAfDataDispConnComponent {
public:
    explicit TAfCustomSerialPort(TComponent* AOwner);
    ~TAfCustomSerialPort() override;

    void Loaded() override;
    void Open() override;
    void Close() override;
    virtual bool ExecuteConfigDialog() = 0;
    [[noreturn]] virtual void RaiseError(const std::string& Msg);

    bool GetActive() const;
    // Open, and its device has not gone away since.
    bool Connected() const;
    void CheckClose();

    // Data and line operations.
    void WriteData(const void* Buffer, int32_t Count) override;
    void ReadData(void* Buffer, int32_t Count);
    // When the byte the next ReadData takes arrived: the moment the device
    // read it, wall-clock nanoseconds since 1970 (CLOCK_REALTIME); 0 when
    // none is queued or the port is closed. A data handler asks before its
    // first ReadData to stamp what it reads with its first byte's arrival.
    // The thread that reads (the user-interface thread); costs one device
    // call, no clock read.
    int64_t OldestInputArrival();
    void WriteString(const std::string& S);
    void WriteChar(char Ch);
    int32_t InBufUsed();
    int32_t OutBufFree();
    // Index 1 CTS, 2 DSR, 3 RING, 4 RLSD; any other index reads as off.
    bool GetModemStatus(int32_t Index);
    THandle GetHandle() const;
    // Whether the device went away while the port was open ("not
    // connected"); true from the event that reports it until the next open.
    bool DeviceLost() const { return FCore && FCore->DeviceLost(); }

    // The device control block built from the settings.
    const DCB& GetDCB() const { return FDCB; }
    void UpdateDCB();
    void UpdateOnOffLimit();
    // Takes a block's settings (not DTR and RTS), then rebuilds and applies.
    void SetDCB(const DCB& Value);

    // Properties.
    bool AutoOpen() const { return FAutoOpen; }
    void SetAutoOpen(bool Value) { FAutoOpen = Value; }
    TAfBaudrate BaudRate() const { return FSettings.BaudRate; }
    void SetBaudRate(TAfBaudrate Value);
    TAfDatabits Databits() const { return FSettings.Databits; }
    void SetDatabits(TAfDatabits Value);
    bool DTR() const { return FSettings.DTR; }
    void Set_DTR(bool Value);
    TThreadPriority EventThreadPriority() const { return FEventThreadPriority; }
    void SetEventThreadPriority(TThreadPriority Value);
    TAfFlowControl FlowControl() const { return FSettings.FlowControl; }
    void SetFlowControl(TAfFlowControl Value);
    int32_t InBufSize() const { return FInBufSize; }
    void SetInBufSize(int32_t Value);
    TAfComOptions Options() const { return FSettings.Options; }
    void SetOptions(TAfComOptions Value);
    int32_t OutBufSize() const { return FOutBufSize; }
    void SetOutBufSize(int32_t Value);
    TAfParity Parity() const { return FSettings.Parity; }
    void SetParity(TAfParity Value);
    bool RTS() const { return FSettings.RTS; }
    void Set_RTS(bool Value);
    // Sets or clears the break state of an open port (a shared port's
    // client asks for it); nothing on a closed one.
    void SetBreak(bool Value);
    TAfStopbits Stopbits() const { return FSettings.Stopbits; }
    void SetStopbits(TAfStopbits Value);
    int32_t UserBaudRate() const { return FSettings.UserBaudRate; }
    void SetUserBaudRate(int32_t Value);
    bool IsUserBaudRateStored() const { return FSettings.BaudRate == brUser; }
    TThreadPriority WriteThreadPriority() const { return FWriteThreadPriority; }
    void SetWriteThreadPriority(TThreadPriority Value);
    char XOnChar() const { return FSettings.XOnChar; }
    void SetXOnChar(char Value);
    char XOffChar() const { return FSettings.XOffChar; }
    void SetXOffChar(char Value);
    uint16_t XOnLim() const { return FSettings.XOnLim; }
    void SetXOnLim(uint16_t Value);
    uint16_t XOffLim() const { return FSettings.XOffLim; }
    void SetXOffLim(uint16_t Value);

    // Events. OnNonSyncEvent runs on the core's event thread and, when
    // assigned, replaces the hand-over to the user-interface thread; assign
    // it while the port is closed. OnPortOpen and OnPortClose run on the
    // thread that opens or closes; all others on the user-interface thread.
    TNotifyEvent OnCTSChanged;
    TAfCPTDataReceivedEvent OnDataReceived;
    TNotifyEvent OnDSRChanged;
    TNotifyEvent OnRLSDChanged;
    TNotifyEvent OnRINGDetected;
    TAfCPTErrorEvent OnLineError;
    TNotifyEvent OnOutBufFree;
    TAfCPTCoreEvent OnNonSyncEvent;
    TNotifyEvent OnPortClose;
    TNotifyEvent OnPortOpen;
    TAfCPTCoreEvent OnSyncEvent;
    // The device went away while open (unplugged, a server gone, the far
    // end of a pseudo-terminal closed). User-interface thread, before the
    // error box: true when the owner has dealt with it and no box is shown.
    std::function<bool(TObject* Sender)> OnDeviceLost;

protected:
    virtual void InternalOpen() = 0;

    // Event delivery. CoreComPortEvent and SynchronizeEvent run on the
    // core's event thread; SafeSyncEvent and DispatchComEvent on the
    // user-interface thread. For ceException, Error carries the exception.
    // An event the user-interface thread did not take within the time-out is
    // dropped; SynchronizeEvent ends with the silent abort only when the slot
    // was disabled or released meanwhile.
    void CoreComPortEvent(TObject* Sender, TAfCoreEvent EventKind, uint32_t Data,
                          std::exception_ptr Error);
    void SynchronizeEvent(TAfCoreEvent EventKind, uint32_t Data, uint32_t Timeout,
                          std::exception_ptr Error = nullptr);
    void SafeSyncEvent(uint32_t Position);
    void DispatchComEvent(TAfCoreEvent EventKind, uint32_t Data,
                          std::exception_ptr Error = nullptr);

    void DoPortOpen();
    void DoPortClose();
    void DoOutBufFree();
    void DoPortData(int32_t Count);
    void DoPortEvent(uint32_t Mask);

    TAfComPortCore* Core() const { return FCore.get(); }
    uint32_t SyncSlot() const { return FSyncID; }
    bool Closing() const { return FClosing.load(); }

private:
    // Sets a field to a new value; false (and nothing changed) when it
    // already holds it, as every setter returns at once then.
    template <typename T>
    static bool Change(T& field, T value) {
        if (field == value) return false;
        field = value;
        return true;
    }
    // The dispatcher path: reads Count bytes and hands them to the dispatcher.
    void ForwardToDispatcher(int32_t Count);

    bool FAutoOpen = false;
    // The line settings; their initial values are the component's.
    TAfComSettings FSettings;
    // Set for the whole of Close; the event thread reads it.
    std::atomic<bool> FClosing{false};
    std::unique_ptr<TAfComPortCore> FCore;
    DCB FDCB{};
    TThreadPriority FEventThreadPriority = tpNormal;
    int32_t FInBufSize = 4096;
    int32_t FOutBufSize = 2048;
    uint32_t FSyncID = 0;

    // The event being handed over: written by the event thread, taken by the
    // user-interface thread. A hand-over that timed out can still be running
    // on the user-interface thread when the next event is stored, so the
    // record has its own small lock, held only while it is copied.
    struct TPendingEvent {
        bool Set = false;
        TAfCoreEvent Kind = ceOutFree;
        uint32_t Data = 0;
        std::exception_ptr Error;
    };
    std::mutex FPendingLock;
    TPendingEvent FPending;
    // Received bytes on their way to the dispatcher; event thread only.
    std::vector<uint8_t> FForwardBuffer;

    TThreadPriority FWriteThreadPriority = tpNormal;
};

class TAfCustomComPort : public TAfCustomSerialPort {
public:
    explicit TAfCustomComPort(TComponent* AOwner) : TAfCustomSerialPort(AOwner) {}

    uint16_t ComNumber() const { return FComNo; }
    // Moves an open port to the new number: the whole Close, then the whole Open.
    void SetComNumber(uint16_t Value);
    std::string GetDeviceName() const;
    bool ExecuteConfigDialog() override;

protected:
    void InternalOpen() override;

private:
    uint16_t FComNo = 0;
};

class TAfComPort : public TAfCustomComPort {
public:
    explicit TAfComPort(TComponent* AOwner) : TAfCustomComPort(AOwner) {}
};
