#pragma once
// The server side of a shared port's connection, with no I/O: what a client
// sends is split into the bytes it writes to the device and the com-port
// requests it makes (RFC 2217), and what goes back (the device's bytes, the
// replies, the modem-state notifications) is encoded here. A raw share
// speaks no telnet: every byte is data both ways.
//
// Requests that change the port (rate, frame, flow, lines, break, purge)
// are handed to the caller, which applies them where the port lives and
// answers each with AppendReply and the value then in force. What needs no
// port (signature, masks, a modem-state query, flow suspend) is answered
// here at once.
//
// Pure and single-threaded: its owner (the share's server thread) guards it.

#include "platform/serial/ComPortControl.h"
#include "platform/serial/TelnetCodec.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class TShareProtocol : uint8_t { Rfc2217, Raw };

// The modem-state byte of RFC 2217: CD, RI, DSR and CTS in the high
// nibble, their change (RI: its end) in the low one.
constexpr uint8_t kModemCts = 0x10;
constexpr uint8_t kModemDsr = 0x20;
constexpr uint8_t kModemRi = 0x40;
constexpr uint8_t kModemCd = 0x80;

// The SET-CONTROL values that ask for a state rather than set one: the
// outbound flow, break, DTR, RTS and the inbound flow.
constexpr bool IsControlQuery(uint32_t value) {
    return value == 0 || value == 4 || value == 7 || value == 10 || value == 13;
}

class TRfc2217Server {
public:
    explicit TRfc2217Server(TShareProtocol protocol);
    ~TRfc2217Server();
    TRfc2217Server(const TRfc2217Server&) = delete;
    TRfc2217Server& operator=(const TRfc2217Server&) = delete;

    TShareProtocol Protocol() const { return FProtocol; }

    // The server's opening negotiation: binary both ways, suppress go-ahead,
    // and the com-port option. Nothing for a raw share.
    void Start(std::vector<uint8_t>& out);

    // What one Feed found.
    struct TInput {
        std::string Data;                         // for the device
        std::vector<rfc2217::TRequest> Requests;  // for the port, in order
    };
    // Takes bytes the client sent (sequences may be split anywhere);
    // answers appended to `out`. False once the stream is malformed: the
    // connection is to be closed (what came before the fault is in `in`).
    bool Feed(const uint8_t* data, size_t count, TInput& in, std::vector<uint8_t>& out);

    // The device's bytes for the client: IAC doubled under telnet.
    void AppendDeviceData(std::vector<uint8_t>& out, const uint8_t* data, size_t count) const;
    // The answer to a request the caller applied: its server code with the
    // value now in force (a request for a setting that was refused is
    // answered with the setting that stayed). Nothing for a raw share.
    void AppendReply(std::vector<uint8_t>& out, const rfc2217::TRequest& request, uint32_t value) const;
    // The port's modem lines now (kModemCts ... kModemCd). Under telnet a
    // NOTIFY-MODEMSTATE goes out when a line the client's mask selects
    // changed since the last state, with the change bits set.
    void ModemState(uint8_t lines, std::vector<uint8_t>& out);
    // A text the client sees as data (a refusal before closing): CR LF
    // intact under telnet.
    static void AppendText(std::vector<uint8_t>& out, const std::string& text, TShareProtocol protocol);

    // The client asked the server to hold the device's bytes
    // (FLOWCONTROL-SUSPEND) and has not resumed yet.
    bool Suspended() const { return FSuspended; }
    uint8_t ModemMask() const { return FModemMask; }

private:
    class TSink;
    void Subnegotiation(const uint8_t* body, size_t count, TInput& in, std::vector<uint8_t>& out);
    void AppendServer(std::vector<uint8_t>& out, uint8_t command, const uint8_t* value, size_t count) const;
    bool ClientBinary() const;

    const TShareProtocol FProtocol;
    telnet::TDecoder FDecoder;
    telnet::TOptions FOptions;
    uint8_t FModemMask = 0xFF;
    uint8_t FLineMask = 0;
    uint8_t FModem = 0;
    bool FModemKnown = false;
    bool FSuspended = false;
};
