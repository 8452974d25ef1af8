// The component on a port that was found, not mapped: umockdev presents an
// FTDI adapter whose node is a pseudo-terminal, the process's registry
// gives it a number, and the component opens that number and exchanges
// bytes with the test on the terminal's master.

#include "comport/port_test_support.h"

#include "common/PtyPair.h"
#include "common/TempFolder.h"
#include "common/UiLoopThread.h"
#include "platform/ports/PortRegistry.h"
#include "testbed/Testbed.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>


using namespace port_test;

namespace {

TEST(FoundPort, OpensByItsNumberAndExchangesBytes) {
    TTestbed bed;
    ASSERT_EQ(bed.Problem(), "");
    ASSERT_TRUE(bed.Add(testbed::FtdiAdapter().record)) << bed.Problem();
    const testcommon::TTempFolder config("zelvik-found");
    ::setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);

    int number = 0;
    for (const TKnownPort& p : ProcessPortRegistry().KnownPorts())
        if (p.device == "/dev/ttyUSB0") number = p.number;
    ASSERT_GT(number, 0) << "the adapter is not among the known ports";
    const int master = bed.MasterFd("/dev/ttyUSB0");
    ASSERT_GE(master, 0);

    TUiLoopThread ui;
    TTestPort* port = nullptr;
    TReceivedBytes received;
    ui.RunSync([&] {
        port = new TTestPort(nullptr);
        port->SetName("Port1");
        port->SetComNumber(static_cast<uint16_t>(number));
        port->OnDataReceived = [&](TObject*, int32_t count) { received.Take(*port, count); };
        port->Open();
    });
    ASSERT_EQ(write(master, "ping", 4), 4);
    EXPECT_TRUE(WaitUntil([&] { return received.Text() == "ping"; }));
    ui.RunSync([&] { port->WriteString("pong"); });
    EXPECT_EQ(testcommon::ReceiveFrom(master, 4), "pong");
    ui.RunSync([&] { TComponent::Free(port); });
}

}  // namespace
