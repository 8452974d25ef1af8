// Settings <-> device control block, without any device.

#include "comport/AfComPortDcb.h"
#include "platform/system/ByteOrder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

using Bytes = std::array<uint8_t, 28>;

// Copies the first 28 bytes of the block, so a comparison also covers the bytes Expected leaves
// zero (offsets 12–13 and 23–27); a built block must zero them as well.
Bytes RawBytes(const DCB& dcb) {
    Bytes b;
    std::memcpy(b.data(), &dcb, b.size());
    return b;
}

// The block as the operating system lays it out, written byte by byte so that
// a field at the wrong offset or of the wrong width shows.
Bytes Expected(uint32_t baud, uint32_t flags, uint16_t xonLim, uint16_t xoffLim, uint8_t byteSize,
               uint8_t parity, uint8_t stopBits, uint8_t xonChar, uint8_t xoffChar) {
    Bytes b{};
    // The first field is the block's own size, 28, stored little-endian like every multi-byte
    // field here.
    StoreLe32(&b[0], 28);
    StoreLe32(&b[4], baud);
    StoreLe32(&b[8], flags);
    StoreLe16(&b[14], xonLim);
    StoreLe16(&b[16], xoffLim);
    b[18] = byteSize;
    b[19] = parity;
    b[20] = stopBits;
    b[21] = xonChar;
    b[22] = xoffChar;
    return b;
}

struct BuildCase {
    std::string name;
    TAfComSettings settings;
    Bytes expected;
};

// Applies a capture-free lambda, converted to a function pointer, to default-constructed settings,
// so each row states only what differs from the defaults.
TAfComSettings With(void (*edit)(TAfComSettings&)) {
    TAfComSettings s;
    edit(s);
    return s;
}

// Reading the flag words across rows: defaults give 0x1011, and dropping DTR and RTS leaves
// 0x0001, so 0x0010 is DTR on and 0x1000 is RTS on; RTS/CTS swaps 0x1000 for 0x2000 and adds
// 0x0004, DTR/DSR swaps 0x0010 for 0x0020 and adds 0x0008, and XON/XOFF adds 0x0300.
TEST(DcbMapping, BuildsTheBlockFromSettings) {
    const BuildCase cases[] = {
        {"initial values", TAfComSettings{}, Expected(9600, 0x1011, 0, 0, 8, 0, 0, 17, 19)},
        {"main window settings",
         With([](TAfComSettings& s) {
             s.DTR = false;
             s.RTS = false;
             // coIgnoreXOff alone shows as 0x0080; 0x0081 is that bit plus 0x0001, which every row
             // here keeps set.
             s.Options = {coIgnoreXOff};
         }),
         Expected(9600, 0x0081, 0, 0, 8, 0, 0, 17, 19)},
        {"rts/cts owns RTS", With([](TAfComSettings& s) { s.FlowControl = fwRtsCts; }),
         Expected(9600, 0x2015, 0, 0, 8, 0, 0, 17, 19)},
        {"dtr/dsr owns DTR", With([](TAfComSettings& s) { s.FlowControl = fwDtrDsr; }),
         Expected(9600, 0x1029, 0, 0, 8, 0, 0, 17, 19)},
        {"xon/xoff with limits and characters",
         With([](TAfComSettings& s) {
             s.FlowControl = fwXOnXOff;
             s.XOnLim = 1024;
             s.XOffLim = 3072;
             s.XOnChar = 0x11;
             // 0xF3 is above 127, so the cast checks that the block receives the byte 0xF3 whether
             // char is signed or not.
             s.XOffChar = static_cast<char>(0xF3);
         }),
         Expected(9600, 0x1311, 1024, 3072, 8, 0, 0, 0x11, 0xF3)},
        {"every option, lines off",
         With([](TAfComSettings& s) {
             // Together the five options add 0x0002, 0x0040, 0x0080, 0x0400 and 0x0800 to 0x0001,
             // giving 0x0CC3.
             s.Options = {coParityCheck, coDsrSensitivity, coIgnoreXOff, coErrorChar, coStripNull};
             s.DTR = false;
             s.RTS = false;
         }),
         Expected(9600, 0x0CC3, 0, 0, 8, 0, 0, 17, 19)},
        {"frame fields",
         With([](TAfComSettings& s) {
             s.BaudRate = br256000;
             s.Databits = db4;
             s.Parity = paSpace;
             // Frame fields land in bytes 18 to 20: db4 as 4, paSpace as 4 and sbTwo as 2; in the
             // next row db7 is 7, paOdd is 1 and sbOneAndHalf is 1.
             s.Stopbits = sbTwo;
         }),
         Expected(256000, 0x1011, 0, 0, 4, 4, 2, 17, 19)},
        {"odd 7 one-and-half",
         With([](TAfComSettings& s) {
             s.BaudRate = br110;
             s.Databits = db7;
             s.Parity = paOdd;
             s.Stopbits = sbOneAndHalf;
         }),
         Expected(110, 0x1011, 0, 0, 7, 1, 1, 17, 19)},
        {"user rate",
         With([](TAfComSettings& s) {
             s.BaudRate = brUser;
             // brUser takes the rate from UserBaudRate; a default UserBaudRate yields 0 in the
             // block, as the next row shows.
             s.UserBaudRate = 250000;
         }),
         Expected(250000, 0x1011, 0, 0, 8, 0, 0, 17, 19)},
        {"user rate of zero", With([](TAfComSettings& s) { s.BaudRate = brUser; }),
         Expected(0, 0x1011, 0, 0, 8, 0, 0, 17, 19)},
        {"table rate ignores a stale user rate",
         With([](TAfComSettings& s) {
             s.BaudRate = br57600;
             // Only brUser reads UserBaudRate; a table rate ignores whatever it holds.
             s.UserBaudRate = 31250;
         }),
         Expected(57600, 0x1011, 0, 0, 8, 0, 0, 17, 19)},
    };
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RawBytes(AfBuildDCB(c.settings)), c.expected);
    }
}

