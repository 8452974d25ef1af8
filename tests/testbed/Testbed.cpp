#include "testbed/Testbed.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <umockdev.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

constexpr char kPreload[] = "libumockdev-preload.so.0";
constexpr char kReexecVariable[] = "ZELVIK_TESTBED_REEXEC";

std::vector<std::string> LoadedLibraries() {
    std::vector<std::string> libs;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string path = line.substr(slash);
        bool seen = false;
        for (const std::string& l : libs) seen = seen || l == path;
        if (!seen) libs.push_back(path);
    }
    return libs;
}

bool PreloadLoaded() {
    for (const std::string& lib : LoadedLibraries())
        if (lib.find("/libumockdev-preload.so") != std::string::npos) return true;
    return false;
}

// Runs the program again with the preload library. The sanitizer runtimes
// come first: the address sanitizer refuses to start otherwise, and the
// others must see the program's calls before umockdev redirects them.
struct TRunUnderPreload {
    TRunUnderPreload() {
        if (PreloadLoaded() || std::getenv(kReexecVariable)) return;
        std::string preload;
        for (const char* runtime : {"/libasan.so", "/libtsan.so", "/libubsan.so"})
            for (const std::string& lib : LoadedLibraries())
                if (lib.find(runtime) != std::string::npos) preload += lib + ":";
        preload += kPreload;
        if (const char* old = std::getenv("LD_PRELOAD"); old && *old) preload += std::string(":") + old;

        std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
        std::vector<std::string> args;
        for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        ::setenv(kReexecVariable, "1", 1);
        ::setenv("LD_PRELOAD", preload.c_str(), 1);
        ::execv("/proc/self/exe", argv.data());
        // Carries on without it: TTestbed then reports the problem.
    }
} runUnderPreload;

// Runs the ioctl on the terminal itself and answers with its result.
gboolean PassIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer) {
    int error = 0;
    const int result = umockdev_ioctl_client_execute(client, &error, nullptr);
    umockdev_ioctl_client_complete(client, result, error);
    return TRUE;
}

// Counts the modem lines made. The handler reaches them through GLib's
// thread, which the thread sanitizer cannot follow; this makes their making
// visible to it.
std::atomic<int> gModemsMade{0};

// The same, but the modem lines are the test bed's (TModemLines).
gboolean ModemIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer data) {
    gModemsMade.load(std::memory_order_acquire);
    auto* modem = static_cast<TModemLines*>(data);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    // The int or termios2 the argument points to, read and written in place.
    auto pointee = [client](size_t size) {
        return umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, nullptr);
    };
    switch (request) {
        case TIOCMIWAIT: umockdev_ioctl_client_complete(client, -1, EINVAL); return TRUE;
        case TIOCMGET:
        case TIOCMSET:
        case TIOCMBIS:
        case TIOCMBIC: {
            UMockdevIoctlData* arg = pointee(sizeof(int));
            if (!arg) {
                umockdev_ioctl_client_complete(client, -1, EFAULT);
                return TRUE;
            }
            int bits = 0;
            std::memcpy(&bits, arg->data, sizeof bits);
            {
                std::lock_guard lock(modem->mutex);
                if (request == TIOCMGET) {
                    std::memcpy(arg->data, &modem->lines, sizeof modem->lines);
                } else {
                    modem->changes.push_back({request, bits});
                    modem->lines = request == TIOCMSET ? bits
                                 : request == TIOCMBIS ? modem->lines | bits
                                                       : modem->lines & ~bits;
                }
            }
            umockdev_ioctl_client_complete(client, 0, 0);
            g_object_unref(arg);
            return TRUE;
        }
        case TCSETS2:
        case TCSETSW2:
        case TCSETSF2: {
            UMockdevIoctlData* arg = pointee(sizeof(termios2));
            termios2 t{};
            if (arg) std::memcpy(&t, arg->data, sizeof t);
            if (arg) g_object_unref(arg);
            std::lock_guard lock(modem->mutex);
            if (arg && modem->refusedRate && t.c_ospeed == modem->refusedRate) {
                umockdev_ioctl_client_complete(client, -1, EINVAL);
                return TRUE;
            }
            break;
        }
        default: break;
    }
    return PassIoctl(base, client, nullptr);
}

}  // namespace

