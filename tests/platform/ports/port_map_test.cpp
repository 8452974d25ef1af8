// The pure rules of port discovery and the port map: which ttys are serial
// ports, how a port is described, where the map lives, how its lines read,
// and which number a new device gets.

#include "platform/ports/FoundPort.h"
#include "platform/ports/PortMap.h"
#include "platform/ports/PortRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TFoundPort Port(const std::string& node, const std::string& byId = "", const std::string& byPath = "") {
    TFoundPort p;
    p.node = node;
    p.byId = byId;
    p.byPath = byPath;
    return p;
}

// A ttyS node needs a type other than "0" even with a parent device (ttyS1 is rejected), while
// rfcomm0 counts with no parent at all. Other nodes without a parent, such as tty1, console, ptmx
// and ttyprintk, never count.
TEST(FoundPort, OnlyTtysWithAPortBehindThemCount) {
    struct Case {
        const char* name;
        bool parent;
        const char* type;
        bool serial;
    } cases[] = {
        {"ttyUSB0", true, "", true},    {"ttyACM0", true, "", true},  {"ttyS0", true, "4", true},
        {"ttyS1", true, "0", false},    {"ttyAMA0", true, "", true},  {"rfcomm0", false, "", true},
        {"tty1", false, "", false},     {"console", false, "", false}, {"ptmx", false, "", false},
        {"ttyprintk", false, "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSerialPortTty(c.name, c.parent, c.type), c.serial) << c.name;
}

// The fallbacks run from richest to barest: the product with its manufacturer and serial, then the
// product with its manufacturer, then "USB device" with the vendor and product IDs, then the
// driver, then the bare words "Serial port".
TEST(FoundPort, DescriptionSaysWhatTheDeviceIs) {
    TFoundPort ftdi = Port("/dev/ttyUSB0");
    ftdi.vendorId = "0403";
    ftdi.productId = "6001";
    ftdi.manufacturer = "FTDI";
    ftdi.product = "FT232R USB UART";
    ftdi.serial = "A10K3XYZ";
    TFoundPort bare = ftdi;
    // The three texts are cleared but the IDs are kept, so the description falls back to the IDs.
    bare.manufacturer = bare.product = bare.serial = "";
    TFoundPort noSerial = ftdi;
    noSerial.serial = "";
    TFoundPort uart = Port("/dev/ttyS0");
    uart.driver = "serial";
    TFoundPort bt = Port("/dev/rfcomm0");
    bt.btAddress = "00:11:22:33:44:55";
    bt.btChannel = "1";
    const std::pair<TFoundPort, const char*> cases[] = {
        {ftdi, "FT232R USB UART (FTDI, A10K3XYZ)"},
        {noSerial, "FT232R USB UART (FTDI)"},
        {bare, "USB device 0403:6001"},
        {uart, "Serial port (serial)"},
        {Port("/dev/ttyAMA0"), "Serial port"},
        {bt, "Bluetooth serial port (00:11:22:33:44:55, channel 1)"},
    };
    for (const auto& [port, text] : cases) EXPECT_EQ(DescribePort(port), text) << port.node;
}

// The by-id link wins over the by-path link, and the kernel node is used only when neither link
// exists.
TEST(FoundPort, RecordedByItsMostStableName) {
    EXPECT_EQ(StableName(Port("/dev/ttyUSB0", "/dev/serial/by-id/x", "/dev/serial/by-path/y")), "/dev/serial/by-id/x");
    EXPECT_EQ(StableName(Port("/dev/ttyUSB0", "", "/dev/serial/by-path/y")), "/dev/serial/by-path/y");
    EXPECT_EQ(StableName(Port("/dev/ttyUSB0")), "/dev/ttyUSB0");
}

TEST(PortMap, LinesReadAsComNumberAndDevice) {
    // Comment and blank lines are skipped silently. Spaces and a trailing CR are trimmed,
    // lowercase "com" is accepted, and the last line is read without its newline. A leading zero
    // ("COM03") is rejected. For a repeated number the first line wins: COM3 stays the by-id path.
    const TParsedMap map = ParsePortMap(
        "# a comment\n"
        "\n"
        "COM3=/dev/serial/by-id/usb-FTDI-if00-port0\n"
        "  com4 =  /dev/ttyACM0  \r\n"
        "COM5=cable:lab:A\n"
        "garbage\n"
        "COM03=/dev/ttyS2\n"
        "LPT1=/dev/lp0\n"
        "COM6=\n"
        "COM3=/dev/ttyUSB7\n"
        "COM7=/dev/pts/3");  // no line end at the end of the file
    ASSERT_EQ(map.entries.size(), 4u);
    const std::pair<int, const char*> entries[] = {
        {3, "/dev/serial/by-id/usb-FTDI-if00-port0"}, {4, "/dev/ttyACM0"}, {5, "cable:lab:A"}, {7, "/dev/pts/3"}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(map.entries[i].number, entries[i].first);
        EXPECT_EQ(map.entries[i].device, entries[i].second);
    }
    ASSERT_EQ(map.problems.size(), 5u);
    const std::pair<int, const char*> problems[] = {{6, "not COMn=<device>"},
                                                    {7, "not COMn=<device>"},
                                                    {8, "not COMn=<device>"},
                                                    {9, "no device after '='"},
                                                    {10, "COM3 is given on line 3 already"}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(map.problems[i].line, problems[i].first);
        EXPECT_EQ(map.problems[i].reason, problems[i].second);
    }
    // The problem keeps the raw line text, so a message can quote it.
    EXPECT_EQ(map.problems[0].text, "garbage");
    EXPECT_EQ(FormatMapLine({12, "/dev/ttyUSB0"}), "COM12=/dev/ttyUSB0");
}

TEST(PortMap, NumbersNoPortCanTakeAndNulBytesAreSkipped) {
    // The component keeps a port's number in 16 bits: COM65539 would open
    // COM3. A NUL would cut the device's path, and every message after it.
    using namespace std::string_literals;
    const TParsedMap map = ParsePortMap(
        "COM65535=/dev/pts/1\n"
        "COM65536=/dev/pts/2\n"
        "COM65539=/dev/ttyUSB9\n"
        "COM99999=/dev/pts/3\n"
        "COM4=/dev/tty\0USB0\n"
        "COM5=/dev/pts/5\n"s);
    // 65535 is the largest number accepted. The line with the NUL is dropped as a whole, and the
    // COM5 line after it is still parsed.
    ASSERT_EQ(map.entries.size(), 2u);
    EXPECT_EQ(map.entries[0].number, 65535);
    EXPECT_EQ(map.entries[1].number, 5);
    const std::pair<const char*, const char*> problems[] = {
        {"beyond COM65535", "COM65536=/dev/pts/2"},
        {"beyond COM65535", "COM65539=/dev/ttyUSB9"},
        {"beyond COM65535", "COM99999=/dev/pts/3"},
        {"a NUL byte in the line", "COM4=/dev/tty\\0USB0"},
    };
    ASSERT_EQ(map.problems.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(map.problems[i].reason, problems[i].first);
        EXPECT_EQ(map.problems[i].text, problems[i].second);
        // The problem text shows the NUL as a backslash-zero escape, so the text holds no raw NUL.
        EXPECT_EQ(map.problems[i].text.find('\0'), std::string::npos);
    }
}

// XDG_CONFIG_HOME is used only when it is non-empty and absolute; otherwise HOME/.config is used.
// With HOME missing or empty the path is empty.
TEST(PortMap, LivesInTheUsersConfigFolder) {
    const std::pair<TEnvironment, const char*> cases[] = {
        {{{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/u"}}, "/x/cfg/zelvik/ports.conf"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.config/zelvik/ports.conf"},
        {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.config/zelvik/ports.conf"},
        {{{"HOME", "/home/u"}}, "/home/u/.config/zelvik/ports.conf"},
        {{}, ""},
        {{{"HOME", ""}}, ""},
    };
    for (const auto& [env, path] : cases) EXPECT_EQ(PortMapPath(env), path);
}

// Each ttyS port takes its index plus one (ttyS3 takes 4) when that number is free. Other devices
// take the lowest free number from 3, skipping held, reserved and serial numbers. Each device is
// recorded under its StableName.
TEST(PortMap, NewDevicesTakeTheLowestFreeNumberFromThree) {
    const TFoundPort usb0 = Port("/dev/ttyUSB0", "/dev/serial/by-id/usb-a", "/dev/serial/by-path/p-a");
    const TFoundPort usb2 = Port("/dev/ttyUSB2", "", "/dev/serial/by-path/p-b");
    const TFoundPort usb10 = Port("/dev/ttyUSB10");
    const TFoundPort acm0 = Port("/dev/ttyACM0");
    const TFoundPort s0 = Port("/dev/ttyS0"), s1 = Port("/dev/ttyS1"), s3 = Port("/dev/ttyS3");
    struct Case {
        const char* what;
        std::vector<TMapEntry> held;
        std::vector<TFoundPort> found;
        std::set<int> reserved;
        std::vector<TMapEntry> added;
    } cases[] = {
        {"serial ports keep their own numbers", {}, {s3, s0, s1}, {},
         {{1, "/dev/ttyS0"}, {2, "/dev/ttyS1"}, {4, "/dev/ttyS3"}}},
        {"others skip the serial ports' numbers", {}, {usb0, s0, s3, acm0}, {},
         {{1, "/dev/ttyS0"}, {4, "/dev/ttyS3"}, {3, "/dev/ttyACM0"}, {5, "/dev/serial/by-id/usb-a"}}},
        {"numbers held by the map are skipped", {{3, "/dev/pts/9"}, {5, "cable:x:A"}}, {usb10, usb2, usb0}, {},
         {{4, "/dev/serial/by-id/usb-a"}, {6, "/dev/serial/by-path/p-b"}, {7, "/dev/ttyUSB10"}}},
        {"a device held under any of its names is left alone",
         {{3, "/dev/serial/by-path/p-a"}, {9, "/dev/ttyUSB2"}}, {usb0, usb2}, {}, {}},
        {"a serial port whose number is taken gets a free one", {{1, "/dev/ttyUSB9"}}, {s0}, {},
         {{3, "/dev/ttyS0"}}},
        {"numbers the environment maps are skipped, by serial ports too", {}, {usb0, s1}, {2, 3, 4},
         {{5, "/dev/ttyS1"}, {6, "/dev/serial/by-id/usb-a"}}},
        {"nothing found, nothing added", {{3, "/dev/pts/1"}}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<TMapEntry> added = NumberNewPorts(c.held, c.found, c.reserved);
        // The ASSERT ends the whole test on a wrong count, so the element loop never indexes past
        // either vector.
        ASSERT_EQ(added.size(), c.added.size()) << c.what;
        for (size_t i = 0; i < added.size(); ++i) {
            EXPECT_EQ(added[i].number, c.added[i].number) << c.what << " #" << i;
            EXPECT_EQ(added[i].device, c.added[i].device) << c.what << " #" << i;
        }
    }
}

TEST(PortList, LinesStartWithTheNameInAlignedColumns) {
    const std::vector<TKnownPort> ports = {
        {1, "cable:zelvik:A", "Wirtualny kabel null-modem, koniec A"},
        {3, "/dev/ttyUSB0", "FT232R USB UART (FTDI, A10K3XYZ)"},
        {12, "/dev/pts/4", ""},
    };
    // The name column is padded to "COM12" plus two spaces, and the device column to the longest
    // device plus two. A port with no description ends right after its device, with no trailing
    // spaces.
    EXPECT_EQ(FormatPortList(ports),
              "COM1   cable:zelvik:A  Wirtualny kabel null-modem, koniec A\n"
              "COM3   /dev/ttyUSB0    FT232R USB UART (FTDI, A10K3XYZ)\n"
              "COM12  /dev/pts/4\n");
    EXPECT_EQ(FormatPortList({}), "");
    // DisplayText gives the number, an em dash, then the description before the device; without a
    // description only the device follows the dash.
    EXPECT_EQ(ports[1].DisplayText(), "3 \u2014 FT232R USB UART (FTDI, A10K3XYZ) /dev/ttyUSB0");
    EXPECT_EQ(ports[2].DisplayText(), "12 \u2014 /dev/pts/4");
}

}  // namespace
