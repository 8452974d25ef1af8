/*
 * Pure rules over TFoundPort records: which ttys count, how a port is described and named, and the
 * order in which ports are numbered. SortForNumbering puts /dev/ttySk nodes first, ranked by
 * SerialPortIndex, and orders all others with NaturalLess. Nothing here touches the file system.
 */
#include "platform/ports/FoundPort.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <limits>
#include <string_view>

namespace {

bool StartsWith(const std::string& s, const char* prefix) {
    // rfind from position 0 can match only at the start.
    return s.rfind(prefix, 0) == 0;
}

// "(a, b)" from the parts that are not empty, or "" when all are.
std::string Details(std::initializer_list<const std::string*> parts) {
    std::string out;
    for (const std::string* p : parts) {
        if (p->empty()) continue;
        out += out.empty() ? " (" : ", ";
        out += *p;
    }
    // Parts "FTDI", "" and "A1" give " (FTDI, A1)"; the leading space lets callers append the
    // result straight to a name.
    return out.empty() ? out : out + ")";
}

// Compares names piece by piece, runs of digits by their value.
bool NaturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i]));
        const bool db = std::isdigit(static_cast<unsigned char>(b[j]));
        if (da && db) {
            size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            // Without leading zeros the longer run is the larger number.
            std::string_view na(a.data() + i, ei - i), nb(b.data() + j, ej - j);
            while (na.size() > 1 && na[0] == '0') na.remove_prefix(1);
            while (nb.size() > 1 && nb[0] == '0') nb.remove_prefix(1);
            // "ttyUSB2" against "ttyUSB10" compares the runs "2" and "10"; the shorter is smaller,
            // so the result is true. Runs that differ only in leading zeros ("07" and "7") compare
            // equal, and the scan goes on.
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    // One string ran out: the one with less left is smaller, and equal leftovers mean neither is
    // less.
    return a.size() - i < b.size() - j;
}

}  // namespace

bool IsSerialPortTty(const std::string& name, bool hasParentDevice, const std::string& type) {
    // Checked before the parent, so an rfcomm node counts without one.
    if (StartsWith(name, "rfcomm")) return true;
    if (!hasParentDevice) return false;
    // An empty type, where the attribute is missing, counts as a serial port.
    return type != "0";
}

std::string DescribePort(const TFoundPort& port) {
    // A vendor id or a product name marks a USB port; the product, when given, is the description.
    if (!port.vendorId.empty() || !port.product.empty()) {
        std::string base = port.product;
        if (base.empty()) base = "USB device " + port.vendorId + ":" + port.productId;
        return base + Details({&port.manufacturer, &port.serial});
    }
    if (StartsWith(port.node, "/dev/rfcomm")) {
        const std::string channel = port.btChannel.empty() ? "" : "channel " + port.btChannel;
        return "Bluetooth serial port" + Details({&port.btAddress, &channel});
    }
    return "Serial port" + Details({&port.driver});
}

// Returns a reference into `port`, valid only while that record lives.
const std::string& StableName(const TFoundPort& port) {
    if (!port.byId.empty()) return port.byId;
    if (!port.byPath.empty()) return port.byPath;
    return port.node;
}

bool HasName(const TFoundPort& port, const std::string& path) {
    return !path.empty() && (path == port.node || path == port.byId || path == port.byPath);
}

int SerialPortIndex(const std::string& node) {
    constexpr char prefix[] = "/dev/ttyS";
    if (!StartsWith(node, prefix)) return -1;
    const std::string digits = node.substr(sizeof(prefix) - 1);
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return -1;
    long long k = 0;
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
        k = k * 10 + (c - '0');
        // Stops before int's largest value, so a caller may add one to k.
        if (k >= std::numeric_limits<int>::max()) return -1;
    }
    return static_cast<int>(k);
}

void SortForNumbering(std::vector<TFoundPort>& ports) {
    std::stable_sort(ports.begin(), ports.end(), [](const TFoundPort& a, const TFoundPort& b) {
        const int ka = SerialPortIndex(a.node), kb = SerialPortIndex(b.node);
        // ttyS nodes sort ahead of all others; stable_sort keeps the input order of names that
        // compare equal.
        if ((ka >= 0) != (kb >= 0)) return ka >= 0;
        if (ka >= 0) return ka < kb;
        return NaturalLess(a.node, b.node);
    });
}
