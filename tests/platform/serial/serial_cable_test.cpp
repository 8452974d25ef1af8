// The virtual null-modem cable: data, events, lines, flow control, purges,
// exclusive opens and fault injection.

#include "platform/ports/PortOpen.h"
#include "platform/serial/CommProperties.h"
#include "platform/serial/VirtualCable.h"
#include "platform/serial/serial_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

using namespace serialtest;

namespace {

// Cables are looked up by name, and an end keeps its settings across opens, so each fixture takes
// a fresh name from the atomic counter to avoid meeting another test's cable.
std::string UniqueName() {
    static std::atomic<int> n{0};
    return "cable-test-" + std::to_string(++n);
}

// Zero-initialised rather than built from DefaultDcb: parity and stop bits are 0 (no parity, one
// stop bit), and DTR and RTS stay disabled unless the flags enable them. XonChar and XoffChar are
// the DC1 and DC3 bytes that the XON/XOFF test sends as data.
DCB WithFlags(uint32_t flags) {
    DCB d{};
    d.DCBlength = sizeof(DCB);
    d.BaudRate = 115200;
    d.ByteSize = 8;
    d.Flags = DCB_FBINARY | flags;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    return d;
}

constexpr uint32_t kRtsOn = RTS_CONTROL_ENABLE << DCB_FRTSCONTROL_SHIFT;
constexpr uint32_t kDtrOn = DTR_CONTROL_ENABLE << DCB_FDTRCONTROL_SHIFT;
constexpr uint32_t kRtsCts = DCB_FOUTXCTSFLOW | (RTS_CONTROL_HANDSHAKE << DCB_FRTSCONTROL_SHIFT);

class CableTest : public ::testing::Test {
protected:
    // Both ends are opened before either is configured. Immediate reads make ReadFile return
    // whatever is queued, and the mask lets events collect for later waits; if an ASSERT fails
    // here, TearDown still closes whatever opened.
    void SetUp() override {
        cable = TVirtualCable::Get(UniqueName());
        a = cable->Open(TVirtualCable::EndA);
        b = cable->Open(TVirtualCable::EndB);
        ASSERT_NE(a, INVALID_HANDLE_VALUE);
        ASSERT_NE(b, INVALID_HANDLE_VALUE);
        for (THandle h : {a, b}) {
            ASSERT_TRUE(SetCommTimeouts(h, ImmediateReads()));
            ASSERT_TRUE(SetCommMask(h, 0x01B9));
        }
    }
    // A test that closes an end itself resets the handle to INVALID_HANDLE_VALUE, so it is not
    // closed a second time here.
    void TearDown() override {
        if (a != INVALID_HANDLE_VALUE) CloseHandle(a);
        if (b != INVALID_HANDLE_VALUE) CloseHandle(b);
    }

