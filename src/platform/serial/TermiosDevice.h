#pragma once
// Serial devices of the machine (UARTs, USB adapters) and pseudo-terminals,
// through termios. See docs/devices.md for what each setting does here.

#include "platform/serial/CommProperties.h"
#include "platform/serial/SerialDevice.h"

#include <string>

// Opens the tty at `path` for exclusive use (flock and TIOCEXCL) in raw mode.
// INVALID_HANDLE_VALUE on failure, with last error ERROR_FILE_NOT_FOUND when
// nothing is there, ERROR_SHARING_VIOLATION when another open holds it,
// ERROR_ACCESS_DENIED without permission, ERROR_BAD_DEVICE for the terminal
// the program runs in (/dev/tty or its own name), ERROR_BAD_UNIT for
// /dev/ptmx, ERROR_GEN_FAILURE for anything else (not a tty, no hardware
// behind the node).
THandle OpenTermiosDevice(const std::string& path);

// Whether `path` names an existing tty with hardware behind it (not
// /dev/tty or /dev/ptmx), and which kind it is. Answers from the node and /sys/class/tty without opening the
// device, so it answers for a device in use too and leaves its modem lines
// alone; only where sysfs is missing does it open the device (not
// exclusively) to ask whether it is a tty.
bool FindTtyDevice(const std::string& path, TDeviceKind& kind);
