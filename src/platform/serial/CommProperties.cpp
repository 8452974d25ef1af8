#include "platform/serial/CommProperties.h"

#include "platform/serial/LineSettings.h"

namespace {

constexpr uint32_t AllNamedRates() {
    uint32_t m = 0;
    for (const TNamedRate& r : kNamedRates) m |= r.flag;
    return m;
}

template <size_t N>
constexpr uint16_t AllFlags(const TLineChoice (&table)[N]) {
    uint16_t m = 0;
    for (const TLineChoice& c : table) m |= c.flag;
    return m;
}

constexpr uint16_t kAllDataBits = AllFlags(kDataBits);
constexpr uint16_t kAllParities = AllFlags(kParities);
constexpr uint16_t kAllStopBits = AllFlags(kStopBits);
constexpr uint32_t kAllParams =
    SP_PARITY | SP_BAUD | SP_DATABITS | SP_STOPBITS | SP_HANDSHAKING | SP_PARITY_CHECK | SP_RLSD;
// Time-outs, the XON/XOFF characters and the event character work alike on
// every backend.
constexpr uint32_t kCommonCaps =
    PCF_XONXOFF | PCF_SETXCHAR | PCF_TOTALTIMEOUTS | PCF_INTTIMEOUTS | PCF_SPECIALCHARS;

}  // namespace

COMMPROP CommPropertiesOf(TDeviceKind kind, uint32_t rxQueue) {
    COMMPROP p{};
    p.wPacketLength = sizeof(COMMPROP);
    p.wPacketVersion = 2;
    p.dwServiceMask = SP_SERIALCOMM;
    p.dwMaxRxQueue = kMaxCommQueue;
    p.dwMaxBaud = BAUD_USER;
    p.dwProvSubType = PST_RS232;
    p.dwSettableBaud = AllNamedRates() | BAUD_USER;  // termios2 and the cable take any rate
    p.dwCurrentRxQueue = rxQueue;
    switch (kind) {
        case TDeviceKind::Uart:
            // Linux has no DTR/DSR handshake: it is not offered rather than
            // accepted and ignored.
            p.dwProvCapabilities = kCommonCaps | PCF_RTSCTS | PCF_RLSD | PCF_PARITY_CHECK;
            p.dwSettableParams = kAllParams;
            p.wSettableData = kAllDataBits;
            p.wSettableStopParity = kAllStopBits | kAllParities;
            break;
        case TDeviceKind::PseudoTerminal:
            // No line, so no modem lines to handshake with and no framing
            // beyond what the driver forces; stop bits are kept as set.
            p.dwProvCapabilities = kCommonCaps;
            p.dwSettableParams = SP_BAUD | SP_STOPBITS | SP_HANDSHAKING;
            p.wSettableData = DATABITS_8;
            p.wSettableStopParity = STOPBITS_10 | STOPBITS_20 | PARITY_NONE;
            break;
        case TDeviceKind::Cable:
            p.dwProvCapabilities =
                kCommonCaps | PCF_DTRDSR | PCF_RTSCTS | PCF_RLSD | PCF_PARITY_CHECK;
            p.dwSettableParams = kAllParams;
            p.wSettableData = kAllDataBits;
            p.wSettableStopParity = kAllStopBits | kAllParities;
            break;
        case TDeviceKind::Remote:
            // All that the option can carry; the server's own device is not
            // known until it answers a setting, and refuses it then. The
            // option has no command for other XON/XOFF characters or for
            // input parity checking.
            p.dwProvCapabilities = (kCommonCaps & ~PCF_SETXCHAR) | PCF_DTRDSR | PCF_RTSCTS | PCF_RLSD;
            p.dwSettableParams = kAllParams & ~SP_PARITY_CHECK;
            p.wSettableData = kAllDataBits;
            p.wSettableStopParity = kAllStopBits | kAllParities;
            break;
        case TDeviceKind::RawTcp:
            // Nothing reaches the far end but the bytes: the rate is kept
            // as given (it names what the far side runs at), the framing is
            // the bytes' own, and there are no lines to handshake with.
            p.dwProvCapabilities = kCommonCaps & ~(PCF_XONXOFF | PCF_SETXCHAR);
            p.dwSettableParams = SP_BAUD;
            p.wSettableData = DATABITS_8;
            p.wSettableStopParity = STOPBITS_10 | PARITY_NONE;
            break;
    }
    return p;
}

uint32_t BaudFlag(uint32_t rate) {
    for (const TNamedRate& r : kNamedRates)
        if (r.rate == rate) return r.flag;
    return 0;
}

uint16_t DataBitsFlag(uint8_t byteSize) {
    const TLineChoice* c = FindLineChoice(kDataBits, byteSize);
    return c ? c->flag : 0;
}

uint16_t ParityFlag(uint8_t parity) {
    const TLineChoice* c = FindLineChoice(kParities, parity);
    return c ? c->flag : 0;
}

uint16_t StopBitsFlag(uint8_t stopBits) {
    const TLineChoice* c = FindLineChoice(kStopBits, stopBits);
    return c ? c->flag : 0;
}

bool FramingFits(uint8_t byteSize, uint8_t stopBits) {
    if (stopBits == ONE5STOPBITS) return byteSize == 5;
    if (stopBits == TWOSTOPBITS) return byteSize != 5;
    return true;
}

bool LineSettingsAllowed(const COMMPROP& p, const DCB& d) {
    const uint32_t rateFlag = BaudFlag(d.BaudRate);
    const bool rateOk = d.BaudRate > 0 && ((p.dwSettableBaud & BAUD_USER) != 0 ||
                                           (rateFlag != 0 && (p.dwSettableBaud & rateFlag) != 0));
    const uint16_t data = DataBitsFlag(d.ByteSize);
    const uint16_t parity = ParityFlag(d.Parity);
    const uint16_t stop = StopBitsFlag(d.StopBits);
    if (!rateOk || !(data & p.wSettableData) || !(parity & p.wSettableStopParity) ||
        !(stop & p.wSettableStopParity) || !FramingFits(d.ByteSize, d.StopBits))
        return false;

    const bool rtsCts =
        (d.Flags & DCB_FOUTXCTSFLOW) || RtsControlOf(d.Flags) == RTS_CONTROL_HANDSHAKE;
    const bool dtrDsr =
        (d.Flags & DCB_FOUTXDSRFLOW) || DtrControlOf(d.Flags) == DTR_CONTROL_HANDSHAKE;
    const bool xonXoff = (d.Flags & (DCB_FOUTX | DCB_FINX)) != 0;
    const uint32_t caps = p.dwProvCapabilities;
    return (!rtsCts || (caps & PCF_RTSCTS)) && (!dtrDsr || (caps & PCF_DTRDSR)) &&
           (!xonXoff || (caps & PCF_XONXOFF));
}
