// What each kind of device offers, as its properties record says, checked
// against the rules every backend applies to a block.

#include "platform/ports/PortOpen.h"
#include "platform/serial/CommProperties.h"
#include "platform/serial/ComPortControl.h"
#include "platform/serial/LineSettings.h"
#include "platform/serial/SerialPortBase.h"
#include "platform/serial/serial_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace serialtest;

namespace {

// Flow presets: XON/XOFF in both directions, CTS output flow with RTS as its handshake, and DSR
// output flow with DTR as its handshake.
constexpr uint32_t kXOnXOff = DCB_FOUTX | DCB_FINX;
constexpr uint32_t kRtsCts = DCB_FOUTXCTSFLOW | (RTS_CONTROL_HANDSHAKE << DCB_FRTSCONTROL_SHIFT);
constexpr uint32_t kDtrDsr = DCB_FOUTXDSRFLOW | (DTR_CONTROL_HANDSHAKE << DCB_FDTRCONTROL_SHIFT);

// The flags are replaced rather than added to, so DTR and RTS stay disabled unless flow sets them;
// only DCB_FBINARY is always kept.
DCB Block(uint32_t rate, uint8_t bits, uint8_t parity, uint8_t stop, uint32_t flow = 0) {
    DCB d = DefaultDcb();
    d.BaudRate = rate;
    d.ByteSize = bits;
    d.Parity = parity;
    d.StopBits = stop;
    d.Flags = DCB_FBINARY | flow;
    return d;
}

TEST(CommProperties, WhatEachKindOfDeviceTakes) {
    using K = TDeviceKind;
    // Reading across the rows: a UART takes 5 data bits only with 1.5 stop bits and 1.5 stop bits
    // only with 5 data bits. It takes a rate without a BAUD_ flag such as 31250 but not 0, and
    // RTS/CTS and XON/XOFF but no DSR flow. A pseudo-terminal takes only 8 data bits without
    // parity, with one or two stop bits, plus XON/XOFF. The cable takes DTR/DSR and 256000 but
    // refuses 8 data bits with 1.5 stop bits.
    const struct {
        const char* what;
        K kind;
        DCB dcb;
        bool allowed;
    } cases[] = {
        {"uart 8N1", K::Uart, Block(9600, 8, NOPARITY, ONESTOPBIT), true},
        {"uart 5 bits, 1.5 stop", K::Uart, Block(9600, 5, NOPARITY, ONE5STOPBITS), true},
        {"uart 6 bits, 1.5 stop", K::Uart, Block(9600, 6, NOPARITY, ONE5STOPBITS), false},
        {"uart 5 bits, 2 stop", K::Uart, Block(9600, 5, NOPARITY, TWOSTOPBITS), false},
        {"uart 7 bits, mark, 2 stop", K::Uart, Block(9600, 7, MARKPARITY, TWOSTOPBITS), true},
        {"uart 4 bits", K::Uart, Block(9600, 4, NOPARITY, ONESTOPBIT), false},
        {"uart parity 5", K::Uart, Block(9600, 8, 5, ONESTOPBIT), false},
        {"uart stop bits 3", K::Uart, Block(9600, 8, NOPARITY, 3), false},
        {"uart rts/cts", K::Uart, Block(9600, 8, NOPARITY, ONESTOPBIT, kRtsCts), true},
        {"uart xon/xoff", K::Uart, Block(9600, 8, NOPARITY, ONESTOPBIT, kXOnXOff), true},
        {"uart dtr/dsr", K::Uart, Block(9600, 8, NOPARITY, ONESTOPBIT, kDtrDsr), false},
        {"uart output dsr flow alone", K::Uart, Block(9600, 8, NOPARITY, ONESTOPBIT, DCB_FOUTXDSRFLOW), false},
        {"uart user rate", K::Uart, Block(31250, 8, NOPARITY, ONESTOPBIT), true},
        {"uart rate 0", K::Uart, Block(0, 8, NOPARITY, ONESTOPBIT), false},
        {"pty 8N1", K::PseudoTerminal, Block(115200, 8, NOPARITY, ONESTOPBIT), true},
        {"pty 8N2", K::PseudoTerminal, Block(115200, 8, NOPARITY, TWOSTOPBITS), true},
        {"pty 7 bits", K::PseudoTerminal, Block(115200, 7, NOPARITY, ONESTOPBIT), false},
        {"pty even parity", K::PseudoTerminal, Block(115200, 8, EVENPARITY, ONESTOPBIT), false},
        {"pty xon/xoff", K::PseudoTerminal, Block(115200, 8, NOPARITY, ONESTOPBIT, kXOnXOff), true},
        {"pty rts/cts", K::PseudoTerminal, Block(115200, 8, NOPARITY, ONESTOPBIT, kRtsCts), false},
        {"cable dtr/dsr", K::Cable, Block(9600, 8, NOPARITY, ONESTOPBIT, kDtrDsr), true},
        {"cable 5 bits, space, 1.5 stop", K::Cable, Block(256000, 5, SPACEPARITY, ONE5STOPBITS), true},
        {"cable 8 bits, 1.5 stop", K::Cable, Block(9600, 8, NOPARITY, ONE5STOPBITS), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LineSettingsAllowed(CommPropertiesOf(c.kind, 4096), c.dcb), c.allowed) << c.what;
}

// The properties never offer a block that the rules shared by every backend
// refuse; the cable offers all that it takes, and a remote port all that the
// com-port option can carry to its server.
TEST(CommProperties, OfferedSettingsPassTheSharedRules) {
    // For every kind and every block that LineSettingChoices derives from the default, an allowed
    // block must pass ValidateDcb. For the cable, allowed and valid must coincide. For a remote
    // port, allowed must mean valid and expressible through SettingsRequests. UART and
    // pseudo-terminal may offer less than is valid.
    for (TDeviceKind kind : {TDeviceKind::Uart, TDeviceKind::PseudoTerminal, TDeviceKind::Cable,
                             TDeviceKind::Remote}) {
        const COMMPROP p = CommPropertiesOf(kind, 4096);
        int offered = 0;
        for (const DCB& d : LineSettingChoices(DefaultDcb())) {
            const bool allowed = LineSettingsAllowed(p, d);
            const bool valid = ValidateDcb(d) == 0;
            std::vector<rfc2217::TRequest> requests;
            const bool carried = rfc2217::SettingsRequests(d, requests);
            offered += allowed;
            if (allowed) {
                EXPECT_TRUE(valid) << Describe(d);
            }
            if (kind == TDeviceKind::Cable) {
                EXPECT_EQ(allowed, valid) << Describe(d);
            }
            if (kind == TDeviceKind::Remote) {
                EXPECT_EQ(allowed, valid && carried) << Describe(d);
            }
        }
        // Keeps a record that refuses every block from passing the checks above without testing
        // anything.
        EXPECT_GT(offered, 0);
    }
}

// A remote port answers by name without being contacted (nothing listens
// at the mapped address).
TEST(CommProperties, RemotePortByName) {
    ::setenv("ZELVIK_COM61", "rfc2217://127.0.0.1:1", 1);
    COMMPROP p{};
    // COM61 is resolved through its environment mapping; for an rfc2217 mapping the record comes
    // back without a connection, and the memcmp requires it to equal byte for byte the remote
    // record built with a 4096-byte queue.
    ASSERT_TRUE(GetDefaultCommProperties("COM61", &p));
    const COMMPROP remote = CommPropertiesOf(TDeviceKind::Remote, 4096);
    EXPECT_EQ(std::memcmp(&p, &remote, sizeof p), 0);
    ::unsetenv("ZELVIK_COM61");
}

// BaudFlag gives a rate's BAUD_ flag when one exists and 0 otherwise, including for 31250, 256000
// and 0.
TEST(CommProperties, RatesAndFixedFields) {
    const struct {
        uint32_t rate;
        uint32_t flag;
    } rates[] = {{75, BAUD_075},   {9600, BAUD_9600},  {56000, BAUD_56K},
                 {57600, BAUD_57600}, {128000, BAUD_128K}, {31250, 0},
                 {256000, 0},      {0, 0}};
    for (const auto& r : rates) EXPECT_EQ(BaudFlag(r.rate), r.flag) << r.rate;

    // Without BAUD_USER only the listed rates pass.
    COMMPROP p = CommPropertiesOf(TDeviceKind::Uart, 4096);
    // With BAUD_USER removed, 38400 is refused even though a standard flag exists for it, because
    // that flag is not in the settable set; 31250 has no flag at all.
    p.dwSettableBaud = BAUD_9600 | BAUD_19200;
    EXPECT_TRUE(LineSettingsAllowed(p, Block(19200, 8, NOPARITY, ONESTOPBIT)));
    EXPECT_FALSE(LineSettingsAllowed(p, Block(38400, 8, NOPARITY, ONESTOPBIT)));
    EXPECT_FALSE(LineSettingsAllowed(p, Block(31250, 8, NOPARITY, ONESTOPBIT)));

    // The queue argument 1234 becomes dwCurrentRxQueue, while dwMaxRxQueue is always the base
    // class's kMaxQueue.
    p = CommPropertiesOf(TDeviceKind::PseudoTerminal, 1234);
    EXPECT_EQ(p.wPacketLength, sizeof(COMMPROP));
    EXPECT_EQ(p.dwServiceMask, SP_SERIALCOMM);
    EXPECT_EQ(p.dwProvSubType, PST_RS232);
    EXPECT_EQ(p.dwMaxBaud, BAUD_USER);
    EXPECT_EQ(p.dwCurrentRxQueue, 1234u);
    EXPECT_EQ(p.dwMaxRxQueue, TSerialPortBase::kMaxQueue);
}

// The short text of a rate and frame: what an Opened event ends with and
// --settings takes, read and written through the tables' codes.
TEST(LineFormat, ReadsAndWritesTheShortText) {
    // Rate and frame are the last two fields after any prefix, separated by a space or a comma,
    // with the parity letter in either case and stop bits of 1, 1.5 or 2. Refused inputs lack a
    // field, use an unknown parity letter or size, carry trailing text or a trailing space, or
    // give a rate of 0, one with a leading zero, one above 999999999, or a signed one. A null
    // Written means formatting must give back the input exactly.
    const struct {
        const char* Text;
        std::optional<TLineFormat> Format;
        const char* Written;  // LineFormatText of it; null: the text itself
    } cases[] = {
        {"115200 8E1", TLineFormat{115200, 8, EVENPARITY, ONESTOPBIT}, nullptr},
        {"115200,8e1", TLineFormat{115200, 8, EVENPARITY, ONESTOPBIT}, "115200 8E1"},
        {"/dev/ttyUSB0 9600 8N1", TLineFormat{9600, 8, NOPARITY, ONESTOPBIT}, "9600 8N1"},
        {"cable:my bench:A 300 5M1.5", TLineFormat{300, 5, MARKPARITY, ONE5STOPBITS}, "300 5M1.5"},
        {"rfc2217://host:4001 999999999 7S2", TLineFormat{999'999'999, 7, SPACEPARITY, TWOSTOPBITS}, "999999999 7S2"},
        {"1 6O1", TLineFormat{1, 6, ODDPARITY, ONESTOPBIT}, nullptr},
        {"115200", {}, nullptr},
        {"8N1", {}, nullptr},
        {"115200 8X1", {}, nullptr},
        {"115200 9N1", {}, nullptr},
        {"115200 8N3", {}, nullptr},
        {"115200 8N1 ", {}, nullptr},
        {"115200 8N", {}, nullptr},
        {"115200 8N1x", {}, nullptr},
        {"0 8N1", {}, nullptr},
        {"0115200 8N1", {}, nullptr},
        {"1000000000 8N1", {}, nullptr},
        {"-9600 8N1", {}, nullptr},
        {"otwarty", {}, nullptr},
        {"", {}, nullptr},
    };
    // SCOPED_TRACE tags every failure inside the loop with the input text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ParseLineFormat(c.Text), c.Format);
        if (c.Format) {
            // For "115200,8e1" the comma and the lowercase parity are written back as "115200
            // 8E1"; for a prefixed input only the rate and the frame are written.
            EXPECT_EQ(LineFormatText(*c.Format), c.Written ? c.Written : c.Text);
        }
    }
    // A block's frame, out and back; a value no table holds is written "?".
    DCB d = Block(57600, 7, ODDPARITY, TWOSTOPBITS);
    // LineFormatOf reads rate, data bits, parity and stop bits from the block; 7, ODDPARITY and
    // TWOSTOPBITS are written as 7O2.
    EXPECT_EQ(LineFormatText(LineFormatOf(d)), "57600 7O2");
    // SetLineFormat writes only those four fields: the flags stay exactly DCB_FBINARY, so no flow
    // setting is added or lost.
    SetLineFormat(d, {19200, 8, NOPARITY, ONE5STOPBITS});
    EXPECT_EQ(d.BaudRate, 19200u);
    EXPECT_EQ(d.Flags, DCB_FBINARY);
    // Parity 9 and stop code 7 appear in neither table, so each is written as one "?".
    EXPECT_EQ(LineFormatText({9600, 8, 9, 7}), "9600 8??");
}

}  // namespace
