#pragma once
// A fake /sys and /dev for this test program, made with umockdev: the
// program runs itself again at start-up with umockdev's preload library
// (after the sanitizer runtimes, which must come first), so libudev, stat
// and open see the devices a test adds. A tty node added here is backed by
// a pseudo-terminal whose master the test holds.
//
// Thread contract: a test bed is made, changed and dropped on one thread;
// the code under test may use its devices from any thread.

#include <cstdint>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

// The modem lines of a tty that a test bed presents as a UART (a
// pseudo-terminal has none): TIOCMGET answers `lines`, TIOCMSET, TIOCMBIS
// and TIOCMBIC change them and are recorded, TIOCMIWAIT is refused, so a
// reader polls. Settings with `refusedRate` are refused (EINVAL), as a
// driver refuses a rate its UART cannot make. Everything else reaches the
// terminal. The ioctls arrive on umockdev's thread: hold `mutex`.
struct TModemLines {
    struct TChange {
        unsigned long request;  // TIOCMSET, TIOCMBIS or TIOCMBIC
        int bits;
    };
    std::mutex mutex;
    int lines = 0;
    uint32_t refusedRate = 0;
    std::vector<TChange> changes;
};

class TTestbed {
public:
    TTestbed();
    ~TTestbed();
    TTestbed(const TTestbed&) = delete;
    TTestbed& operator=(const TTestbed&) = delete;

    // Empty when the test bed works, else why it does not.
    const std::string& Problem() const { return FProblem; }

    // Adds devices given in umockdev's record format; false (and Problem()
    // says why) when the record does not parse.
    bool Add(const std::string& record);
    // As Add, the ttys with the modem lines returned (kept by the test bed);
    // nullptr when the record does not parse.
    TModemLines* AddWithModemLines(const std::string& record);
    // Sends a uevent ("add", "remove", …) for the device.
    void Uevent(const std::string& sysPath, const char* action);
    // Announces the device's removal and takes it and its node away; a tty's
    // terminal is hung up, as an unplugged device's is.
    void Remove(const std::string& sysPath);
    // The pseudo-terminal master behind a tty node ("/dev/ttyUSB0"), -1 if none.
    int MasterFd(const std::string& node);

private:
    bool Attach(const std::string& record, TModemLines* modem);

    UMockdevTestbed* FBed = nullptr;
    std::list<TModemLines> FModems;  // outlive the bed, whose handlers use them
    std::string FProblem;
    std::set<std::string> FPassing;  // paths whose ioctls reach the terminal
};

// Device records for the tests.
namespace testbed {

// An FTDI FT232R adapter (0403:6001, serial A10K3XYZ) as a udev daemon
// presents it: properties, the by-id and by-path links, sysfs attributes.
// It is /dev/ttyUSB<tty> on USB port 1-<port>; a replug may change both,
// but not its by-id link.
struct TDeviceRecord {
    std::string record;   // umockdev's record format
    std::string sysPath;  // of the tty
};
TDeviceRecord FtdiAdapter(int tty = 0, int port = 1);
constexpr char kFtdiById[] = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0";

// A CDC-ACM device (2e8a:000a) at /dev/ttyACM0 with sysfs alone, as where
// no udev daemon runs.
extern const char* const kAcmDevice;
constexpr char kAcmSysPath[] = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/tty/ttyACM0";

// A 16550A UART at /dev/ttyS0, and the 8250 driver's node for an absent
// port, /dev/ttyS1 (type 0).
extern const char* const kUarts;
// A virtual console, /dev/tty1, with no device behind it.
extern const char* const kConsole;

}  // namespace testbed
