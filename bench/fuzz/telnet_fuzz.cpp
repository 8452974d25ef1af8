// The remote port's decoder on what a server sends: arbitrary bytes go
// through the telnet decoder as the remote device feeds it (the option
// negotiation answered, binary mode following the server's, every com-port
// subnegotiation parsed and acted on as the device acts on it).
//
// Input: the server's stream, as a recording holds it.
//
// Checked: the stream gives the same data, negotiations, messages and end
// state whether it arrives whole, one byte at a time or in pieces of 1 to
// 13 bytes; no more data comes out than went in, and no subnegotiation
// body is longer than the device's limit; every parsed message is one the
// device can act on (a reply's kind and grant, modem and line-state bits
// in range); the device's negotiation with a server that offers and asks
// what the stream did settles, both sides agreeing; and the encoders' output decodes back to the bytes: the input
// as data, in and out of binary mode, and as a subnegotiation body.

#include "platform/serial/ComPortControl.h"
#include "platform/serial/RemoteDevice.h"
#include "platform/serial/SerialTypes.h"
#include "platform/serial/TelnetCodec.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what, size_t size) {
    std::fprintf(stderr, "telnet: %s for a stream of %zu bytes\n", what, size);
    std::abort();
}

size_t Size = 0;

// What the decoder found, in order, with adjacent data merged.
struct TEvent {
    enum TKind : uint8_t { Data, Negotiation, Subnegotiation } kind;
    uint8_t verb = 0;
    uint8_t option = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const TEvent&) const = default;
};

uint32_t AllEvents() { return EV_CTS | EV_DSR | EV_RING | EV_RLSD; }
uint32_t AllErrors() { return CE_OVERRUN | CE_RXPARITY | CE_FRAME | CE_BREAK; }

// Plays the remote device's part: the options it asks for and answers,
// binary mode following the server's, the com-port messages checked.
class TDevice final : public telnet::TSink {
public:
    TDevice()
        : Decoder(remote::kMaxSubnegotiation),
          Options({telnet::OPT_BINARY, telnet::OPT_SGA, telnet::OPT_COM_PORT}, {telnet::OPT_BINARY, telnet::OPT_SGA}) {
        Options.Start(Answers);
    }

    void OnData(const uint8_t* data, size_t count) override {
        if (!Events.empty() && Events.back().kind == TEvent::Data)
            Events.back().bytes.insert(Events.back().bytes.end(), data, data + count);
        else
            Events.push_back({TEvent::Data, 0, 0, {data, data + count}});
        DataBytes += count;
    }

    void OnNegotiation(uint8_t verb, uint8_t option) override {
        Events.push_back({TEvent::Negotiation, verb, option, {}});
        const size_t before = Answers.size();
        Options.Receive(verb, option, Answers);
        if (Answers.size() - before > 3) Fail("more than one answer to one negotiation", Size);
        Decoder.SetBinary(Options.Remote(telnet::OPT_BINARY) == telnet::TOptions::TState::Yes);
    }

    bool OnSubnegotiation(uint8_t option, const uint8_t* body, size_t count) override {
        if (count > remote::kMaxSubnegotiation) Fail("a body over the limit", Size);
        Events.push_back({TEvent::Subnegotiation, 0, option, {body, body + count}});
        if (option != telnet::OPT_COM_PORT) return true;
        const rfc2217::TServerMessage m = rfc2217::ParseServerMessage(body, count);
        switch (m.kind) {
            case rfc2217::TServerMessage::Malformed: return false;
            case rfc2217::TServerMessage::Reply: {
                if (m.command >= rfc2217::kServerOffset) Fail("a reply to no client command", Size);
                const rfc2217::TRequest asked{m.command, m.value};
                if (static_cast<size_t>(rfc2217::ReplyKindOf(asked)) >= rfc2217::kReplyKinds)
                    Fail("a reply of no kind", Size);
                if (!rfc2217::ReplyGrants(asked, m.value)) Fail("a reply that does not grant itself", Size);
                break;
            }
            case rfc2217::TServerMessage::Modemstate: {
                if (m.value > 0xFF) Fail("a modem state over a byte", Size);
                const auto now = static_cast<uint8_t>(m.value);
                if (rfc2217::ModemStateEvents(Modem, now) & ~AllEvents()) Fail("a modem event of no line", Size);
                if (rfc2217::ModemStatusOf(now) & ~0xF0u) Fail("a modem status of no line", Size);
                Modem = now;
                break;
            }
            case rfc2217::TServerMessage::Linestate:
                if (m.value > 0xFF) Fail("a line state over a byte", Size);
                if (rfc2217::LineStateErrors(static_cast<uint8_t>(m.value)) & ~AllErrors())
                    Fail("a line error of no kind", Size);
                break;
            default: break;
        }
        return true;
    }

    telnet::TDecoder Decoder;
    telnet::TOptions Options;
    std::vector<uint8_t> Answers;
    std::vector<TEvent> Events;
    size_t DataBytes = 0;
    uint8_t Modem = 0;
};

