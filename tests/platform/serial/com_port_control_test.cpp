// The com-port control option's mappings: blocks to requests, the server's
// messages to replies, events and errors, and the purge and escape codes.

#include "platform/serial/ComPortControl.h"
#include "platform/serial/SerialPortBase.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace rfc2217;

namespace {

// Joins the requests as "command=value" pairs separated by single spaces, so a whole sequence
// compares as one string and a failure shows every request; an empty vector gives "".
std::string Text(const std::vector<TRequest>& rs) {
    std::string s;
    for (const TRequest& r : rs) s += (s.empty() ? "" : " ") + std::to_string(r.command) + "=" + std::to_string(r.value);
    return s;
}

// Starts from DefaultDcb but replaces its flags outright, keeping only DCB_FBINARY besides those
// passed; Block(0) therefore has DTR and RTS disabled, which is why that case ends in 5=9 5=12
// where the default block ends in 5=8 5=11.
DCB Block(uint32_t flags, uint8_t parity = NOPARITY, uint8_t stop = ONESTOPBIT) {
    DCB d = DefaultDcb();
    d.Flags = flags | DCB_FBINARY;
    d.Parity = parity;
    d.StopBits = stop;
    return d;
}

// Each line setting is shifted to its bitfield position inside DCB.Flags; an unshifted control
// value would land in the wrong bits.
constexpr uint32_t kDtrOn = DTR_CONTROL_ENABLE << DCB_FDTRCONTROL_SHIFT;
constexpr uint32_t kRtsOn = RTS_CONTROL_ENABLE << DCB_FRTSCONTROL_SHIFT;
constexpr uint32_t kDtrShake = DTR_CONTROL_HANDSHAKE << DCB_FDTRCONTROL_SHIFT;
constexpr uint32_t kRtsShake = RTS_CONTROL_HANDSHAKE << DCB_FRTSCONTROL_SHIFT;

TEST(ComPortRequests, ABlockBecomesTheSettingsCommandsInOrder) {
    struct Case {
        const char* what;
        DCB dcb;
        const char* requests;
    };
    // Every expected string keeps one order: rate (1), data size (2), parity (3), stop size (4),
    // then control values for outbound flow, inbound flow, DTR and RTS. A line taken by a
    // handshake gets no value of its own, so RTS/CTS sends only three control values and DTR/DSR
    // sends 19 and 18 with no DTR value. Parity runs none 1, odd 2, even 3, mark 4, space 5; stop
    // sizes are one 1, two 2, one and a half 3.
    const Case cases[] = {
        {"default", DefaultDcb(), "1=9600 2=8 3=1 4=1 5=1 5=14 5=8 5=11"},
        {"lines off, odd, two stop bits", Block(0, ODDPARITY, TWOSTOPBITS), "1=9600 2=8 3=2 4=2 5=1 5=14 5=9 5=12"},
        {"even", Block(kDtrOn | kRtsOn, EVENPARITY), "1=9600 2=8 3=3 4=1 5=1 5=14 5=8 5=11"},
        {"mark, 1.5 stop bits", Block(kDtrOn | kRtsOn, MARKPARITY, ONE5STOPBITS), "1=9600 2=8 3=4 4=3 5=1 5=14 5=8 5=11"},
        {"space", Block(kDtrOn | kRtsOn, SPACEPARITY), "1=9600 2=8 3=5 4=1 5=1 5=14 5=8 5=11"},
        {"RTS/CTS: RTS is the handshake's", Block(DCB_FOUTXCTSFLOW | kRtsShake | kDtrOn), "1=9600 2=8 3=1 4=1 5=3 5=16 5=8"},
        {"DTR/DSR: DTR is the handshake's", Block(DCB_FOUTXDSRFLOW | kDtrShake | kRtsOn), "1=9600 2=8 3=1 4=1 5=19 5=18 5=11"},
        {"XON/XOFF", Block(DCB_FOUTX | DCB_FINX | kDtrOn | kRtsOn), "1=9600 2=8 3=1 4=1 5=2 5=15 5=8 5=11"},
        {"XON/XOFF outbound only", Block(DCB_FOUTX | kDtrOn | kRtsOn), "1=9600 2=8 3=1 4=1 5=2 5=14 5=8 5=11"},
    };
    for (const Case& c : cases) {
        std::vector<TRequest> out;
        EXPECT_TRUE(SettingsRequests(c.dcb, out)) << c.what;
        EXPECT_EQ(Text(out), c.requests) << c.what;
    }
    // 65791 is 0x000100FF, wider than 16 bits, so this checks that the rate reaches its request
    // whole; the data size 7 passes through the same way.
    DCB fast = DefaultDcb();
    fast.BaudRate = 65791;
    fast.ByteSize = 7;
    std::vector<TRequest> out;
    ASSERT_TRUE(SettingsRequests(fast, out));
    EXPECT_EQ(out[0], (TRequest{SET_BAUDRATE, 65791}));
    EXPECT_EQ(out[1], (TRequest{SET_DATASIZE, 7}));
}

// Only the false return is checked for these blocks; what SettingsRequests left in the vector is
// not examined.
TEST(ComPortRequests, BlocksTheOptionCannotExpressAreRefused) {
    // The same XON/XOFF block as an accepted case, but with XonChar moved off its default, which
    // the option has no request to carry.
    DCB otherChars = Block(DCB_FOUTX | DCB_FINX);
    otherChars.XonChar = 0x05;
    const std::pair<const char*, DCB> cases[] = {
        {"RTS toggle", Block(RTS_CONTROL_TOGGLE << DCB_FRTSCONTROL_SHIFT)},
        {"CTS and XON/XOFF outbound", Block(DCB_FOUTXCTSFLOW | DCB_FOUTX)},
        {"CTS and DSR outbound", Block(DCB_FOUTXCTSFLOW | DCB_FOUTXDSRFLOW)},
        {"RTS handshake and XON/XOFF inbound", Block(kRtsShake | DCB_FINX)},
        {"XON/XOFF with other characters", otherChars},
    };
    for (const auto& [what, dcb] : cases) {
        std::vector<TRequest> out;
        EXPECT_FALSE(SettingsRequests(dcb, out)) << what;
    }
}

// Each request is framed as a Telnet subnegotiation: IAC SB (ff fa), option 2c, the command byte,
// the value, IAC SE (ff f0). The rate takes four bytes, high byte first, and an ff byte inside the
// value is sent twice so it is not read as IAC; a control value takes one byte.
TEST(ComPortRequests, EncodeAsSubnegotiationsWithTheRateInNetworkOrder) {
    std::vector<uint8_t> out;
    AppendRequest(out, {SET_BAUDRATE, 65791});  // 00 01 00 FF: the FFh is doubled
    AppendRequest(out, {SET_CONTROL, DTR_OFF});
    std::string hex;
    for (uint8_t b : out) {
        char s[4];
        std::snprintf(s, sizeof s, "%02x", b);
        hex += s;
    }
    EXPECT_EQ(hex, "fffa2c0100" "0100ffff" "fff0" "fffa2c0509fff0");
}

// The body starts at the command byte. Replies use the client command plus 100 (101 rate, 102 data
// size, 105 control, 112 purge); 106 and 107 carry line and modem states, and 108 and 109 suspend
// and resume. The signature (100), a client-side command and an unknown code are Ignored, while an
// empty body, or a known code with the wrong value length, is Malformed.
TEST(ComPortReplies, ServerMessagesAreParsedAndSizesChecked) {
    using K = TServerMessage;
    struct Case {
        std::vector<uint8_t> body;
        K::TKind kind;
        uint8_t command;
        uint32_t value;
    };
    const Case cases[] = {
        {{101, 0x00, 0x01, 0x00, 0xFF}, K::Reply, SET_BAUDRATE, 65791},
        {{102, 7}, K::Reply, SET_DATASIZE, 7},
        {{105, 3}, K::Reply, SET_CONTROL, 3},
        {{112, 1}, K::Reply, PURGE_DATA, 1},
        {{106, 0x12}, K::Linestate, NOTIFY_LINESTATE, 0x12},
        {{107, 0x31}, K::Modemstate, NOTIFY_MODEMSTATE, 0x31},
        {{108}, K::Suspend, 0, 0},
        {{109}, K::Resume, 0, 0},
        {{100, 's', 'e', 'r'}, K::Ignored, 0, 0},
        {{1, 0, 0, 0x25, 0x80}, K::Ignored, 0, 0},  // a client's command
        {{200, 1}, K::Ignored, 0, 0},
        {{}, K::Malformed, 0, 0},
        {{101, 0x00, 0x01}, K::Malformed, 0, 0},
        {{102}, K::Malformed, 0, 0},
        {{107, 0x01, 0x02}, K::Malformed, 0, 0},
        {{108, 0}, K::Malformed, 0, 0},
    };
    for (const Case& c : cases) {
        const TServerMessage m = ParseServerMessage(c.body.data(), c.body.size());
        const std::string what = c.body.empty() ? "empty" : std::to_string(c.body[0]) + "/" + std::to_string(c.body.size());
        EXPECT_EQ(m.kind, c.kind) << what;
        // Only these three kinds carry a command and a value, so for the other kinds those fields
        // are not compared.
        if (m.kind == K::Reply || m.kind == K::Linestate || m.kind == K::Modemstate) {
            EXPECT_EQ(m.command, c.command) << what;
            EXPECT_EQ(m.value, c.value) << what;
        }
    }
}

// ReplyKindOf chooses which sent requests expect a checked reply: rate, stop size, outbound flow
// and purge do, while inbound flow, DTR, RTS and break map to None.
TEST(ComPortReplies, OnlyTheSettingsThatServersReportAreChecked) {
    EXPECT_EQ(ReplyKindOf({SET_BAUDRATE, 9600}), TReplyKind::Baudrate);
    EXPECT_EQ(ReplyKindOf({SET_STOPSIZE, 2}), TReplyKind::Stopsize);
    EXPECT_EQ(ReplyKindOf({SET_CONTROL, OUT_FLOW_HARDWARE}), TReplyKind::OutFlow);
    for (uint8_t v : {uint8_t{IN_FLOW_HARDWARE}, uint8_t{IN_FLOW_NONE}, uint8_t{DTR_ON}, uint8_t{RTS_OFF}, uint8_t{BREAK_ON}})
        EXPECT_EQ(ReplyKindOf({SET_CONTROL, v}), TReplyKind::None) << int(v);
    EXPECT_EQ(ReplyKindOf({PURGE_DATA, 3}), TReplyKind::Purge);

    // A rate reply grants the request when it is up to 2% above it: 9600 × 1.02 = 9792 passes and
    // 9793 does not, and a reply of 0 does not grant. Other settings need the exact value, so an
    // inbound flow value does not grant an outbound flow request.
    EXPECT_TRUE(ReplyGrants({SET_BAUDRATE, 9600}, 9600));
    EXPECT_TRUE(ReplyGrants({SET_BAUDRATE, 9600}, 9792));   // 2%
    EXPECT_FALSE(ReplyGrants({SET_BAUDRATE, 9600}, 9793));
    EXPECT_FALSE(ReplyGrants({SET_BAUDRATE, 65791}, 0));
    EXPECT_TRUE(ReplyGrants({SET_DATASIZE, 7}, 7));
    EXPECT_FALSE(ReplyGrants({SET_DATASIZE, 7}, 8));
    EXPECT_FALSE(ReplyGrants({SET_CONTROL, OUT_FLOW_DSR}, IN_FLOW_HARDWARE));
}

// Modem-state bytes hold delta bits in the low nibble and live states in the high nibble. CTS, DSR
// and carrier events follow their delta bits, so 0x10 to 0x11 still gives EV_CTS. Ring is raised
// both when its state bit rises (0x40) and on the trailing-edge bit (0x04). Unchanged states with
// no deltas give 0.
TEST(ComPortNotifications, ModemAndLineStatesBecomeEventsAndErrors) {
    struct Case {
        uint8_t before, now;
        uint32_t events;
    };
    const Case modem[] = {
        {0x00, 0x11, EV_CTS},
        {0x10, 0x01, EV_CTS},
        {0x10, 0x11, EV_CTS},            // moved and came back
        {0x00, 0x33, EV_CTS | EV_DSR},
        {0x80, 0x08, EV_RLSD},
        {0x00, 0x40, EV_RING},           // ring starts
        {0x40, 0x04, EV_RING},           // ring ended (trailing edge)
        {0xF0, 0xF0, 0},
        {0x30, 0x30, 0},
    };
    for (const Case& c : modem)
        EXPECT_EQ(ModemStateEvents(c.before, c.now), c.events) << int(c.before) << "->" << int(c.now);
    // ModemStatusOf reads only the state nibble: 0xB3 has CTS 0x10, DSR 0x20 and carrier 0x80 set
    // and ring clear, and its delta bits 0x03 are dropped.
    EXPECT_EQ(ModemStatusOf(0xB3), MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);

    const std::pair<uint8_t, uint32_t> line[] = {
        {0x02, CE_OVERRUN}, {0x04, CE_RXPARITY}, {0x08, CE_FRAME}, {0x10, CE_BREAK},
        {0x1E, CE_OVERRUN | CE_RXPARITY | CE_FRAME | CE_BREAK}, {0x61, 0}, {0x80, 0},
    };
    // Bits 0x02, 0x04, 0x08 and 0x10 map to overrun, parity, framing and break errors; any other
    // bits, as in 0x61 and 0x80, give no error.
    for (const auto& [state, errors] : line) EXPECT_EQ(LineStateErrors(state), errors) << int(state);
}

TEST(ComPortCommands, PurgesAndEscapesMapToTheirCodes) {
    // Receive clear maps to 1, transmit clear to 2 and both to 3; 0x0F also includes the abort
    // flags. Abort flags on their own give 0.
    const std::pair<uint32_t, uint8_t> purges[] = {
        {PURGE_RXCLEAR, 1}, {PURGE_TXCLEAR, 2}, {0x0F, 3}, {PURGE_RXABORT | PURGE_TXABORT, 0},
    };
    for (const auto& [flags, v] : purges) EXPECT_EQ(PurgeValue(flags), v) << flags;
    // Each RTS, DTR and break escape maps to its control value; the XON/XOFF escapes and the
    // unknown code 77 have none and give 0.
    const std::pair<uint32_t, uint8_t> escapes[] = {
        {SETRTS, RTS_ON}, {CLRRTS, RTS_OFF}, {SETDTR, DTR_ON}, {CLRDTR, DTR_OFF},
        {SETBREAK, BREAK_ON}, {CLRBREAK, BREAK_OFF}, {SETXON, 0}, {SETXOFF, 0}, {77, 0},
    };
    for (const auto& [func, v] : escapes) EXPECT_EQ(EscapeControl(func), v) << func;
}

}  // namespace
