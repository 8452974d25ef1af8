#include "platform/ports/SerialDiscovery.h"

#include <libudev.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace {

std::string Str(const char* s) { return s ? s : ""; }

struct TUdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
template <typename T>
using TUdevPtr = std::unique_ptr<T, TUdevDeleter>;

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The sysfs attribute, else the udev property (set by the daemon's rules
// from its hardware database), else "".
std::string AttrOrProperty(udev_device* attrs, const char* attr, udev_device* props, const char* prop) {
    std::string v = attrs ? Str(udev_device_get_sysattr_value(attrs, attr)) : "";
    return v.empty() ? Str(udev_device_get_property_value(props, prop)) : v;
}

void TakeLink(TFoundPort& port, const std::string& link) {
    if (port.byId.empty() && StartsWith(link, "/dev/serial/by-id/")) port.byId = link;
    if (port.byPath.empty() && StartsWith(link, "/dev/serial/by-path/")) port.byPath = link;
}

// True when the link leads to the node: by its text (udev writes
// "../../ttyUSB0") or, for other links, by the device they reach.
bool LinkReaches(const std::filesystem::path& link, const std::string& node, const struct stat& nodeStat) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(link, ec);
    if (ec) return false;
    if ((link.parent_path() / target).lexically_normal() == node) return true;
    struct stat st;
    // Device number 0 is never a real device's (and is what a faked node
    // may report).
    return ::stat(link.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev != 0 &&
           st.st_rdev == nodeStat.st_rdev;
}

// Without udev's database the links may still be there (a /dev shared with
// a host that runs the daemon).
void ScanSerialLinks(TFoundPort& port) {
    struct stat nodeStat;
    if (::stat(port.node.c_str(), &nodeStat) != 0 || !S_ISCHR(nodeStat.st_mode)) return;
    for (const char* dir : {"/dev/serial/by-id", "/dev/serial/by-path"}) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
            if (LinkReaches(entry.path(), port.node, nodeStat)) TakeLink(port, entry.path().string());
    }
}

// The driver of the nearest parent that has one. Newer kernels put a
// "serial-base" port device between a UART and its tty; its driver is the
// generic layer, not the one the user knows.
std::string DriverOf(udev_device* dev) {
    for (udev_device* p = udev_device_get_parent(dev); p; p = udev_device_get_parent(p)) {
        if (Str(udev_device_get_subsystem(p)) == "serial-base") continue;
        const std::string driver = Str(udev_device_get_driver(p));
        if (!driver.empty()) return driver;
    }
    return "";
}

bool Describe(udev_device* dev, TFoundPort& port) {
    const std::string name = Str(udev_device_get_sysname(dev));
    const bool hasParent = udev_device_get_parent(dev) != nullptr;
    if (!IsSerialPortTty(name, hasParent, Str(udev_device_get_sysattr_value(dev, "type")))) return false;

    port.node = Str(udev_device_get_devnode(dev));
    if (port.node.empty()) port.node = "/dev/" + name;
    for (udev_list_entry* e = udev_device_get_devlinks_list_entry(dev); e; e = udev_list_entry_get_next(e))
        TakeLink(port, Str(udev_list_entry_get_name(e)));
    std::istringstream links(Str(udev_device_get_property_value(dev, "DEVLINKS")));
    for (std::string link; links >> link;) TakeLink(port, link);
    if (port.byId.empty() && port.byPath.empty()) ScanSerialLinks(port);

    port.driver = DriverOf(dev);
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device")) {
        port.vendorId = AttrOrProperty(usb, "idVendor", dev, "ID_VENDOR_ID");
        port.productId = AttrOrProperty(usb, "idProduct", dev, "ID_MODEL_ID");
        port.manufacturer = AttrOrProperty(usb, "manufacturer", dev, "ID_VENDOR_FROM_DATABASE");
        port.product = AttrOrProperty(usb, "product", dev, "ID_MODEL_FROM_DATABASE");
        port.serial = AttrOrProperty(usb, "serial", dev, "ID_SERIAL_SHORT");
    }
    if (StartsWith(name, "rfcomm")) {
        port.btAddress = Str(udev_device_get_sysattr_value(dev, "address"));
        port.btChannel = Str(udev_device_get_sysattr_value(dev, "channel"));
    }
    return true;
}

}  // namespace

std::vector<TFoundPort> DiscoverSerialPorts() {
    std::vector<TFoundPort> ports;
    TUdevPtr<udev> u(udev_new());
    if (!u) return ports;
    TUdevPtr<udev_enumerate> e(udev_enumerate_new(u.get()));
    if (!e || udev_enumerate_add_match_subsystem(e.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(e.get()) < 0)
        return ports;
    for (udev_list_entry* it = udev_enumerate_get_list_entry(e.get()); it; it = udev_list_entry_get_next(it)) {
        TUdevPtr<udev_device> dev(udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(it)));
        TFoundPort port;
        if (dev && Describe(dev.get(), port)) ports.push_back(std::move(port));
    }
    return ports;
}

struct TTtyEvents::TImpl {
    TUdevPtr<udev> U;
    TUdevPtr<udev_monitor> Monitor;
};

TTtyEvents::TTtyEvents() : FImpl(std::make_unique<TImpl>()) {
    FImpl->U.reset(udev_new());
    if (!FImpl->U) return;
    // The daemon's events come after it has made the links and filled its
    // database; without a daemon only the kernel's come.
    const char* source = ::access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
    TUdevPtr<udev_monitor> m(udev_monitor_new_from_netlink(FImpl->U.get(), source));
    if (!m || udev_monitor_filter_add_match_subsystem_devtype(m.get(), "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(m.get()) < 0)
        return;
    FImpl->Monitor = std::move(m);
}

TTtyEvents::~TTtyEvents() = default;

int TTtyEvents::Fd() const { return FImpl->Monitor ? udev_monitor_get_fd(FImpl->Monitor.get()) : -1; }

bool TTtyEvents::Drain() {
    if (!FImpl->Monitor) return false;
    bool changed = false;
    // Asked first, as a receive on an empty socket must not block the
    // user-interface loop; a burst beyond the bound keeps the descriptor
    // readable and is read on the next call.
    pollfd p{Fd(), POLLIN, 0};
    for (int n = 0; n < 256 && ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN); ++n) {
        TUdevPtr<udev_device> dev(udev_monitor_receive_device(FImpl->Monitor.get()));
        if (!dev) continue;  // filtered out, or not from the expected sender
        const std::string action = Str(udev_device_get_action(dev.get()));
        changed = changed || action == "add" || action == "remove";
    }
    return changed;
}
