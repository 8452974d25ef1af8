/*
 * Turns device control blocks and escape and purge flags into RFC 2217 requests, and the server's
 * subnegotiation bodies into replies, line errors and modem events. SettingsRequests builds the
 * ordered request list from a block and AppendRequest frames each request for the wire.
 * ReplyKindOf picks the requests whose answers are awaited and ReplyGrants checks each answer.
 * ParseServerMessage sorts incoming bodies, and ModemStateEvents and LineStateErrors decode the
 * notification bytes. No function keeps state between calls.
 */
#include "platform/serial/ComPortControl.h"

#include "platform/serial/SerialPortBase.h"
#include "platform/serial/TelnetCodec.h"
#include "platform/system/ByteOrder.h"

#include <cmath>

namespace rfc2217 {

void AppendRequest(std::vector<uint8_t>& out, const TRequest& r) {
    // Only SET-BAUDRATE carries four value bytes, big-endian: 9600 becomes 00 00 25 80 after the
    // command byte, five bytes in all. Every other request is two bytes, with its value cut to the
    // low byte.
    uint8_t body[5] = {r.command};
    size_t n = 2;
    if (r.command == SET_BAUDRATE) {
        StoreBe32(&body[1], r.value);  // network byte order
        n = 5;
    } else {
        body[1] = static_cast<uint8_t>(r.value);
    }
    telnet::AppendSubnegotiation(out, telnet::OPT_COM_PORT, body, n);
}

namespace {

// The one flow control of a direction, or false when more than one is set.
bool OneOf(std::initializer_list<std::pair<bool, uint8_t>> choices, uint8_t none, uint8_t& value) {
    // Starting at the none code means that no set choice yields it. With two choices set, value
    // holds the last one, but the false result tells the caller to drop it.
    value = none;
    int set = 0;
    for (const auto& [on, v] : choices)
        if (on) {
            value = v;
            ++set;
        }
    return set <= 1;
}

}  // namespace

bool SettingsRequests(const DCB& dcb, std::vector<TRequest>& out) {
    const uint32_t f = dcb.Flags;
    const uint32_t rts = RtsControlOf(f);
    const uint32_t dtr = DtrControlOf(f);
    // The option has no SET-CONTROL code for RTS toggling.
    if (rts == RTS_CONTROL_TOGGLE) return false;
    const bool outX = (f & DCB_FOUTX) != 0;
    const bool inX = (f & DCB_FINX) != 0;
    // XON/XOFF flow control in either direction needs the standard characters.
    if ((outX || inX) && (static_cast<uint8_t>(dcb.XonChar) != 0x11 ||
                          static_cast<uint8_t>(dcb.XoffChar) != 0x13))
        return false;
    uint8_t outFlow = 0;
    uint8_t inFlow = 0;
    if (!OneOf({{(f & DCB_FOUTXCTSFLOW) != 0, OUT_FLOW_HARDWARE},
                {(f & DCB_FOUTXDSRFLOW) != 0, OUT_FLOW_DSR},
                {outX, OUT_FLOW_XONXOFF}},
               OUT_FLOW_NONE, outFlow))
        return false;
    if (!OneOf({{rts == RTS_CONTROL_HANDSHAKE, IN_FLOW_HARDWARE},
                {dtr == DTR_CONTROL_HANDSHAKE, IN_FLOW_DTR},
                {inX, IN_FLOW_XONXOFF}},
               IN_FLOW_NONE, inFlow))
        return false;

    // Indexed by the block's Parity (0 to 4) and StopBits (0 to 2). The check below keeps both
    // reads in range, so a block with StopBits 1 (1.5 bits) sends 3. Every false return comes
    // before the first push_back, so a refused block leaves out unchanged.
    static constexpr uint8_t kParity[] = {1, 2, 3, 4, 5};      // none, odd, even, mark, space
    static constexpr uint8_t kStopBits[] = {1, 3, 2};          // 1, 1.5, 2
    if (dcb.Parity > SPACEPARITY || dcb.StopBits > TWOSTOPBITS) return false;
    out.push_back({SET_BAUDRATE, dcb.BaudRate});
    out.push_back({SET_DATASIZE, dcb.ByteSize});
    out.push_back({SET_PARITY, kParity[dcb.Parity]});
    out.push_back({SET_STOPSIZE, kStopBits[dcb.StopBits]});
    out.push_back({SET_CONTROL, outFlow});
    out.push_back({SET_CONTROL, inFlow});
    // A line that a handshake drives is left out, so its fixed level cannot override the flow
    // control.
    if (dtr != DTR_CONTROL_HANDSHAKE)
        out.push_back({SET_CONTROL, uint32_t{dtr == DTR_CONTROL_DISABLE ? DTR_OFF : DTR_ON}});
    if (rts != RTS_CONTROL_HANDSHAKE)
        out.push_back({SET_CONTROL, uint32_t{rts == RTS_CONTROL_DISABLE ? RTS_OFF : RTS_ON}});
    return true;
}

TReplyKind ReplyKindOf(const TRequest& r) {
    switch (r.command) {
        case SET_BAUDRATE: return TReplyKind::Baudrate;
        case SET_DATASIZE: return TReplyKind::Datasize;
        case SET_PARITY: return TReplyKind::Parity;
        case SET_STOPSIZE: return TReplyKind::Stopsize;
        case PURGE_DATA: return TReplyKind::Purge;
        case SET_CONTROL:
            // Value 0 and the outbound flow codes 1 to 3, 17 and 19 are answered as OutFlow.
            // Inbound flow, DTR, RTS and break settings await no reply.
            switch (r.value) {
                case 0:
                case OUT_FLOW_NONE:
                case OUT_FLOW_XONXOFF:
                case OUT_FLOW_HARDWARE:
                case 17:  // DCD flow control
                case OUT_FLOW_DSR: return TReplyKind::OutFlow;
                default: return TReplyKind::None;
            }
        default: return TReplyKind::None;
    }
}

bool ReplyGrants(const TRequest& asked, uint32_t replied) {
    // The difference is taken in double, so a reply below the request cannot wrap. For 115200 the
    // limit is 2304: a reply of 113000 is granted, 112000 is not.
    if (asked.command == SET_BAUDRATE)
        return std::fabs(double(replied) - double(asked.value)) <= 0.02 * double(asked.value);
    return replied == asked.value;
}

TServerMessage ParseServerMessage(const uint8_t* body, size_t count) {
    TServerMessage m;
    // An empty body is Malformed, but a body with a code below 100 keeps the default Ignored kind.
    if (count == 0) {
        m.kind = TServerMessage::Malformed;
        return m;
    }
    if (body[0] < kServerOffset) return m;  // a client's command: not ours to act on
    const uint8_t command = static_cast<uint8_t>(body[0] - kServerOffset);
    const size_t size = count - 1;
    const uint8_t* v = body + 1;
    // Every one-byte message must have exactly one value byte. Any other size makes the message
    // Malformed and leaves command and value at 0.
    auto byte = [&](TServerMessage::TKind kind) {
        if (size != 1) {
            m.kind = TServerMessage::Malformed;
        } else {
            m.kind = kind;
            m.command = command;
            m.value = v[0];
        }
        return m;
    };
    switch (command) {
        case SIGNATURE: return m;
        case SET_BAUDRATE:
            if (size != 4) {
                m.kind = TServerMessage::Malformed;
                return m;
            }
            m.kind = TServerMessage::Reply;
            m.command = command;
            m.value = LoadBe32(v);
            return m;
        case SET_DATASIZE:
        case SET_PARITY:
        case SET_STOPSIZE:
        case SET_CONTROL:
        case SET_LINESTATE_MASK:
        case SET_MODEMSTATE_MASK:
        case PURGE_DATA: return byte(TServerMessage::Reply);
        case NOTIFY_LINESTATE: return byte(TServerMessage::Linestate);
        case NOTIFY_MODEMSTATE: return byte(TServerMessage::Modemstate);
        case FLOWCONTROL_SUSPEND:
        case FLOWCONTROL_RESUME:
            // Suspend and resume carry no value, so any value byte makes the message Malformed.
            if (size != 0) {
                m.kind = TServerMessage::Malformed;
                return m;
            }
            m.kind = command == FLOWCONTROL_SUSPEND ? TServerMessage::Suspend : TServerMessage::Resume;
            return m;
        default: return m;
    }
}

uint32_t ModemStateEvents(uint8_t before, uint8_t now) {
    uint32_t events = LineEvents(ModemStatusOf(before), ModemStatusOf(now));
    // The low four bits are the server's change flags. Each raises its event even when the status
    // nibble of before and now is equal.
    if (now & 0x01) events |= EV_CTS;
    if (now & 0x02) events |= EV_DSR;
    if (now & 0x04) events |= EV_RING;  // a ring ended: it had started
    if (now & 0x08) events |= EV_RLSD;
    return events;
}

uint32_t LineStateErrors(uint8_t state) {
    uint32_t errors = 0;
    // Bit 0x01 and the bits above 0x10 raise no error, which matches the 0x1E mask the client asks
    // for.
    if (state & 0x02) errors |= CE_OVERRUN;
    if (state & 0x04) errors |= CE_RXPARITY;
    if (state & 0x08) errors |= CE_FRAME;
    if (state & 0x10) errors |= CE_BREAK;
    return errors;
}

uint8_t PurgeValue(uint32_t flags) {
    uint8_t v = 0;
    // Both clear flags give 3, and the abort flags alone give 0.
    if (flags & PURGE_RXCLEAR) v |= 1;
    if (flags & PURGE_TXCLEAR) v |= 2;
    return v;
}

uint8_t EscapeControl(uint32_t func) {
    switch (func) {
        case SETRTS: return RTS_ON;
        case CLRRTS: return RTS_OFF;
        case SETDTR: return DTR_ON;
        case CLRDTR: return DTR_OFF;
        case SETBREAK: return BREAK_ON;
        case CLRBREAK: return BREAK_OFF;
        // No TControl code is 0, so a caller can tell an unsupported function from a real command.
        default: return 0;
    }
}

}  // namespace rfc2217
