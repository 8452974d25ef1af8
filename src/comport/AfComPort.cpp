#include "comport/AfComPort.h"

#include "platform/system/Application.h"
#include "platform/ports/CommConfigDialog.h"
#include "platform/ports/PortOpen.h"
#include "platform/system/Format.h"
#include "platform/serial/SerialDevice.h"
#include "support/AfSafeSync.h"

#include <cstring>
#include <vector>

namespace {

// Clears an atomic flag on every way out of a scope.
class TFlagGuard {
public:
    explicit TFlagGuard(std::atomic<bool>& flag) : FFlag(flag) {}
    ~TFlagGuard() { FFlag.store(false); }
    TFlagGuard(const TFlagGuard&) = delete;
    TFlagGuard& operator=(const TFlagGuard&) = delete;

private:
    std::atomic<bool>& FFlag;
};

// Modem-status bit of each line index 1..4.
constexpr uint32_t ModemLineBits[4] = {MS_CTS_ON, MS_DSR_ON, MS_RING_ON, MS_RLSD_ON};

}  // namespace

// ---------------------------------------------------------------------------
// Creation and destruction

TAfCustomSerialPort::TAfCustomSerialPort(TComponent* AOwner) : TAfDataDispConnComponent(AOwner) {
    // A component placed on a form that is being edited is being edited too.
    if (AOwner != nullptr && AOwner->IsDesigning()) SetDesigning(true);
    if (IsDesigning()) return;

    FSyncID = AfNewSyncSlot([this](uint32_t Position) { SafeSyncEvent(Position); });
    FCore = std::make_unique<TAfComPortCore>();
    FCore->OnCoreEvent = [this](TObject* Sender, TAfCoreEvent EventKind, uint32_t Data,
                                std::exception_ptr Error) {
        CoreComPortEvent(Sender, EventKind, Data, std::move(Error));
    };
    UpdateDCB();
}

TAfCustomSerialPort::~TAfCustomSerialPort() {
    // Free sets this before any destructor runs; a plain delete reaches here
    // first, so set it again before anything is taken apart.
    Destroying();
    if (FCore) {
        // The slot goes first: an event on its way then finds no slot and
        // is dropped, instead of reaching a component that is going away.
        // Its id is unique, never handed out again, so the event thread may
        // go on reading it until the core has stopped that thread.
        AfReleaseSyncSlot(FSyncID);
        FCore.reset();
        FSyncID = 0;
    }
}

void TAfCustomSerialPort::Loaded() {
    TAfDataDispConnComponent::Loaded();
    if (FAutoOpen)
        Open();
    else
        UpdateDCB();
}

// ---------------------------------------------------------------------------
// State and errors

bool TAfCustomSerialPort::GetActive() const { return FCore && FCore->PortOpen(); }

bool TAfCustomSerialPort::Connected() const { return GetActive() && !FCore->DeviceLost(); }

void TAfCustomSerialPort::CheckClose() {
    if (GetActive()) RaiseError(sAfPortNotClosed);
}

void TAfCustomSerialPort::RaiseError(const std::string& Msg) {
    throw EAfComPortError(Format("%s - %s ", Msg, Name()));
}

// ---------------------------------------------------------------------------
// Settings and the device control block

void TAfCustomSerialPort::UpdateDCB() {
    if (IsDesigning() || !FCore) return;
    FDCB = AfBuildDCB(FSettings);
    if (!GetActive()) return;
    try {
        FCore->SetDCB(FDCB);
    } catch (...) {
        // The core has read the device's own settings back; keep describing
        // the device, while the properties keep the new value.
        FDCB = FCore->GetDCB();
        throw;
    }
}

void TAfCustomSerialPort::UpdateOnOffLimit() {
    AfOnOffLimits(FInBufSize, FSettings.FlowControl, FSettings.XOnLim, FSettings.XOffLim);
}

void TAfCustomSerialPort::SetDCB(const DCB& Value) {
    if (Value.DCBlength != AfDCBLength) RaiseError(sAfCannotSetDCB);
    FDCB = Value;
    AfSettingsFromDCB(Value, FSettings);
    UpdateDCB();
}

void TAfCustomSerialPort::SetBaudRate(TAfBaudrate Value) {
    if (!Change(FSettings.BaudRate, Value)) return;
    if (Value != brUser) FSettings.UserBaudRate = 0;
    UpdateDCB();
}

