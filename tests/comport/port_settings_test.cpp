// The component's settings, its block and what it does while closed: no
// device is opened here.

#include "comport/port_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace port_test;

namespace {

// Compares the two blocks byte for byte, so any field, including ones no setting names, makes them
// differ.
bool SameBlock(const DCB& a, const DCB& b) { return std::memcmp(&a, &b, sizeof(DCB)) == 0; }

// Runs fn and turns its outcome into one comparable string. EAfComPortError is caught before
// Exception so component errors get their own prefix. Any other exception type is not caught and
// reaches the test.
std::string ErrorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const EAfComPortError& e) {
        return "EAfComPortError: " + e.Message();
    } catch (const Exception& e) {
        return "Exception: " + e.Message();
    }
    return "no error";
}

// Gathers the port's current settings into a TAfComSettings. Tests then compare GetDCB with
// AfBuildDCB of these same values: a difference means the stored block is stale or holds something
// these settings cannot express.
TAfComSettings SettingsOf(const TAfCustomSerialPort& p) {
    TAfComSettings s;
    s.BaudRate = p.BaudRate();
    s.UserBaudRate = p.UserBaudRate();
    s.Databits = p.Databits();
    s.Parity = p.Parity();
    s.Stopbits = p.Stopbits();
    s.FlowControl = p.FlowControl();
    s.Options = p.Options();
    s.DTR = p.DTR();
    s.RTS = p.RTS();
    s.XOnChar = p.XOnChar();
    s.XOffChar = p.XOffChar();
    s.XOnLim = p.XOnLim();
    s.XOffLim = p.XOffLim();
    return s;
}

class PortSettings : public ::testing::Test {
protected:
    // The name is what makes the component's error messages end in " - Port1 ".
    void SetUp() override { Port->SetName("Port1"); }
    // The port is released from the unique_ptr first, so TComponent::Free is the only place that
    // destroys it.
    void TearDown() override { TComponent::Free(Port.release()); }

    std::unique_ptr<TTestPort> Port = std::make_unique<TTestPort>(nullptr);
};

// The defaults give an input queue of 4096 with no flow control, so both limits start at 0. The
// default block equals one built from a default-constructed TAfComSettings.
TEST_F(PortSettings, NewComponentHasInitialValuesAndItsBlock) {
    EXPECT_FALSE(Port->AutoOpen());
    EXPECT_EQ(Port->BaudRate(), br9600);
    EXPECT_EQ(Port->ComNumber(), 0);
    EXPECT_EQ(Port->Databits(), db8);
    EXPECT_TRUE(Port->DTR());
    EXPECT_EQ(Port->EventThreadPriority(), tpNormal);
    EXPECT_EQ(Port->FlowControl(), fwNone);
    EXPECT_EQ(Port->InBufSize(), 4096);
    EXPECT_TRUE(Port->Options().Empty());
    EXPECT_EQ(Port->OutBufSize(), 2048);
    EXPECT_EQ(Port->Parity(), paNone);
    EXPECT_TRUE(Port->RTS());
    EXPECT_EQ(Port->Stopbits(), sbOne);
    EXPECT_EQ(Port->UserBaudRate(), 0);
    EXPECT_EQ(Port->WriteThreadPriority(), tpNormal);
    EXPECT_EQ(Port->XOnChar(), 17);
    EXPECT_EQ(Port->XOffChar(), 19);
    EXPECT_EQ(Port->XOnLim(), 0);
    EXPECT_EQ(Port->XOffLim(), 0);
    EXPECT_FALSE(Port->IsUserBaudRateStored());

    const DCB& dcb = Port->GetDCB();
    EXPECT_EQ(dcb.DCBlength, 28u);
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.Flags, 0x1011u);
    EXPECT_TRUE(SameBlock(dcb, AfBuildDCB(TAfComSettings{})));
    EXPECT_NE(Port->SyncSlot(), 0u);
    EXPECT_NE(Port->Core(), nullptr);
}

