#include "session/Rfc2217Server.h"

#include "platform/system/ByteOrder.h"

using namespace rfc2217;

namespace {

// A subnegotiation longer than this is no request of the option: the
// longest is a signature text, which no client makes kilobytes long.
constexpr size_t kMaxBody = 1024;
const char kSignature[] = "Zelvik";

}  // namespace

class TRfc2217Server::TSink : public telnet::TSink {
public:
    TSink(TRfc2217Server& server, TInput& in, std::vector<uint8_t>& out) : FServer(server), FIn(in), FOut(out) {}
    void OnData(const uint8_t* data, size_t count) override {
        FIn.Data.append(reinterpret_cast<const char*>(data), count);
    }
    void OnNegotiation(uint8_t verb, uint8_t option) override {
        FServer.FOptions.Receive(verb, option, FOut);
        // From the client's agreement on, its CR is a plain byte.
        FServer.FDecoder.SetBinary(FServer.ClientBinary());
    }
    bool OnSubnegotiation(uint8_t option, const uint8_t* body, size_t count) override {
        // Other options' subnegotiations are not ours to answer.
        if (option == telnet::OPT_COM_PORT) FServer.Subnegotiation(body, count, FIn, FOut);
        return true;
    }

private:
    TRfc2217Server& FServer;
    TInput& FIn;
    std::vector<uint8_t>& FOut;
};

TRfc2217Server::TRfc2217Server(TShareProtocol protocol)
    : FProtocol(protocol),
      FDecoder(kMaxBody),
      FOptions({telnet::OPT_BINARY, telnet::OPT_SGA, telnet::OPT_COM_PORT},
               {telnet::OPT_BINARY, telnet::OPT_SGA, telnet::OPT_COM_PORT}) {}

TRfc2217Server::~TRfc2217Server() = default;

bool TRfc2217Server::ClientBinary() const {
    return FOptions.Remote(telnet::OPT_BINARY) == telnet::TOptions::TState::Yes;
}

void TRfc2217Server::Start(std::vector<uint8_t>& out) {
    if (FProtocol == TShareProtocol::Rfc2217) FOptions.Start(out);
}

bool TRfc2217Server::Feed(const uint8_t* data, size_t count, TInput& in, std::vector<uint8_t>& out) {
    if (FProtocol == TShareProtocol::Raw) {
        in.Data.append(reinterpret_cast<const char*>(data), count);
        return true;
    }
    TSink sink(*this, in, out);
    return FDecoder.Feed(data, count, sink);
}

void TRfc2217Server::Subnegotiation(const uint8_t* body, size_t count, TInput& in, std::vector<uint8_t>& out) {
    if (count == 0) return;
    const uint8_t command = body[0];
    const uint8_t* value = body + 1;
    const size_t size = count - 1;
    // Commands of the server's range come from a client that thinks it is
    // the server: nothing to answer.
    switch (command) {
        case SIGNATURE:
            // An empty signature asks for ours; a text is the client's own.
            if (size == 0)
                AppendServer(out, SIGNATURE, reinterpret_cast<const uint8_t*>(kSignature), sizeof kSignature - 1);
            return;
        case SET_BAUDRATE:
            if (size == 4) in.Requests.push_back({SET_BAUDRATE, LoadBe32(value)});
            return;
        case SET_DATASIZE:
        case SET_PARITY:
        case SET_STOPSIZE:
        case SET_CONTROL:
        case PURGE_DATA:
            if (size == 1) in.Requests.push_back({command, value[0]});
            return;
        case NOTIFY_LINESTATE: {
            // Line errors are told as they happen (none pending here).
            const uint8_t none = 0;
            AppendServer(out, NOTIFY_LINESTATE, &none, 1);
            return;
        }
        case NOTIFY_MODEMSTATE: {
            const uint8_t state = FModem;
            AppendServer(out, NOTIFY_MODEMSTATE, &state, 1);
            return;
        }
        case FLOWCONTROL_SUSPEND: FSuspended = true; return;
        case FLOWCONTROL_RESUME: FSuspended = false; return;
        case SET_LINESTATE_MASK:
        case SET_MODEMSTATE_MASK:
            if (size != 1) return;
            (command == SET_LINESTATE_MASK ? FLineMask : FModemMask) = value[0];
            AppendServer(out, command, value, 1);
            return;
        default: return;
    }
}

void TRfc2217Server::AppendServer(std::vector<uint8_t>& out, uint8_t command, const uint8_t* value,
                                  size_t count) const {
    std::vector<uint8_t> body;
    body.reserve(count + 1);
    body.push_back(static_cast<uint8_t>(command + kServerOffset));
    body.insert(body.end(), value, value + count);
    telnet::AppendSubnegotiation(out, telnet::OPT_COM_PORT, body.data(), body.size());
}

void TRfc2217Server::AppendDeviceData(std::vector<uint8_t>& out, const uint8_t* data, size_t count) const {
    if (FProtocol == TShareProtocol::Raw) {
        out.insert(out.end(), data, data + count);
        return;
    }
    telnet::AppendData(out, data, count, FOptions.Local(telnet::OPT_BINARY) == telnet::TOptions::TState::Yes);
}

void TRfc2217Server::AppendReply(std::vector<uint8_t>& out, const TRequest& request, uint32_t value) const {
    if (FProtocol == TShareProtocol::Raw) return;
    if (request.command == SET_BAUDRATE) {
        uint8_t be[4];
        StoreBe32(be, value);
        AppendServer(out, SET_BAUDRATE, be, 4);
        return;
    }
    // A SET-CONTROL that set something is answered with what it set, a
    // query with the state asked for: the caller's value either way.
    const auto byte = static_cast<uint8_t>(value);
    AppendServer(out, request.command, &byte, 1);
}

void TRfc2217Server::ModemState(uint8_t lines, std::vector<uint8_t>& out) {
    lines &= 0xF0;
    const uint8_t before = FModem;
    const bool known = FModemKnown;
    FModem = lines;
    FModemKnown = true;
    if (FProtocol == TShareProtocol::Raw || !known || lines == before) return;
    const uint8_t moved = static_cast<uint8_t>(lines ^ before);
    uint8_t delta = 0;
    if (moved & kModemCts) delta |= 0x01;
    if (moved & kModemDsr) delta |= 0x02;
    // RI reports its trailing edge only.
    if ((before & kModemRi) && !(lines & kModemRi)) delta |= 0x04;
    if (moved & kModemCd) delta |= 0x08;
    const uint8_t state = static_cast<uint8_t>(lines | delta);
    // Said only when a line or change the client selected moved.
    if (((moved | delta) & FModemMask) == 0) return;
    const uint8_t masked = static_cast<uint8_t>(state & FModemMask);
    AppendServer(out, NOTIFY_MODEMSTATE, &masked, 1);
}

void TRfc2217Server::AppendText(std::vector<uint8_t>& out, const std::string& text, TShareProtocol protocol) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    if (protocol == TShareProtocol::Raw)
        out.insert(out.end(), bytes, bytes + text.size());
    else
        telnet::AppendData(out, bytes, text.size(), true);
}
