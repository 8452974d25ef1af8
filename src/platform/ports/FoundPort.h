#pragma once
// A serial device found on this machine, and the pure rules about it: which
// ttys count as serial ports, how one is described to the user, and the
// name it is recorded under in the port map. The finding itself is in
// SerialDiscovery.h.

#include <string>
#include <vector>

struct TFoundPort {
    std::string node;    // "/dev/ttyUSB0"
    std::string byId;    // "/dev/serial/by-id/…", empty without udev's links
    std::string byPath;  // "/dev/serial/by-path/…", likewise
    std::string driver;  // "ftdi_sio", "cdc_acm", "serial", …
    // USB devices only; empty where the device does not say.
    std::string vendorId;  // "0403"
    std::string productId;  // "6001"
    std::string manufacturer;
    std::string product;
    std::string serial;
    // Bluetooth RFCOMM only.
    std::string btAddress;
    std::string btChannel;
};

// True for a tty with a serial port behind it: Bluetooth rfcommN always
// (they are virtual devices); otherwise only a tty with a parent device, and
// not one whose sysfs "type" reads 0 (the 8250 driver's nodes for absent
// ports). `type` is the attribute's text, empty when there is none.
bool IsSerialPortTty(const std::string& name, bool hasParentDevice, const std::string& type);

// "FT232R USB UART (FTDI, A10K3XYZ)", "Bluetooth serial port (…)",
// "Serial port (serial)".
std::string DescribePort(const TFoundPort& port);

// The most stable of its names: the by-id link, else the by-path link, else
// the node.
const std::string& StableName(const TFoundPort& port);

// True when `path` is one of the port's names.
bool HasName(const TFoundPort& port, const std::string& path);

// k for "/dev/ttySk", else -1.
int SerialPortIndex(const std::string& node);

// The ports ordered as they are numbered: ttySk by k, then the others by
// node name, numbers within names compared as numbers (ttyUSB2 before
// ttyUSB10).
void SortForNumbering(std::vector<TFoundPort>& ports);