void TAfCustomSerialPort::SetUserBaudRate(int32_t Value) {
    if (!Change(FSettings.UserBaudRate, Value)) return;
    FSettings.BaudRate = brUser;
    UpdateDCB();
}

void TAfCustomSerialPort::SetDatabits(TAfDatabits Value) {
    if (Change(FSettings.Databits, Value)) UpdateDCB();
}

void TAfCustomSerialPort::SetParity(TAfParity Value) {
    if (Change(FSettings.Parity, Value)) UpdateDCB();
}

void TAfCustomSerialPort::SetStopbits(TAfStopbits Value) {
    if (Change(FSettings.Stopbits, Value)) UpdateDCB();
}

void TAfCustomSerialPort::SetOptions(TAfComOptions Value) {
    if (Change(FSettings.Options, Value)) UpdateDCB();
}

void TAfCustomSerialPort::SetXOnChar(char Value) {
    if (Change(FSettings.XOnChar, Value)) UpdateDCB();
}

void TAfCustomSerialPort::SetXOffChar(char Value) {
    if (Change(FSettings.XOffChar, Value)) UpdateDCB();
}

void TAfCustomSerialPort::SetFlowControl(TAfFlowControl Value) {
    if (!Change(FSettings.FlowControl, Value)) return;
    UpdateOnOffLimit();
    UpdateDCB();
}

// A limit set on its own takes its partner along; neither reaches the block
// until the next rebuild.
void TAfCustomSerialPort::SetXOnLim(uint16_t Value) {
    if (Change(FSettings.XOnLim, Value)) FSettings.XOffLim = AfComplementLimit(FInBufSize, Value);
}

void TAfCustomSerialPort::SetXOffLim(uint16_t Value) {
    if (Change(FSettings.XOffLim, Value)) FSettings.XOnLim = AfComplementLimit(FInBufSize, Value);
}

void TAfCustomSerialPort::SetInBufSize(int32_t Value) {
    if (Value == FInBufSize) return;
    CheckClose();
    FInBufSize = Value;
    UpdateOnOffLimit();
}

void TAfCustomSerialPort::SetOutBufSize(int32_t Value) {
    if (Value == FOutBufSize) return;
    CheckClose();
    FOutBufSize = Value;
}

void TAfCustomSerialPort::SetEventThreadPriority(TThreadPriority Value) { Change(FEventThreadPriority, Value); }

void TAfCustomSerialPort::SetWriteThreadPriority(TThreadPriority Value) { Change(FWriteThreadPriority, Value); }

// ---------------------------------------------------------------------------
// Open and close

void TAfCustomSerialPort::Open() {
    if (!IsDesigning() && FCore && !FCore->PortOpen()) {
        AfEnableSyncSlot(FSyncID, true);
        UpdateDCB();
        FCore->SetDCB(FDCB);
        FCore->SetInBuffSize(FInBufSize);
        FCore->SetOutBuffSize(FOutBufSize);
        FCore->SetEventThreadPriority(FEventThreadPriority);
        FCore->SetWriteThreadPriority(FWriteThreadPriority);
        FClosing.store(false);
        InternalOpen();
        DoPortOpen();
    }
    TAfDataDispConnComponent::Open();
}

void TAfCustomSerialPort::Close() {
    FClosing.store(true);
    // Cleared however Close ends: a flag left set would silence the port
    // for good (every later event, read and write would be dropped).
    TFlagGuard guard(FClosing);
    TAfDataDispConnComponent::Close();
    if (!IsDesigning() && FCore) {
        AfEnableSyncSlot(FSyncID, false);
        FCore->CloseComPort();
        DoPortClose();
    }
}

// ---------------------------------------------------------------------------
// Event delivery

void TAfCustomSerialPort::CoreComPortEvent(TObject* /*Sender*/, TAfCoreEvent EventKind,
                                           uint32_t Data, std::exception_ptr Error) {
    if (FClosing.load() || IsDestroying()) return;  // Error, if any, is released here

    if (EventKind == ceException) {
        SynchronizeEvent(EventKind, Data, AfSyncEventTimeout, std::move(Error));
        return;
    }

    // A linked dispatcher takes the received bytes and the drained output;
    // what is left of the event is handed over.
    bool handOver = true;
    if (FDispatcher != nullptr) {
        if (EventKind == ceOutFree) {
            handOver = static_cast<bool>(OnOutBufFree);
            FDispatcher->Dispatcher_WriteBufFree();
        } else if (EventKind == ceNeedReadData) {
            handOver = false;
            ForwardToDispatcher(static_cast<int32_t>(Data));
        } else if ((Data & EV_RXCHAR) != 0) {  // ceLineEvent
            handOver = (Data & ~EV_RXCHAR) != 0;
            ForwardToDispatcher(InBufUsed());
        }
    }

    if (OnNonSyncEvent) {
        OnNonSyncEvent(this, EventKind, Data);
        return;
    }
    if (handOver) SynchronizeEvent(EventKind, Data, AfSyncEventTimeout);
}

