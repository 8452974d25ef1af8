#pragma once
// What a port component is open on, as the session's Opened and Reconnected
// events and a capture's interfaces name it. The window's panels and a test
// sequence's ports describe their ports the same way.
// The thread that owns the component (the user-interface thread).

#include <string>

class TAfCustomComPort;

// The device a port's COM number opens and its settings, as
// "/dev/ttyUSB0 9600 8N1", "cable:NAME:A 9600 8N1" or
// "rfc2217://HOST:PORT 9600 8N1" (", przepływ: RTS/CTS" follows for a flow
// control; SettingsText).
std::string DeviceAndSettings(const TAfCustomComPort& port);

// The device alone: "/dev/ttyUSB0", "cable:NAME:A", "tcp://HOST:PORT"; the
// port's name "COMn" when the number opens nothing.
std::string PortDevice(const TAfCustomComPort& port);
