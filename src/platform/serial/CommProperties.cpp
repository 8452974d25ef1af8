#include "platform/serial/CommProperties.h"

namespace {

constexpr struct {
    uint32_t rate;
    uint32_t flag;
} kBaudFlags[] = {
    {75, BAUD_075},       {110, BAUD_110},       {150, BAUD_150},     {300, BAUD_300},
    {600, BAUD_600},      {1200, BAUD_1200},     {1800, BAUD_1800},   {2400, BAUD_2400},
    {4800, BAUD_4800},    {7200, BAUD_7200},     {9600, BAUD_9600},   {14400, BAUD_14400},
    {19200, BAUD_19200},  {38400, BAUD_38400},   {56000, BAUD_56K},   {57600, BAUD_57600},
    {115200, BAUD_115200}, {128000, BAUD_128K},
};

constexpr uint32_t AllNamedRates() {
    uint32_t m = 0;
    for (const auto& b : kBaudFlags) m |= b.flag;
    return m;
}

constexpr uint16_t kAllDataBits = DATABITS_5 | DATABITS_6 | DATABITS_7 | DATABITS_8;
constexpr uint16_t kAllParities =
    PARITY_NONE | PARITY_ODD | PARITY_EVEN | PARITY_MARK | PARITY_SPACE;
constexpr uint16_t kAllStopBits = STOPBITS_10 | STOPBITS_15 | STOPBITS_20;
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
    for (const auto& b : kBaudFlags)
        if (b.rate == rate) return b.flag;
    return 0;
}

uint16_t DataBitsFlag(uint8_t byteSize) {
    return byteSize >= 5 && byteSize <= 8 ? static_cast<uint16_t>(DATABITS_5 << (byteSize - 5)) : 0;
}

uint16_t ParityFlag(uint8_t parity) {
    return parity <= SPACEPARITY ? static_cast<uint16_t>(PARITY_NONE << parity) : 0;
}

uint16_t StopBitsFlag(uint8_t stopBits) {
    return stopBits <= TWOSTOPBITS ? static_cast<uint16_t>(STOPBITS_10 << stopBits) : 0;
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
