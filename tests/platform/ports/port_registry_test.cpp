// The port registry over a map in a test folder and devices the test says
// are present: numbers that last across restarts and replugs, the order of
// the name resolution, what a broken map or folder does, two copies writing
// the map at once, and the list of known ports.

#include "platform/ports/PortRegistry.h"

#include "common/PtyPair.h"
#include "common/TempFolder.h"
#include "platform/serial/SerialDevice.h"
#include "platform/serial/TermiosDevice.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

TFoundPort UsbPort(const std::string& node, const std::string& byId) {
    TFoundPort p;
    p.node = node;
    p.byId = byId;
    p.vendorId = "0403";
    p.productId = "6001";
    p.manufacturer = "FTDI";
    p.product = "FT232R USB UART";
    p.serial = "A10K3XYZ";
    return p;
}

TFoundPort NodeOnly(const std::string& node) {
    TFoundPort p;
    p.node = node;
    return p;
}

const TFoundPort kFtdi = UsbPort("/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0");
const TFoundPort kAcm = NodeOnly("/dev/ttyACM0");
const TFoundPort kUart = NodeOnly("/dev/ttyS0");

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { Env["XDG_CONFIG_HOME"] = Dir + "/config"; }
    // The folders a test made read-only are writable again for the removal.
    void TearDown() override {
        std::error_code ec;
        std::filesystem::permissions(Dir, std::filesystem::perms::owner_all, ec);
        std::filesystem::permissions(Dir + "/config/zelvik", std::filesystem::perms::owner_all, ec);
    }

    // A registry as a fresh run of the program has it.
    std::unique_ptr<TPortRegistry> NewRun() {
        return std::make_unique<TPortRegistry>(TPortRegistry::TSources{
            [this] {
                std::lock_guard<std::mutex> lock(Lock);
                return Found;
            },
            [this] {
                std::lock_guard<std::mutex> lock(Lock);
                return Env;
            },
            [this](const std::string& message) {
                std::lock_guard<std::mutex> lock(Lock);
                Messages.push_back(message);
            },
            Fixed});
    }

    // What "COMn" opens, as text.
    std::string Opens(TPortRegistry& registry, int n) {
        const TDeviceTarget t = ResolveDevice(
            "COM" + std::to_string(n),
            [this](const std::string& v) -> const char* {
                auto it = Env.find(v);
                return it == Env.end() ? nullptr : it->second.c_str();
            },
            &registry);
        switch (t.kind) {
            case TDeviceTarget::Path: return t.path;
            case TDeviceTarget::Cable: return "cable " + t.cable + " " + std::to_string(t.end);
            default: return "nothing";
        }
    }

    std::string MapPath() const { return Dir + "/config/zelvik/ports.conf"; }
    std::string MapText() const {
        std::ifstream in(MapPath());
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void WriteMap(const std::string& text) const {
        std::filesystem::create_directories(Dir + "/config/zelvik");
        std::ofstream(MapPath()) << text;
    }
    std::vector<std::string> MapLines() const {
        std::vector<std::string> lines;
        std::istringstream in(MapText());
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#') lines.push_back(line);
        return lines;
    }

    testcommon::TTempFolder Folder{"zelvik-registry"};
    const std::string Dir = Folder.Path();
    std::mutex Lock;
    std::vector<TFoundPort> Found;  // guarded by Lock
    TEnvironment Env;               // guarded by Lock
    std::vector<std::string> Messages;  // guarded by Lock
    std::vector<std::string> Fixed;     // the registry's fixed ports
};

