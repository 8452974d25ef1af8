// Addressing by COM number and the configuration dialog, over the virtual
// cable.

#include "comport/port_test_support.h"

#include "platform/serial/SerialDevice.h"

#include "common/ErrorBoxes.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace port_test;

namespace {

// Compares the whole block byte for byte, padding included.
bool SameBlock(const DCB& a, const DCB& b) { return std::memcmp(&a, &b, sizeof(DCB)) == 0; }

class PortComNumber : public PortOnUiThread {
protected:
    // Logs each open and close with the number the port has when the event fires, so a move shows
    // which number closed and which opened.
    void LogOpenClose() {
        OnUi([&] {
            Port->OnPortOpen = [&](TObject*) {
                Log.Add("open COM" + std::to_string(Port->ComNumber()));
            };
            Port->OnPortClose = [&](TObject*) {
                Log.Add("close COM" + std::to_string(Port->ComNumber()));
            };
        });
    }
    std::string Com(int n) { return "COM" + std::to_string(n); }

    TEventLog Log;
};

TEST_F(PortComNumber, ANewNumberMovesAnOpenPort) {
    TCableLink other(FreshComNumber());
    LogOpenClose();
    OnUi([&] {
        Port->Open();
        Port->SetComNumber(static_cast<uint16_t>(Link.ComNumber()));  // the same: nothing happens
    });
    // Setting the number the port already has neither closes nor reopens it, so only one open is
    // logged.
    EXPECT_EQ(Log.Entries(), std::vector<std::string>{"open " + Com(Link.ComNumber())});

    // A different number on an open port closes it on the old number and then opens it on the new
    // one.
    OnUi([&] { Port->SetComNumber(static_cast<uint16_t>(other.ComNumber())); });
    EXPECT_EQ(Log.Entries(), (std::vector<std::string>{"open " + Com(Link.ComNumber()),
                                                       "close " + Com(Link.ComNumber()),
                                                       "open " + Com(other.ComNumber())}));
    EXPECT_FALSE(Link.Cable().IsOpen(TVirtualCable::EndA));
    EXPECT_TRUE(other.Cable().IsOpen(TVirtualCable::EndA));
    // Only the new cable carries the written bytes.
    OnUi([&] { Port->WriteString("moved"); });
    EXPECT_EQ(other.Receive(5), "moved");
}

TEST_F(PortComNumber, AFailedReopenLeavesThePortClosedOnTheNewNumber) {
    const int missing = FreshComNumber();
    // The fresh number names a path with no device, so any open on it fails.
    MapComPort(missing, "/nonexistent/zelvik-test-device");
    OnUi([&] { Port->Open(); });
    EXPECT_EQ(ErrorOnUi([&] { Port->SetComNumber(static_cast<uint16_t>(missing)); }),
              "Invalid port number (" + Com(missing) + ")");
    OnUi([&] {
        // The failed reopen leaves the port closed but still holding the new number; the move is
        // not undone.
        EXPECT_FALSE(Port->GetActive());
        EXPECT_EQ(Port->ComNumber(), missing);
    });
    // The cursor is back to default even though the reopen raised an error.
    EXPECT_EQ(Application().Cursor(), TCursor::crDefault);
    UnmapComPort(missing);
}

TEST_F(PortComNumber, DialogOnAnOpenPortReachesTheDeviceOnlyWhenConfirmed) {
    // Opening with default settings gives 9600, no parity and 8 bits, which are the values the
    // cancelled row expects; running that row first keeps them in place for it.
    OnUi([&] { Port->Open(); });
    // Cancelled first, so that it starts from the settings of the open.
    const struct {
        const char* what;
        bool confirm;
        TAfBaudrate baud;
        TAfParity parity;
        TAfDatabits bits;
        uint32_t deviceBaud;
        uint8_t deviceParity;
        uint8_t deviceBits;
    } cases[] = {
        {"cancelled", false, br9600, paNone, db8, 9600, NOPARITY, 8},
        {"confirmed", true, br19200, paEven, db7, 19200, EVENPARITY, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The script writes the same new settings into the shown block every time; only its return
        // value decides whether they are taken.
        TScriptedDialog dialog([&c](COMMCONFIG& config) {
            config.dcb.BaudRate = 19200;
            config.dcb.Parity = EVENPARITY;
            config.dcb.ByteSize = 7;
            return c.confirm;
        });
        // Starts opposite to the expected result, so the check proves that ExecuteConfigDialog
        // assigned it.
        bool confirmed = !c.confirm;
        DCB before{};
        OnUi([&] {
            before = Port->GetDCB();
            confirmed = Port->ExecuteConfigDialog();
        });
        EXPECT_EQ(confirmed, c.confirm);
        EXPECT_EQ(dialog.Calls, 1);
        EXPECT_EQ(dialog.DeviceName, Com(Link.ComNumber()));
        EXPECT_EQ(dialog.Shown.dwSize, 52u);
        // The dialog is shown the component's current block unchanged.
        EXPECT_TRUE(SameBlock(dialog.Shown.dcb, before));
        OnUi([&] {
            EXPECT_EQ(Port->BaudRate(), c.baud);
            EXPECT_EQ(Port->Parity(), c.parity);
            EXPECT_EQ(Port->Databits(), c.bits);
            // The component's block changes only when the dialog was confirmed.
            EXPECT_EQ(SameBlock(Port->GetDCB(), before), !c.confirm);
            DCB device{};
            // The device is queried directly, not through the component's properties.
            ASSERT_TRUE(GetCommState(Port->GetHandle(), device));
            EXPECT_EQ(device.BaudRate, c.deviceBaud);
            EXPECT_EQ(device.Parity, c.deviceParity);
            EXPECT_EQ(device.ByteSize, c.deviceBits);
        });
        EXPECT_EQ(Link.Cable().State(TVirtualCable::EndA).BaudRate, c.deviceBaud);
    }
}

TEST_F(PortComNumber, DialogOnAClosedPortOpensOnTheComponentsSettings) {
    // The device keeps the settings of its last open; the component then moves on.
    OnUi([&] {
        Port->Open();
        Port->Close();
        Port->SetBaudRate(br115200);
        Port->SetStopbits(sbTwo);
    });
    TScriptedDialog dialog([](COMMCONFIG& config) {
        config.dcb.Parity = ODDPARITY;
        return true;
    });
    bool confirmed = false;
    DCB before{};
    OnUi([&] {
        before = Port->GetDCB();
        confirmed = Port->ExecuteConfigDialog();
    });
    EXPECT_TRUE(confirmed);
    EXPECT_TRUE(SameBlock(dialog.Shown.dcb, before));
    // The dialog starts from the component's 115200 while the device still reports 9600.
    EXPECT_EQ(dialog.Shown.dcb.BaudRate, 115200u);
    EXPECT_EQ(Link.Cable().State(TVirtualCable::EndA).BaudRate, 9600u);
    // Kept in the properties and used by the next open.
    OnUi([&] {
        // Confirming on a closed port does not open it; the dialog's parity is stored in the
        // properties.
        EXPECT_FALSE(Port->GetActive());
        EXPECT_EQ(Port->Parity(), paOdd);
        Port->Open();
    });
    // The next open applies all three values: the rate and stop bits set while closed, and the
    // dialog's parity.
    const DCB device = Link.Cable().State(TVirtualCable::EndA);
    EXPECT_EQ(device.BaudRate, 115200u);
    EXPECT_EQ(device.Parity, ODDPARITY);
    EXPECT_EQ(device.StopBits, TWOSTOPBITS);
}

TEST_F(PortComNumber, DialogForANumberNamingNoDeviceShowsNothing) {
    const int missing = FreshComNumber();
    MapComPort(missing, "/nonexistent/zelvik-test-device");
    TScriptedDialog dialog([](COMMCONFIG&) { return true; });
    bool confirmed = true;
    OnUi([&] {
        Port->SetComNumber(static_cast<uint16_t>(missing));
        confirmed = Port->ExecuteConfigDialog();
    });
    // With no device behind the number, no dialog is shown, the call returns false and no error
    // box appears.
    EXPECT_FALSE(confirmed);
    EXPECT_EQ(dialog.Calls, 0);
    EXPECT_TRUE(testcommon::ShownErrors().empty());
    UnmapComPort(missing);
}

TEST_F(PortComNumber, WithoutAnInstalledDialogNothingIsConfirmed) {
    bool confirmed = true;
    OnUi([&] { confirmed = Port->ExecuteConfigDialog(); });
    EXPECT_FALSE(confirmed);
}

}  // namespace
