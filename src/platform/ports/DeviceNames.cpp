/*
 * Turns a port's name into a TDeviceTarget. ResolveDevice takes a "COMn" name through ComNumber
 * and tries its sources in turn: the environment variable, the TMappedPorts source, the
 * ZELVIK_DOSDEVICES folder, and finally /dev/ttyS(n-1). It stops at the first that answers.
 * Mapping values go through ParseDeviceValue, which splits them into cable ends, remote ports and
 * plain paths.
 */
#include "platform/ports/DeviceNames.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <limits>

namespace {
constexpr char kCablePrefix[] = "cable:";
// Upper case because EqualNoCase upper-cases only the name's letters and compares them with these
// as written; kCablePrefix is matched case-sensitively with compare instead.
constexpr char kRemoteScheme[] = "RFC2217://";
constexpr char kRawScheme[] = "TCP://";

// True when `a` from `pos` starts with `b`, ignoring the case of `a` only; running past the end of
// `a` is a mismatch.
bool EqualNoCase(const std::string& a, size_t pos, const char* b) {
    for (size_t i = 0; b[i]; ++i)
        if (pos + i >= a.size() ||
            std::toupper(static_cast<unsigned char>(a[pos + i])) != b[i])
            return false;
    return true;
}
}  // namespace

int ComNumber(const std::string& name) {
    if (name.size() < 4 || !EqualNoCase(name, 0, "COM")) return 0;
    // A leading zero is refused, so "COM0" and "COM01" both give 0 and each number has one
    // spelling; "com12" gives 12.
    if (name[3] == '0') return 0;
    long long n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
        n = n * 10 + (name[i] - '0');
        if (n > std::numeric_limits<int>::max()) return 0;
    }
    return static_cast<int>(n);
}

bool ParseCableMapping(const std::string& value, std::string& name, int& end) {
    const size_t prefix = sizeof(kCablePrefix) - 1;
    if (value.compare(0, prefix, kCablePrefix) != 0) return false;
    const size_t colon = value.rfind(':');
    // The last colon must leave a non-empty name after the prefix and exactly one letter after it:
    // "cable:lab:B" has its colon at index 9 of 11 characters, giving "lab" and end 1.
    if (colon < prefix + 1 || colon + 2 != value.size()) return false;
    const std::string cable = value.substr(prefix, colon - prefix);
    // rfind took the last colon, so a name that itself holds one ("cable:a:b:A") is refused here.
    if (cable.find(':') != std::string::npos) return false;
    const char e = static_cast<char>(std::toupper(static_cast<unsigned char>(value.back())));
    if (e != 'A' && e != 'B') return false;
    name = cable;
    end = e == 'A' ? 0 : 1;
    return true;
}

std::string CableValue(const std::string& name, int end) {
    return kCablePrefix + name + (end == 0 ? ":A" : ":B");
}

bool IsRemoteMapping(const std::string& value) {
    return EqualNoCase(value, 0, kRemoteScheme) || EqualNoCase(value, 0, kRawScheme);
}

bool ParseRemoteMapping(const std::string& value, std::string& host, uint16_t& port) {
    bool raw = false;
    return ParseRemoteMapping(value, host, port, raw);
}

bool ParseRemoteMapping(const std::string& value, std::string& host, uint16_t& port, bool& raw) {
    if (!IsRemoteMapping(value)) return false;
    const bool isRaw = EqualNoCase(value, 0, kRawScheme);
    const std::string rest = value.substr((isRaw ? sizeof(kRawScheme) : sizeof(kRemoteScheme)) - 1);
    // The last colon splits off the port, so a bracketed IPv6 host keeps its own colons:
    // "[::1]:4000" gives host "::1" and port 4000.
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return false;
    std::string h = rest.substr(0, colon);
    const std::string p = rest.substr(colon + 1);
    if (!h.empty() && h.front() == '[') {
        // An IPv6 literal: hex digits, colons and dots (an IPv4 tail) only.
        if (h.size() < 3 || h.back() != ']') return false;
        h = h.substr(1, h.size() - 2);
        for (char c : h)
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
        if (h.find(':') == std::string::npos) return false;
    } else {
        // A name or an IPv4 address, as the resolver takes them; a bare
        // IPv6 address would be ambiguous with the port.
        if (h.empty()) return false;
        for (char c : h)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_')
                return false;
    }
    // At most five digits and no leading zero (which also refuses "0"), so n stays below 100000
    // before the range check.
    if (p.empty() || p.size() > 5 || p[0] == '0') return false;
    unsigned long n = 0;
    for (char c : p) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    if (n < 1 || n > 65535) return false;
    host = h;
    port = static_cast<uint16_t>(n);
    raw = isRaw;
    return true;
}

TDeviceTarget ParseDeviceValue(const std::string& value) {
    TDeviceTarget t;
    if (value.compare(0, sizeof(kCablePrefix) - 1, kCablePrefix) == 0) {
        t.kind = ParseCableMapping(value, t.cable, t.end) ? TDeviceTarget::Cable : TDeviceTarget::BadMapping;
        return t;
    }
    if (IsRemoteMapping(value)) {
        t.kind = ParseRemoteMapping(value, t.host, t.port, t.raw) ? TDeviceTarget::Remote : TDeviceTarget::BadMapping;
        return t;
    }
    t.kind = TDeviceTarget::Path;
    t.path = value;
    return t;
}

bool IsDeviceValue(const std::string& name) {
    return (!name.empty() && name[0] == '/') || name.compare(0, sizeof(kCablePrefix) - 1, kCablePrefix) == 0 ||
           IsRemoteMapping(name);
}

TDeviceTarget ResolveDevice(const std::string& name, const TEnvLookup& env, TMappedPorts* mapped) {
    TDeviceTarget t;
    const int n = ComNumber(name);
    // Not a COM name: either a direct device value, or a default TDeviceTarget whose kind is
    // Missing.
    if (n == 0) return IsDeviceValue(name) ? ParseDeviceValue(name) : t;
    const std::string num = std::to_string(n);

    // num is n's own decimal, so "com3" looks up ZELVIK_COM3; an empty value counts as unset and
    // falls through to the next source.
    const char* variable = env("ZELVIK_COM" + num);
    if (variable && *variable) return ParseDeviceValue(variable);

    if (mapped)
        if (const std::optional<std::string> value = mapped->MappedDevice(n)) return ParseDeviceValue(*value);

    const char* folder = env("ZELVIK_DOSDEVICES");
    if (folder && *folder) {
        const std::string entry = std::string(folder) + "/com" + num;
        struct stat st;
        // lstat does not follow the entry, so a symbolic link counts even when its target is
        // absent.
        if (::lstat(entry.c_str(), &st) == 0) {
            t.kind = TDeviceTarget::Path;
            t.path = entry;
            return t;
        }
    }

    t.kind = TDeviceTarget::Path;
    // COM1 is /dev/ttyS0; n is at least 1 here because ComNumber returned nonzero.
    t.path = "/dev/ttyS" + std::to_string(static_cast<long long>(n) - 1);
    return t;
}
