// Opening, closing and configuring the port core.

#include "core_helpers.h"

#include "platform/serial/SerialDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

using namespace coretest;

namespace {

// The core names this port COM41, and the error messages checked below include that name.
constexpr int kCom = 41;

class CoreOpenOnLink : public ::testing::TestWithParam<TLinkKind> {};

// The name generator gives instance names such as
// Links/CoreOpenOnLink.OpensClosesAndOpensAgain/Cable.
INSTANTIATE_TEST_SUITE_P(Links, CoreOpenOnLink, ::testing::Values(TLinkKind::Cable, TLinkKind::Pty),
                         [](const auto& info) { return LinkName(info.param); });

TEST_P(CoreOpenOnLink, OpensClosesAndOpensAgain) {
    TCoreRig rig(GetParam(), kCom);
    TAfComPortCore& core = rig.Core();

    ASSERT_TRUE(rig.Open());
    EXPECT_TRUE(core.PortOpen());
    EXPECT_NE(core.Handle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(core.DeviceName(), "COM41");

    // An open core ignores any further open, whatever the number.
    rig.OnUi([&] {
        EXPECT_FALSE(core.OpenComPort(kCom + 1));
        EXPECT_FALSE(core.OpenComPort(-5));
    });
    // The rejected opens left the number from the first open unchanged.
    EXPECT_EQ(core.PortNumber(), kCom);

    rig.Close();
    EXPECT_FALSE(core.PortOpen());
    EXPECT_EQ(core.Handle(), INVALID_HANDLE_VALUE);
    rig.Close();  // a second close does nothing

    // A second successful open shows that Close released the device.
    ASSERT_TRUE(rig.Open());
    rig.Close();
    // The stop completes the outstanding event wait with a zero word, which
    // is never reported.
    for (const auto& e : rig.Recorder().Events())
        EXPECT_FALSE(e.Kind == ceLineEvent && e.Data == 0);
}

TEST_P(CoreOpenOnLink, DeviceHeldElsewhereCannotBeOpened) {
    TCoreRig rig(GetParam(), kCom);
    // A second core on the same device is refused while the first holds it.
    ASSERT_TRUE(rig.Open());
    std::string message;
    rig.OnUi([&] {
        // The second core is created and destroyed on the UI thread, as the rig's own core is.
        TAfComPortCore other;
        other.SetDCB(PlainDcb());
        try {
            other.OpenComPort(kCom);
        } catch (const EAfComPortCoreError& e) {
            message = e.Message();
        }
        EXPECT_FALSE(other.PortOpen());
        EXPECT_EQ(other.Handle(), INVALID_HANDLE_VALUE);
    });
    EXPECT_EQ(message, "Can't open device COM41");
}

TEST(CoreOpen, BadNumbersAndMissingDevices) {
    TCoreRig rig(TLinkKind::Cable, kCom);
    // A zero or negative number is refused, and the message shows the number as given.
    EXPECT_EQ(rig.OpenError(0), "Invalid port number (COM0)");
    EXPECT_EQ(rig.OpenError(-1), "Invalid port number (COM-1)");
    // Refused before any device is touched.
    EXPECT_EQ(rig.Core().PortNumber(), 0);
    // A core that has never tried a device reports nullptr here, while one whose open failed
    // reports INVALID_HANDLE_VALUE, as checked below.
    EXPECT_EQ(rig.Core().Handle(), nullptr);

    MapComPort(kCom + 1, "/nonexistent/zelvik-tty");
    // A mapped path that does not exist is reported with the same message as a bad number, not as
    // "Can't open device".
    EXPECT_EQ(rig.OpenError(kCom + 1), "Invalid port number (COM42)");
    // The extra mapping is removed at once so it cannot affect later steps of the test.
    UnmapComPort(kCom + 1);
    EXPECT_EQ(rig.Core().Handle(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(rig.Core().PortOpen());

    // The cable end used by the rig is fine, and opens after the failures.
    EXPECT_TRUE(rig.Open());
}

// Each case pairs a readable name with a fault set that has one refusal flag on and the message
// the core is expected to raise.
struct TRefusal {
    const char* Name;
    TVirtualCable::TFaults Faults;
    const char* Message;
};

// gtest calls this to print a parameter, so a failing case shows its name instead of the raw
// struct bytes.
void PrintTo(const TRefusal& r, std::ostream* os) { *os << r.Name; }

// The pointer-to-member lets one helper switch on any single flag, leaving every other field of
// the fault set at its default.
TVirtualCable::TFaults Refusing(bool TVirtualCable::TFaults::*field) {
    TVirtualCable::TFaults f;
    f.*field = true;
    return f;
}

class CoreOpenRefused : public ::testing::TestWithParam<TRefusal> {};

INSTANTIATE_TEST_SUITE_P(
    Faults, CoreOpenRefused,
    ::testing::Values(
        TRefusal{"Timeouts", Refusing(&TVirtualCable::TFaults::refuseTimeouts), "Error setting timeouts"},
        TRefusal{"Buffers", Refusing(&TVirtualCable::TFaults::refuseQueueSizes),
                 "Error initializing buffers"},
        TRefusal{"EventMask", Refusing(&TVirtualCable::TFaults::refuseEventMask),
                 " Error setting EventMask"},
        TRefusal{"Dcb", Refusing(&TVirtualCable::TFaults::refuseState),
                 "Error setting parameters from DCB"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_P(CoreOpenRefused, RaisesItsMessageAndLeavesTheCoreClosed) {
    TCoreRig rig(TLinkKind::Cable, kCom);
    TAfComPortCore& core = rig.Core();
    ASSERT_TRUE(rig.Open());  // settle the process's own threads first
    rig.Close();
    // The counts are taken after the warm-up open and close, so a difference later can only come
    // from the failed open.
    const size_t threads = testcommon::ThreadCount();
    const size_t descriptors = testcommon::DescriptorCount();

    rig.SetFaults(GetParam().Faults);
    std::string message;
    rig.OnUi([&] {
        // A 19200 block is set before the failed open; the later check at 9600 shows that the next
        // successful open applies its own block.
        core.SetDCB(PlainDcb(19200));
        try {
            core.OpenComPort(kCom);
        } catch (const EAfComPortCoreError& e) {
            message = e.Message();
        }
    });
    EXPECT_EQ(message, GetParam().Message);
    EXPECT_FALSE(core.PortOpen());
    EXPECT_FALSE(core.Running());
    EXPECT_EQ(core.Handle(), INVALID_HANDLE_VALUE);
    // The cable reports end A closed, so the failed open released the device.
    EXPECT_FALSE(rig.Cable()->IsOpen(TVirtualCable::EndA));
    EXPECT_EQ(testcommon::ThreadCount(), threads);
    EXPECT_EQ(testcommon::DescriptorCount(), descriptors);

    rig.SetFaults({});
    ASSERT_TRUE(rig.Open());
    EXPECT_EQ(rig.Cable()->State(TVirtualCable::EndA).BaudRate, 9600u);
}

TEST(CoreDcb, RefusedBlockAtOpenReadsBackTheDeviceSettings) {
    TCoreRig rig(TLinkKind::Cable, kCom);
    const DCB device = rig.Cable()->State(TVirtualCable::EndA);
    // The test is only meaningful if 115200 differs from the device's current rate.
    ASSERT_NE(device.BaudRate, 115200u);
    rig.SetFaults(Refusing(&TVirtualCable::TFaults::refuseState));
    rig.OnUi([&] { rig.Core().SetDCB(PlainDcb(115200)); });
    EXPECT_EQ(rig.OpenError(kCom), "Error setting parameters from DCB");
    // After the refusal, GetDCB reports the device's settings rather than the 115200 block that
    // was requested.
    EXPECT_EQ(rig.Core().GetDCB().BaudRate, device.BaudRate);
    EXPECT_EQ(rig.Core().GetDCB().ByteSize, device.ByteSize);
}

TEST(CoreDcb, StoredWhileClosedAppliedAtOnceWhileOpen) {
    TCoreRig rig(TLinkKind::Cable, kCom);
    TAfComPortCore& core = rig.Core();
    auto deviceBaud = [&] { return rig.Cable()->State(TVirtualCable::EndA).BaudRate; };

    // While the port is closed, the block is only stored; GetDCB returns it without touching the
    // device.
    rig.OnUi([&] { core.SetDCB(PlainDcb(38400)); });
    EXPECT_EQ(core.GetDCB().BaudRate, 38400u);
    ASSERT_TRUE(rig.Open(PlainDcb(38400)));
    EXPECT_EQ(deviceBaud(), 38400u);

    // While the port is open, the block reaches the device at once.
    rig.OnUi([&] { core.SetDCB(PlainDcb(19200)); });
    EXPECT_EQ(deviceBaud(), 19200u);

    // A block the device refuses: the error, the port stays open, and the
    // core's block shows what the device still has.
    rig.SetFaults(Refusing(&TVirtualCable::TFaults::refuseState));
    std::string message;
    rig.OnUi([&] {
        try {
            core.SetDCB(PlainDcb(115200));
        } catch (const EAfComPortCoreError& e) {
            message = e.Message();
        }
    });
    EXPECT_EQ(message, "Error setting parameters from DCB");
    EXPECT_TRUE(core.PortOpen());
    EXPECT_EQ(deviceBaud(), 19200u);
    EXPECT_EQ(core.GetDCB().BaudRate, 19200u);
    rig.FarSend("x");
    // The line event for the byte shows that event delivery still works after the refused block.
    EXPECT_TRUE(rig.Recorder().WaitCount(ceLineEvent, 1));
}

TEST(CoreOpen, NotRunningGivesNeutralResults) {
    TCoreRig rig(TLinkKind::Cable, kCom);
    TAfComPortCore& core = rig.Core();
    auto check = [&] {
        rig.OnUi([&] {
            COMSTAT stat;
            // The buffer is filled with a nonzero pattern, so each zero read back below proves
            // that ComStatus wrote that field.
            std::memset(&stat, 0xA5, sizeof stat);
            core.ComStatus(stat);
            EXPECT_EQ(stat.Flags, 0u);
            EXPECT_EQ(stat.cbInQue, 0u);
            EXPECT_EQ(stat.cbOutQue, 0u);
            EXPECT_EQ(core.ComError(), 0u);
            EXPECT_EQ(core.ModemStatus(), 0u);
            EXPECT_FALSE(core.EscapeComm(SETRTS));
            char buf[4];
            // A closed core gives -1, not 0, so "not running" can be told apart from "nothing to
            // read".
            EXPECT_EQ(core.ReadData(buf, sizeof buf), -1);
            EXPECT_FALSE(core.WriteData("ab", 2));
            EXPECT_EQ(core.OutBuffFree(), 0);
        });
    };
    check();  // never opened
    ASSERT_TRUE(rig.Open());
    rig.Close();
    check();  // closed again
}

TEST(CoreOpen, BufferSizesApplyAtTheNextOpen) {
    TCoreRig rig(TLinkKind::Cable, kCom);
    TAfComPortCore& core = rig.Core();
    // These are the sizes a fresh core starts with.
    EXPECT_EQ(core.OutBuffSize(), 4096);
    EXPECT_EQ(core.InBuffSize(), 8192);
    rig.OnUi([&] { core.SetOutBuffSize(64); });
    ASSERT_TRUE(rig.Open());
    rig.OnUi([&] {
        // The ring was sized to 64 at this open.
        EXPECT_EQ(core.OutBuffFree(), 64);
        core.SetOutBuffSize(128);
        // A size set while the port is open is only stored; the ring in use keeps 64.
        EXPECT_EQ(core.OutBuffFree(), 64);
    });
    rig.Close();
    ASSERT_TRUE(rig.Open());
    // The next open builds the ring at the stored 128.
    rig.OnUi([&] { EXPECT_EQ(core.OutBuffFree(), 128); });
}

// Scans every thread of the process for the given nice value.
bool AnyThreadHasNice(int nice) {
    for (const testcommon::TThreadInfo& t : testcommon::Threads())
        if (t.Nice == nice) return true;
    return false;
}

TEST(CoreOpen, NewPrioritiesReachTheRunningThreads) {
    TCoreRig rig(TLinkKind::Cable, kCom);
    TAfComPortCore& core = rig.Core();
    ASSERT_TRUE(rig.Open());
    // Lowering needs no privilege, so the exact values are applied.
    ASSERT_FALSE(AnyThreadHasNice(NiceForPriority(tpIdle)));
    rig.OnUi([&] { core.SetEventThreadPriority(tpIdle); });
    EXPECT_EQ(core.EventThreadPriority(), tpIdle);
    EXPECT_TRUE(AnyThreadHasNice(NiceForPriority(tpIdle)));
    ASSERT_FALSE(AnyThreadHasNice(NiceForPriority(tpLowest)));
    rig.OnUi([&] { core.SetWriteThreadPriority(tpLowest); });
    EXPECT_TRUE(AnyThreadHasNice(NiceForPriority(tpLowest)));
}

}  // namespace