TEST_F(RegistryTest, NumbersLastAcrossRestartsAndReplugs) {
    Found = {kFtdi, kUart};
    auto run = NewRun();
    EXPECT_EQ(Opens(*run, 3), kFtdi.byId);
    EXPECT_EQ(Opens(*run, 1), "/dev/ttyS0");
    EXPECT_EQ(MapLines(), (std::vector<std::string>{"COM1=/dev/ttyS0", "COM3=" + kFtdi.byId}));

    Found = {kUart};  // unplugged: the number stays the adapter's
    EXPECT_EQ(Opens(*run, 3), kFtdi.byId);
    Found = {kUart, kAcm};  // a second new device gets the next number
    run = NewRun();
    EXPECT_EQ(Opens(*run, 4), "/dev/ttyACM0");
    Found = {kAcm, kFtdi, kUart};  // replugged after a restart
    run = NewRun();
    EXPECT_EQ(Opens(*run, 3), kFtdi.byId);
    EXPECT_EQ(Opens(*run, 4), "/dev/ttyACM0");
    EXPECT_EQ(MapLines(), (std::vector<std::string>{"COM1=/dev/ttyS0", "COM3=" + kFtdi.byId, "COM4=/dev/ttyACM0"}));
    EXPECT_TRUE(Messages.empty());
}

TEST_F(RegistryTest, MapAndFoundDevicesComeBetweenEnvironmentAndDosDevices) {
    WriteMap("COM5=/dev/pts/map5\nCOM6=cable:m:b\n");
    const std::string dos = Dir + "/dosdevices";
    std::filesystem::create_directories(dos);
    std::filesystem::create_symlink("/dev/null", dos + "/com3");
    std::filesystem::create_symlink("/dev/null", dos + "/com7");
    Env["ZELVIK_COM5"] = "/dev/env5";
    Env["ZELVIK_DOSDEVICES"] = dos;
    Found = {kAcm};
    auto run = NewRun();
    EXPECT_EQ(Opens(*run, 5), "/dev/env5");
    EXPECT_EQ(Opens(*run, 6), "cable m 1");
    // 3 is the folder's, 5 and 6 the map's: the new device gets 4.
    EXPECT_EQ(Opens(*run, 4), "/dev/ttyACM0");
    EXPECT_EQ(Opens(*run, 3), dos + "/com3");
    EXPECT_EQ(Opens(*run, 7), dos + "/com7");
    EXPECT_EQ(Opens(*run, 9), "/dev/ttyS8");
    EXPECT_EQ(Opens(*run, 0), "nothing");
}

// A port named by its device, as a test sequence names it: the number a
// mapping or a found device has, else one of the run's own above them all,
// which the map never records and numbering never gives away.
TEST_F(RegistryTest, ANamedDeviceKeepsItsNumberOrGetsOneOfTheRun) {
    WriteMap("COM5=/dev/pts/map5\nCOM6=cable:m:b\n");
    Env["ZELVIK_COM8"] = "rfc2217://server:2217";
    Found = {kFtdi};
    auto run = NewRun();
    const struct {
        std::string Value;
        int Number;
    } kCases[] = {
        {"/dev/pts/map5", 5},   {"cable:m:B", 6},          {"RFC2217://server:2217", 8},
        {kFtdi.node, 3},        {kFtdi.byId, 3},           {"/dev/pts/new", 9},
        {"/dev/pts/new", 9},    {"tcp://server:2217", 10}, {"cable:m:", 0},
        {"rfc2217://server", 0}, {"", 0},
    };
    for (const auto& c : kCases) EXPECT_EQ(run->NumberFor(c.Value), c.Number) << c.Value;
    EXPECT_EQ(Opens(*run, 9), "/dev/pts/new");
    EXPECT_EQ(MapLines(), (std::vector<std::string>{"COM5=/dev/pts/map5", "COM6=cable:m:b", "COM3=" + kFtdi.byId}));
    Found = {kFtdi, kAcm};
    EXPECT_EQ(Opens(*run, 4), "/dev/ttyACM0");
    EXPECT_EQ(Opens(*run, 9), "/dev/pts/new");
    // The next run of the program does not know it.
    run = NewRun();
    EXPECT_EQ(Opens(*run, 9), "/dev/ttyS8");
}

TEST_F(RegistryTest, ABadLineIsSaidOnceSkippedAndKept) {
    const std::string original = "COM3=" + kFtdi.byId + "\nthis is not a mapping\nCOM9=/dev/pts/x\n";
    WriteMap(original);
    Found = {kFtdi, kAcm};
    auto run = NewRun();
    EXPECT_EQ(Opens(*run, 9), "/dev/pts/x");
    EXPECT_EQ(Opens(*run, 4), "/dev/ttyACM0");
    EXPECT_EQ(Opens(*run, 3), kFtdi.byId);
    EXPECT_EQ(MapText(), original + "COM4=/dev/ttyACM0\n");
    EXPECT_EQ(Messages,
              std::vector<std::string>{MapPath() + ":2: skipped (not COMn=<device>): this is not a mapping"});
}

