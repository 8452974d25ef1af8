/*
 * Resolves a port component's device name through the port registry into the form its session
 * events show, and joins it with the component's current line settings.
 */
#include "session/PortDevice.h"

#include "session/SessionEvent.h"

#include "comport/AfComPort.h"
#include "platform/ports/DeviceNames.h"
#include "platform/ports/PortRegistry.h"

std::string PortDevice(const TAfCustomComPort& port) {
    const TDeviceTarget target = ResolveDevice(port.GetDeviceName());
    switch (target.kind) {
        case TDeviceTarget::Path: return target.path;
        case TDeviceTarget::Cable: return CableValue(target.cable, target.end);
        case TDeviceTarget::Remote:
            // A raw connection shows as tcp, any other remote one as rfc2217.
            return std::string(target.raw ? "tcp" : "rfc2217") + "://" + target.host + ":" +
                   std::to_string(target.port);
        default: return port.GetDeviceName();
    }
}

std::string DeviceAndSettings(const TAfCustomComPort& port) {
    return PortDevice(port) + " " + SettingsText(port.GetDCB(), false);
}
