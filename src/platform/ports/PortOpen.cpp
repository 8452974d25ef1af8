/*
 * Turns a "COMn" name into an open handle from the backend it resolves to, or answers questions
 * about that device without opening it. Every call starts with ResolveDevice, which reads the
 * environment and the process port registry. A switch on the target's kind then picks the virtual
 * cable, remote or termios backend. The two query calls share FindNamedDevice: any cable end or
 * remote target counts as present, but a path counts only when FindTtyDevice finds a tty there.
 * Failures set the last error and return the invalid handle or false.
 */
#include "platform/ports/PortOpen.h"

#include "platform/ports/DeviceNames.h"
#include "platform/ports/PortRegistry.h"
#include "platform/serial/CommProperties.h"
#include "platform/serial/RemoteDevice.h"
#include "platform/serial/SerialPortBase.h"
#include "platform/serial/TermiosDevice.h"
#include "platform/serial/VirtualCable.h"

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
    // Only a Path target breaks out of the switch to reach here. Every other kind returns inside
    // the switch.
    return OpenTermiosDevice(t.path);
}

namespace {
// A named device, found without opening it: false with last error
// ERROR_FILE_NOT_FOUND when the name leads to nothing that could be opened.
bool FindNamedDevice(const std::string& name, TDeviceTarget& target, TDeviceKind& kind) {
    // `kind` is written only on the true paths. Both callers return straight away on false, so
    // they never read it unset.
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
    // The null check comes before the lookup. A null pointer therefore gives
    // ERROR_INVALID_PARAMETER even for a name that resolves to nothing.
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
    // When Find returns no cable, the default DCB stays in place.
    if (kind == TDeviceKind::Cable)
        if (auto cable = TVirtualCable::Find(t.cable))
            dcb = cable->State(static_cast<TVirtualCable::TEnd>(t.end));
    // The size check comes after the lookup, so an unknown name still reports
    // ERROR_FILE_NOT_FOUND. Only for a known device does a short buffer get the needed size
    // written back.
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