// Feeds the stream in pieces of the given lengths (0: the rest at once).
void Feed(TDevice& device, const uint8_t* data, size_t size, size_t (*piece)(const uint8_t*, size_t)) {
    size_t at = 0;
    while (at < size) {
        size_t n = piece ? piece(data, at) : size - at;
        if (n > size - at) n = size - at;
        const bool ok = device.Decoder.Feed(data + at, n, device);
        if (ok == device.Decoder.Failed()) Fail("Feed and Failed disagree", size);
        at += n;
    }
}

size_t OneByte(const uint8_t*, size_t) { return 1; }
// Cut points from the stream itself, so a recording needs no prefix.
size_t Pieces(const uint8_t* data, size_t at) { return 1 + (data[at] * 31u + at) % 13; }

// The device's negotiation against a server that offers what the stream
// offered (WILL) and asks for what it asked for (DO), both starting at once:
// the exchange settles, with no option left asked and both sides agreeing
// on every option's state.
void Settle(const std::vector<TEvent>& events) {
    std::vector<uint8_t> offers;
    std::vector<uint8_t> asks;
    for (const TEvent& e : events) {
        if (e.kind != TEvent::Negotiation) continue;
        if (e.verb == telnet::WILL) offers.push_back(e.option);
        if (e.verb == telnet::DO) asks.push_back(e.option);
    }
    telnet::TOptions server(offers, asks);
    telnet::TOptions device({telnet::OPT_BINARY, telnet::OPT_SGA, telnet::OPT_COM_PORT},
                            {telnet::OPT_BINARY, telnet::OPT_SGA});
    std::vector<uint8_t> toServer;
    std::vector<uint8_t> toDevice;
    device.Start(toServer);
    server.Start(toDevice);
    for (int round = 0; !toServer.empty() || !toDevice.empty(); ++round) {
        if (round == 64) Fail("the negotiation does not settle", Size);
        std::vector<uint8_t> nextToServer;
        std::vector<uint8_t> nextToDevice;
        for (size_t i = 0; i + 2 < toServer.size(); i += 3) server.Receive(toServer[i + 1], toServer[i + 2], nextToDevice);
        for (size_t i = 0; i + 2 < toDevice.size(); i += 3) device.Receive(toDevice[i + 1], toDevice[i + 2], nextToServer);
        toServer = std::move(nextToServer);
        toDevice = std::move(nextToDevice);
    }
    using S = telnet::TOptions::TState;
    for (int o = 0; o < 256; ++o) {
        const auto option = static_cast<uint8_t>(o);
        if (device.Local(option) == S::Asked || device.Remote(option) == S::Asked || server.Local(option) == S::Asked ||
            server.Remote(option) == S::Asked)
            Fail("an option left asked", Size);
        if ((device.Local(option) == S::Yes) != (server.Remote(option) == S::Yes) ||
            (device.Remote(option) == S::Yes) != (server.Local(option) == S::Yes))
            Fail("the sides disagree on an option", Size);
    }
}

void RoundTrip(const uint8_t* data, size_t size) {
    for (bool binary : {false, true}) {
        std::vector<uint8_t> wire;
        telnet::AppendData(wire, data, size, binary);
        TDevice device;
        device.Decoder.SetBinary(binary);
        // Only data: no negotiation reaches the sink, so the mode stays.
        if (!device.Decoder.Feed(wire.data(), wire.size(), device)) Fail("its own data fails", size);
        const std::vector<uint8_t> back = device.Events.empty() ? std::vector<uint8_t>{} : device.Events[0].bytes;
        if (device.Events.size() > 1 || back != std::vector<uint8_t>(data, data + size))
            Fail("data does not decode back", size);
    }
    const size_t body = size < remote::kMaxSubnegotiation ? size : remote::kMaxSubnegotiation;
    std::vector<uint8_t> wire;
    telnet::AppendSubnegotiation(wire, 99, data, body);
    TDevice device;
    if (!device.Decoder.Feed(wire.data(), wire.size(), device) || device.Events.size() != 1 ||
        device.Events[0].kind != TEvent::Subnegotiation || device.Events[0].option != 99 ||
        device.Events[0].bytes != std::vector<uint8_t>(data, data + body))
        Fail("a subnegotiation does not decode back", size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Size = size;
    TDevice whole, bytes, pieces;
    Feed(whole, data, size, nullptr);
    Feed(bytes, data, size, OneByte);
    Feed(pieces, data, size, Pieces);
    for (const TDevice* d : {&bytes, &pieces}) {
        if (d->Events != whole.Events) Fail("the pieces change what is decoded", size);
        if (d->Decoder.Failed() != whole.Decoder.Failed()) Fail("the pieces change the end state", size);
        if (d->Answers != whole.Answers) Fail("the pieces change the answers", size);
    }
    if (whole.DataBytes > size) Fail("more data out than in", size);
    Settle(whole.Events);
    RoundTrip(data, size);
    return 0;
}