// Each case checks the field its setter changes, then checks that the whole block still equals one
// rebuilt from the port's settings.
TEST_F(PortSettings, SettersRebuildTheBlock) {
    struct Case {
        const char* name;
        std::function<void(TTestPort&)> set;
        std::function<bool(const DCB&)> check;
    };
    const Case cases[] = {
        {"baud rate", [](TTestPort& p) { p.SetBaudRate(br19200); },
         [](const DCB& d) { return d.BaudRate == 19200; }},
        {"data bits", [](TTestPort& p) { p.SetDatabits(db7); },
         [](const DCB& d) { return d.ByteSize == 7; }},
        {"parity", [](TTestPort& p) { p.SetParity(paEven); },
         [](const DCB& d) { return d.Parity == 2; }},
        {"stop bits", [](TTestPort& p) { p.SetStopbits(sbTwo); },
         [](const DCB& d) { return d.StopBits == 2; }},
        {"options",
         [](TTestPort& p) {
             // From the expected flags, together with the block test below: coIgnoreXOff adds
             // 0x0080 and coStripNull adds 0x0800 to the default 0x1011.
             p.SetOptions({coIgnoreXOff, coStripNull});
         },
         [](const DCB& d) { return d.Flags == (0x1011u | 0x0080 | 0x0800); }},
        {"xon char", [](TTestPort& p) { p.SetXOnChar('A'); },
         [](const DCB& d) { return d.XonChar == 'A'; }},
        {"xoff char", [](TTestPort& p) { p.SetXOffChar('B'); },
         [](const DCB& d) { return d.XoffChar == 'B'; }},
        {"rts/cts flow", [](TTestPort& p) { p.SetFlowControl(fwRtsCts); },
         [](const DCB& d) { return d.Flags == 0x2015 && d.XonLim == 1024 && d.XoffLim == 3072; }},
    };
    // A fresh, unnamed port per case keeps one case's setting from leaking into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTestPort port(nullptr);
        c.set(port);
        EXPECT_TRUE(c.check(port.GetDCB()));
        EXPECT_TRUE(SameBlock(port.GetDCB(), AfBuildDCB(SettingsOf(port))));
    }
}

// DTR and RTS change the stored settings at once, but the block keeps its default flags until some
// other setter rebuilds it.
TEST_F(PortSettings, LinesAreStoredWithoutRebuildingTheBlock) {
    Port->Set_DTR(false);
    Port->Set_RTS(false);
    EXPECT_FALSE(Port->DTR());
    EXPECT_FALSE(Port->RTS());
    EXPECT_EQ(Port->GetDCB().Flags, 0x1011u);
    // A setter given the value it holds does nothing, so no rebuild either.
    Port->SetParity(paNone);
    Port->SetBaudRate(br9600);
    Port->SetFlowControl(fwNone);
    EXPECT_EQ(Port->GetDCB().Flags, 0x1011u);
    // The next rebuild takes them.
    Port->SetOptions({coIgnoreXOff});
    // The rebuild drops the two line bits and adds the option bit. 0x1011 without 0x0010 and
    // 0x1000, plus 0x0080, gives 0x0081.
    EXPECT_EQ(Port->GetDCB().Flags, 0x0081u);
}

// The limits are derived from InBufSize: XOnLim is a quarter of it and XOffLim three quarters.
// With 4096 that gives 1024 and 3072.
TEST_F(PortSettings, FlowControlSetsTheLimits) {
    Port->SetFlowControl(fwXOnXOff);
    EXPECT_EQ(Port->XOnLim(), 1024);
    EXPECT_EQ(Port->XOffLim(), 3072);
    EXPECT_EQ(Port->GetDCB().Flags & 0x0300u, 0x0300u);
    EXPECT_EQ(Port->GetDCB().XonLim, 1024);
    // Switching back to no flow control zeroes both limits and restores the default flags.
    Port->SetFlowControl(fwNone);
    EXPECT_EQ(Port->XOnLim(), 0);
    EXPECT_EQ(Port->XOffLim(), 0);
    EXPECT_EQ(Port->GetDCB().Flags, 0x1011u);

    // A new queue size brings new limits, wrapped to 16 bits, not clamped.
    Port->SetFlowControl(fwDtrDsr);
    // 300000 / 4 = 75000, which wraps to 75000 - 65536 = 9464. Likewise 300000 * 3 / 4 = 225000
    // wraps to 225000 - 3 * 65536 = 28392.
    Port->SetInBufSize(300000);
    EXPECT_EQ(Port->XOnLim(), 9464);
    EXPECT_EQ(Port->XOffLim(), 28392);
}