TEST_F(RegistryTest, AMapItCannotUseLeavesNumbersForThisRun) {
    const std::string folderMap = MapPath();
    const std::string thisRunOnly = "; numbers given to new ports last for this run only";
    const struct {
        const char* what;
        std::function<void()> make;
        std::string message;
    } cases[] = {
        {"a folder where the map should be",
         [&] {
             std::filesystem::create_directories(folderMap);
             std::ofstream(folderMap + "/keep") << "kept";
         },
         "cannot read the port map " + folderMap + " (Is a directory)" + thisRunOnly},
        // A file where the folder should be stops root as well as a user.
        {"a file where the folder should be",
         [&] {
             std::ofstream(Dir + "/file") << "";
             Env["XDG_CONFIG_HOME"] = Dir + "/file";
         },
         "cannot write the port map " + Dir + "/file/zelvik/ports.conf (Not a directory)" + thisRunOnly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Messages.clear();
        c.make();
        Found = {kFtdi};
        auto run = NewRun();
        EXPECT_EQ(Opens(*run, 3), kFtdi.byId);
        Found = {kFtdi, kAcm};
        EXPECT_EQ(Opens(*run, 4), "/dev/ttyACM0");
        EXPECT_EQ(Opens(*run, 3), kFtdi.byId);
        EXPECT_EQ(Messages, std::vector<std::string>{c.message});
    }
    // The folder in the map's place is left as it was.
    EXPECT_TRUE(std::filesystem::is_directory(folderMap));
    std::ifstream keep(folderMap + "/keep");
    std::string kept;
    keep >> kept;
    EXPECT_EQ(kept, "kept");
}

TEST_F(RegistryTest, AReadOnlyFolderKeepsItsMapAndItsNumbers) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes to read-only folders";
    WriteMap("COM7=/dev/pts/7\n");
    std::filesystem::permissions(Dir + "/config/zelvik",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    Found = {kFtdi};
    auto run = NewRun();
    EXPECT_EQ(Opens(*run, 3), kFtdi.byId);
    EXPECT_EQ(Opens(*run, 7), "/dev/pts/7");
    EXPECT_EQ(Opens(*run, 3), kFtdi.byId);
    EXPECT_EQ(MapText(), "COM7=/dev/pts/7\n");
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_NE(Messages[0].find("(Permission denied)"), std::string::npos) << Messages[0];
}

TEST_F(RegistryTest, TwoCopiesNumberingAtOnceNeverLoseAnEntry) {
    // Each copy finds its own adapter; without the lock both would read the
    // empty map and write COM3.
    for (int round = 0; round < 10; ++round) {
        std::filesystem::remove_all(Dir + "/config");
        auto copy = [&](const TFoundPort& port) {
            TPortRegistry registry({[port] { return std::vector<TFoundPort>{port}; },
                                    [this] {
                                        std::lock_guard<std::mutex> lock(Lock);
                                        return Env;
                                    },
                                    nullptr});
            registry.Refresh();
        };
        std::thread a(copy, kFtdi), b(copy, kAcm);
        a.join();
        b.join();
        const TParsedMap map = ParsePortMap(MapText());
        EXPECT_TRUE(map.problems.empty());
        ASSERT_EQ(map.entries.size(), 2u) << MapText();
        EXPECT_EQ(map.entries[0].number + map.entries[1].number, 3 + 4) << MapText();
        EXPECT_NE(map.entries[0].device, map.entries[1].device);
    }
}

TEST_F(RegistryTest, KnownPortsAreWhatOpensNow) {
    const testcommon::TPtyPair ptys[2];
    const std::string names[2] = {ptys[0].SlavePath(), ptys[1].SlavePath()};
    TFoundPort adapter = UsbPort(names[0], "");
    Found = {adapter};
    WriteMap("COM8=" + names[1] + "\n");
    Env["ZELVIK_COM1"] = "cable:k:A";
    Env["ZELVIK_COM2"] = Dir + "/no-such-tty";
    auto run = NewRun();
    const std::vector<TKnownPort> ports = run->KnownPorts();
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].DisplayText(), "1 \u2014 Wirtualny kabel null-modem, koniec A cable:k:A");
    EXPECT_EQ(ports[1].DisplayText(), "3 \u2014 FT232R USB UART (FTDI, A10K3XYZ) " + names[0]);
    EXPECT_EQ(ports[2].DisplayText(), "8 \u2014 " + names[1]);
    ASSERT_TRUE(run->PortFor(3));
    EXPECT_EQ(run->PortFor(3)->device, names[0]);
    EXPECT_FALSE(run->PortFor(2));
    EXPECT_FALSE(run->PortFor(0));
    EXPECT_FALSE(run->PortFor(60000));  // /dev/ttyS59999
}

