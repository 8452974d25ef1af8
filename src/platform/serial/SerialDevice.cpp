#include "platform/serial/SerialDevice.h"

#include "platform/ports/DeviceNames.h"
#include "platform/serial/RemoteDevice.h"
#include "platform/serial/SerialPortBase.h"
#include "platform/serial/TermiosDevice.h"
#include "platform/serial/VirtualCable.h"


namespace {
TSerialDevice* Device(THandle h) {
    TSerialDevice* d = nullptr;
    if (h != nullptr && h != INVALID_HANDLE_VALUE) d = h->AsSerialDevice();
    if (!d) SetLastError(ERROR_INVALID_HANDLE);
    return d;
}
}  // namespace

THandle CreateFileA(const std::string& name) {
    const TDeviceTarget t = ResolveDevice(name);
    switch (t.kind) {
        case TDeviceTarget::Missing:
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        case TDeviceTarget::BadMapping:
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        case TDeviceTarget::Cable:
            return TVirtualCable::Get(t.cable)->Open(static_cast<TVirtualCable::TEnd>(t.end));
        case TDeviceTarget::Remote:
            return OpenRemoteDevice(t.host, t.port, t.raw);
        case TDeviceTarget::Path:
            break;
    }
    return OpenTermiosDevice(t.path);
}

bool SetCommTimeouts(THandle h, const COMMTIMEOUTS& timeouts) {
    TSerialDevice* d = Device(h);
    return d && d->SetCommTimeouts(timeouts);
}

bool SetupComm(THandle h, uint32_t inQueue, uint32_t outQueue) {
    TSerialDevice* d = Device(h);
    return d && d->SetupComm(inQueue, outQueue);
}

bool SetCommMask(THandle h, uint32_t mask) {
    TSerialDevice* d = Device(h);
    return d && d->SetCommMask(mask);
}

bool GetCommMask(THandle h, uint32_t& mask) {
    TSerialDevice* d = Device(h);
    return d && d->GetCommMask(mask);
}

bool SetCommState(THandle h, const DCB& dcb) {
    TSerialDevice* d = Device(h);
    return d && d->SetCommState(dcb);
}

bool GetCommState(THandle h, DCB& dcb) {
    TSerialDevice* d = Device(h);
    return d && d->GetCommState(dcb);
}

bool ClearCommError(THandle h, uint32_t* errors, COMSTAT* stat) {
    TSerialDevice* d = Device(h);
    return d && d->ClearCommError(errors, stat);
}

bool GetCommModemStatus(THandle h, uint32_t& status) {
    TSerialDevice* d = Device(h);
    return d && d->GetCommModemStatus(status);
}

bool EscapeCommFunction(THandle h, uint32_t func) {
    TSerialDevice* d = Device(h);
    return d && d->EscapeCommFunction(func);
}

bool PurgeComm(THandle h, uint32_t flags) {
    TSerialDevice* d = Device(h);
    return d && d->PurgeComm(flags);
}

bool WaitCommEvent(THandle h, uint32_t* eventWord, OVERLAPPED* overlapped) {
    TSerialDevice* d = Device(h);
    return d && d->WaitCommEvent(eventWord, overlapped);
}

bool ReadFile(THandle h, void* buffer, uint32_t count, uint32_t* done, OVERLAPPED* overlapped) {
    TSerialDevice* d = Device(h);
    return d && d->ReadFile(buffer, count, done, overlapped);
}

bool WriteFile(THandle h, const void* buffer, uint32_t count, uint32_t* done,
               OVERLAPPED* overlapped) {
    TSerialDevice* d = Device(h);
    return d && d->WriteFile(buffer, count, done, overlapped);
}

bool GetOverlappedResult(THandle h, OVERLAPPED* overlapped, uint32_t* done, bool wait) {
    TSerialDevice* d = Device(h);
    return d && d->GetOverlappedResult(overlapped, done, wait);
}

bool GetCommConfig(THandle h, COMMCONFIG* config, uint32_t* size) {
    TSerialDevice* d = Device(h);
    return d && d->GetCommConfig(config, size);
}

bool GetCommProperties(THandle h, COMMPROP* properties) {
    TSerialDevice* d = Device(h);
    if (!d) return false;
    if (!properties) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return d->GetCommProperties(*properties);
}

namespace {
// A named device, found without opening it: false with last error
// ERROR_FILE_NOT_FOUND when the name leads to nothing that could be opened.
bool FindNamedDevice(const std::string& name, TDeviceTarget& target, TDeviceKind& kind) {
    target = ResolveDevice(name);
    switch (target.kind) {
        case TDeviceTarget::Missing:
        case TDeviceTarget::BadMapping:
            break;
        case TDeviceTarget::Cable:
            // Every cable end exists.
            kind = TDeviceKind::Cable;
            return true;
        case TDeviceTarget::Remote:
            // Not contacted until opened.
            kind = target.raw ? TDeviceKind::RawTcp : TDeviceKind::Remote;
            return true;
        case TDeviceTarget::Path:
            if (FindTtyDevice(target.path, kind)) return true;
            break;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
}
}  // namespace

bool GetDefaultCommConfigA(const std::string& name, COMMCONFIG* config, uint32_t* size) {
    if (!config || !size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    TDeviceTarget t;
    TDeviceKind kind;
    if (!FindNamedDevice(name, t, kind)) return false;
    // A remote port starts from the default; a cable end in use reports its
    // settings.
    DCB dcb = DefaultDcb();
    if (kind == TDeviceKind::Cable)
        if (auto cable = TVirtualCable::Find(t.cable))
            dcb = cable->State(static_cast<TVirtualCable::TEnd>(t.end));
    if (*size < sizeof(COMMCONFIG)) {
        *size = sizeof(COMMCONFIG);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    FillCommConfig(config, size, dcb);
    return true;
}

bool GetDefaultCommProperties(const std::string& name, COMMPROP* properties) {
    if (!properties) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    TDeviceTarget t;
    TDeviceKind kind;
    if (!FindNamedDevice(name, t, kind)) return false;
    *properties = CommPropertiesOf(kind, TSerialPortBase::kDefaultInQueue);
    return true;
}