TTestbed::TTestbed() {
    if (!PreloadLoaded()) {
        FProblem = std::string("umockdev's ") + kPreload + " is not loaded (is the umockdev package installed?)";
        return;
    }
    FBed = umockdev_testbed_new();
    if (!FBed) FProblem = "umockdev could not make a test bed";
}

TTestbed::~TTestbed() {
    if (FBed) g_object_unref(FBed);
    // The handlers' last calls come before the lines go (see gModemsMade).
    for (TModemLines& modem : FModems) std::lock_guard lock(modem.mutex);
}

bool TTestbed::Add(const std::string& record) { return Attach(record, nullptr); }

TModemLines* TTestbed::AddWithModemLines(const std::string& record) {
    TModemLines& modem = FModems.emplace_back();
    gModemsMade.fetch_add(1, std::memory_order_release);
    return Attach(record, &modem) ? &modem : nullptr;
}

bool TTestbed::Attach(const std::string& record, TModemLines* modem) {
    if (!FBed) return false;
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(FBed, record.c_str(), &error)) {
        FProblem = error ? error->message : "the record does not parse";
        if (error) g_error_free(error);
        return false;
    }
    // umockdev answers a node's ioctls itself (ENOTTY) unless a handler is
    // attached to the path it is opened by; the node and each of its links
    // pass them on to the terminal behind them, as a real tty takes them.
    std::istringstream lines(record);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("N: ", 0) != 0 && line.rfind("S: ", 0) != 0) continue;
        const std::string path = "/dev/" + line.substr(3);
        if (!FPassing.insert(path).second) continue;  // a replug: it stays attached
        UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
        if (modem)
            g_signal_connect(handler, "handle-ioctl", G_CALLBACK(ModemIoctl), modem);
        else
            g_signal_connect(handler, "handle-ioctl", G_CALLBACK(PassIoctl), nullptr);
        if (!umockdev_testbed_attach_ioctl(FBed, path.c_str(), handler, &error)) {
            FProblem = error ? error->message : "no ioctl handler for " + path;
            if (error) g_error_free(error);
        }
        g_object_unref(handler);
        if (!FProblem.empty()) return false;
    }
    return true;
}

void TTestbed::Uevent(const std::string& sysPath, const char* action) {
    if (FBed) umockdev_testbed_uevent(FBed, sysPath.c_str(), action);
}

void TTestbed::Remove(const std::string& sysPath) {
    if (!FBed) return;
    gchar* devName = umockdev_testbed_get_property(FBed, sysPath.c_str(), "DEVNAME");
    gchar* root = umockdev_testbed_get_root_dir(FBed);
    const std::string name = std::filesystem::path(devName ? devName : "").filename().string();
    const std::string node = std::string(root) + "/dev/" + name;
    // The kernel hangs up the tty of a device that goes, so a program that
    // holds it open sees its far side close. umockdev keeps the terminal's
    // master and closes it with the bed, so the master is closed in place:
    // its descriptor number stays valid for umockdev, now on /dev/null.
    const int master = name.empty() ? -1 : umockdev_testbed_get_dev_fd(FBed, ("/dev/" + name).c_str());
    if (master >= 0) {
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, master);
            ::close(null);
        }
    }
    g_free(devName);
    g_free(root);
    umockdev_testbed_uevent(FBed, sysPath.c_str(), "remove");
    umockdev_testbed_remove_device(FBed, sysPath.c_str());
    // umockdev leaves the node and its links; udev would take them away.
    std::error_code ec;
    for (const char* dir : {"/serial/by-id", "/serial/by-path"})
        for (const auto& link : std::filesystem::directory_iterator(std::filesystem::path(node).parent_path().string() + dir, ec))
            if (std::filesystem::read_symlink(link.path(), ec) == node) std::filesystem::remove(link.path(), ec);
    std::filesystem::remove(node, ec);
}

int TTestbed::MasterFd(const std::string& node) {
    return FBed ? umockdev_testbed_get_dev_fd(FBed, node.c_str()) : -1;
}