TEST(DcbMapping, EveryTableRateReachesTheBlock) {
    // Indexed by the enum's value, so rates[i] assumes br110 is 0 and that these 15 entries follow
    // TAfBaudrate's order up to brUser.
    const uint32_t rates[] = {110,   300,   600,   1200,   2400,   4800,   9600,  14400,
                              19200, 38400, 56000, 57600, 115200, 128000, 256000};
    for (int i = br110; i < brUser; ++i) {
        TAfComSettings s;
        s.BaudRate = static_cast<TAfBaudrate>(i);
        EXPECT_EQ(AfBuildDCB(s).BaudRate, rates[i]) << i;
        TAfComSettings back;
        // Reading the built block back must map each table rate to the same enum value and not to
        // brUser.
        AfSettingsFromDCB(AfBuildDCB(s), back);
        EXPECT_EQ(back.BaudRate, s.BaudRate);
    }
}

// Starts from the block of default settings (9600, flags 0x1011, 8 data bits) and changes only
// what the lambda edits.
DCB BlockWith(void (*edit)(DCB&)) {
    DCB dcb = AfBuildDCB(TAfComSettings{});
    edit(dcb);
    return dcb;
}

TEST(DcbMapping, ReadsSettingsFromABlock) {
    struct Case {
        std::string name;
        DCB block;
        TAfBaudrate baud;
        int32_t userBaud;  // starting UserBaudRate is 777
        TAfDatabits databits;
        TAfParity parity;
        TAfStopbits stopbits;
        TAfFlowControl flow;
        TAfComOptions options;
    };
    // A rate found in the table selects its enum and leaves UserBaudRate alone; any other non-zero
    // rate selects brUser and is stored there; rate 0 selects brUser but keeps the old
    // UserBaudRate.
    const Case cases[] = {
        {"table rate", BlockWith([](DCB& d) { d.BaudRate = 57600; }), br57600, 777, db8, paNone,
         sbOne, fwNone, {}},
        {"rate outside the table", BlockWith([](DCB& d) { d.BaudRate = 31250; }), brUser, 31250,
         db8, paNone, sbOne, fwNone, {}},
        {"rate 0 keeps the user rate", BlockWith([](DCB& d) { d.BaudRate = 0; }), brUser, 777, db8,
         paNone, sbOne, fwNone, {}},
        {"frame in range",
         BlockWith([](DCB& d) {
             d.ByteSize = 5;
             d.Parity = 3;
             d.StopBits = 2;
         }),
         br9600, 777, db5, paMark, sbTwo, fwNone, {}},
        {"frame out of range",
         BlockWith([](DCB& d) {
             // ByteSize 9, Parity 7 and StopBits 5 are all outside their ranges and read as db8,
             // paNone and sbOne, the same values the starting settings already hold.
             d.ByteSize = 9;
             d.Parity = 7;
             d.StopBits = 5;
         }),
         br9600, 777, db8, paNone, sbOne, fwNone, {}},
        {"byte size below range", BlockWith([](DCB& d) { d.ByteSize = 3; }), br9600, 777, db8,
         paNone, sbOne, fwNone, {}},
        {"dtr/dsr wins over rts/cts", BlockWith([](DCB& d) { d.Flags |= 0x0028 | 0x2004; }), br9600,
         777, db8, paNone, sbOne, fwDtrDsr, {}},
        {"rts/cts", BlockWith([](DCB& d) { d.Flags = 0x2005; }), br9600, 777, db8, paNone, sbOne,
         fwRtsCts, {}},
        {"xon/xoff needs both bits", BlockWith([](DCB& d) { d.Flags = 0x0301; }), br9600, 777, db8,
         paNone, sbOne, fwXOnXOff, {}},
        {"fOutX alone is no flow control", BlockWith([](DCB& d) { d.Flags = 0x0101; }), br9600, 777,
         db8, paNone, sbOne, fwNone, {}},
        {"options from their bits", BlockWith([](DCB& d) { d.Flags = 0x0C43; }), br9600, 777, db8,
         paNone, sbOne, fwNone, {coParityCheck, coDsrSensitivity, coErrorChar, coStripNull}},
    };
    // In the flow rows, a block with both handshake pairs set reads as DTR/DSR; XON/XOFF needs
    // 0x0100 and 0x0200 together, and 0x0100 alone reads as no flow control.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TAfComSettings s;
        // 777 marks UserBaudRate, so a row can tell whether reading overwrote it.
        s.UserBaudRate = 777;
        // No block here sets 0x0080, so coIgnoreXOff must disappear: reading replaces the option
        // set rather than adding to it.
        s.Options = {coIgnoreXOff};
        AfSettingsFromDCB(c.block, s);
        EXPECT_EQ(s.BaudRate, c.baud);
        EXPECT_EQ(s.UserBaudRate, c.userBaud);
        EXPECT_EQ(s.Databits, c.databits);
        EXPECT_EQ(s.Parity, c.parity);
        EXPECT_EQ(s.Stopbits, c.stopbits);
        EXPECT_EQ(s.FlowControl, c.flow);
        EXPECT_EQ(s.Options.Bits(), c.options.Bits());
    }
}

