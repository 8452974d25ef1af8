#pragma once
// Opening a port by its name "COMn", and asking a named port what it is set
// to and can be set to, without opening it: the one place that picks a
// backend (platform/serial) for a name. Names resolve as DeviceNames.h says,
// through the process's environment and port registry. Failures set the
// thread's last error as the device calls do.

#include "platform/serial/SerialTypes.h"

#include <cstdint>
#include <string>

// Opens "COMn" through the device-name resolver: read and write, exclusive,
// overlapped. The invalid handle on failure, with last error
// ERROR_FILE_NOT_FOUND for a missing device and another code otherwise.
THandle CreateFileA(const std::string& name);

// The default configuration of a named device: succeeds only when the name
// resolves to an existing device (a tty or a cable end) or to a remote port.
bool GetDefaultCommConfigA(const std::string& name, COMMCONFIG* config, uint32_t* size);
// What a named device can be set to (platform/serial/CommProperties.h has
// the record's rules), with the queue a fresh open gets; fails as
// GetDefaultCommConfigA does. Looks only at the name's
// mapping, the device node and sysfs: the device is not opened, so its modem
// lines stay as they are and a port in use answers too.
bool GetDefaultCommProperties(const std::string& name, COMMPROP* properties);
