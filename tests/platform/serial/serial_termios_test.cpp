// The termios backend over pseudo-terminal pairs: opening and its errors,
// the input queue and its events, writes, settings, purges, a far end that
// goes away, and what a close leaves behind.

#include "platform/ports/PortOpen.h"
#include "platform/serial/CommProperties.h"
#include "platform/serial/OpenFailure.h"
#include "platform/serial/SerialDevice.h"
#include "platform/serial/serial_test_util.h"

#include "common/Confined.h"
#include "common/PtyPair.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace serialtest;

namespace {

class PtyTest : public ::testing::Test {
protected:
    // The line as the kernel makes it: opening the port must make it raw.
    void SetUp() override { ::setenv("ZELVIK_COM51", pty.SlavePath().c_str(), 1); }
    void TearDown() override {
        if (dev != INVALID_HANDLE_VALUE) CloseHandle(dev);
        ::unsetenv("ZELVIK_COM51");
    }

    void Open() {
        dev = CreateFileA("COM51");
        ASSERT_NE(dev, INVALID_HANDLE_VALUE) << GetLastError();
        ASSERT_TRUE(SetCommTimeouts(dev, ImmediateReads()));
        ASSERT_TRUE(SetupComm(dev, 8192, 4096));
        ASSERT_TRUE(SetCommMask(dev, 0x01B9));
    }

    void FarWrite(const std::string& s) { ASSERT_TRUE(pty.Send(s)); }
    // `count` bytes from the far end, and whatever came with them.
    std::string FarRead(size_t count) {
        std::string got = pty.Receive(count);
        return got + pty.Pending();
    }

