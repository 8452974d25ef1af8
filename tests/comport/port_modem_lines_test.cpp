// A refused open leaves the modem lines alone. umockdev presents an FTDI
// adapter whose node is a pseudo-terminal with modem lines of the test
// bed's (a pseudo-terminal has none), which records every ioctl that sets
// them. An open whose settings the device takes raises DTR and RTS; an open
// whose settings it refuses fails with the core's message and moves no
// line, whichever way the refusal comes.

#include "comport/port_test_support.h"

#include "common/TempFolder.h"
#include "platform/ports/PortRegistry.h"
#include "testbed/Testbed.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <stdlib.h>

using namespace port_test;

namespace {

std::vector<TModemLines::TChange> Changes(TModemLines& modem) {
    std::lock_guard lock(modem.mutex);
    return modem.changes;
}

TEST(ModemLines, ARefusedOpenMovesNoLine) {
    TTestbed bed;
    ASSERT_EQ(bed.Problem(), "");
    TModemLines* modem = bed.AddWithModemLines(testbed::FtdiAdapter().record);
    ASSERT_NE(modem, nullptr) << bed.Problem();
    {
        std::lock_guard lock(modem->mutex);
        modem->lines = TIOCM_CTS;
        modem->refusedRate = 57600;
    }
    const testcommon::TTempFolder config("zelvik-modem-lines");
    ::setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
    int number = 0;
    for (const TKnownPort& p : ProcessPortRegistry().KnownPorts())
        if (p.device == "/dev/ttyUSB0") number = p.number;
    ASSERT_GT(number, 0) << "the adapter is not among the known ports";

    TUiLoopThread ui;
    TTestPort* port = nullptr;
    ui.RunSync([&] {
        port = new TTestPort(nullptr);
        port->SetComNumber(static_cast<uint16_t>(number));
    });

    // Taken: the device's lines are read, DTR and RTS go up.
    bool cts = false;
    ui.RunSync([&] {
        port->Open();
        cts = port->GetModemStatus(1);
        port->Close();
    });
    EXPECT_TRUE(cts) << "the test bed's lines do not reach the port";
    bool dtr = false, rts = false;
    for (const TModemLines::TChange& c : Changes(*modem)) {
        dtr = dtr || (c.request == TIOCMBIS && (c.bits & TIOCM_DTR));
        rts = rts || (c.request == TIOCMBIS && (c.bits & TIOCM_RTS));
    }
    EXPECT_TRUE(dtr && rts) << "a taken open raises DTR and RTS";

    const struct {
        const char* name;
        std::function<void(TTestPort&)> set;
    } refusals[] = {
        // The driver refuses the rate (the ioctl fails).
        {"rate", [](TTestPort& p) { p.SetBaudRate(br57600); }},
        // The terminal takes the call but keeps no parity (read back differs).
        {"parity", [](TTestPort& p) { p.SetParity(paEven); }},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        int before = 0;
        {
            std::lock_guard lock(modem->mutex);
            modem->changes.clear();
            modem->lines = TIOCM_CTS;
            before = modem->lines;
        }
        std::string error;
        bool active = true;
        ui.RunSync([&] {
            port->SetBaudRate(br9600);
            port->SetParity(paNone);
            refusal.set(*port);
            try {
                port->Open();
            } catch (const Exception& e) {
                error = e.Message();
            }
            active = port->GetActive();
        });
        EXPECT_EQ(error, "Error setting parameters from DCB");
        EXPECT_FALSE(active);
        EXPECT_TRUE(Changes(*modem).empty());
        std::lock_guard lock(modem->mutex);
        EXPECT_EQ(modem->lines, before);
    }
    ui.RunSync([&] { TComponent::Free(port); });
}

}  // namespace
