#pragma once
// Maps the device names "COMn" onto what is opened on this machine.
// docs/devices.md describes the mapping for users. In order:
//   1. the environment variable ZELVIK_COMn: a path (a tty, a USB adapter,
//      a /dev/serial/by-id link, a pseudo-terminal) or "cable:NAME:A" /
//      "cable:NAME:B", an end of the built-in virtual null-modem cable, or
//      "rfc2217://HOST:PORT", a port of a serial server on the network, or
//      "tcp://HOST:PORT", a raw TCP connection that carries the bytes only;
//   2. the port map's line COMn=<value>, the value read as in 1;
//   3. a device found on this machine that the map did not hold yet: it is
//      numbered and recorded in the map first (PortRegistry.h);
//   4. the folder named by ZELVIK_DOSDEVICES, when it holds an entry "comn"
//      (usually a symbolic link to the device);
//   5. /dev/ttyS(n-1).
// A name that is not "COM<n>" with n >= 1 may be a device given as such a
// value: an absolute path, a cable end or a remote port (IsDeviceValue),
// which names what the value names, as the replay's --to takes them.
// Any other name names no device.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct TDeviceTarget {
    enum TKind {
        Missing,     // no such device name
        BadMapping,  // a cable or remote mapping that does not parse
        Path,        // a tty at `path`
        Cable,       // end `end` (0 = A, 1 = B) of the cable `cable`
        Remote,      // the serial server `host`, TCP port `port`; `raw` for tcp://
    };
    TKind kind = Missing;
    std::string path;
    std::string cable;
    int end = 0;
    std::string host;
    uint16_t port = 0;
    bool raw = false;
};

// The highest number a port can be opened by: the component keeps the COM
// number in 16 bits.
constexpr int kMaxComNumber = 65535;

// n for "COMn" (any letter case, decimal without leading zeros, n >= 1 and
// within 32 bits), else 0.
int ComNumber(const std::string& name);

// Parses "cable:NAME:A" or "cable:NAME:B" (end letter in either case).
// True when `value` starts with "cable:" and is well formed.
bool ParseCableMapping(const std::string& value, std::string& name, int& end);

// Parses "rfc2217://HOST:PORT" or "tcp://HOST:PORT": HOST a name or an IPv4 address, or an IPv6
// address in brackets (given back without them); PORT decimal, 1 to 65535.
// The scheme may be in any letter case. True when `value` is well formed;
// `raw` tells tcp:// from rfc2217://.
bool ParseRemoteMapping(const std::string& value, std::string& host, uint16_t& port);
bool ParseRemoteMapping(const std::string& value, std::string& host, uint16_t& port, bool& raw);
// "cable:NAME:A" (end 0) or "cable:NAME:B" (end 1), as the ends are listed.
std::string CableValue(const std::string& name, int end);

// Whether `value` is meant as a remote mapping (starts with either scheme).
bool IsRemoteMapping(const std::string& value);

// Whether a port's name, not being "COMn", is a device given directly: an
// absolute path ("/dev/ttyUSB0", "/dev/pts/3"), "cable:..." or a remote
// mapping. Read as ParseDeviceValue reads it, so a malformed cable or remote
// value is a BadMapping.
bool IsDeviceValue(const std::string& name);

// What a mapping's value names: a cable end when it starts with "cable:", a
// remote port when it starts with "rfc2217://" or "tcp://" (BadMapping when the rest
// does not parse), else a path. The value of ZELVIK_COMn and of a port map
// line alike.
TDeviceTarget ParseDeviceValue(const std::string& value);

// Looks a variable up: its value, or null when it is not set.
using TEnvLookup = std::function<const char*(const std::string& variable)>;

// Steps 2 and 3: the port map and the devices found on this machine.
class TMappedPorts {
public:
    virtual ~TMappedPorts() = default;
    // The mapping's value for COMn, or none.
    virtual std::optional<std::string> MappedDevice(int n) = 0;
};

// Without `mapped`, steps 2 and 3 are left out. PortRegistry.h has the
// same with the process's environment and port registry.
TDeviceTarget ResolveDevice(const std::string& name, const TEnvLookup& env, TMappedPorts* mapped = nullptr);