void TAfCustomSerialPort::ForwardToDispatcher(int32_t Count) {
    // Only the event thread comes here, one at a time; the buffer keeps its
    // largest size, so a steady stream allocates nothing.
    FForwardBuffer.resize(Count > 0 ? static_cast<size_t>(Count) : 0);
    ReadData(FForwardBuffer.data(), Count);
    // A close that began since this event was taken makes ReadData return
    // without reading: the buffer still holds the previous block.
    if (FClosing.load()) return;
    FDispatcher->Dispatcher_WriteTo(FForwardBuffer.data(), Count);
}

void TAfCustomSerialPort::SynchronizeEvent(TAfCoreEvent EventKind, uint32_t Data,
                                           uint32_t Timeout, std::exception_ptr Error) {
    {
        std::lock_guard<std::mutex> lock(FPendingLock);
        FPending = TPendingEvent{true, EventKind, Data, std::move(Error)};
    }
    // False only when the slot was disabled or released meanwhile (a close
    // or the component's end); a time-out still leaves it enabled.
    const bool slotStillEnabled = AfSyncEvent(FSyncID, Timeout);
    // An event that the user-interface thread did not take (time-out, slot
    // disabled) is dropped here, so it can never be dispatched late or twice,
    // and an exception it carries is released on this thread. Only a slot
    // that is gone ends the event thread's work with the silent abort; after
    // a time-out it goes on with its next event.
    TPendingEvent leftover;
    {
        std::lock_guard<std::mutex> lock(FPendingLock);
        leftover = std::move(FPending);
        FPending = TPendingEvent{};
    }
    if (!slotStillEnabled) Abort();
}

void TAfCustomSerialPort::SafeSyncEvent(uint32_t /*Position*/) {
    TPendingEvent event;
    {
        std::lock_guard<std::mutex> lock(FPendingLock);
        event = std::move(FPending);
        FPending = TPendingEvent{};
    }
    if (!event.Set || FClosing.load()) return;
    DispatchComEvent(event.Kind, event.Data, std::move(event.Error));
}

void TAfCustomSerialPort::DispatchComEvent(TAfCoreEvent EventKind, uint32_t Data,
                                           std::exception_ptr Error) {
    if (FClosing.load() || IsDestroying()) return;
    if (OnSyncEvent) OnSyncEvent(this, EventKind, Data);
    switch (EventKind) {
        case ceOutFree:
            DoOutBufFree();
            break;
        case ceLineEvent:
            if ((Data & EV_RXCHAR) != 0) DoPortData(InBufUsed());
            DoPortEvent(Data);
            break;
        case ceNeedReadData:
            DoPortData(static_cast<int32_t>(Data));
            break;
        case ceException:
            // A lost device's owner may deal with the loss itself; anything
            // else goes to the application-wide handler, which shows it.
            if (Error && FCore->DeviceLost() && OnDeviceLost && OnDeviceLost(this)) break;
            if (Error) std::rethrow_exception(Error);
            break;
    }
}

void TAfCustomSerialPort::DoPortOpen() {
    if (OnPortOpen) OnPortOpen(this);
}

void TAfCustomSerialPort::DoPortClose() {
    if (OnPortClose) OnPortClose(this);
}

void TAfCustomSerialPort::DoOutBufFree() {
    if (OnOutBufFree) OnOutBufFree(this);
}

void TAfCustomSerialPort::DoPortData(int32_t Count) {
    if (OnDataReceived) OnDataReceived(this, Count);
}

