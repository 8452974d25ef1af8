// Remote ports: against Debian's ser2net serving a pseudo-terminal (bytes
// both ways, settings reaching the line, purge, reopen, the server going
// away) and against a scripted server for what ser2net cannot show (no
// answers, an immediate close, a refused rate, malformed subnegotiations,
// a connect that hangs).

#include "common/Confined.h"
#include "common/ScriptServer.h"
#include "common/Ser2net.h"
#include "common/UiLoopThread.h"
#include "platform/ports/PortOpen.h"
#include "platform/serial/OpenFailure.h"
#include "platform/serial/RemoteDevice.h"
#include "platform/serial/SerialDevice.h"
#include "platform/serial/SerialPortBase.h"
#include "platform/serial/TermiosKernel.h"
#include "platform/system/UiThread.h"
#include "platform/serial/serial_test_util.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace serialtest;
using testcommon::TScriptServer;
using testcommon::TSer2net;

namespace {

constexpr const char* kCom = "COM61";

std::string AllByteValues() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}

DCB Settings(uint32_t baud, uint32_t flags = 0) {
    DCB d = DefaultDcb();
    d.BaudRate = baud;
    d.Flags |= flags;
    return d;
}

// A port opened as the core opens one: reads return at once, all events.
THandle OpenPort(uint32_t baud = 115200) {
    THandle h = CreateFileA(kCom);
    if (h == INVALID_HANDLE_VALUE) return h;
    EXPECT_TRUE(SetCommTimeouts(h, ImmediateReads()));
    EXPECT_TRUE(SetupComm(h, 8192, 4096));
    EXPECT_TRUE(SetCommMask(h, 0x01FF));
    EXPECT_TRUE(SetCommState(h, Settings(baud))) << GetLastError();
    return h;
}

std::string ReadUntil(THandle h, size_t count) {
    std::string got;
    WaitUntil([&] {
        got += ReadAll(h);
        return got.size() >= count;
    });
    return got;
}

bool Disconnected(THandle h) {
    COMSTAT st{};
    uint32_t errors = 0;
    return !ClearCommError(h, &errors, &st) && GetLastError() == ERROR_DEVICE_NOT_CONNECTED;
}

// ser2net serving a pseudo-terminal as COM61: through its RFC 2217
// accepter, or its raw one when `Raw`.
template <bool Raw>
class Ser2netFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(Server.Start(error)) << error;
        ::setenv("ZELVIK_COM61", Server.Mapping().c_str(), 1);
    }
    void TearDown() override {
        if (Dev != INVALID_HANDLE_VALUE) CloseHandle(Dev);
        ::unsetenv("ZELVIK_COM61");
        if (HasFailure()) std::cerr << Server.Output();
    }

    void FarWrite(const std::string& s) { ASSERT_TRUE(Server.Far().Send(s)); }
    // `count` bytes from the far end, and whatever came with them.
    std::string FarRead(size_t count) {
        std::string got = Server.Far().Receive(count);
        return got + Server.Far().Pending();
    }
    TLineSettings Line() {
        TLineSettings s;
        EXPECT_EQ(KernelGetSettings(Server.Master(), s), 0);
        return s;
    }

    TSer2net Server{Raw};
    THandle Dev = INVALID_HANDLE_VALUE;
};

using Ser2netPort = Ser2netFixture<false>;

TEST_F(Ser2netPort, EveryByteValueCrossesBothWays) {
    Dev = OpenPort();
    ASSERT_NE(Dev, INVALID_HANDLE_VALUE) << GetLastError();
    // FFh next to FFh and at the end of a write, where doubling goes wrong.
    const std::string out = AllByteValues() + "\xFF\xFF" + AllByteValues();
    ASSERT_EQ(WriteWait(Dev, out), out.size());
    EXPECT_EQ(FarRead(out.size()), out);

    const std::string in = AllByteValues() + "\xFF\r\n\r\x00\xFF" + AllByteValues();
    ASSERT_NO_FATAL_FAILURE(FarWrite(std::string(in.data(), in.size())));
    EXPECT_EQ(ReadUntil(Dev, in.size()), in);
}