namespace testbed {

TDeviceRecord FtdiAdapter(int tty, int port) {
    const std::string name = "ttyUSB" + std::to_string(tty);
    const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(port);
    const std::string intf = usb + "/1-" + std::to_string(port) + ":1.0";
    const std::string byPath = "serial/by-path/pci-0000:00:14.0-usb-0:" + std::to_string(port) + ":1.0-port0";
    const std::string record =
        "P: " + intf + "/" + name + "/tty/" + name + "\n"
        "N: " + name + "\n"
        "S: " + std::string(kFtdiById).substr(5) + "\n"
        "S: " + byPath + "\n"
        "E: DEVNAME=/dev/" + name + "\n"
        "E: SUBSYSTEM=tty\n"
        "E: ID_VENDOR_ID=0403\n"
        "E: ID_MODEL_ID=6001\n"
        "E: ID_SERIAL_SHORT=A10K3XYZ\n"
        "E: ID_USB_DRIVER=ftdi_sio\n"
        "E: DEVLINKS=" + kFtdiById + " /dev/" + byPath + "\n"
        "\n"
        "P: " + intf + "/" + name + "\n"
        "E: SUBSYSTEM=usb-serial\n"
        "E: DRIVER=ftdi_sio\n"
        "L: driver=../../../../../../../bus/usb-serial/drivers/ftdi_sio\n"
        "A: port_number=0\n"
        "\n"
        "P: " + intf + "\n"
        "E: SUBSYSTEM=usb\n"
        "E: DEVTYPE=usb_interface\n"
        "E: DRIVER=ftdi_sio\n"
        "L: driver=../../../../../../bus/usb/drivers/ftdi_sio\n"
        "A: bInterfaceNumber=00\n"
        "\n"
        "P: " + usb + "\n"
        "E: SUBSYSTEM=usb\n"
        "E: DEVTYPE=usb_device\n"
        "E: DRIVER=usb\n"
        "A: idVendor=0403\n"
        "A: idProduct=6001\n"
        "A: manufacturer=FTDI\n"
        "A: product=FT232R USB UART\n"
        "A: serial=A10K3XYZ\n";
    return {record, "/sys" + intf + "/" + name + "/tty/" + name};
}

const char* const kAcmDevice =
    "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/tty/ttyACM0\n"
    "N: ttyACM0\n"
    "E: DEVNAME=/dev/ttyACM0\n"
    "E: SUBSYSTEM=tty\n"
    "\n"
    "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0\n"
    "E: SUBSYSTEM=usb\n"
    "E: DEVTYPE=usb_interface\n"
    "L: driver=../../../../../../bus/usb/drivers/cdc_acm\n"
    "\n"
    "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2\n"
    "E: SUBSYSTEM=usb\n"
    "E: DEVTYPE=usb_device\n"
    "A: idVendor=2e8a\n"
    "A: idProduct=000a\n"
    "A: manufacturer=Raspberry Pi\n"
    "A: product=Pico\n"
    "A: serial=E66038B7135F4C2B\n";

const char* const kUarts =
    "P: /devices/pnp0/00:05/tty/ttyS0\n"
    "N: ttyS0\n"
    "E: DEVNAME=/dev/ttyS0\n"
    "E: SUBSYSTEM=tty\n"
    "A: type=4\n"
    "\n"
    "P: /devices/pnp0/00:05\n"
    "E: SUBSYSTEM=pnp\n"
    "L: driver=../../../bus/pnp/drivers/serial\n"
    "\n"
    "P: /devices/platform/serial8250/tty/ttyS1\n"
    "N: ttyS1\n"
    "E: DEVNAME=/dev/ttyS1\n"
    "E: SUBSYSTEM=tty\n"
    "A: type=0\n"
    "\n"
    "P: /devices/platform/serial8250\n"
    "E: SUBSYSTEM=platform\n"
    "L: driver=../../../bus/platform/drivers/serial8250\n";

const char* const kConsole =
    "P: /devices/virtual/tty/tty1\n"
    "N: tty1\n"
    "E: DEVNAME=/dev/tty1\n"
    "E: SUBSYSTEM=tty\n";

}  // namespace testbed
