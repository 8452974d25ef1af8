// The pure parts of a sequence: the texts it reads (settings, hex), the
// bytes it quotes, the XML it writes, and the received bytes' arrival marks.

#include "script/JUnitReport.h"
#include "script/SequencePort.h"
#include "script/SequenceText.h"

#include "platform/serial/LineSettings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Each row's text either parses into a DCB with the listed rate, data bits, parity, stop bits and
// flow mode, or is refused. Case and surrounding spaces do not matter. A rate alone, nine data
// bits, an unknown parity letter, three stop bits, a rate in words, a rate of 49, an unknown flow
// word or a word after the flow are all refused.
TEST(SequenceText, LineSettings) {
    const struct {
        const char* Text;
        bool Valid;
        uint32_t Rate;
        uint8_t Bits, Parity, Stop;
        TFlowMode Flow;
    } kCases[] = {
        {"115200 8N1", true, 115200, 8, NOPARITY, ONESTOPBIT, kFlowNone},
        {"  9600   7e2  ", true, 9600, 7, EVENPARITY, TWOSTOPBITS, kFlowNone},
        {"19200 8O1.5 rtscts", true, 19200, 8, ODDPARITY, ONE5STOPBITS, kFlowRtsCts},
        {"300 5M1 XonXoff", true, 300, 5, MARKPARITY, ONESTOPBIT, kFlowXOnXOff},
        {"250000 8S1 dtrdsr", true, 250000, 8, SPACEPARITY, ONESTOPBIT, kFlowDtrDsr},
        {"115200", false},
        {"115200 9N1", false},
        {"115200 8X1", false},
        {"115200 8N3", false},
        {"fast 8N1", false},
        {"49 8N1", false},
        {"115200 8N1 magic", false},
        {"115200 8N1 rtscts extra", false},
        {"", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Text);
        const std::optional<DCB> dcb = ParseLineSettings(c.Text);
        ASSERT_EQ(dcb.has_value(), c.Valid);
        if (!dcb) continue;
        EXPECT_EQ(dcb->BaudRate, c.Rate);
        EXPECT_EQ(dcb->ByteSize, c.Bits);
        EXPECT_EQ(dcb->Parity, c.Parity);
        EXPECT_EQ(dcb->StopBits, c.Stop);
        EXPECT_EQ(FlowModeOf(dcb->Flags), c.Flow);
    }
}

// Hex pairs may be separated by spaces or run together, in either letter case, and empty text
// gives no bytes. A lone digit, a 0x prefix, non-hex letters and commas make the result empty.
TEST(SequenceText, HexBytes) {
    EXPECT_EQ(ParseHexBytes("01 03 00 0A"), std::string("\x01\x03\x00\x0A", 4));
    EXPECT_EQ(ParseHexBytes("ff00aB"), std::string("\xFF\x00\xAB", 3));
    EXPECT_EQ(ParseHexBytes(""), std::string());
    for (const char* bad : {"0", "01 3", "0x01", "GG", "01,02"}) EXPECT_FALSE(ParseHexBytes(bad)) << bad;
}

// Control bytes become \r, \n, \t or \xNN escapes, and quotes and backslashes are escaped. With a
// limit of 3, only "abc" is quoted and the full length of 6 follows.
TEST(SequenceText, QuotedBytes) {
    EXPECT_EQ(QuoteBytes("PIN\r\n"), "\"PIN\\r\\n\"");
    EXPECT_EQ(QuoteBytes(std::string("a\"\\\x00\xFF\t", 6)), "\"a\\\"\\\\\\x00\\xFF\\t\"");
    EXPECT_EQ(QuoteBytes("abcdef", 3), "\"abc\"... (6 bytes)");
}

TEST(SequenceText, XmlCarriesAnyText) {
    // Markup, line ends in an attribute, control bytes and broken UTF-8.
    EXPECT_EQ(XmlText("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
    // By default, line ends and tabs become numeric character references so that they survive
    // inside an attribute. With false, line ends and quotes are kept as they are.
    EXPECT_EQ(XmlText("1\n2\t3\r"), "1&#10;2&#9;3&#13;");
    EXPECT_EQ(XmlText("1\n2\"", false), "1\n2\"");
    // Control bytes, NUL and DEL included, cannot appear in XML text, so they come out as \xNN
    // escapes.
    EXPECT_EQ(XmlText(std::string("\x01\x7F\x00", 3)), "\\x01\\x7F\\x00");
    // Valid multi-byte UTF-8, including a four-byte character, passes unchanged.
    EXPECT_EQ(XmlText("zażółć ✓ 𝄞"), "zażółć ✓ 𝄞");
    // Bytes that do not form valid UTF-8 are escaped one byte at a time, while the '(' among them
    // is kept.
    EXPECT_EQ(XmlText("\xC3(\xFF\xED\xA0\x80\xEF\xBF\xBE"), "\\xC3(\\xFF\\xED\\xA0\\x80\\xEF\\xBF\\xBE");
}

TEST(SequenceText, ReceivedBytesKeepTheirArrival) {
    TReceivedBytes r;
    r.Add("AB", 100);
    r.Add("CD", 200);
    r.Add("E", 200);  // the same arrival joins its piece
    // An empty piece adds no bytes, so no byte carries stamp 300.
    r.Add("", 300);
    EXPECT_EQ(r.Bytes(), "ABCDE");
    EXPECT_EQ(r.ArrivalOf(0), 100);
    EXPECT_EQ(r.ArrivalOf(1), 100);
    EXPECT_EQ(r.ArrivalOf(2), 200);
    EXPECT_EQ(r.ArrivalOf(4), 200);
    // A match that ends inside a piece leaves the piece's time to its rest.
    r.Consume(3);
    EXPECT_EQ(r.Bytes(), "DE");
    EXPECT_EQ(r.ArrivalOf(0), 200);
    // After the consume, "F" sits at index 2, behind "DE".
    r.Add("F", 400);
    EXPECT_EQ(r.ArrivalOf(2), 400);
    // Dropping "DE" leaves "F" first, with its own stamp.
    r.Consume(2);
    EXPECT_EQ(r.ArrivalOf(0), 400);
    r.Clear();
    EXPECT_EQ(r.Bytes(), "");
}

// Two pieces of kMaxBytes / 2 + 1 bytes plus "end" overflow the limit. The oldest bytes are
// dropped from the front, so the size stays at kMaxBytes, the tail is "end" with stamp 3, and the
// first kept byte still belongs to the first piece.
TEST(SequenceText, ReceivedBytesAreBounded) {
    TReceivedBytes r;
    const std::string chunk(TReceivedBytes::kMaxBytes / 2 + 1, 'x');
    r.Add(chunk, 1);
    r.Add(chunk, 2);
    r.Add("end", 3);
    EXPECT_EQ(r.Bytes().size(), TReceivedBytes::kMaxBytes);
    EXPECT_EQ(r.Bytes().substr(r.Bytes().size() - 3), "end");
    EXPECT_EQ(r.ArrivalOf(0), 1);
    EXPECT_EQ(r.ArrivalOf(r.Bytes().size() - 1), 3);
}

}  // namespace