TEST_F(Ser2netPort, RatesFramingAndFlowControlReachTheLine) {
    Dev = OpenPort(9600);
    ASSERT_NE(Dev, INVALID_HANDLE_VALUE) << GetLastError();
    struct Case {
        uint32_t baud;
        uint8_t stopBits;
        uint32_t flags;
        bool rtsCts, xon;
    };
    const Case cases[] = {
        {65791, ONESTOPBIT, 0, false, false},  // 00 01 00 FF on the wire
        {115200, TWOSTOPBITS, DCB_FOUTXCTSFLOW, true, false},
        {300, ONESTOPBIT, DCB_FOUTX | DCB_FINX, false, true},
        {57600, ONESTOPBIT, 0, false, false},
    };
    for (const Case& c : cases) {
        DCB d = Settings(c.baud);
        d.StopBits = c.stopBits;
        d.Flags = WithRtsControl(d.Flags | c.flags,
                                 c.rtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE);
        ASSERT_TRUE(SetCommState(Dev, d)) << c.baud << " " << GetLastError();
        EXPECT_TRUE(WaitUntil([&] {
            const TLineSettings s = Line();
            return s.baud == c.baud && s.twoStopBits == (c.stopBits == TWOSTOPBITS) &&
                   s.rtsCts == c.rtsCts && s.outX == c.xon;
        })) << c.baud << ": the line has " << Line().baud;
        DCB back{};
        ASSERT_TRUE(GetCommState(Dev, back));
        EXPECT_EQ(back.BaudRate, c.baud);
        EXPECT_EQ(back.Flags & (DCB_FOUTXCTSFLOW | DCB_FOUTX), c.flags & (DCB_FOUTXCTSFLOW | DCB_FOUTX));
    }
    // The lines and break of a pseudo-terminal go unanswered: no error.
    for (uint32_t f : {CLRRTS, SETRTS, CLRDTR, SETDTR, SETBREAK, CLRBREAK})
        EXPECT_TRUE(EscapeCommFunction(Dev, f)) << f;
    const std::string ping = "still there";
    ASSERT_EQ(WriteWait(Dev, ping), ping.size());
    EXPECT_EQ(FarRead(ping.size()), ping);
}