    std::shared_ptr<TVirtualCable> cable;
    THandle a = INVALID_HANDLE_VALUE;
    THandle b = INVALID_HANDLE_VALUE;
};

TEST_F(CableTest, BytesCrossBothWaysAndReadsReturnAtOnce) {
    char buf[8];
    // Starting at 99 lets the check below show that the read wrote 0 rather than leaving the count
    // untouched.
    uint32_t n = 99;
    TOverlapped ov;
    ASSERT_TRUE(ReadFile(b, buf, sizeof buf, &n, &ov));  // empty queue: 0 at once
    EXPECT_EQ(n, 0u);

    EXPECT_EQ(WriteWait(a, "hello"), 5u);
    EXPECT_EQ(InQueue(b), 5u);
    ASSERT_TRUE(ReadFile(b, buf, 1, &n, &ov));  // one byte at a time, in order
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(buf[0], 'h');
    EXPECT_EQ(InQueue(b), 4u);
    EXPECT_EQ(ReadAll(b), "ello");

    EXPECT_EQ(WriteWait(b, "back"), 4u);
    EXPECT_EQ(ReadAll(a), "back");
}

TEST_F(CableTest, WriteReportsPendingAndCompletesThroughTheRecord) {
    TOverlapped ov;
    uint32_t n = 0;
    // A write the cable can take at once still returns false with ERROR_IO_PENDING; its count
    // arrives only through GetOverlappedResult on the same record.
    EXPECT_FALSE(WriteFile(a, "abc", 3, &n, &ov));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_TRUE(ov.Signalled(5000));
    ASSERT_TRUE(GetOverlappedResult(a, &ov, &n, true));
    EXPECT_EQ(n, 3u);

    // A record the device has never seen is refused.
    TOverlapped unknown;
    // A record that no operation on this device has used fails with ERROR_INVALID_PARAMETER rather
    // than reporting incomplete.
    EXPECT_FALSE(GetOverlappedResult(a, &unknown, &n, false));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(CableTest, RxcharCompletesAPendingWait) {
    TOverlapped ov;
    uint32_t word = 0, n = 0;
    // With nothing queued and no remembered event, the wait pends and its record reports
    // ERROR_IO_INCOMPLETE.
    ASSERT_FALSE(WaitCommEvent(b, &word, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(GetOverlappedResult(b, &ov, &n, false));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    // Only one wait at a time.
    TOverlapped second;
    uint32_t word2 = 0;
    // While the first wait is pending, a second one is refused outright.
    EXPECT_FALSE(WaitCommEvent(b, &word2, &second));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    WriteWait(a, "x");
    ASSERT_TRUE(ov.Signalled(5000));
    ASSERT_TRUE(GetOverlappedResult(b, &ov, &n, false));
    EXPECT_EQ(word, EV_RXCHAR);
}

TEST_F(CableTest, EventsWithoutAWaitAreRememberedUnderTheMask) {
    // No wait is pending, so b remembers EV_RXCHAR and, from a's RTS dropping, EV_CTS, both under
    // its mask.
    WriteWait(a, "x");
    EscapeCommFunction(a, CLRRTS);  // b: EV_CTS
    TOverlapped ov;
    uint32_t word = 0;
    // The remembered events complete this wait synchronously: the call returns true and still
    // signals the record.
    ASSERT_TRUE(WaitCommEvent(b, &word, &ov));  // history completes it at once
    EXPECT_EQ(word, EV_RXCHAR | EV_CTS);
    EXPECT_TRUE(ov.Signalled());

    // The history was consumed; events outside the mask are not kept.
    ASSERT_TRUE(SetCommMask(b, EV_DSR));
    WriteWait(a, "y");
    ASSERT_FALSE(WaitCommEvent(b, &word, &ov));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EscapeCommFunction(a, CLRDTR);
    ASSERT_TRUE(ov.Signalled(5000));
    uint32_t n = 0;
    ASSERT_TRUE(GetOverlappedResult(b, &ov, &n, true));
    EXPECT_EQ(word, EV_DSR);
}

TEST_F(CableTest, MaskChangeCompletesAPendingWaitWithZero) {
    TOverlapped ov;
    uint32_t word = 0xDEAD, n = 0;
    ASSERT_FALSE(WaitCommEvent(b, &word, &ov));
    // Changing the mask completes the pending wait with a zero event word.
    ASSERT_TRUE(SetCommMask(b, 0));
    ASSERT_TRUE(ov.Signalled(5000));
    ASSERT_TRUE(GetOverlappedResult(b, &ov, &n, false));
    EXPECT_EQ(word, 0u);
    // With an empty mask there is nothing to wait for.
    EXPECT_FALSE(WaitCommEvent(b, &word, &ov));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(CableTest, ModemLinesCrossWithTheirEvents) {
    struct Case {
        uint32_t escape;
        uint32_t statusAtB;  // b's modem status afterwards
        uint32_t eventAtB;
    };
    // Both ends open with RTS and DTR on.
    uint32_t status = 0;
    // The cable crosses a's RTS to b's CTS and a's DTR to both b's DSR and carrier, so with both
    // lines on, b sees all three.
    ASSERT_TRUE(GetCommModemStatus(b, status));
    EXPECT_EQ(status, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);
    // The steps run in order, each from the state the previous one left: clearing RTS drops only
    // CTS, clearing DTR drops DSR and carrier together, and setting each line again raises the
    // matching events.
    const Case cases[] = {
        {CLRRTS, MS_DSR_ON | MS_RLSD_ON, EV_CTS},
        {CLRDTR, 0, EV_DSR | EV_RLSD},
        {SETRTS, MS_CTS_ON, EV_CTS},
        {SETDTR, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON, EV_DSR | EV_RLSD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.escape);
        TOverlapped ov;
        uint32_t word = 0, n = 0;
        ASSERT_FALSE(WaitCommEvent(b, &word, &ov));
        ASSERT_TRUE(EscapeCommFunction(a, c.escape));
        ASSERT_TRUE(GetOverlappedResult(b, &ov, &n, true));
        EXPECT_EQ(word, c.eventAtB);
        ASSERT_TRUE(GetCommModemStatus(b, status));
        EXPECT_EQ(status, c.statusAtB);
    }
    // The lines of a's settings: RTS and DTR disabled by the control block.
    ASSERT_TRUE(SetCommState(a, WithFlags(0)));
    ASSERT_TRUE(GetCommModemStatus(b, status));
    EXPECT_EQ(status, 0u);
    // Closing an end drops its lines at the far end.
    ASSERT_TRUE(SetCommState(b, WithFlags(kRtsOn | kDtrOn)));
    ASSERT_TRUE(GetCommModemStatus(a, status));
    EXPECT_EQ(status, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);
    CloseHandle(b);
    b = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(GetCommModemStatus(a, status));
    EXPECT_EQ(status, 0u);
    EXPECT_FALSE(EscapeCommFunction(a, 7));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(CableTest, RtsCtsHandshakeHoldsTheSenderInsteadOfLosingBytes) {
    // Both ends use RTS/CTS and b's input queue holds 16 bytes, so the 100-byte write cannot be
    // delivered in one go.
    ASSERT_TRUE(SetCommState(a, WithFlags(kRtsCts)));
    ASSERT_TRUE(SetCommState(b, WithFlags(kRtsCts)));
    ASSERT_TRUE(SetupComm(b, 16, 16));
    const std::string data(100, 'z');
    TOverlapped ov;
    uint32_t n = 0;
    ASSERT_FALSE(WriteFile(a, data.data(), 100, &n, &ov));
    // b holds exactly 16 bytes and drops its RTS, and a's write stays pending instead of
    // overrunning b.
    EXPECT_EQ(InQueue(b), 16u);
    EXPECT_FALSE(ov.Signalled());  // held: b's queue is full and its RTS is off
    std::string got;
    // Each pass drains b, which lets a send more; the loop ends once all 100 bytes have been read.
    ASSERT_TRUE(WaitUntil([&] {
        got += ReadAll(b);
        return got.size() == 100;
    }));
    ASSERT_TRUE(GetOverlappedResult(a, &ov, &n, true));
    EXPECT_EQ(n, 100u);
    // Because the sender was held back, b records no overrun.
    uint32_t errors = 0;
    ASSERT_TRUE(ClearCommError(b, &errors, nullptr));
    EXPECT_EQ(errors, 0u);
}

TEST_F(CableTest, WithoutFlowControlAFullQueueLosesBytesAndReportsRxover) {
    // The same 16-byte queue but no flow control: all 40 bytes leave a, 16 are queued at b and 24
    // are lost.
    ASSERT_TRUE(SetupComm(b, 16, 16));
    TOverlapped ov;
    uint32_t word = 0, n = 0;
    ASSERT_TRUE(SetCommMask(b, EV_ERR));
    ASSERT_FALSE(WaitCommEvent(b, &word, &ov));
    // The writer still counts all 40 bytes as written; the loss shows only at the receiver.
    EXPECT_EQ(WriteWait(a, std::string(40, 'q')), 40u);
    ASSERT_TRUE(GetOverlappedResult(b, &ov, &n, true));
    EXPECT_EQ(word, EV_ERR);
    COMSTAT st{};
    uint32_t errors = 0;
    // ClearCommError returns the error word and clears it: CE_RXOVER once, then 0, while cbInQue
    // shows the 16 bytes kept.
    ASSERT_TRUE(ClearCommError(b, &errors, &st));
    EXPECT_EQ(errors, CE_RXOVER);
    EXPECT_EQ(st.cbInQue, 16u);
    ASSERT_TRUE(ClearCommError(b, &errors, &st));  // the error word was cleared
    EXPECT_EQ(errors, 0u);
}

TEST_F(CableTest, XonXoffCharactersStopAndStartTheReceiversTransmitter) {
    // Only b uses XON/XOFF; a sends the flow bytes as plain data, and b acts on them as it
    // receives them.
    ASSERT_TRUE(SetCommState(b, WithFlags(DCB_FOUTX | DCB_FINX)));
    WriteWait(a, "\x13");  // XOFF to b: b's output stops
    TOverlapped ov;
    uint32_t n = 0;
    // While b is stopped by XOFF, its write pends and nothing reaches a.
    ASSERT_FALSE(WriteFile(b, "held", 4, &n, &ov));
    EXPECT_EQ(ReadAll(a), "");
    WriteWait(a, "\x11");  // XON
    // XON releases the held write, and its 4 bytes then arrive at a.
    ASSERT_TRUE(GetOverlappedResult(b, &ov, &n, true));
    EXPECT_EQ(ReadAll(a), "held");
    EXPECT_EQ(ReadAll(b), "");  // flow characters never reach b's queue
}

TEST_F(CableTest, PurgesAbortPendingOperationsAndClearTheQueue) {
    // A write held by the escape that acts as a received XOFF.
    ASSERT_TRUE(EscapeCommFunction(a, SETXOFF));
    TOverlapped wr;
    uint32_t n = 0;
    ASSERT_FALSE(WriteFile(a, "abc", 3, &n, &wr));
    COMSTAT st{};
    ASSERT_TRUE(ClearCommError(a, nullptr, &st));
    EXPECT_EQ(st.cbOutQue, 3u);
    // TXABORT fails the held write with ERROR_OPERATION_ABORTED and a count of 0, and TXCLEAR
    // discards its bytes, so lifting the hold with SETXON sends nothing.
    ASSERT_TRUE(PurgeComm(a, PURGE_TXABORT | PURGE_TXCLEAR));
    ASSERT_TRUE(wr.Signalled(5000));
    EXPECT_FALSE(GetOverlappedResult(a, &wr, &n, true));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(n, 0u);
    ASSERT_TRUE(EscapeCommFunction(a, SETXON));
    EXPECT_EQ(ReadAll(b), "");  // the aborted bytes never went out

    // A read that waits for more bytes than there are.
    ASSERT_TRUE(SetCommTimeouts(b, COMMTIMEOUTS{0, 0, 0, 0, 0}));
    WriteWait(a, "xy");
    TOverlapped rd;
    char buf[8];
    ASSERT_FALSE(ReadFile(b, buf, 4, &n, &rd));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // RXABORT ends the read with ERROR_OPERATION_ABORTED but still reports the 2 bytes already
    // copied into buf.
    ASSERT_TRUE(PurgeComm(b, PURGE_RXABORT | PURGE_RXCLEAR));
    EXPECT_FALSE(GetOverlappedResult(b, &rd, &n, true));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(n, 2u);  // what it had taken so far
    EXPECT_EQ(std::string(buf, 2), "xy");

    ASSERT_TRUE(SetCommTimeouts(b, ImmediateReads()));
    WriteWait(a, "left over");
    ASSERT_TRUE(PurgeComm(b, PURGE_RXCLEAR));
    EXPECT_EQ(InQueue(b), 0u);
    // A flags value outside the PURGE_ bits is refused.
    EXPECT_FALSE(PurgeComm(b, 0x10));
}

TEST_F(CableTest, RecordsWithATimeOutAreRefused) {
    // The device runs no timer: a time-out it could not keep is refused, and
    // the read mode stays as it was.
    for (const COMMTIMEOUTS& t : {COMMTIMEOUTS{0, 0, 30, 0, 0},
                                  COMMTIMEOUTS{0xFFFFFFFFu, 0xFFFFFFFFu, 60000, 0, 0},
                                  COMMTIMEOUTS{0xFFFFFFFFu, 0, 0, 0, 100},
                                  COMMTIMEOUTS{10, 0, 0, 0, 0}}) {
        // Each record needs a timer: a read total constant of 30, the wait-up-to mode with a 60000
        // constant, a write constant of 100, or a read interval of 10. Each is refused with
        // ERROR_INVALID_PARAMETER.
        EXPECT_FALSE(SetCommTimeouts(b, t)) << t.ReadIntervalTimeout << " " << t.ReadTotalTimeoutConstant;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    WriteWait(a, "ab");
    char buf[8];
    uint32_t n = 0;
    TOverlapped rd;
    // The refused records left the immediate-read mode in place, so the read returns both queued
    // bytes without pending.
    ASSERT_TRUE(ReadFile(b, buf, 8, &n, &rd));  // still at once
    EXPECT_EQ(n, 2u);
}

TEST_F(CableTest, SettingsRoundTripAndRefusedBlocksChangeNothing) {
    // A block using settings beyond the defaults: RTS/CTS with parity checking, 256000 baud, 7
    // data bits, mark parity and two stop bits.
    DCB good = WithFlags(kRtsCts | DCB_FPARITY);
    good.BaudRate = 256000;
    good.ByteSize = 7;
    good.Parity = MARKPARITY;
    good.StopBits = TWOSTOPBITS;
    ASSERT_TRUE(SetCommState(a, good));
    DCB got{};
    ASSERT_TRUE(GetCommState(a, got));
    // GetCommState must return the block byte for byte, so no field may be normalised or dropped.
    EXPECT_EQ(std::memcmp(&got, &good, sizeof(DCB)), 0);

    // Each block in kBadBlocks is checked by ExpectRefused against a, with good passed in both
    // places, so a refused block must leave the settings at good.
    for (const TBadBlock& bad : kBadBlocks) ASSERT_NO_FATAL_FAILURE(ExpectRefused(a, good, good, bad));

    // The settings stay with the end across opens, and the record carries them.
    CloseHandle(a);
    a = cable->Open(TVirtualCable::EndA);
    COMMCONFIG cfg{};
    uint32_t size = sizeof cfg;
    ASSERT_TRUE(GetCommConfig(a, &cfg, &size));
    EXPECT_EQ(cfg.dwSize, 52u);
    EXPECT_EQ(cfg.wVersion, 1);
    EXPECT_EQ(cfg.dwProviderSubType, PST_RS232);
    EXPECT_EQ(cfg.dcb.BaudRate, 256000u);
    // A 10-byte buffer is too small: the call fails and writes the needed 52 into size.
    size = 10;
    EXPECT_FALSE(GetCommConfig(a, &cfg, &size));
    EXPECT_EQ(size, 52u);
}

// The cable offers every setting it takes.
TEST_F(CableTest, PropertiesOfferEverythingTheEndTakes) {
    COMMPROP p{};
    ASSERT_TRUE(GetCommProperties(a, &p));
    // The cable lists all four data sizes and all three handshakes among its capabilities.
    EXPECT_EQ(p.wSettableData, DATABITS_5 | DATABITS_6 | DATABITS_7 | DATABITS_8);
    EXPECT_EQ(p.dwProvCapabilities & (PCF_DTRDSR | PCF_RTSCTS | PCF_XONXOFF),
              PCF_DTRDSR | PCF_RTSCTS | PCF_XONXOFF);
    // For every block derived from WithFlags(0), SetCommState succeeds exactly when the properties
    // record allows the block, so the record and the end's own checks agree.
    for (const DCB& d : LineSettingChoices(WithFlags(0)))
        EXPECT_EQ(SetCommState(a, d), LineSettingsAllowed(p, d)) << Describe(d);
}

TEST_F(CableTest, AnEndOpensOnlyOnceAtATime) {
    // a is already open from SetUp, so a second open of the same end fails with
    // ERROR_SHARING_VIOLATION until a is closed.
    EXPECT_EQ(cable->Open(TVirtualCable::EndA), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(a);
    a = cable->Open(TVirtualCable::EndA);
    EXPECT_NE(a, INVALID_HANDLE_VALUE);
}

TEST_F(CableTest, RefusedCallsFromFaultInjection) {
    struct Case {
        const char* what;
        void (*fault)(TVirtualCable::TFaults&);
        bool (*call)(THandle);
    };
    // Each case sets one fault on end A and expects its call to fail at once with an error other
    // than pending; it then clears the faults and expects the same call to succeed.
    const Case cases[] = {
        {"time-outs", [](auto& f) { f.refuseTimeouts = true; },
         [](THandle h) { return SetCommTimeouts(h, ImmediateReads()); }},
        {"queue sizes", [](auto& f) { f.refuseQueueSizes = true; },
         [](THandle h) { return SetupComm(h, 8192, 4096); }},
        {"event mask", [](auto& f) { f.refuseEventMask = true; },
         [](THandle h) { return SetCommMask(h, 0x01B9); }},
        {"control block", [](auto& f) { f.refuseState = true; },
         [](THandle h) { return SetCommState(h, WithFlags(0)); }},
        {"writes", [](auto& f) { f.writeError = ERROR_GEN_FAILURE; },
         [](THandle h) {
             TOverlapped ov;
             uint32_t n;
             // A pending write counts as success, so only an immediate failure is the refusal
             // under test.
             return WriteFile(h, "x", 1, &n, &ov) || GetLastError() == ERROR_IO_PENDING;
         }},
        {"event wait", [](auto& f) { f.waitFault = TVirtualCable::TWaitFault::FailAtOnce; },
         [](THandle h) {
             TOverlapped ov;
             uint32_t w;
             // As with writes, a pending wait counts as success, so FailAtOnce must make the call
             // itself fail.
             return WaitCommEvent(h, &w, &ov) || GetLastError() == ERROR_IO_PENDING;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TVirtualCable::TFaults f;
        c.fault(f);
        cable->SetFaults(TVirtualCable::EndA, f);
        EXPECT_FALSE(c.call(a));
        EXPECT_NE(GetLastError(), ERROR_IO_PENDING);
        // An empty TFaults restores normal behaviour before the call is repeated.
        cable->SetFaults(TVirtualCable::EndA, {});
        EXPECT_TRUE(c.call(a));
    }
}

TEST_F(CableTest, ShortWritesAndFailingWaitsFromFaultInjection) {
    TVirtualCable::TFaults f;
    // shortWrite 3 caps the write at 3 bytes, so WriteWait reports 3 of 6 and only "abc" reaches
    // b. FailPending lets a wait start normally and fail later.
    f.shortWrite = 3;
    f.waitFault = TVirtualCable::TWaitFault::FailPending;
    cable->SetFaults(TVirtualCable::EndA, f);
    EXPECT_EQ(WriteWait(a, "abcdef"), 3u);
    EXPECT_EQ(ReadAll(b), "abc");

    TOverlapped ov;
    uint32_t word = 0, n = 0;
    ASSERT_FALSE(WaitCommEvent(a, &word, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // The wait pends, its record is then signalled, and the result fails with ERROR_GEN_FAILURE.
    EXPECT_TRUE(ov.Signalled(5000));
    EXPECT_FALSE(GetOverlappedResult(a, &ov, &n, true));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
}

TEST_F(CableTest, InjectedLineErrorsRaiseEvErrOnce) {
    TOverlapped ov;
    uint32_t word = 0, n = 0;
    ASSERT_FALSE(WaitCommEvent(b, &word, &ov));
    // Errors injected on end B raise one EV_ERR at b's pending wait; ClearCommError returns both
    // bits and clears them, so the next call reads 0.
    cable->InjectLineErrors(TVirtualCable::EndB, CE_FRAME | CE_RXPARITY);
    ASSERT_TRUE(GetOverlappedResult(b, &ov, &n, true));
    EXPECT_EQ(word, EV_ERR);
    uint32_t errors = 0;
    ASSERT_TRUE(ClearCommError(b, &errors, nullptr));
    EXPECT_EQ(errors, CE_FRAME | CE_RXPARITY);
    ASSERT_TRUE(ClearCommError(b, &errors, nullptr));
    EXPECT_EQ(errors, 0u);
}

TEST_F(CableTest, UnplugFailsPendingAndLaterCallsAndDropsTheLines) {
    TOverlapped wait;
    uint32_t word = 0, n = 0;
    // Before the unplug, a has a pending wait and a write held by SETXOFF, and b has its own
    // pending wait.
    ASSERT_FALSE(WaitCommEvent(a, &word, &wait));
    ASSERT_TRUE(EscapeCommFunction(a, SETXOFF));
    TOverlapped wr;
    ASSERT_FALSE(WriteFile(a, "abc", 3, &n, &wr));

    TOverlapped bwait;
    ASSERT_FALSE(WaitCommEvent(b, &word, &bwait));
    cable->Unplug(TVirtualCable::EndA);

    // The unplug fails both pending operations on a with ERROR_DEVICE_NOT_CONNECTED, and later
    // calls on a fail as well.
    EXPECT_FALSE(GetOverlappedResult(a, &wait, &n, true));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(GetOverlappedResult(a, &wr, &n, true));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    uint32_t status = 0;
    EXPECT_FALSE(GetCommModemStatus(a, status));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    COMSTAT st{};
    EXPECT_FALSE(ClearCommError(a, nullptr, &st));
    DCB d{};
    EXPECT_FALSE(GetCommState(a, d));
    COMMPROP p{};
    EXPECT_FALSE(GetCommProperties(a, &p));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);

    // b sees a's RTS and DTR go away.
    ASSERT_TRUE(GetOverlappedResult(b, &bwait, &n, true));
    // As a's RTS and DTR drop, b loses CTS, DSR and carrier in a single event word.
    EXPECT_EQ(word, EV_CTS | EV_DSR | EV_RLSD);
    ASSERT_TRUE(GetCommModemStatus(b, status));
    EXPECT_EQ(status, 0u);

    // Closing the unplugged end still works, and the end opens again.
    CloseHandle(a);
    // After it is closed, the unplugged end opens again as a working device.
    a = cable->Open(TVirtualCable::EndA);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(GetCommModemStatus(a, status));
}

TEST_F(CableTest, ClosingLeavesNoThreadBehind) {
    // a is closed first, so the baseline count is taken with end A not open.
    CloseHandle(a);
    a = INVALID_HANDLE_VALUE;
    const size_t threads = testcommon::ThreadCount();
    THandle h = cable->Open(TVirtualCable::EndA);
    // A read left pending for its whole count; the end has no thread.
    ASSERT_TRUE(SetCommTimeouts(h, COMMTIMEOUTS{0, 0, 0, 0, 0}));
    TOverlapped rd;
    char buf[4];
    uint32_t n = 0;
    // With all-zero time-outs and an empty queue the read pends; the thread count must not change
    // while it does.
    ASSERT_FALSE(ReadFile(h, buf, 4, &n, &rd));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(testcommon::ThreadCount(), threads);
    // RXABORT ends the pending read before the handle is closed.
    ASSERT_TRUE(PurgeComm(h, PURGE_RXABORT));
    EXPECT_FALSE(GetOverlappedResult(h, &rd, &n, true));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    CloseHandle(h);
    // WaitUntil polls until the thread count is back at the baseline after the close.
    EXPECT_TRUE(WaitUntil([&] { return testcommon::ThreadCount() == threads; }));
}

TEST(CableNames, CreateFileOpensAMappedEndAndTheFarEndByApi) {
    // The ZELVIK_COMnn variables map COM names to ends of this fresh cable, kept apart from any
    // fixture's cable.
    const std::string name = UniqueName();
    ::setenv("ZELVIK_COM41", ("cable:" + name + ":A").c_str(), 1);
    ::setenv("ZELVIK_COM42", ("cable:" + name + ":b").c_str(), 1);
    THandle a = CreateFileA("COM41");
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    // A mapped name opens the same exclusive end, so a second CreateFileA fails with
    // ERROR_SHARING_VIOLATION.
    EXPECT_EQ(CreateFileA("COM41"), INVALID_HANDLE_VALUE);  // in use
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

    // Opening through CreateFileA registered the cable under its name, so Find returns it with end
    // A open.
    auto cable = TVirtualCable::Find(name);
    ASSERT_TRUE(cable);
    EXPECT_TRUE(cable->IsOpen(TVirtualCable::EndA));
    THandle far = cable->Open(TVirtualCable::EndB);
    ASSERT_NE(far, INVALID_HANDLE_VALUE);
    // With end B held through the API, opening COM42 fails.
    EXPECT_EQ(CreateFileA("COM42"), INVALID_HANDLE_VALUE);
    SetCommTimeouts(far, ImmediateReads());
    WriteWait(a, "ping");
    EXPECT_EQ(ReadAll(far), "ping");

    COMMCONFIG cfg{};
    uint32_t size = sizeof cfg;
    // The default configuration and the properties are given for the name even while its end is
    // open.
    EXPECT_TRUE(GetDefaultCommConfigA("COM42", &cfg, &size));  // even while it is open
    EXPECT_EQ(cfg.dwSize, 52u);
    COMMPROP p{};
    ASSERT_TRUE(GetDefaultCommProperties("COM42", &p));
    EXPECT_EQ(p.dwProvCapabilities & PCF_DTRDSR, PCF_DTRDSR);

    ::setenv("ZELVIK_COM43", "cable:broken", 1);
    // "cable:broken" gives no end; the open fails with an error other than ERROR_FILE_NOT_FOUND,
    // the error for an unmapped name.
    EXPECT_EQ(CreateFileA("COM43"), INVALID_HANDLE_VALUE);
    EXPECT_NE(GetLastError(), ERROR_FILE_NOT_FOUND);

    CloseHandle(a);
    CloseHandle(far);
    // The mappings are removed so that no later test resolves these names.
    for (const char* v : {"ZELVIK_COM41", "ZELVIK_COM42", "ZELVIK_COM43"}) ::unsetenv(v);
}

TEST(DeviceHandles, CallsOnAHandleThatIsNoDeviceFail) {
    THandle event = CreateEvent(true, false);
    uint32_t mask = 0;
    COMMPROP p{};
    // An event handle, INVALID_HANDLE_VALUE and a null handle each make every call fail with
    // ERROR_INVALID_HANDLE.
    for (THandle h : {event, INVALID_HANDLE_VALUE, THandle{nullptr}}) {
        // Clearing the error first makes each check see the code set by the call itself, not one
        // left over from before.
        SetLastError(0);
        EXPECT_FALSE(GetCommMask(h, mask));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(GetCommProperties(h, &p));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        int64_t arrival = -1;
        SetLastError(0);
        EXPECT_FALSE(OldestInputArrival(h, arrival));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        // Even when it fails, OldestInputArrival sets its output to 0.
        EXPECT_EQ(arrival, 0);
    }
    CloseHandle(event);
}

}  // namespace