    testcommon::TPtyPair pty{{.NonBlockingMaster = true}};
    THandle dev = INVALID_HANDLE_VALUE;
};

TEST_F(PtyTest, OpenIsExclusiveAndFailuresSayWhetherTheDeviceExists) {
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(CreateFileA("COM51"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

    char file[] = "/tmp/zv-not-a-tty-XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    ::close(fd);
    struct Case {
        const char* name;
        const char* mapping;  // null: no mapping
        bool missing;         // ERROR_FILE_NOT_FOUND, else another error
    };
    const Case cases[] = {
        {"COM52", "/nonexistent/ttyX", true},
        {"COM52", file, false},
        {"COM52", "/dev/null", false},
        {"COM0", nullptr, true},
        {"LPT1", nullptr, true},
        {"COM", nullptr, true},
        {"COM07", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " -> " + (c.mapping ? c.mapping : "-"));
        if (c.mapping) ::setenv("ZELVIK_COM52", c.mapping, 1);
        SetLastError(0);
        EXPECT_EQ(CreateFileA(c.name), INVALID_HANDLE_VALUE);
        if (c.missing)
            EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
        else
            EXPECT_NE(GetLastError(), ERROR_FILE_NOT_FOUND);
        ::unsetenv("ZELVIK_COM52");
    }
    ::unlink(file);

    CloseHandle(dev);
    dev = INVALID_HANDLE_VALUE;
    ASSERT_NO_FATAL_FAILURE(Open());  // free again after the close
}

// The terminal the program runs in, by /dev/tty or its own name, would be
// taken raw and written into; /dev/ptmx makes a pair whose other end
// nobody holds. None is a port, and the terminal is left as it was.
TEST(TerminalsThatAreNoPorts, AreRefusedAndLeftAlone) {
    if (testcommon::RunConfined(testcommon::TConfinement::OwnTerminal)) return;
    testcommon::TPtyPair& own = testcommon::ConfinedTerminal();
    termios before{};
    ASSERT_EQ(tcgetattr(own.Slave(), &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);
    const struct {
        std::string mapping;
        uint32_t error;
        bool listed;  // GetDefaultCommConfigA still finds the device
    } cases[] = {
        {"/dev/tty", ERROR_BAD_DEVICE, false},
        {own.SlavePath(), ERROR_BAD_DEVICE, true},
        {"/dev/ptmx", ERROR_BAD_UNIT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mapping);
        ::setenv("ZELVIK_COM52", c.mapping.c_str(), 1);
        EXPECT_EQ(CreateFileA("COM52"), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
        COMMCONFIG config{};
        uint32_t size = sizeof config;
        EXPECT_EQ(GetDefaultCommConfigA("COM52", &config, &size), c.listed);
        ::unsetenv("ZELVIK_COM52");
    }
    termios after{};
    ASSERT_EQ(tcgetattr(own.Slave(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(own.Pending(), "");
}

TEST_F(PtyTest, ReceivedBytesFillTheQueueAndRaiseRxchar) {
    ASSERT_NO_FATAL_FAILURE(Open());
    TOverlapped ov;
    uint32_t word = 0, n = 0;
    ASSERT_FALSE(WaitCommEvent(dev, &word, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_NO_FATAL_FAILURE(FarWrite("abc\r\n"));
    ASSERT_TRUE(GetOverlappedResult(dev, &ov, &n, true));
    EXPECT_EQ(word, EV_RXCHAR);
    ASSERT_TRUE(WaitUntil([&] { return InQueue(dev) == 5; }));
    char c = 0;
    ASSERT_TRUE(ReadFile(dev, &c, 1, &n, &ov));
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(c, 'a');
    EXPECT_EQ(ReadAll(dev), "bc\r\n");  // raw: no translation
    ASSERT_TRUE(ReadFile(dev, &c, 1, &n, &ov));
    EXPECT_EQ(n, 0u);
}

TEST_F(PtyTest, WritesCompleteAndReachTheFarEnd) {
    ASSERT_NO_FATAL_FAILURE(Open());
    TOverlapped ov;
    uint32_t n = 0;
    const std::string data = "hello\n";
    EXPECT_FALSE(WriteFile(dev, data.data(), 6, &n, &ov));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(GetOverlappedResult(dev, &ov, &n, true));
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(FarRead(6), data);
}

TEST_F(PtyTest, AFullQueueStopsReadingWithoutLosingBytes) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_TRUE(SetupComm(dev, 16, 16));
    std::string sent;
    for (int i = 0; i < 300; ++i) sent += static_cast<char>('A' + i % 26);
    ASSERT_NO_FATAL_FAILURE(FarWrite(sent));
    ASSERT_TRUE(WaitUntil([&] { return InQueue(dev) == 16; }));
    std::string got;
    ASSERT_TRUE(WaitUntil([&] {
        got += ReadAll(dev);
        return got.size() >= sent.size();
    }));
    EXPECT_EQ(got, sent);
    uint32_t errors = 0;
    ASSERT_TRUE(ClearCommError(dev, &errors, nullptr));
    EXPECT_EQ(errors, 0u);
}

TEST_F(PtyTest, SettingsRoundTripThroughTheKernel) {
    ASSERT_NO_FATAL_FAILURE(Open());
    struct Case {
        uint32_t rate;
        uint8_t stop;
        uint32_t flags;
    };
    constexpr uint32_t rtsCts = DCB_FOUTXCTSFLOW | (RTS_CONTROL_HANDSHAKE << DCB_FRTSCONTROL_SHIFT);
    constexpr uint32_t rtsOn = RTS_CONTROL_ENABLE << DCB_FRTSCONTROL_SHIFT;
    // A pseudo-terminal keeps rates, stop bits and flow control, but not
    // data bits or parity (below).
    const Case cases[] = {
        {9600, ONESTOPBIT, rtsOn},
        {14400, TWOSTOPBITS, rtsOn | DCB_FPARITY},
        {56000, ONESTOPBIT, rtsCts},
        {128000, TWOSTOPBITS, rtsOn | DCB_FOUTX | DCB_FINX},
        {256000, ONESTOPBIT, 0},
        {31250, ONESTOPBIT, rtsOn},
        {110, TWOSTOPBITS, rtsOn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        DCB d{};
        ASSERT_TRUE(GetCommState(dev, d));
        d.BaudRate = c.rate;
        d.StopBits = c.stop;
        d.Flags = DCB_FBINARY | c.flags;
        ASSERT_TRUE(SetCommState(dev, d)) << GetLastError();
        DCB got{};
        ASSERT_TRUE(GetCommState(dev, got));
        EXPECT_EQ(std::memcmp(&got, &d, sizeof(DCB)), 0);
    }
    // As the kernel holds it.
    DCB d{};
    ASSERT_TRUE(GetCommState(dev, d));
    d.StopBits = TWOSTOPBITS;
    d.Flags = DCB_FBINARY | DCB_FOUTX | DCB_FINX | DCB_FPARITY | rtsCts;
    d.XonChar = 0x05;
    d.XoffChar = 0x06;
    ASSERT_TRUE(SetCommState(dev, d));
    termios t{};
    ASSERT_EQ(tcgetattr(pty.Slave(), &t), 0);
    EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), tcflag_t{CSTOPB | CRTSCTS});
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | INPCK), tcflag_t{IXON | IXOFF | INPCK});
    EXPECT_EQ(t.c_cc[VSTART], 0x05);
    EXPECT_EQ(t.c_cc[VSTOP], 0x06);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

TEST_F(PtyTest, ARefusedSettingFailsAndLeavesTheDeviceAsItWas) {
    ASSERT_NO_FATAL_FAILURE(Open());
    DCB before{};
    ASSERT_TRUE(GetCommState(dev, before));
    // Otherwise a change the device takes.
    DCB changed = before;
    changed.BaudRate = 57600;
    for (const TBadBlock& bad : kBadBlocks) ASSERT_NO_FATAL_FAILURE(ExpectRefused(dev, before, changed, bad));
    const TBadBlock ptyBads[] = {
        {"RTS toggle", [](DCB& d) {
             d.Flags = (d.Flags & ~DCB_FRTSCONTROL_MASK) | (RTS_CONTROL_TOGGLE << DCB_FRTSCONTROL_SHIFT);
         }},
        // The pty driver itself forces 8 data bits without parity.
        {"7 data bits on a pty", [](DCB& d) { d.ByteSize = 7; }},
        {"even parity on a pty", [](DCB& d) { d.Parity = EVENPARITY; }},
    };
    for (const TBadBlock& bad : ptyBads) ASSERT_NO_FATAL_FAILURE(ExpectRefused(dev, before, changed, bad));
}

// The properties record offers exactly the framings the pseudo-terminal
// takes, and no handshake that needs modem lines; by name it says the same
// without opening the device.
TEST_F(PtyTest, PropertiesOfferWhatThePseudoTerminalTakes) {
    COMMPROP byName{};
    ASSERT_TRUE(GetDefaultCommProperties("COM51", &byName));
    EXPECT_EQ(byName.dwCurrentRxQueue, 4096u);
    ASSERT_NO_FATAL_FAILURE(Open());
    COMMPROP p{};
    ASSERT_TRUE(GetCommProperties(dev, &p));
    EXPECT_EQ(p.dwCurrentRxQueue, 8192u);
    byName.dwCurrentRxQueue = p.dwCurrentRxQueue;
    EXPECT_EQ(std::memcmp(&byName, &p, sizeof p), 0);
    EXPECT_EQ(p.wSettableData, DATABITS_8);
    EXPECT_EQ(p.wSettableStopParity & 0xFF00, PARITY_NONE);

    DCB base{};
    ASSERT_TRUE(GetCommState(dev, base));
    for (const DCB& d : LineSettingChoices(base)) {
        const bool taken = SetCommState(dev, d);
        if (LineSettingsAllowed(p, d)) {
            EXPECT_TRUE(taken) << Describe(d);
        } else if (!(d.Flags & ~(DCB_FBINARY | DCB_FOUTX | DCB_FINX))) {
            EXPECT_FALSE(taken) << Describe(d);  // a framing not offered is refused
        }
    }

    ASSERT_TRUE(GetDefaultCommProperties("COM51", &byName)) << "and while it is in use";
    for (const char* mapping : {"/dev/null", "/nonexistent/ttyX", "cable:broken"}) {
        SCOPED_TRACE(mapping);
        ::setenv("ZELVIK_COM52", mapping, 1);
        EXPECT_FALSE(GetDefaultCommProperties("COM52", &p));
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
    ::unsetenv("ZELVIK_COM52");
    EXPECT_FALSE(GetDefaultCommProperties("COM51", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(GetCommProperties(dev, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(PtyTest, PseudoTerminalsHaveNoModemLines) {
    ASSERT_NO_FATAL_FAILURE(Open());
    uint32_t status = 0xFF;
    ASSERT_TRUE(GetCommModemStatus(dev, status));
    EXPECT_EQ(status, 0u);
    for (uint32_t f : {SETRTS, CLRRTS, SETDTR, CLRDTR, SETBREAK, CLRBREAK})
        EXPECT_TRUE(EscapeCommFunction(dev, f)) << f;
}

TEST_F(PtyTest, PurgesClearTheQueueAndAbortAHeldWrite) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(FarWrite("junk"));
    ASSERT_TRUE(WaitUntil([&] { return InQueue(dev) == 4; }));
    ASSERT_TRUE(PurgeComm(dev, PURGE_RXABORT | PURGE_RXCLEAR));
    EXPECT_EQ(InQueue(dev), 0u);

    // Output stopped as by a received XOFF: the write stays pending.
    ASSERT_TRUE(EscapeCommFunction(dev, SETXOFF));
    TOverlapped ov;
    uint32_t n = 0;
    ASSERT_FALSE(WriteFile(dev, "held", 4, &n, &ov));
    ASSERT_TRUE(PurgeComm(dev, PURGE_TXABORT | PURGE_TXCLEAR));
    EXPECT_FALSE(GetOverlappedResult(dev, &ov, &n, true));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    ASSERT_TRUE(EscapeCommFunction(dev, SETXON));
    EXPECT_EQ(WriteWait(dev, "ok"), 2u);
    EXPECT_EQ(FarRead(2), "ok");
}

TEST_F(PtyTest, AFarEndThatGoesAwayFailsEverythingWithoutSpinning) {
    ASSERT_NO_FATAL_FAILURE(Open());
    TOverlapped ov;
    uint32_t word = 0, n = 0;
    ASSERT_FALSE(WaitCommEvent(dev, &word, &ov));
    pty.CloseMaster();
    EXPECT_FALSE(GetOverlappedResult(dev, &ov, &n, true));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    char c;
    EXPECT_FALSE(ReadFile(dev, &c, 1, &n, &ov));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(WriteFile(dev, "x", 1, &n, &ov));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    COMMPROP p{};
    EXPECT_FALSE(GetCommProperties(dev, &p));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    // The device's thread goes back to sleep instead of polling a hung-up tty.
    EXPECT_TRUE(WaitUntil([] {
        for (char s : OtherThreadStates())
            if (s != 'S') return false;
        return true;
    }));
}

// A far end that hangs up while the queue is full: the wait for a held
// write's room sees the hang-up first. That write fails at once, but what
// the device had read is handed out before the loss ends the event wait and
// every later call.
TEST_F(PtyTest, AFarEndThatGoesAwayWithAFullQueueHandsOutWhatWasReadFirst) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_TRUE(SetupComm(dev, 16, 16));
    std::string sent;
    for (int i = 0; i < 300; ++i) sent += static_cast<char>('A' + i % 26);
    ASSERT_NO_FATAL_FAILURE(FarWrite(sent));
    ASSERT_TRUE(WaitUntil([&] { return InQueue(dev) == 16; }));
    // Armed after the bytes' event, so only the loss ends it.
    ASSERT_TRUE(SetCommMask(dev, EV_CTS));
    TOverlapped wait, write;
    uint32_t word = 0, n = 0;
    ASSERT_FALSE(WaitCommEvent(dev, &word, &wait));
    ASSERT_TRUE(EscapeCommFunction(dev, SETXOFF));
    ASSERT_FALSE(WriteFile(dev, "held", 4, &n, &write));

    pty.CloseMaster();
    // This wait polls the tty for room, as the write thread's does.
    ASSERT_EQ(WaitForSingleObject(write.ov.hEvent, 10000), WAIT_OBJECT_0);
    EXPECT_FALSE(GetOverlappedResult(dev, &write, &n, false));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(wait.Signalled());
    EXPECT_EQ(InQueue(dev), 16u);
    EXPECT_EQ(ReadAll(dev), sent.substr(0, 16));
    EXPECT_FALSE(GetOverlappedResult(dev, &wait, &n, true));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(InQueue(dev), 0xFFFFFFFFu);
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(PtyTest, CloseLeavesNoThreadOrDescriptorBehind) {
    const size_t fds = testcommon::DescriptorCount();
    const size_t threads = testcommon::ThreadCount();
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(FarWrite("data"));
    ASSERT_TRUE(WaitUntil([&] { return InQueue(dev) == 4; }));
    ASSERT_TRUE(SetCommMask(dev, EV_CTS));
    TOverlapped ov;
    uint32_t word = 0;
    ASSERT_FALSE(WaitCommEvent(dev, &word, &ov));  // still pending at the close
    EXPECT_GT(testcommon::DescriptorCount(), fds);
    CloseHandle(dev);
    dev = INVALID_HANDLE_VALUE;
    EXPECT_TRUE(WaitUntil([&] { return testcommon::ThreadCount() == threads; }));
    EXPECT_EQ(testcommon::DescriptorCount(), fds);
}

TEST_F(PtyTest, DefaultConfigurationNeedsAnExistingTty) {
    COMMCONFIG cfg{};
    uint32_t size = sizeof cfg;
    ASSERT_TRUE(GetDefaultCommConfigA("COM51", &cfg, &size));
    EXPECT_EQ(cfg.dwSize, 52u);
    EXPECT_EQ(cfg.wVersion, 1);
    EXPECT_EQ(cfg.dwProviderSubType, PST_RS232);
    EXPECT_EQ(cfg.dcb.DCBlength, 28u);
    ASSERT_NO_FATAL_FAILURE(Open());  // and while it is in use
    EXPECT_TRUE(GetDefaultCommConfigA("COM51", &cfg, &size));

    for (const char* mapping : {"/dev/null", "/nonexistent/ttyX"}) {
        SCOPED_TRACE(mapping);
        ::setenv("ZELVIK_COM52", mapping, 1);
        EXPECT_FALSE(GetDefaultCommConfigA("COM52", &cfg, &size));
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
    ::unsetenv("ZELVIK_COM52");
    EXPECT_FALSE(GetDefaultCommConfigA("COM0", &cfg, &size));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