void TAfCustomSerialPort::DoPortEvent(uint32_t Mask) {
    // The core gathers line errors only in its status queries, and its idle
    // poll has not run since the device raised EV_ERR: gather them now, or
    // OnLineError would report nothing and the errors would come with a
    // later event instead.
    if ((Mask & EV_ERR) != 0) {
        COMSTAT stat;
        FCore->ComStatus(stat);
    }
    // Taken whatever the mask; this clears them in the core.
    const uint32_t errors = FCore->ComError();
    if ((Mask & EV_ERR) != 0 && OnLineError) OnLineError(this, errors);
    if ((Mask & EV_CTS) != 0 && OnCTSChanged) OnCTSChanged(this);
    if ((Mask & EV_DSR) != 0 && OnDSRChanged) OnDSRChanged(this);
    if ((Mask & EV_RING) != 0 && OnRINGDetected) OnRINGDetected(this);
    if ((Mask & EV_RLSD) != 0 && OnRLSDChanged) OnRLSDChanged(this);
}

// ---------------------------------------------------------------------------
// Data and line operations

void TAfCustomSerialPort::ReadData(void* Buffer, int32_t Count) {
    if (FClosing.load()) return;
    if (FCore->ReadData(Buffer, Count) != Count) RaiseError(sAfReadError);
}

int64_t TAfCustomSerialPort::OldestInputArrival() {
    return FClosing.load() ? 0 : FCore->OldestInputArrival();
}

void TAfCustomSerialPort::WriteData(const void* Buffer, int32_t Count) {
    if (FClosing.load()) return;
    if (!FCore->WriteData(Buffer, Count)) RaiseError(Format(sAfWriteError, Count, OutBufFree()));
}

void TAfCustomSerialPort::WriteString(const std::string& S) {
    if (!S.empty()) WriteData(S.data(), static_cast<int32_t>(S.size()));
}

void TAfCustomSerialPort::WriteChar(char Ch) { WriteData(&Ch, 1); }

int32_t TAfCustomSerialPort::InBufUsed() {
    COMSTAT stat;
    FCore->ComStatus(stat);
    return static_cast<int32_t>(stat.cbInQue);
}

int32_t TAfCustomSerialPort::OutBufFree() { return FCore->OutBuffFree(); }

bool TAfCustomSerialPort::GetModemStatus(int32_t Index) {
    if (Index < 1 || Index > 4) return false;
    return (FCore->ModemStatus() & ModemLineBits[Index - 1]) != 0;
}

void TAfCustomSerialPort::Set_RTS(bool Value) {
    if (Value == FSettings.RTS) return;
    if (FCore) FCore->EscapeComm(Value ? SETRTS : CLRRTS);
    FSettings.RTS = Value;
}

void TAfCustomSerialPort::SetBreak(bool Value) {
    if (FCore) FCore->EscapeComm(Value ? SETBREAK : CLRBREAK);
}

void TAfCustomSerialPort::Set_DTR(bool Value) {
    if (Value == FSettings.DTR) return;
    if (FCore) FCore->EscapeComm(Value ? SETDTR : CLRDTR);
    FSettings.DTR = Value;
}

THandle TAfCustomSerialPort::GetHandle() const { return FCore ? FCore->Handle() : nullptr; }

// ---------------------------------------------------------------------------
// TAfCustomComPort

void TAfCustomComPort::SetComNumber(uint16_t Value) {
    if (Value == FComNo) return;
    if (GetActive()) {
        Close();
        FComNo = Value;
        Open();
    } else {
        FComNo = Value;
    }
}

std::string TAfCustomComPort::GetDeviceName() const { return Format("COM%d", FComNo); }

void TAfCustomComPort::InternalOpen() {
    Application().SetCursor(TCursor::crHourGlass);
    try {
        Core()->OpenComPort(FComNo);
    } catch (...) {
        Application().SetCursor(TCursor::crDefault);
        throw;
    }
    Application().SetCursor(TCursor::crDefault);
}

bool TAfCustomComPort::ExecuteConfigDialog() {
    COMMCONFIG config;
    std::memset(&config, 0, sizeof config);
    uint32_t size = sizeof config;
    const bool queried = GetActive() ? GetCommConfig(GetHandle(), &config, &size)
                                     : GetDefaultCommConfigA(GetDeviceName(), &config, &size);
    // The dialog always opens on the component's settings; the query gives
    // only the record's other fields.
    config.dcb = GetDCB();
    config.dwSize = sizeof config;
    if (!queried) return false;
    if (!CommConfigDialogA(GetDeviceName(), nullptr, &config)) return false;
    SetDCB(config.dcb);
    return true;
}