TEST_F(RegistryTest, CableEndsAreNumberedLikeFoundDevicesAfterThem) {
    Fixed = BuiltInCableEnds();
    Found = {kFtdi};
    auto run = NewRun();
    std::vector<std::string> texts;
    for (const TKnownPort& p : run->KnownPorts()) texts.push_back(p.DisplayText());
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "3 \u2014 FT232R USB UART (FTDI, A10K3XYZ) /dev/ttyUSB0",
                         "4 \u2014 Wirtualny kabel null-modem, koniec A cable:zelvik:A",
                         "5 \u2014 Wirtualny kabel null-modem, koniec B cable:zelvik:B",
                     }));
    EXPECT_EQ(MapLines(), (std::vector<std::string>{"COM3=" + kFtdi.byId, "COM4=cable:zelvik:A",
                                                    "COM5=cable:zelvik:B"}));

    // Recorded: a restart keeps the numbers, a device seen later gets the next.
    Found = {kAcm, kFtdi};
    run = NewRun();
    EXPECT_EQ(Opens(*run, 4), "cable zelvik 0");
    EXPECT_EQ(Opens(*run, 5), "cable zelvik 1");
    EXPECT_EQ(Opens(*run, 6), "/dev/ttyACM0");

    // Ends a variable names already are not numbered again, and their
    // numbers are not given away.
    std::filesystem::remove_all(Dir + "/config");
    Env["ZELVIK_COM1"] = "cable:zelvik:a";
    Env["ZELVIK_COM4"] = "cable:zelvik:B";
    Found = {kUart};
    run = NewRun();
    texts.clear();
    for (const TKnownPort& p : run->KnownPorts()) texts.push_back(p.DisplayText());
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "1 \u2014 Wirtualny kabel null-modem, koniec A cable:zelvik:A",
                         "3 \u2014 Serial port /dev/ttyS0",
                         "4 \u2014 Wirtualny kabel null-modem, koniec B cable:zelvik:B",
                     }));
    EXPECT_EQ(MapLines(), std::vector<std::string>{"COM3=/dev/ttyS0"});
    EXPECT_TRUE(Messages.empty()) << Messages.front();
}

