#pragma once
// The telnet com-port control option (RFC 2217) as pure mappings: a device
// control block to the requests that set it, the server's replies and
// notifications to what a local device reports, and the purge and escape
// functions to their commands. No I/O; the remote device sends and awaits.

#include "platform/serial/SerialTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rfc2217 {

// Client commands; the server answers and notifies with the code plus 100.
enum TCommand : uint8_t {
    SIGNATURE = 0,
    SET_BAUDRATE = 1,
    SET_DATASIZE = 2,
    SET_PARITY = 3,
    SET_STOPSIZE = 4,
    SET_CONTROL = 5,
    NOTIFY_LINESTATE = 6,
    NOTIFY_MODEMSTATE = 7,
    FLOWCONTROL_SUSPEND = 8,
    FLOWCONTROL_RESUME = 9,
    SET_LINESTATE_MASK = 10,
    SET_MODEMSTATE_MASK = 11,
    PURGE_DATA = 12,
};
constexpr uint8_t kServerOffset = 100;

// SET-CONTROL values.
enum TControl : uint8_t {
    OUT_FLOW_NONE = 1,
    OUT_FLOW_XONXOFF = 2,
    OUT_FLOW_HARDWARE = 3,
    BREAK_ON = 5,
    BREAK_OFF = 6,
    DTR_ON = 8,
    DTR_OFF = 9,
    RTS_ON = 11,
    RTS_OFF = 12,
    IN_FLOW_NONE = 14,
    IN_FLOW_XONXOFF = 15,
    IN_FLOW_HARDWARE = 16,
    IN_FLOW_DTR = 18,
    OUT_FLOW_DSR = 19,
};

// What the client asks the server to report: overrun, parity and framing
// errors and breaks; every modem line and its change.
constexpr uint8_t kLinestateMask = 0x1E;
constexpr uint8_t kModemstateMask = 0xFF;

struct TRequest {
    uint8_t command;
    // The baud rate for SET-BAUDRATE (four bytes on the wire), else one byte.
    uint32_t value;
    bool operator==(const TRequest&) const = default;
};

// Appends the request as a telnet subnegotiation.
void AppendRequest(std::vector<uint8_t>& out, const TRequest& request);

// The requests that give a server the line settings of a block, in the
// order they are sent: rate, data bits, parity, stop bits, outbound and
// inbound flow control, then DTR and RTS where no handshake owns them.
// False when the option cannot express the block: RTS toggle, two kinds of
// flow control in one direction, or XON/XOFF with characters other than
// 11h and 13h (the option has no command for them).
bool SettingsRequests(const DCB& dcb, std::vector<TRequest>& out);

// The requests whose replies are awaited: the settings, and purges (a purge
// is done when the server answers it). Servers report inbound flow control,
// DTR and RTS unreliably (or not at all), so those are not awaited.
enum class TReplyKind : uint8_t { None, Baudrate, Datasize, Parity, Stopsize, OutFlow, Purge };
constexpr size_t kReplyKinds = 7;
TReplyKind ReplyKindOf(const TRequest& request);

// Whether the server's reply grants the request: the rate within 2% (as a
// local device's driver may round it), anything else exactly.
bool ReplyGrants(const TRequest& asked, uint32_t replied);

// A message from the server (the body of a com-port subnegotiation).
struct TServerMessage {
    enum TKind : uint8_t {
        Ignored,     // a signature, a mask echo, a code this client does not use
        Reply,       // `command` is the client command answered, with `value`
        Linestate,   // `value` is the line-state byte
        Modemstate,  // `value` is the modem-state byte
        Suspend,     // stop sending data until Resume
        Resume,
        Malformed,   // empty, or a known code with a value of the wrong size
    };
    TKind kind = Ignored;
    uint8_t command = 0;
    uint32_t value = 0;
};
TServerMessage ParseServerMessage(const uint8_t* body, size_t count);

// The events a modem-state notification raises after the state `before`:
// each line that differs, each change bit the server reports (a line that
// moved and came back), and the ring starting or ending.
uint32_t ModemStateEvents(uint8_t before, uint8_t now);
// The modem status bits (CTS, DSR, RING, RLSD) of a modem-state byte.
constexpr uint32_t ModemStatusOf(uint8_t state) { return state & 0xF0u; }
// The CE_* errors of a line-state byte.
uint32_t LineStateErrors(uint8_t state);

// The PURGE-DATA value for the clearing purge flags: 1 the server's receive
// buffer, 2 its transmit buffer, 3 both; 0 when nothing is cleared (aborts
// are local).
uint8_t PurgeValue(uint32_t flags);
// The SET-CONTROL value of an escape function (RTS, DTR, break), 0 for one
// that the option does not carry.
uint8_t EscapeControl(uint32_t func);

}  // namespace rfc2217
