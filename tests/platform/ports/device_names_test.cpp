// The mapping from "COMn" to what is opened.

#include "common/TempFolder.h"
#include "platform/ports/DeviceNames.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <map>

namespace {

// The prefix is matched in any letter case. The number must fit in an int (2147483647 is the
// largest accepted) and have no leading zero or sign. Anything else, including trailing space,
// another prefix or a device path, gives 0.
TEST(ComNumber, AcceptsOnlyComFollowedByAPositiveNumber) {
    const std::pair<const char*, int> cases[] = {
        {"COM1", 1}, {"com12", 12}, {"Com256", 256}, {"COM2147483647", 2147483647},
        {"COM0", 0}, {"COM", 0}, {"COM01", 0}, {"COM-1", 0}, {"COM1 ", 0},
        {"COM2147483648", 0}, {"LPT1", 0}, {"\\\\.\\COM3", 0}, {"", 0},
    };
    for (const auto& [name, n] : cases) EXPECT_EQ(ComNumber(name), n) << name;
}

// Only the lowercase "cable:" prefix is recognised. End A gives 0 and B or b gives 1. The name
// must be non-empty and contain no further colon.
TEST(CableMapping, ParsesNameAndEnd) {
    std::string name;
    int end = -1;
    ASSERT_TRUE(ParseCableMapping("cable:lab:A", name, end));
    EXPECT_EQ(name, "lab");
    EXPECT_EQ(end, 0);
    ASSERT_TRUE(ParseCableMapping("cable:x-1.2:b", name, end));
    EXPECT_EQ(name, "x-1.2");
    EXPECT_EQ(end, 1);
    for (const char* bad : {"cable:", "cable:lab", "cable:lab:", "cable::A", "cable:lab:C",
                            "cable:lab:AB", "cable:a:b:A", "/dev/ttyS0", "Cable:lab:A"})
        EXPECT_FALSE(ParseCableMapping(bad, name, end)) << bad;
}

// A port must be 1 to 65535 in plain digits without a leading zero. IPv6 hosts need brackets
// holding an address, so "[host]" fails. On failure the host is left untouched.
TEST(RemoteMapping, ParsesHostAndPort) {
    struct Case {
        const char* value;
        bool ok;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {
        {"rfc2217://127.0.0.1:2000", true, "127.0.0.1", 2000},
        {"RFC2217://lab-box.example:7000", true, "lab-box.example", 7000},
        {"rfc2217://[::1]:65535", true, "::1", 65535},
        {"rfc2217://[fe80::1:2]:1", true, "fe80::1:2", 1},
        {"rfc2217://[::ffff:10.0.0.1]:23", true, "::ffff:10.0.0.1", 23},
        {"rfc2217://host", false, "", 0},
        {"rfc2217://host:", false, "", 0},
        {"rfc2217://:2000", false, "", 0},
        {"rfc2217://host:0", false, "", 0},
        {"rfc2217://host:65536", false, "", 0},
        {"rfc2217://host:02000", false, "", 0},
        {"rfc2217://host:20a0", false, "", 0},
        {"rfc2217://::1:2000", false, "", 0},        // IPv6 needs brackets
        {"rfc2217://[::1:2000", false, "", 0},
        {"rfc2217://[]:2000", false, "", 0},
        {"rfc2217://[host]:2000", false, "", 0},
        {"rfc2217://host/path:2000", false, "", 0},
        {"rfc2217://a b:2000", false, "", 0},
        {"rfc2217://host;rm -rf:2000", false, "", 0},
        {"telnet://host:2000", false, "", 0},
        {"rfc2217:/host:2000", false, "", 0},
        // Raw TCP takes the same HOST:PORT.
        {"tcp://127.0.0.1:4000", true, "127.0.0.1", 4000},
        {"TCP://[::1]:1", true, "::1", 1},
        {"tcp://host", false, "", 0},
        {"tcp://host;rm -rf:2000", false, "", 0},
        {"tcpx://host:2000", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string host = "unchanged";
        uint16_t port = 9;
        EXPECT_EQ(ParseRemoteMapping(c.value, host, port), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.value;
            EXPECT_EQ(port, c.port) << c.value;
        } else {
            EXPECT_EQ(host, "unchanged") << c.value;
        }
        // A valid value is Remote. An invalid one whose scheme is still recognised becomes
        // BadMapping rather than a path. Anything else is taken as a Path.
        const TDeviceTarget t = ParseDeviceValue(c.value);
        EXPECT_EQ(t.kind, c.ok ? TDeviceTarget::Remote : (IsRemoteMapping(c.value) ? TDeviceTarget::BadMapping
                                                                               : TDeviceTarget::Path))
            << c.value;
        // raw is true only for a valid tcp value. Checking the first letter is enough because the
        // only valid schemes are rfc2217 and tcp, and "telnet" fails before this matters.
        EXPECT_EQ(t.raw, c.ok && (c.value[0] == 't' || c.value[0] == 'T')) << c.value;
    }
}

class ResolveTest : public ::testing::Test {
protected:
    // The lookup stands in for the environment: nullptr for an unset variable, otherwise a pointer
    // into env that stays valid while the entry exists.
    TDeviceTarget Resolve(const std::string& name) {
        return ResolveDevice(name, [this](const std::string& v) -> const char* {
            auto it = env.find(v);
            return it == env.end() ? nullptr : it->second.c_str();
        });
    }
    std::map<std::string, std::string> env;
};

// Without any mapping, COMn opens /dev/ttyS(n-1): COM1 gives ttyS0 and COM12 gives ttyS11. COM0
// has no device.
TEST_F(ResolveTest, DefaultsToTheMatchingSerialPort) {
    TDeviceTarget t = Resolve("COM1");
    EXPECT_EQ(t.kind, TDeviceTarget::Path);
    EXPECT_EQ(t.path, "/dev/ttyS0");
    EXPECT_EQ(Resolve("COM12").path, "/dev/ttyS11");
    EXPECT_EQ(Resolve("COM0").kind, TDeviceTarget::Missing);
}

// A variable named after the number overrides the default, even for the lowercase "com4". A
// malformed cable or remote value is reported as BadMapping instead of falling back to the
// default.
TEST_F(ResolveTest, EnvironmentMapsANumberToAPathOrACableEnd) {
    env["ZELVIK_COM3"] = "/dev/serial/by-id/usb-adapter-if00-port0";
    env["ZELVIK_COM4"] = "cable:bench:B";
    env["ZELVIK_COM5"] = "cable:bench";
    env["ZELVIK_COM6"] = "";  // empty counts as unset
    env["ZELVIK_COM7"] = "rfc2217://[::1]:4001";
    env["ZELVIK_COM8"] = "rfc2217://nowhere";
    EXPECT_EQ(Resolve("COM3").path, "/dev/serial/by-id/usb-adapter-if00-port0");
    TDeviceTarget t = Resolve("com4");
    EXPECT_EQ(t.kind, TDeviceTarget::Cable);
    EXPECT_EQ(t.cable, "bench");
    EXPECT_EQ(t.end, 1);
    EXPECT_EQ(Resolve("COM5").kind, TDeviceTarget::BadMapping);
    EXPECT_EQ(Resolve("COM6").path, "/dev/ttyS5");
    t = Resolve("COM7");
    EXPECT_EQ(t.kind, TDeviceTarget::Remote);
    EXPECT_EQ(t.host, "::1");
    EXPECT_EQ(t.port, 4001);
    EXPECT_EQ(Resolve("COM8").kind, TDeviceTarget::BadMapping);
}

// A device given directly, as the replay's --to takes it, names itself;
// any other name that is not COMn names nothing.
TEST_F(ResolveTest, ADeviceValueNamesItself) {
    // The environment applies only to COMn names, as the last case shows.
    env["ZELVIK_COM1"] = "/dev/ttyUSB9";
    const struct {
        const char* Name;
        TDeviceTarget::TKind Kind;
        const char* Path;
    } cases[] = {
        {"/dev/pts/3", TDeviceTarget::Path, "/dev/pts/3"},
        {"cable:bench:b", TDeviceTarget::Cable, ""},
        {"rfc2217://server:4001", TDeviceTarget::Remote, ""},
        {"TCP://[::1]:7", TDeviceTarget::Remote, ""},
        {"cable:bench", TDeviceTarget::BadMapping, ""},
        {"rfc2217://server", TDeviceTarget::BadMapping, ""},
        {"ttyS0", TDeviceTarget::Missing, ""},
        {"dev/ttyS0", TDeviceTarget::Missing, ""},
        {"", TDeviceTarget::Missing, ""},
        {"COM1", TDeviceTarget::Path, "/dev/ttyUSB9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TDeviceTarget t = Resolve(c.Name);
        EXPECT_EQ(t.kind, c.Kind);
        EXPECT_EQ(t.path, c.Path);
    }
}

// A comN entry in the folder is used as a path whenever it exists, even dangling. An environment
// variable for the same number still wins, and a number with neither falls back to ttyS(n-1).
TEST_F(ResolveTest, DosDevicesFolderComesAfterTheEnvironment) {
    const testcommon::TTempFolder folder("zv-dosdevices");
    const std::string& dir = folder.Path();
    // A dangling link still counts: opening it then reports a missing device.
    ASSERT_EQ(symlink("/dev/pts/nonexistent", (dir + "/com2").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", (dir + "/com3").c_str()), 0);
    env["ZELVIK_DOSDEVICES"] = dir;
    env["ZELVIK_COM3"] = "/dev/ttyUSB0";
    EXPECT_EQ(Resolve("COM2").path, dir + "/com2");
    EXPECT_EQ(Resolve("COM3").path, "/dev/ttyUSB0");
    EXPECT_EQ(Resolve("COM4").path, "/dev/ttyS3");
}

}  // namespace
