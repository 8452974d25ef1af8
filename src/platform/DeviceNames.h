#pragma once
// Maps the device names "COMn" onto what is opened on this machine.
// docs/devices.md describes the mapping for users. In order:
//   1. the environment variable ZELVIK_COMn: a path (a tty, a USB adapter,
//      a /dev/serial/by-id link, a pseudo-terminal) or "cable:NAME:A" /
//      "cable:NAME:B", an end of the built-in virtual null-modem cable, or
//      "rfc2217://HOST:PORT", a port of a serial server on the network;
//   2. the folder named by ZELVIK_DOSDEVICES, when it holds an entry "comn"
//      (usually a symbolic link to the device);
//   3. /dev/ttyS(n-1).
// A name that is not "COM<n>" with n >= 1 names no device.

#include <cstdint>
#include <functional>
#include <string>

struct TDeviceTarget {
    enum TKind {
        Missing,     // no such device name
        BadMapping,  // a cable or remote mapping that does not parse
        Path,        // a tty at `path`
        Cable,       // end `end` (0 = A, 1 = B) of the cable `cable`
        Remote,      // the serial server `host`, TCP port `port`
    };
    TKind kind = Missing;
    std::string path;
    std::string cable;
    int end = 0;
    std::string host;
    uint16_t port = 0;
};

// n for "COMn" (any letter case, decimal without leading zeros, n >= 1 and
// within 32 bits), else 0.
int ComNumber(const std::string& name);

// Parses "cable:NAME:A" or "cable:NAME:B" (end letter in either case).
// True when `value` starts with "cable:" and is well formed.
bool ParseCableMapping(const std::string& value, std::string& name, int& end);

// Parses "rfc2217://HOST:PORT": HOST a name or an IPv4 address, or an IPv6
// address in brackets (given back without them); PORT decimal, 1 to 65535.
// The scheme may be in any letter case. True when `value` is well formed.
bool ParseRemoteMapping(const std::string& value, std::string& host, uint16_t& port);
// Whether `value` is meant as a remote mapping (starts with the scheme).
bool IsRemoteMapping(const std::string& value);

// Looks a variable up: its value, or null when it is not set.
using TEnvLookup = std::function<const char*(const std::string& variable)>;

TDeviceTarget ResolveDevice(const std::string& name, const TEnvLookup& env);
// The same with the process environment.
TDeviceTarget ResolveDevice(const std::string& name);
