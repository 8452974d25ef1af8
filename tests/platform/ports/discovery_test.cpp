// Discovery over umockdev's fake sysfs: which ttys are found and what is
// known of them, with and without a udev daemon's properties, and hot-plug
// reaching the known ports with numbers that last through replugs and
// restarts.

#include "common/TempFolder.h"
#include "platform/ports/PortRegistry.h"
#include "platform/ports/SerialDiscovery.h"
#include "testbed/Testbed.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>

#include <algorithm>

namespace {

// Each test works on a testbed that must start without a reported problem.
class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Bed.Problem(), "");
    }

    // A run of the program: this machine's discovery, the map in the test
    // folder.
    std::unique_ptr<TPortRegistry> NewRun() {
        // The registry's map lives under XDG_CONFIG_HOME in the test folder, so a second run reads
        // what the first wrote. Messages collects anything the registry reports.
        return std::make_unique<TPortRegistry>(TPortRegistry::TSources{
            DiscoverSerialPorts, [this] { return TEnvironment{{"XDG_CONFIG_HOME", Dir}}; },
            [this](const std::string& m) { Messages.push_back(m); }});
    }

    // Sorting by node gives a fixed order: /dev/ttyACM0, then /dev/ttyS0, then /dev/ttyUSB0.
    static std::vector<TFoundPort> Found() {
        std::vector<TFoundPort> ports = DiscoverSerialPorts();
        std::sort(ports.begin(), ports.end(), [](auto& a, auto& b) { return a.node < b.node; });
        return ports;
    }

    static std::vector<std::string> Texts(const std::vector<TKnownPort>& ports) {
        std::vector<std::string> texts;
        for (const TKnownPort& p : ports) texts.push_back(p.DisplayText());
        return texts;
    }

    TTestbed Bed;
    testcommon::TTempFolder Folder{"zelvik-discovery"};
    const std::string Dir = Folder.Path();
    std::vector<std::string> Messages;
};

// The description reads product, then maker and serial in parentheses. A port with no product
// falls back to a generic name with its driver.
TEST_F(DiscoveryTest, FindsAdaptersAndPresentUartsWithWhatTheySay) {
    for (const std::string& record :
         {testbed::FtdiAdapter().record, std::string(testbed::kAcmDevice), std::string(testbed::kUarts),
          std::string(testbed::kConsole)})
        ASSERT_TRUE(Bed.Add(record)) << Bed.Problem();
    const std::vector<TFoundPort> ports = Found();
    ASSERT_EQ(ports.size(), 3u);  // not the absent ttyS1, not the console

    // With no udev properties the ACM port has no by-id link, yet its ids and driver still come
    // from sysfs.
    const TFoundPort& acm = ports[0];  // sysfs alone: no links
    EXPECT_EQ(acm.node, "/dev/ttyACM0");
    EXPECT_EQ(acm.byId, "");
    EXPECT_EQ(acm.driver, "cdc_acm");
    EXPECT_EQ(acm.vendorId + ":" + acm.productId, "2e8a:000a");
    EXPECT_EQ(DescribePort(acm), "Pico (Raspberry Pi, E66038B7135F4C2B)");

    const TFoundPort& uart = ports[1];
    EXPECT_EQ(uart.node, "/dev/ttyS0");
    EXPECT_EQ(DescribePort(uart), "Serial port (serial)");

    const TFoundPort& ftdi = ports[2];
    EXPECT_EQ(ftdi.node, "/dev/ttyUSB0");
    EXPECT_EQ(ftdi.byId, testbed::kFtdiById);
    EXPECT_EQ(ftdi.byPath, "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0");
    EXPECT_EQ(ftdi.driver, "ftdi_sio");
    EXPECT_EQ(ftdi.vendorId + ":" + ftdi.productId, "0403:6001");
    EXPECT_EQ(ftdi.serial, "A10K3XYZ");
    EXPECT_EQ(DescribePort(ftdi), "FT232R USB UART (FTDI, A10K3XYZ)");
}

// Numbers given to ports stay with the device: a replug onto a new node keeps number 3, and a
// removed port is no longer listed.
TEST_F(DiscoveryTest, HotPlugReachesTheKnownPortsWithLastingNumbers) {
    ASSERT_TRUE(Bed.Add(testbed::kUarts)) << Bed.Problem();
    auto run = NewRun();
    TPortMonitor monitor(*run);
    ASSERT_GE(monitor.Fd(), 0);
    EXPECT_EQ(Texts(run->KnownPorts()), std::vector<std::string>{"1 \u2014 Serial port (serial) /dev/ttyS0"});

    // Adds the device record and sends its "add" uevent. The fatal ASSERT inside only leaves the
    // lambda, hence the ASSERT_NO_FATAL_FAILURE around each call.
    auto plug = [&](const std::string& record, const std::string& sysPath) {
        ASSERT_TRUE(Bed.Add(record)) << Bed.Problem();
        Bed.Uevent(sysPath, "add");
    };
    // Waits up to 10 seconds for the monitor's descriptor to become readable, then has the monitor
    // handle what arrived.
    auto settle = [&] {
        pollfd p{monitor.Fd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1) << "no uevent reached the monitor";
        EXPECT_TRUE(monitor.ProcessPendingEvents());
    };
    const std::string ftdi = "3 \u2014 FT232R USB UART (FTDI, A10K3XYZ) /dev/ttyUSB0";
    const std::string acm = "4 \u2014 Pico (Raspberry Pi, E66038B7135F4C2B) /dev/ttyACM0";
    const std::string uart = "1 \u2014 Serial port (serial) /dev/ttyS0";

    const testbed::TDeviceRecord adapter = testbed::FtdiAdapter();
    ASSERT_NO_FATAL_FAILURE(plug(adapter.record, adapter.sysPath));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(Texts(run->KnownPorts()), (std::vector<std::string>{uart, ftdi}));
    Bed.Remove(adapter.sysPath);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(Texts(run->KnownPorts()), std::vector<std::string>{uart});
    // The ACM device gets 4, not the 3 the removed adapter had.
    ASSERT_NO_FATAL_FAILURE(plug(testbed::kAcmDevice, testbed::kAcmSysPath));  // the second new device
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(Texts(run->KnownPorts()), (std::vector<std::string>{uart, acm}));
    // Replugged into another socket while its old node was still held: a
    // new node and by-path link, the same by-id link and number.
    const testbed::TDeviceRecord replugged = testbed::FtdiAdapter(1, 3);
    ASSERT_NO_FATAL_FAILURE(plug(replugged.record, replugged.sysPath));
    ASSERT_NO_FATAL_FAILURE(settle());
    const std::string ftdi1 = "3 \u2014 FT232R USB UART (FTDI, A10K3XYZ) /dev/ttyUSB1";
    // The list is ordered by number, so ftdi1 now sits between uart and acm.
    EXPECT_EQ(Texts(run->KnownPorts()), (std::vector<std::string>{uart, ftdi1, acm}));

    // A new registry over the same folder lists the same numbers and nodes, so they come from the
    // stored map.
    run = NewRun();  // a restart
    EXPECT_EQ(Texts(run->KnownPorts()), (std::vector<std::string>{uart, ftdi1, acm}));
    ASSERT_TRUE(run->PortFor(3));
    EXPECT_EQ(run->PortFor(3)->device, "/dev/ttyUSB1");
    // Neither run reported any message.
    EXPECT_TRUE(Messages.empty());
}

}  // namespace