// Setting one limit makes the other InBufSize minus it. 4096 - 1000 = 3096, and 4096 - 100 = 3996.
// The block keeps its old limits until a rebuild.
TEST_F(PortSettings, OneLimitSetsTheOtherButNotTheBlock) {
    Port->SetXOnLim(1000);
    EXPECT_EQ(Port->XOffLim(), 3096);
    EXPECT_EQ(Port->GetDCB().XonLim, 0);
    Port->SetXOffLim(100);
    EXPECT_EQ(Port->XOnLim(), 3996);
    // 70000 - 1 = 69999 wraps to 4463, so the complement is also kept to 16 bits.
    Port->SetInBufSize(70000);  // no flow control: limits become 0
    Port->SetXOnLim(1);
    EXPECT_EQ(Port->XOffLim(), (70000 - 1) % 65536);
    // The next rebuild takes both.
    Port->SetParity(paOdd);
    EXPECT_EQ(Port->GetDCB().XonLim, 1);
    EXPECT_EQ(Port->GetDCB().XoffLim, (70000 - 1) % 65536);
}

// A user rate switches BaudRate to brUser and goes into the block as the number itself. A standard
// rate clears it back to 0.
TEST_F(PortSettings, BaudRateAndUserRate) {
    Port->SetUserBaudRate(31250);
    EXPECT_EQ(Port->BaudRate(), brUser);
    EXPECT_TRUE(Port->IsUserBaudRateStored());
    EXPECT_EQ(Port->GetDCB().BaudRate, 31250u);

    Port->SetBaudRate(br19200);
    EXPECT_EQ(Port->UserBaudRate(), 0);
    EXPECT_EQ(Port->GetDCB().BaudRate, 19200u);

    // The stored user rate again: nothing happens, BaudRate stays.
    Port->SetUserBaudRate(0);
    EXPECT_EQ(Port->BaudRate(), br19200);

    // brUser with a zero user rate puts 0 into the block.
    Port->SetBaudRate(brUser);
    EXPECT_EQ(Port->GetDCB().BaudRate, 0u);
}

// SetDCB reads the block back into the component's settings. Only what the settings can hold
// survives; everything is then rebuilt from them.
TEST_F(PortSettings, TakesSettingsFromABlock) {
    Port->SetInBufSize(8192);
    DCB dcb = AfBuildDCB(TAfComSettings{});
    dcb.BaudRate = 57600;
    dcb.ByteSize = 7;
    dcb.Parity = 2;
    dcb.StopBits = 2;
    dcb.Flags = 0x0001 | 0x0300 | 0x0080 | 0x0020 | 0x4000;  // xon/xoff, DTR handshake bits, abort
    dcb.XonLim = 7;
    dcb.XoffLim = 9;
    dcb.XonChar = 'q';
    dcb.XoffChar = 's';
    dcb.ErrorChar = '?';
    dcb.EofChar = 26;
    dcb.EvtChar = 10;
    Port->Set_DTR(false);
    Port->SetDCB(dcb);

    // 57600, ByteSize 7, Parity 2 and StopBits 2 map back to the matching enum values. The 0x0300
    // flag pair reads as XOn/XOff flow and 0x0080 as coIgnoreXOff.
    EXPECT_EQ(Port->BaudRate(), br57600);
    EXPECT_EQ(Port->Databits(), db7);
    EXPECT_EQ(Port->Parity(), paEven);
    EXPECT_EQ(Port->Stopbits(), sbTwo);
    EXPECT_EQ(Port->FlowControl(), fwXOnXOff);
    EXPECT_EQ(Port->Options(), TAfComOptions{coIgnoreXOff});
    EXPECT_EQ(Port->XOnChar(), 'q');
    EXPECT_EQ(Port->XOffChar(), 's');
    // Taken as they stand, not derived from InBufSize.
    EXPECT_EQ(Port->XOnLim(), 7);
    EXPECT_EQ(Port->XOffLim(), 9);
    // The block's own DTR bits do not override the line value set just before SetDCB, and RTS
    // keeps its default.
    EXPECT_FALSE(Port->DTR());
    EXPECT_TRUE(Port->RTS());
    // Rebuilt from the settings alone: what they cannot express is gone.
    EXPECT_TRUE(SameBlock(Port->GetDCB(), AfBuildDCB(SettingsOf(*Port))));
    // 0x0020 and 0x4000 are dropped. 0x1000 comes back from RTS being on, and no DTR bit appears
    // because DTR was set off.
    EXPECT_EQ(Port->GetDCB().Flags, 0x1000u | 0x0300 | 0x0080 | 0x0001);
    EXPECT_EQ(Port->GetDCB().ErrorChar, 0);
    EXPECT_EQ(Port->GetDCB().EvtChar, 0);
}