TEST(DcbMapping, ReadingTakesCharactersAndLimitsButNotTheLines) {
    DCB dcb = BlockWith([](DCB& d) {
        d.Flags = 0x0001;  // both lines disabled in the block
        d.XonChar = 'a';
        d.XoffChar = 'b';
        d.XonLim = 7;
        d.XoffLim = 9;
    });
    TAfComSettings s;
    AfSettingsFromDCB(dcb, s);
    // DTR and RTS stay at their starting true although the block clears both line bits, while the
    // characters and limits are copied.
    EXPECT_TRUE(s.DTR);
    EXPECT_TRUE(s.RTS);
    EXPECT_EQ(s.XOnChar, 'a');
    EXPECT_EQ(s.XOffChar, 'b');
    EXPECT_EQ(s.XOnLim, 7);
    EXPECT_EQ(s.XOffLim, 9);
}

TEST(DcbMapping, OnOffLimits) {
    struct Case {
        int32_t inBufSize;
        TAfFlowControl flow;
        uint16_t on, off;
    };
    // With XON/XOFF, RTS/CTS or DTR/DSR, on is inBufSize / 4 and off is inBufSize minus that, both
    // cut to 16 bits: 4098 gives 1024 and 3074. fwNone gives 0 and 0.
    const Case cases[] = {
        {4096, fwNone, 0, 0},
        {4096, fwXOnXOff, 1024, 3072},
        {16384, fwRtsCts, 4096, 12288},
        {4098, fwDtrDsr, 1024, 3074},
        // 262144 / 4 = 65536 -> 0; 196608 -> 0: wrapped, not clamped.
        {262144, fwXOnXOff, 0, 0},
        // 300000 / 4 = 75000 -> 9464; 225000 -> 28392.
        {300000, fwXOnXOff, 9464, 28392},
        // A negative size truncates toward zero: -5 / 4 = -1.
        {-5, fwXOnXOff, 65535, 65532},
    };
    for (const Case& c : cases) {
        // Both start at 1, so the fwNone row proves the function writes zeros rather than leaving
        // the values untouched.
        uint16_t on = 1, off = 1;
        AfOnOffLimits(c.inBufSize, c.flow, on, off);
        EXPECT_EQ(on, c.on) << c.inBufSize;
        EXPECT_EQ(off, c.off) << c.inBufSize;
    }
    EXPECT_EQ(AfComplementLimit(4096, 1000), 3096);
    // 4096 − 5000 is −904, which wraps to 65536 − 904 = 64632 instead of clamping at 0.
    EXPECT_EQ(AfComplementLimit(4096, 5000), 64632);
}

}  // namespace