// Each fault a user met with the map: the run goes on at once, says what
// is wrong in the map's own words, and COMn opens what its mapping says or
// fails, never another device.
TEST_F(RegistryTest, AnAbusedMapEndsAtOnceWithItsMessage) {
    namespace fs = std::filesystem;
    const testcommon::TPtyPair pty;
    const std::string dos = Dir + "/dosdevices";
    const std::string runOnly = "; numbers given to new ports last for this run only";
    int lockFd = -1;
    struct Case {
        const char* what;
        std::vector<TFoundPort> found;
        std::function<void()> make;
        // The messages, with "MAP" for the map's path.
        std::vector<std::string> messages;
        // What COM1 and COM3 open, and the error opening COM1 gives (0: it opens).
        std::string com1, com3;
        uint32_t openError;
        std::vector<std::string> mapLines;
    } cases[] = {
        {"a fifo in the map's place", {kFtdi}, [&] { ASSERT_EQ(::mkfifo(MapPath().c_str(), 0644), 0); },
         {"cannot read the port map MAP (not a regular file)" + runOnly}, "/dev/ttyS0", kFtdi.byId, ERROR_FILE_NOT_FOUND,
         {}},
        {"a link to /dev/zero", {kFtdi}, [&] { fs::create_symlink("/dev/zero", MapPath()); },
         {"cannot read the port map MAP (not a regular file)" + runOnly}, "/dev/ttyS0", kFtdi.byId, ERROR_FILE_NOT_FOUND,
         {}},
        {"a map of 2 MB", {kFtdi},
         [&] { WriteMap(std::string(2 * 1024 * 1024, '#')); },
         {"cannot read the port map MAP (larger than 1 MB)" + runOnly}, "/dev/ttyS0", kFtdi.byId, ERROR_FILE_NOT_FOUND,
         {}},
        {"its lock held by another process", {kFtdi},
         [&] {
             lockFd = ::open((MapPath() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
             ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);
         },
         {"cannot write the port map MAP (its lock is held by another process)" + runOnly}, "/dev/ttyS0", kFtdi.byId,
         ERROR_FILE_NOT_FOUND, {}},
        {"numbers no port can take", {kFtdi}, [&] { WriteMap("COM65539=/dev/ttyUSB9\nCOM99999=/dev/pts/9\n"); },
         {"MAP:1: skipped (beyond COM65535): COM65539=/dev/ttyUSB9",
          "MAP:2: skipped (beyond COM65535): COM99999=/dev/pts/9"},
         "/dev/ttyS0", kFtdi.byId, ERROR_FILE_NOT_FOUND,
         {"COM65539=/dev/ttyUSB9", "COM99999=/dev/pts/9", "COM3=" + kFtdi.byId}},
        {"a NUL byte in a value", {kFtdi}, [&] { WriteMap(std::string("COM3=/dev/tty\0USB7\n", 19)); },
         {"MAP:1: skipped (a NUL byte in the line): COM3=/dev/tty\\0USB7"}, "/dev/ttyS0", kFtdi.byId,
         ERROR_FILE_NOT_FOUND, {std::string("COM3=/dev/tty\0USB7", 18), "COM3=" + kFtdi.byId}},
        {"a map linked from elsewhere", {kFtdi},
         [&] {
             fs::create_directories(Dir + "/dotfiles");
             std::ofstream(Dir + "/dotfiles/ports.conf") << "COM1=" << pty.SlavePath() << "\n";
             fs::create_symlink("../../dotfiles/ports.conf", MapPath());
         },
         {}, pty.SlavePath(), kFtdi.byId, 0, {"COM1=" + pty.SlavePath(), "COM3=" + kFtdi.byId}},
        {"a DOS-device entry beside a present ttyS0", {kUart},
         [&] { fs::create_symlink(pty.SlavePath(), dos + "/com1"); },
         {}, dos + "/com1", "/dev/ttyS0", 0, {"COM3=/dev/ttyS0"}},
        {"a dangling DOS-device entry beside a present ttyS0", {kUart},
         [&] { fs::create_symlink(Dir + "/gone", dos + "/com1"); },
         {}, dos + "/com1", "/dev/ttyS0", ERROR_FILE_NOT_FOUND, {"COM3=/dev/ttyS0"}},
        {"a DOS-device entry in a loop beside a present ttyS0", {kUart},
         [&] { fs::create_symlink("com1", dos + "/com1"); },
         {}, dos + "/com1", "/dev/ttyS0", ERROR_GEN_FAILURE, {"COM3=/dev/ttyS0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Dir + "/config");
        fs::remove_all(Dir + "/dotfiles");
        fs::remove_all(dos);
        fs::create_directories(dos);
        fs::create_directories(Dir + "/config/zelvik");
        Env["ZELVIK_DOSDEVICES"] = dos;
        Messages.clear();
        Found = c.found;
        c.make();

        const auto start = std::chrono::steady_clock::now();
        auto run = NewRun();
        run->KnownPorts();
        const std::string com1 = Opens(*run, 1), com3 = Opens(*run, 3);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-55s %.3f s\n", c.what, seconds);
        // A second at most by the issue; the margin is for loaded sanitizer builds.
        EXPECT_LT(seconds, 3.0);
        // A held lock is said once the writer thread's wait is over too.
        run.reset();

        EXPECT_EQ(com1, c.com1);
        EXPECT_EQ(com3, c.com3);
        std::vector<std::string> expected;
        for (std::string m : c.messages) {
            if (const size_t at = m.find("MAP"); at != std::string::npos) m.replace(at, 3, MapPath());
            expected.push_back(m);
        }
        EXPECT_EQ(Messages, expected);
        if (c.com1 != "/dev/ttyS0") {
            // The mapping's device is opened, or the open fails: COM1 never
            // falls through to the serial port found.
            THandle h = OpenTermiosDevice(com1);
            EXPECT_EQ(h == INVALID_HANDLE_VALUE ? GetLastError() : 0u, c.openError);
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        }
        if (!c.mapLines.empty()) {
            EXPECT_EQ(MapLines(), c.mapLines);
        }
        if (lockFd >= 0) {
            EXPECT_FALSE(fs::exists(MapPath()));
            ::close(lockFd);
            lockFd = -1;
        }
    }
}

// Another process holds the map's lock while new devices are numbered: the
// caller gets the numbers after its short wait, and the writer thread waits
// out the rest. A lock freed meanwhile gets the numbers recorded as the run
// used them; one held all along leaves them this run's, said once for both
// devices.
TEST_F(RegistryTest, AHeldLockKeepsTheCallersWaitShort) {
    const std::string busy = "cannot write the port map " + MapPath() +
                             " (its lock is held by another process); numbers given to new ports last for this run only";
    const struct {
        const char* what;
        bool freed;  // once the caller has its numbers
        std::vector<std::string> mapLines, messages;
        // What COM3 and COM4 open in the next run, which finds both at once.
        std::string next3, next4;
    } cases[] = {
        {"freed during the writer's wait", true, {"COM3=" + kFtdi.byId, "COM4=/dev/ttyACM0"}, {}, kFtdi.byId,
         "/dev/ttyACM0"},
        {"held all along", false, {}, {busy}, "/dev/ttyACM0", kFtdi.byId},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(Dir + "/config");
        std::filesystem::create_directories(Dir + "/config/zelvik");
        Messages.clear();
        const int lockFd = ::open((MapPath() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);
        auto run = NewRun();
        const auto start = std::chrono::steady_clock::now();
        Found = {kFtdi};
        EXPECT_EQ(Opens(*run, 3), kFtdi.byId);
        Found = {kFtdi, kAcm};
        EXPECT_EQ(Opens(*run, 4), "/dev/ttyACM0");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-40s two callers' share %.3f s\n", c.what, seconds);
        EXPECT_LT(seconds, 2.0);  // a sanity bound; each caller waits 0.1 s
        if (c.freed) ::close(lockFd);
        run.reset();  // the writer is done
        EXPECT_EQ(MapLines(), c.mapLines);
        EXPECT_EQ(Messages, c.messages);
        if (!c.freed) ::close(lockFd);

        // The next run opens what the map holds, and numbers afresh what it
        // does not.
        run = NewRun();
        EXPECT_EQ(Opens(*run, 3), c.next3);
        EXPECT_EQ(Opens(*run, 4), c.next4);
        EXPECT_EQ(Messages, c.messages);
    }
}

TEST_F(RegistryTest, ALinkedMapIsWrittenThroughToItsTarget) {
    namespace fs = std::filesystem;
    fs::create_directories(Dir + "/dotfiles");
    std::ofstream(Dir + "/dotfiles/ports.conf") << "COM7=/dev/pts/7\n";
    fs::create_directories(Dir + "/config/zelvik");
    fs::create_symlink("../../dotfiles/ports.conf", MapPath());
    Found = {kFtdi};
    auto run = NewRun();
    EXPECT_EQ(Opens(*run, 3), kFtdi.byId);
    EXPECT_TRUE(fs::is_symlink(MapPath()));
    std::ifstream in(Dir + "/dotfiles/ports.conf");
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "COM7=/dev/pts/7\nCOM3=" + kFtdi.byId + "\n");
    EXPECT_TRUE(Messages.empty());
}

}  // namespace