// Lengths 0, 27 and 52 are all refused, so only the length the component builds, 28 as the first
// test shows, is accepted.
TEST_F(PortSettings, BlockOfWrongLengthIsRefusedAndChangesNothing) {
    Port->SetParity(paOdd);
    const DCB before = Port->GetDCB();
    const TAfComSettings settings = SettingsOf(*Port);
    DCB dcb = AfBuildDCB(TAfComSettings{});
    dcb.BaudRate = 115200;
    // The same block is reused with only DCBlength changing, so the baud rate of 115200 never
    // reaches the port in any of the three tries.
    for (uint32_t length : {0u, 27u, 52u}) {
        dcb.DCBlength = length;
        EXPECT_EQ(ErrorOf([&] { Port->SetDCB(dcb); }),
                  "EAfComPortError: Nie można ustawić parametrów DCB - Port1 ");
    }
    // The settings, including the odd parity set before, and the stored block are both as they
    // were.
    EXPECT_TRUE(SameBlock(Port->GetDCB(), before));
    EXPECT_TRUE(SameBlock(AfBuildDCB(SettingsOf(*Port)), AfBuildDCB(settings)));
}

// With no device open every transfer raises an error: a write reports what was asked for against 0
// free bytes. An empty string writes nothing and raises nothing.
TEST_F(PortSettings, ClosedPortOperations) {
    std::vector<uint8_t> buf(8, 0xAA);
    EXPECT_EQ(ErrorOf([&] { Port->ReadData(buf.data(), 1); }),
              "EAfComPortError: Błąd odczytu z portu szeregowego - Port1 ");
    EXPECT_EQ(ErrorOf([&] { Port->WriteData(buf.data(), 5); }),
              "EAfComPortError: Błąd zapisu do portu szeregowego [żądano: 5, wolnych: 0] - Port1 ");
    EXPECT_EQ(ErrorOf([&] { Port->WriteChar(17); }),
              "EAfComPortError: Błąd zapisu do portu szeregowego [żądano: 1, wolnych: 0] - Port1 ");
    EXPECT_EQ(ErrorOf([&] { Port->WriteString(""); }), "no error");
    for (int line = 1; line <= 4; ++line) EXPECT_FALSE(Port->GetModemStatus(line));
    EXPECT_EQ(Port->InBufUsed(), 0);
    EXPECT_EQ(Port->OutBufFree(), 0);
    EXPECT_FALSE(Port->GetActive());
    // Queue sizes may change while closed.
    Port->SetInBufSize(1024);
    Port->SetOutBufSize(512);
    EXPECT_EQ(Port->InBufSize(), 1024);
    EXPECT_EQ(Port->OutBufSize(), 512);
}

// Close on a port that was never opened still runs OnPortClose once. Closing() is true only while
// the handler runs.
TEST_F(PortSettings, CloseOfAClosedPortStillFiresItsEvent) {
    int closes = 0;
    Port->OnPortClose = [&](TObject* sender) {
        EXPECT_EQ(sender, Port.get());
        EXPECT_TRUE(Port->Closing());
        ++closes;
    };
    Port->Close();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(Port->Closing());
}

// An exception from the handler reaches the caller of Close, yet Closing() is reset.
TEST_F(PortSettings, AFailingCloseHandlerDoesNotLeaveThePortClosing) {
    Port->OnPortClose = [](TObject*) { throw Exception("handler failed"); };
    EXPECT_EQ(ErrorOf([&] { Port->Close(); }), "Exception: handler failed");
    EXPECT_FALSE(Port->Closing());
}

// The component's default ComNumber of 0 makes Open fail in the core. OnPortOpen is not fired, but
// the hourglass cursor is still put back to the default.
TEST_F(PortSettings, OpenOnNumberZeroFailsWithTheCoreMessage) {
    TRecordingUi ui;
    int opens = 0;
    Port->OnPortOpen = [&](TObject*) { ++opens; };
    EXPECT_EQ(ErrorOf([&] { Port->Open(); }), "Exception: Invalid port number (COM0)");
    EXPECT_EQ(opens, 0);
    EXPECT_FALSE(Port->GetActive());
    EXPECT_EQ(ui.Cursors(), (std::vector<TCursor>{TCursor::crHourGlass, TCursor::crDefault}));
    EXPECT_EQ(Application().Cursor(), TCursor::crDefault);
}