TEST_F(Ser2netPort, PurgeEmptiesTheQueueAndTheLineGoesOn) {
    Dev = OpenPort();
    ASSERT_NE(Dev, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_NO_FATAL_FAILURE(FarWrite("abc"));
    ASSERT_TRUE(WaitUntil([&] { return InQueue(Dev) == 3; }));
    ASSERT_TRUE(PurgeComm(Dev, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR));
    EXPECT_EQ(InQueue(Dev), 0u);
    ASSERT_NO_FATAL_FAILURE(FarWrite("def"));
    EXPECT_EQ(ReadUntil(Dev, 3), "def");
    ASSERT_EQ(WriteWait(Dev, "ghi"), 3u);
    EXPECT_EQ(FarRead(3), "ghi");
}

TEST_F(Ser2netPort, CloseAndReopen) {
    for (int round = 0; round < 3; ++round) {
        Dev = OpenPort();
        ASSERT_NE(Dev, INVALID_HANDLE_VALUE) << "round " << round << ": " << GetLastError();
        const std::string tag = "round" + std::to_string(round);
        ASSERT_EQ(WriteWait(Dev, tag), tag.size());
        EXPECT_EQ(FarRead(tag.size()), tag);
        ASSERT_NO_FATAL_FAILURE(FarWrite(tag));
        EXPECT_EQ(ReadUntil(Dev, tag.size()), tag);
        ASSERT_TRUE(CloseHandle(Dev));
        Dev = INVALID_HANDLE_VALUE;
    }
}

TEST_F(Ser2netPort, ServerStoppedWhileOpenKeepsWhatCameAndThenReportsTheLoss) {
    Dev = OpenPort();
    ASSERT_NE(Dev, INVALID_HANDLE_VALUE) << GetLastError();
    TOverlapped ov;
    uint32_t word = 0;
    ASSERT_NO_FATAL_FAILURE(FarWrite("xyz"));
    ASSERT_TRUE(WaitUntil([&] { return InQueue(Dev) == 3; }));
    // Armed after the bytes' event was taken, so only the loss ends it.
    ASSERT_TRUE(SetCommMask(Dev, EV_CTS));
    ASSERT_FALSE(WaitCommEvent(Dev, &word, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    Server.Stop();
    EXPECT_EQ(ReadUntil(Dev, 3), "xyz");
    EXPECT_TRUE(ov.Signalled(10000));
    uint32_t done = 0;
    EXPECT_FALSE(GetOverlappedResult(Dev, &ov, &done, true));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(WaitUntil([&] { return Disconnected(Dev); }));
    EXPECT_EQ(WriteWait(Dev, "x"), 0xFFFFFFFFu);
}

class ScriptedPort : public ::testing::Test {
protected:
    void Map(const std::string& mapping) { ::setenv("ZELVIK_COM61", mapping.c_str(), 1); }
    void TearDown() override {
        if (Dev != INVALID_HANDLE_VALUE) CloseHandle(Dev);
        ::unsetenv("ZELVIK_COM61");
    }
    THandle Dev = INVALID_HANDLE_VALUE;
};

TEST_F(ScriptedPort, ServerThatNeverAnswersStillCarriesData) {
    TScriptServer server(TScriptServer::TMode::AgreeOnly);
    Map(server.Mapping());
    Dev = OpenPort();
    ASSERT_NE(Dev, INVALID_HANDLE_VALUE) << GetLastError();
    // A second change is not waited for either; both succeed.
    EXPECT_TRUE(SetCommState(Dev, Settings(19200)));
    ASSERT_EQ(WriteWait(Dev, "data\xFF"), 5u);
    EXPECT_TRUE(server.WaitReceived({'d', 'a', 't', 'a', 0xFF, 0xFF}));
    ASSERT_TRUE(server.Send({'o', 'k', 0xFF, 0xFF}));
    EXPECT_EQ(ReadUntil(Dev, 3), "ok\xFF");
}

TEST_F(ScriptedPort, PeerThatNeverTakesTheOptionIsNoPort) {
    // Any TCP service that does not speak telnet: it would swallow the data.
    TScriptServer server(TScriptServer::TMode::Silent);
    Map(server.Mapping());
    EXPECT_EQ(CreateFileA(kCom), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_BAD_NET_RESP);
    EXPECT_NE(RemoteOpenFailure("127.0.0.1", server.Port(), false).find("com-port control option"),
              std::string::npos);
    EXPECT_TRUE(server.WaitClientGone());
    // A later open that succeeds clears the reason.
    TScriptServer good(TScriptServer::TMode::Answering);
    Map(good.Mapping());
    Dev = OpenPort();
    ASSERT_NE(Dev, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(RemoteOpenFailure("127.0.0.1", good.Port(), false), "");
}

TEST_F(ScriptedPort, RefusedBlockPutsNoLineChangeOnTheWire) {
    // SET-CONTROL DTR ON, RTS ON and inbound flow control none: what a
    // granted block sends after its settings, and a refused one never.
    const std::vector<std::vector<uint8_t>> lineRequests = {
        {255, 250, 44, 5, 8, 255, 240}, {255, 250, 44, 5, 11, 255, 240}, {255, 250, 44, 5, 14, 255, 240}};
    const auto sent = [&](const TScriptServer& server, const std::vector<uint8_t>& seq) {
        const std::vector<uint8_t> r = server.Received();
        return std::search(r.begin(), r.end(), seq.begin(), seq.end()) != r.end();
    };
    for (const bool refused : {false, true}) {
        TScriptServer server(TScriptServer::TMode::Answering, 115200);
        Map(server.Mapping());
        Dev = CreateFileA(kCom);
        ASSERT_NE(Dev, INVALID_HANDLE_VALUE) << GetLastError();
        ASSERT_TRUE(SetCommTimeouts(Dev, ImmediateReads()));
        // The opening block, as the core applies it.
        EXPECT_EQ(SetCommState(Dev, Settings(refused ? 230400 : 115200)), !refused);
        if (refused) {
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        }
        // An answered purge: everything queued before it has gone out.
        ASSERT_TRUE(PurgeComm(Dev, PURGE_RXCLEAR));
        ASSERT_TRUE(server.WaitReceived({255, 250, 44, 12, 1, 255, 240}));
        for (const auto& seq : lineRequests)
            EXPECT_EQ(sent(server, seq), !refused) << (refused ? "refused: " : "granted: ") << int(seq[4]);
        // Nor is anything sent back for a refused opening block: the server
        // keeps its own settings.
        if (refused) {
            const std::vector<uint8_t> rate9600 = {255, 250, 44, 1, 0, 0, 0x25, 0x80, 255, 240};
            EXPECT_FALSE(sent(server, rate9600));
        }
        CloseHandle(Dev);
        Dev = INVALID_HANDLE_VALUE;
    }
}

TEST_F(ScriptedPort, ServerThatClosesAtOnceFailsTheOpen) {
    TScriptServer server(TScriptServer::TMode::CloseAtOnce);
    Map(server.Mapping());
    EXPECT_EQ(CreateFileA(kCom), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(server.Connections(), 1);
}

TEST_F(ScriptedPort, UnreachableOrHangingServerSaysWhy) {
    testcommon::TRefusingPort refusing;
    Map("rfc2217://" + refusing.Address());
    EXPECT_EQ(CreateFileA(kCom), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_CONNECTION_REFUSED);
    EXPECT_EQ(RemoteOpenFailure("127.0.0.1", refusing.Port(), false), "the server refused the connection");

    // Listening with a full backlog that nobody accepts: further handshakes
    // are dropped, and the connect gives up by itself.
    refusing.Listen();
    EXPECT_EQ(CreateFileA(kCom), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
}

TEST_F(ScriptedPort, RateTheServerDoesNotGrantIsRefusedAndTheOldOneRestored) {
    TScriptServer server(TScriptServer::TMode::Answering, 115200);
    Map(server.Mapping());
    Dev = OpenPort(115200);
    ASSERT_NE(Dev, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_FALSE(SetCommState(Dev, Settings(230400)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DCB back{};
    ASSERT_TRUE(GetCommState(Dev, back));
    EXPECT_EQ(back.BaudRate, 115200u);
    // 230400 asked, then 115200 asked again.
    const std::vector<uint8_t> restore = {255, 250, 44, 1, 0x00, 0x01, 0xC2, 0x00, 255, 240};
    const std::vector<uint8_t> asked = {255, 250, 44, 1, 0x00, 0x03, 0x84, 0x00, 255, 240};
    ASSERT_TRUE(server.WaitReceived(asked));
    EXPECT_TRUE(WaitUntil([&] {
        const std::vector<uint8_t> r = server.Received();
        const auto at = std::search(r.begin(), r.end(), asked.begin(), asked.end());
        return std::search(at, r.end(), restore.begin(), restore.end()) != r.end();
    }));
}

TEST_F(ScriptedPort, MalformedSubnegotiationDropsTheConnectionAfterTheDataBeforeIt) {
    std::vector<uint8_t> oversized = {255, 250, 44, 107};
    oversized.resize(oversized.size() + 400, 0x10);
    oversized.insert(oversized.end(), {255, 240});
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"stray byte after IAC", {255, 250, 44, 107, 255, 'x', 'l', 'o', 's', 't'}},
        {"modem state of two bytes", {255, 250, 44, 107, 0x10, 0x20, 255, 240, 'l', 'o', 's', 't'}},
        {"oversized", oversized},
    };
    for (const auto& [what, bad] : cases) {
        TScriptServer server(TScriptServer::TMode::Answering);
        Map(server.Mapping());
        Dev = OpenPort();
        ASSERT_NE(Dev, INVALID_HANDLE_VALUE) << what << ": " << GetLastError();
        std::vector<uint8_t> stream;
        stream.reserve(4 + bad.size());
        for (char c : std::string("kept")) stream.push_back(static_cast<uint8_t>(c));
        stream.insert(stream.end(), bad.begin(), bad.end());
        ASSERT_TRUE(server.Send(stream));
        EXPECT_EQ(ReadUntil(Dev, 4), "kept") << what;
        // The connection is let go at once, not when the port is closed.
        EXPECT_TRUE(server.WaitClientGone()) << what;
        EXPECT_TRUE(WaitUntil([&] { return Disconnected(Dev); })) << what;
        CloseHandle(Dev);
        Dev = INVALID_HANDLE_VALUE;
    }
}

}  // namespace

namespace {

// A raw TCP port against ser2net's raw accepter: no telnet, so every byte
// value crosses as it is; settings and lines stay on this side.
using RawPort = Ser2netFixture<true>;

TEST_F(RawPort, EveryByteValueCrossesUnchangedBothWays) {
    ASSERT_EQ(Server.Mapping().rfind("tcp://", 0), 0u);
    Dev = OpenPort();
    ASSERT_NE(Dev, INVALID_HANDLE_VALUE) << GetLastError();
    const std::string out = AllByteValues() + "\xFF\xFF\xFF\xFA\x2C" + AllByteValues();
    ASSERT_EQ(WriteWait(Dev, out), out.size());
    std::string far = Server.Far().Receive(out.size());
    far += Server.Far().Pending();
    EXPECT_EQ(far, out);

    const std::string in = AllByteValues() + "\xFF\xFB\x01\r\x00" + AllByteValues();
    ASSERT_TRUE(Server.Far().Send(in));
    EXPECT_EQ(ReadUntil(Dev, in.size()), in);
}

TEST_F(RawPort, SettingsAndLinesAreKeptLocally) {
    Dev = OpenPort();
    ASSERT_NE(Dev, INVALID_HANDLE_VALUE) << GetLastError();
    COMMPROP prop{};
    ASSERT_TRUE(GetCommProperties(Dev, &prop));
    EXPECT_EQ(prop.wSettableData, DATABITS_8);
    EXPECT_EQ(prop.wSettableStopParity, STOPBITS_10 | PARITY_NONE);
    EXPECT_EQ(prop.dwProvCapabilities & (PCF_RTSCTS | PCF_DTRDSR | PCF_XONXOFF), 0u);
    COMMPROP byName{};
    ASSERT_TRUE(GetDefaultCommProperties(kCom, &byName));
    EXPECT_EQ(byName.wSettableStopParity, prop.wSettableStopParity);

    // Taken and read back as given, as on a device that cannot change them.
    DCB d = Settings(31250);
    d.ByteSize = 7;
    d.Parity = EVENPARITY;
    ASSERT_TRUE(SetCommState(Dev, d)) << GetLastError();
    DCB back{};
    ASSERT_TRUE(GetCommState(Dev, back));
    EXPECT_EQ(back.BaudRate, 31250u);
    EXPECT_EQ(back.ByteSize, 7);
    for (uint32_t f : {CLRRTS, SETRTS, CLRDTR, SETDTR, SETBREAK, CLRBREAK})
        EXPECT_TRUE(EscapeCommFunction(Dev, f)) << f;
    ASSERT_TRUE(PurgeComm(Dev, PURGE_RXCLEAR | PURGE_TXCLEAR));
    uint32_t modem = 1;
    ASSERT_TRUE(GetCommModemStatus(Dev, modem));
    EXPECT_EQ(modem, 0u);
    // None of it reached the line: only the bytes that follow.
    ASSERT_EQ(WriteWait(Dev, "after"), 5u);
    std::string far = Server.Far().Receive(5);
    far += Server.Far().Pending();
    EXPECT_EQ(far, "after");
}

// The user-interface thread's longest stretch without serving its queue
// while it opens a port or changes its settings: a heartbeat posted every
// 5 ms from another thread records the largest gap between two runs.
class THeartbeat {
public:
    explicit THeartbeat(TUiLoopThread& ui) : FUi(ui) {
        FBeat = std::thread([this] {
            while (!FStop) {
                FUi.Post([this] {
                    const auto now = std::chrono::steady_clock::now();
                    std::lock_guard lock(FLock);
                    if (FLast.time_since_epoch().count() != 0) FLongest = std::max(FLongest, now - FLast);
                    FLast = now;
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~THeartbeat() {
        FStop = true;
        FBeat.join();
    }
    void Reset() {
        std::lock_guard lock(FLock);
        FLast = {};
        FLongest = {};
    }
    long LongestMs() {
        std::lock_guard lock(FLock);
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(FLongest).count());
    }

private:
    TUiLoopThread& FUi;
    std::atomic<bool> FStop{false};
    std::thread FBeat;
    std::mutex FLock;
    std::chrono::steady_clock::time_point FLast{};
    std::chrono::steady_clock::duration FLongest{};
};

TEST_F(ScriptedPort, UserInterfaceThreadServesItsQueueWhileAServerIsSlowOrSilent) {
    TUiLoopThread ui;
    THeartbeat beat(ui);
    struct Case {
        const char* what;
        TScriptServer::TMode mode;
        int delayMs;
        bool opens;
    };
    const Case cases[] = {
        {"slow (300 ms replies)", TScriptServer::TMode::Answering, 300, true},
        {"silent", TScriptServer::TMode::Silent, 0, false},
    };
    for (const Case& c : cases) {
        TScriptServer server(c.mode);
        server.SetReplyDelay(std::chrono::milliseconds(c.delayMs));
        Map(server.Mapping());
        bool opened = false;
        bool changed = false;
        beat.Reset();
        ui.RunSync([&] {
            Dev = CreateFileA(kCom);
            opened = Dev != INVALID_HANDLE_VALUE;
            if (opened) {
                changed = SetCommState(Dev, Settings(19200));
                PurgeComm(Dev, PURGE_RXCLEAR | PURGE_TXCLEAR);
                CloseHandle(Dev);
                Dev = INVALID_HANDLE_VALUE;
            }
        });
        const long longest = beat.LongestMs();
        std::cout << c.what << ": longest block of the user-interface thread " << longest << " ms\n";
        EXPECT_EQ(opened, c.opens) << c.what;
        EXPECT_EQ(changed, c.opens) << c.what;
        EXPECT_LT(longest, 250) << c.what;
    }
}

// The system's resolver waits 5 s twice for a name server that never
// answers. The look-up counts against the connect's 3 s and is abandoned
// there, off the user-interface thread and on it, whose queue is served
// meanwhile.
TEST_F(ScriptedPort, NameServerThatNeverAnswersEndsTheOpenAtTheConnectsBound) {
    if (testcommon::RunConfined(testcommon::TConfinement::SilentNameServer)) return;
    TUiLoopThread ui;
    THeartbeat beat(ui);
    const struct {
        const char* scheme;
        bool onUi;
    } cases[] = {{"rfc2217://", true}, {"tcp://", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme);
        Map(std::string(c.scheme) + testcommon::kSilentHostName + ":2217");
        beat.Reset();
        uint32_t error = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto open = [&] {
            Dev = CreateFileA(kCom);
            error = GetLastError();
        };
        if (c.onUi)
            ui.RunSync(open);
        else
            open();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::cout << c.scheme << " with a silent name server: the open failed after " << took.count() << " ms";
        if (c.onUi) std::cout << ", longest block of the user-interface thread " << beat.LongestMs() << " ms";
        std::cout << "\n";
        EXPECT_EQ(Dev, INVALID_HANDLE_VALUE);
        EXPECT_EQ(error, WSATRY_AGAIN);
        EXPECT_EQ(RemoteOpenFailure(testcommon::kSilentHostName, 2217, std::string(c.scheme) == "tcp://"),
                  OpenFailureText(WSATRY_AGAIN, TLanguage::English));
        // Sanity bounds only: the resolver alone takes 10 s, and held the
        // user-interface thread all that time.
        EXPECT_LT(took, std::chrono::seconds(6));
        if (c.onUi) {
            EXPECT_LT(beat.LongestMs(), 1000);
        }
    }
}

}  // namespace
