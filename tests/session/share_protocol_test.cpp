// The shared port's protocol engine, without sockets: the opening
// negotiation a client needs, the client's bytes and requests split out of
// its stream (split anywhere), data both ways exact with IAC and CR, the
// answers it makes itself, and modem-state notifications per the mask.

#include "session/Rfc2217Server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using telnet::DO;
using telnet::IAC;
using telnet::SB;
using telnet::SE;
using telnet::WILL;
using telnet::WONT;
constexpr uint8_t CPO = telnet::OPT_COM_PORT;

// Builds one COM-PORT subnegotiation frame around body through the same
// telnet::AppendSubnegotiation the server uses, so expected answers are framed, and 255 bytes
// escaped, exactly as the server writes them (see the 0xFF mask case below).
Bytes Sub(std::initializer_list<uint8_t> body) {
    Bytes out;
    const Bytes b(body);
    telnet::AppendSubnegotiation(out, CPO, b.data(), b.size());
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A server that has agreed binary both ways with its client.
void Negotiate(TRfc2217Server& server) {
    Bytes out;
    server.Start(out);
    // The client's agreement: WILL and DO for both binary and COM-PORT. Suppress-go-ahead is
    // offered by the server but left unanswered here, so no test below relies on it being agreed.
    const Bytes agree{IAC, WILL, telnet::OPT_BINARY, IAC, DO, telnet::OPT_BINARY, IAC, WILL, CPO, IAC, DO, CPO};
    TRfc2217Server::TInput in;
    // Agreement to the server's own offers must produce no reply bytes; out is kept only so the
    // server has somewhere to write.
    EXPECT_TRUE(server.Feed(agree.data(), agree.size(), in, out));
}

TEST(ShareProtocol, OpeningOffersBinarySgaAndComPortAndRefusesEcho) {
    TRfc2217Server server(TShareProtocol::Rfc2217);
    Bytes out;
    server.Start(out);
    for (uint8_t option : {telnet::OPT_BINARY, telnet::OPT_SGA, CPO}) {
        const Bytes will{IAC, WILL, option};
        // Every offer is checked as a WILL and as a DO anywhere in the opening bytes, so the test
        // does not depend on their order.
        EXPECT_NE(std::search(out.begin(), out.end(), will.begin(), will.end()), out.end()) << int(option);
        const Bytes doIt{IAC, DO, option};
        EXPECT_NE(std::search(out.begin(), out.end(), doIt.begin(), doIt.end()), out.end()) << int(option);
    }
    // A client asking for echo is refused; agreement to our own offers is
    // not answered again.
    out.clear();
    // The DO ECHO comes first and the client's WILL/DO COM-PORT after it, so the expected output
    // shows that only the refusal is sent and that the accepted offers draw no second answer.
    const Bytes ask{IAC, DO, telnet::OPT_ECHO, IAC, WILL, CPO, IAC, DO, CPO};
    TRfc2217Server::TInput in;
    ASSERT_TRUE(server.Feed(ask.data(), ask.size(), in, out));
    EXPECT_EQ(out, (Bytes{IAC, WONT, telnet::OPT_ECHO}));
    EXPECT_TRUE(in.Data.empty());
}

TEST(ShareProtocol, AllByteValuesPassBothWaysInBinary) {
    TRfc2217Server server(TShareProtocol::Rfc2217);
    Negotiate(server);
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
    // To the client: IAC doubled, CR alone.
    Bytes sent;
    server.AppendDeviceData(sent, all.data(), all.size());
    // 256 values plus one: only 255 gains an extra byte, so the last two bytes are the doubled
    // IAC.
    ASSERT_EQ(sent.size(), 257u);
    EXPECT_EQ(sent[255], IAC);
    EXPECT_EQ(sent[256], IAC);
    // CR is byte 13; finding byte 14 right at index 14 shows that no NUL or LF was added after the
    // CR.
    EXPECT_EQ(sent[14], 14);
    // From the client, fed one byte at a time so every sequence is split.
    Bytes wire;
    telnet::AppendData(wire, all.data(), all.size(), true);
    TRfc2217Server::TInput in;
    Bytes out;
    // Feeding one byte per call splits every IAC pair between calls, so the parser must carry
    // escape state from one Feed to the next.
    for (uint8_t b : wire) ASSERT_TRUE(server.Feed(&b, 1, in, out));
    EXPECT_EQ(in.Data, std::string(all.begin(), all.end()));
    // Plain data, doubled IACs included, never makes the server answer anything.
    EXPECT_TRUE(out.empty());
}

TEST(ShareProtocol, RawPassesEverythingUntouched) {
    TRfc2217Server server(TShareProtocol::Raw);
    Bytes out;
    server.Start(out);
    EXPECT_TRUE(out.empty());
    // A lone IAC, a CR NUL and a whole COM-PORT subnegotiation would all be interpreted in Rfc2217
    // mode; in Raw mode each must come out as plain bytes.
    const Bytes wire = Cat({Bytes{IAC, 0x0D, 0x00}, Sub({1, 0, 0, 0x4B, 0})});
    TRfc2217Server::TInput in;
    ASSERT_TRUE(server.Feed(wire.data(), wire.size(), in, out));
    EXPECT_EQ(in.Data, std::string(wire.begin(), wire.end()));
    EXPECT_TRUE(in.Requests.empty());
    server.AppendDeviceData(out, wire.data(), wire.size());
    // Raw output adds no IAC doubling, so the bytes come back identical.
    EXPECT_EQ(out, wire);
    server.ModemState(kModemCts, out);
    server.ModemState(0, out);
    server.AppendReply(out, {rfc2217::SET_BAUDRATE, 9600}, 9600);
    // Modem changes and replies write nothing in Raw mode, so out still holds just the echoed wire
    // bytes.
    EXPECT_EQ(out, wire);
}

TEST(ShareProtocol, RequestsComeOutInOrderBetweenData) {
    TRfc2217Server server(TShareProtocol::Rfc2217);
    Negotiate(server);
    // The baud body is a 4-byte big-endian value: 0x00 0x01 0xC2 0x00 = 0x01C200 = 115200, which
    // is how the first expected request gets its value.
    const Bytes wire = Cat({Bytes{'a'}, Sub({rfc2217::SET_BAUDRATE, 0x00, 0x01, 0xC2, 0x00}), Bytes{'b'},
                            Sub({rfc2217::SET_DATASIZE, 7}), Sub({rfc2217::SET_PARITY, 3}),
                            Sub({rfc2217::SET_STOPSIZE, 2}), Sub({rfc2217::SET_CONTROL, rfc2217::RTS_ON}),
                            Sub({rfc2217::PURGE_DATA, 3}),
                            // Wrong sizes are no requests.
                            Sub({rfc2217::SET_BAUDRATE, 1}), Sub({rfc2217::SET_PARITY})});
    TRfc2217Server::TInput in;
    Bytes out;
    ASSERT_TRUE(server.Feed(wire.data(), wire.size(), in, out));
    EXPECT_EQ(in.Data, "ab");
    // The data bytes land in Data and the requests in Requests, each list in arrival order; the
    // two malformed frames at the end are left out silently rather than failing Feed.
    const std::vector<rfc2217::TRequest> expected{{rfc2217::SET_BAUDRATE, 115200}, {rfc2217::SET_DATASIZE, 7},
                                                  {rfc2217::SET_PARITY, 3},        {rfc2217::SET_STOPSIZE, 2},
                                                  {rfc2217::SET_CONTROL, 11},      {rfc2217::PURGE_DATA, 3}};
    // SET_CONTROL's value is taken from its one body byte as it is; 11 here is what
    // rfc2217::RTS_ON held on the wire.
    EXPECT_EQ(in.Requests, expected);
    // Requests are only handed up; the server writes no reply until AppendReply is called.
    EXPECT_TRUE(out.empty());
}

TEST(ShareProtocol, RepliesCarryServerCodes) {
    TRfc2217Server server(TShareProtocol::Rfc2217);
    Negotiate(server);
    const struct {
        rfc2217::TRequest Request;
        uint32_t Value;
        Bytes Expected;
    } kCases[] = {
        {{rfc2217::SET_BAUDRATE, 115200}, 115200, Sub({101, 0x00, 0x01, 0xC2, 0x00})},
        {{rfc2217::SET_BAUDRATE, 0}, 9600, Sub({101, 0x00, 0x00, 0x25, 0x80})},
        {{rfc2217::SET_DATASIZE, 7}, 8, Sub({102, 8})},
        {{rfc2217::SET_PARITY, 3}, 3, Sub({103, 3})},
        {{rfc2217::SET_STOPSIZE, 2}, 2, Sub({104, 2})},
        {{rfc2217::SET_CONTROL, 7}, 8, Sub({105, 8})},
        {{rfc2217::PURGE_DATA, 3}, 3, Sub({112, 3})},
    };
    // The reply code is the request code plus 100, as the RFC 2217 server codes are, and the body
    // carries the given Value, not the requested one. A baud query (0) is answered with 9600 =
    // 0x00002580, and a data size of 7 with the 8 actually in use.
    for (const auto& c : kCases) {
        Bytes out;
        server.AppendReply(out, c.Request, c.Value);
        EXPECT_EQ(out, c.Expected) << int(c.Request.command);
    }
}

TEST(ShareProtocol, AnswersWhatNeedsNoPort) {
    TRfc2217Server server(TShareProtocol::Rfc2217);
    Negotiate(server);
    Bytes out;
    // The first ModemState only records the lines as the baseline for later changes, so nothing is
    // sent even with lines raised.
    server.ModemState(kModemCts | kModemCd, out);  // the first state is no change
    EXPECT_TRUE(out.empty());
    const struct {
        Bytes Ask;
        Bytes Answer;
    } kCases[] = {
        {Sub({rfc2217::SIGNATURE}), Sub({100, 'Z', 'e', 'l', 'v', 'i', 'k'})},
        {Sub({rfc2217::SIGNATURE, 'p', 'y'}), {}},
        {Sub({rfc2217::SET_MODEMSTATE_MASK, 0x30}), Sub({111, 0x30})},
        {Sub({rfc2217::SET_LINESTATE_MASK, 0}), Sub({110, 0})},
        {Sub({rfc2217::NOTIFY_MODEMSTATE}), Sub({107, 0x90})},
        {Sub({rfc2217::NOTIFY_LINESTATE}), Sub({106, 0})},
        // A client's mask value of 255 is doubled on the wire.
        {Sub({rfc2217::SET_MODEMSTATE_MASK, 0xFF}), Sub({111, 0xFF})},
    };
    // Each request here is answered by the server itself: the mask is echoed back,
    // NOTIFY_MODEMSTATE reports the current lines (CTS and CD, 0x90) with no change bits, and a
    // SIGNATURE carrying the client's own text draws no answer. None of them reaches Requests.
    for (const auto& c : kCases) {
        TRfc2217Server::TInput in;
        out.clear();
        ASSERT_TRUE(server.Feed(c.Ask.data(), c.Ask.size(), in, out));
        EXPECT_EQ(out, c.Answer);
        EXPECT_TRUE(in.Requests.empty());
    }
    // Flow-control suspend and resume give no request and no reply; they only toggle Suspended.
    const Bytes suspend = Sub({rfc2217::FLOWCONTROL_SUSPEND});
    TRfc2217Server::TInput in;
    ASSERT_TRUE(server.Feed(suspend.data(), suspend.size(), in, out));
    EXPECT_TRUE(server.Suspended());
    const Bytes resume = Sub({rfc2217::FLOWCONTROL_RESUME});
    ASSERT_TRUE(server.Feed(resume.data(), resume.size(), in, out));
    EXPECT_FALSE(server.Suspended());
}

TEST(ShareProtocol, ModemStateNotifiesChangesPerMask) {
    TRfc2217Server server(TShareProtocol::Rfc2217);
    Negotiate(server);
    Bytes out;
    // Baseline of all lines low; no notification.
    server.ModemState(0, out);
    ASSERT_TRUE(out.empty());
    const struct {
        uint8_t Lines;
        Bytes Expected;
    } kSteps[] = {
        {kModemCts, Sub({107, 0x11})},
        {kModemCts, {}},                                   // no change, nothing said
        {kModemCts | kModemDsr | kModemRi, Sub({107, 0x72})},
        {kModemCts | kModemDsr, Sub({107, 0x34})},         // RI's end
        {kModemCd | kModemCts | kModemDsr, Sub({107, 0xB8})},
    };
    for (const auto& s : kSteps) {
        out.clear();
        server.ModemState(s.Lines, out);
        EXPECT_EQ(out, s.Expected) << int(s.Lines);
    }
    // Only the lines the client asked for: CTS and its change.
    const Bytes mask = Sub({rfc2217::SET_MODEMSTATE_MASK, 0x11});
    TRfc2217Server::TInput in;
    ASSERT_TRUE(server.Feed(mask.data(), mask.size(), in, out));
    out.clear();
    server.ModemState(kModemCts, out);  // DSR and CD dropped: masked out
    EXPECT_TRUE(out.empty());
    server.ModemState(0, out);
    // CTS dropping: only its delta bit 0x01 is left, because the CTS state bit is now zero.
    EXPECT_EQ(out, Sub({107, 0x01}));
}

TEST(ShareProtocol, MalformedStreamFailsAfterWhatCameBefore) {
    TRfc2217Server server(TShareProtocol::Rfc2217);
    Negotiate(server);
    // Inside a subnegotiation an IAC may only be followed by IAC or SE; 'x' makes the stream
    // malformed.
    const Bytes wire{'o', 'k', IAC, SB, CPO, 1, IAC, 'x'};
    TRfc2217Server::TInput in;
    Bytes out;
    // Feed returns false, but data decoded before the bad sequence stays in Data.
    EXPECT_FALSE(server.Feed(wire.data(), wire.size(), in, out));
    EXPECT_EQ(in.Data, "ok");
    // A body past any request's size is refused too.
    TRfc2217Server other(TShareProtocol::Rfc2217);
    Negotiate(other);
    // A COM-PORT body of 5000 bytes with no SE is refused while it is still open, so the server
    // never has to buffer an unbounded body.
    Bytes big{IAC, SB, CPO};
    big.insert(big.end(), 5000, 'a');
    TRfc2217Server::TInput in2;
    EXPECT_FALSE(other.Feed(big.data(), big.size(), in2, out));
}

TEST(ShareProtocol, RefusalTextIsData) {
    Bytes out;
    // The text has no IAC and its CR is followed by LF, so encoding it as Rfc2217 data leaves it
    // unchanged.
    TRfc2217Server::AppendText(out, "in use\r\n", TShareProtocol::Rfc2217);
    EXPECT_EQ(out, (Bytes{'i', 'n', ' ', 'u', 's', 'e', '\r', '\n'}));
}

}  // namespace