// While closed, SetComNumber only stores the number; the device name is "COM" followed by it, for
// 0 and 65535 too.
TEST_F(PortSettings, ComNumberOfAClosedPortIsOnlyStored) {
    struct Case {
        uint16_t number;
        const char* name;
    };
    for (const Case& c :
         {Case{1, "COM1"}, Case{15, "COM15"}, Case{0, "COM0"}, Case{65535, "COM65535"}}) {
        Port->SetComNumber(c.number);
        EXPECT_EQ(Port->ComNumber(), c.number);
        EXPECT_EQ(Port->GetDeviceName(), c.name);
        EXPECT_FALSE(Port->GetActive());
    }
}

// With a designing owner the component gets no core and no sync slot, and its block stays all
// zero.
TEST(PortDesignMode, ADesignedComponentHasNoCoreAndOpensNothing) {
    TComponent form(nullptr);
    form.SetDesigning(true);
    auto* port = new TTestPort(&form);
    EXPECT_TRUE(port->IsDesigning());
    EXPECT_EQ(port->Core(), nullptr);
    EXPECT_EQ(port->SyncSlot(), 0u);
    DCB zero{};
    EXPECT_TRUE(SameBlock(port->GetDCB(), zero));

    int events = 0;
    port->OnPortOpen = [&](TObject*) { ++events; };
    port->OnPortClose = [&](TObject*) { ++events; };
    // None of these open a device, fire an event or build a block. The setters still store their
    // values.
    port->Open();
    port->Close();
    port->SetParity(paOdd);
    port->Set_RTS(false);
    port->Loaded();
    EXPECT_EQ(events, 0);
    EXPECT_FALSE(port->RTS());
    EXPECT_EQ(port->Parity(), paOdd);
    EXPECT_TRUE(SameBlock(port->GetDCB(), zero));
    EXPECT_FALSE(port->GetActive());
}

// Setters called between BeginLoading and Loaded take effect in the block once Loaded runs.
// Without AutoOpen the port stays closed.
TEST(PortLoaded, BuildsTheBlockOrOpensAsAutoOpenSays) {
    TTestPort port(nullptr);
    port.BeginLoading();
    port.SetBaudRate(br115200);
    port.Loaded();
    EXPECT_FALSE(port.IsLoading());
    EXPECT_EQ(port.GetDCB().BaudRate, 115200u);
    EXPECT_FALSE(port.GetActive());

    // Opening COM0 fails, which shows that Loaded tried.
    TTestPort autoOpen(nullptr);
    autoOpen.SetAutoOpen(true);
    // With AutoOpen set, Loaded calls Open, which fails on COM0 with the core's message.
    EXPECT_EQ(ErrorOf([&] { autoOpen.Loaded(); }), "Exception: Invalid port number (COM0)");
}

// Every error of the component goes through RaiseError.
class TRenamingPort : public TAfComPort {
public:
    using TAfComPort::TAfComPort;
    // Messages reach this override without the trailing " - Port1 " part seen in the fixture's
    // tests; the port here is also unnamed.
    [[noreturn]] void RaiseError(const std::string& Msg) override { throw Exception("own: " + Msg); }
};

// A read, a write and a refused block all raise through the override. The zero-initialised block
// is refused because its DCBlength is 0.
TEST(PortRaiseError, EveryErrorGoesThroughTheOverride) {
    TRenamingPort port(nullptr);
    char buf[4] = {};
    DCB bad{};
    EXPECT_EQ(ErrorOf([&] { port.ReadData(buf, 1); }),
              "Exception: own: Błąd odczytu z portu szeregowego");
    EXPECT_EQ(ErrorOf([&] { port.WriteData(buf, 2); }),
              "Exception: own: Błąd zapisu do portu szeregowego [żądano: 2, wolnych: 0]");
    EXPECT_EQ(ErrorOf([&] { port.SetDCB(bad); }), "Exception: own: Nie można ustawić parametrów DCB");
}

}  // namespace
