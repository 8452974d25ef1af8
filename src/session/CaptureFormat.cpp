/*
 * Converts session events to and from the record an event packet carries, builds the readable
 * comment for each event kind, and names capture interfaces; the encoder and decoder use the same
 * offsets, so a record written here decodes back to the same Kind, Value, ComNumber and Bytes.
 */
#include "session/CaptureFormat.h"

#include "platform/serial/SerialTypes.h"
#include "platform/system/ByteOrder.h"

#include <cstdio>

std::string EncodeEventRecord(const TSessionEvent& event) {
    // The head is zero-filled first, then the three fields overwrite bytes 0, 1-4 and 5-6; the
    // text follows as raw bytes, so it may hold any byte values.
    std::string r(kEventRecordHead, '\0');
    r[0] = static_cast<char>(event.Kind);
    StoreLe32(&r[1], event.Value);
    StoreLe16(&r[5], event.ComNumber);
    r += event.Bytes;
    return r;
}

bool DecodeEventRecord(const uint8_t* data, size_t size, TSessionEvent& event) {
    // An out-of-range kind byte is refused before the cast, so no value outside the enum is made
    // here.
    if (size < kEventRecordHead || data[0] > static_cast<uint8_t>(kLastSessionKind)) return false;
    event.Kind = static_cast<TSessionKind>(data[0]);
    event.Value = LoadLe32(data + 1);
    event.ComNumber = LoadLe16(data + 5);
    // Everything after the head is the text, possibly empty.
    event.Bytes.assign(reinterpret_cast<const char*>(data) + kEventRecordHead, size - kEventRecordHead);
    return true;
}

namespace {

std::string WithText(const char* head, const std::string& text) {
    return text.empty() ? std::string(head) : std::string(head) + ": " + text;
}

}  // namespace

std::string EventComment(const TSessionEvent& event) {
    const uint32_t v = event.Value;
    switch (event.Kind) {
    case TSessionKind::Received:
        return "odebrane";
    case TSessionKind::Sent:
        return "wysłane";
    case TSessionKind::Lines: {
        // Each line bit reads 1 or 0 from Value; e.g. a Value with only MS_CTS_ON set gives "CTS=1
        // DSR=0 RING=0 RLSD=0".
        auto bit = [v](uint32_t mask) { return (v & mask) ? "1" : "0"; };
        return std::string("CTS=") + bit(MS_CTS_ON) + " DSR=" + bit(MS_DSR_ON) + " RING=" + bit(MS_RING_ON) +
               " RLSD=" + bit(MS_RLSD_ON);
    }
    case TSessionKind::LineError: {
        static constexpr struct {
            uint32_t Mask;
            const char* Name;
        } kErrors[] = {{CE_RXOVER, "RXOVER"},     {CE_OVERRUN, "OVERRUN"}, {CE_RXPARITY, "RXPARITY"},
                       {CE_FRAME, "FRAME"},       {CE_BREAK, "BREAK"},     {CE_TXFULL, "TXFULL"}};
        std::string line = "błąd linii:";
        // Known error bits are named and cleared from `rest`; any bits left over are printed in
        // hex, so none go unreported.
        uint32_t rest = v;
        for (const auto& e : kErrors)
            if (v & e.Mask) {
                line += std::string(" ") + e.Name;
                rest &= ~e.Mask;
            }
        if (rest != 0) {
            char hex[16];
            std::snprintf(hex, sizeof hex, " 0x%X", rest);
            line += hex;
        }
        return line;
    }
    case TSessionKind::Opened:
        // These kinds carry an optional text in Bytes, appended after a colon only when it is not
        // empty.
        return WithText("otwarty", event.Bytes);
    case TSessionKind::Closed:
        return WithText("zamknięty", event.Bytes);
    case TSessionKind::Unplugged:
        return WithText("odłączony", event.Bytes);
    case TSessionKind::Reconnected:
        return WithText("ponownie otwarty", event.Bytes);
    case TSessionKind::Note:
        return event.Bytes;
    case TSessionKind::Settings:
    case TSessionKind::OutputLines:
    case TSessionKind::Break:
    case TSessionKind::Bridge:
    case TSessionKind::Reconnect:
    case TSessionKind::ReconnectWait:
        // These kinds are rendered by ProgramEventText from kind, value and text.
        return ProgramEventText(event.Kind, event.Value, event.Bytes);
    }
    // For a Kind the switch does not list, the comment is empty.
    return {};
}

std::string CaptureInterfaceName(uint8_t port, uint16_t comNumber, bool events) {
    // Port 0 is A and every other port number is B.
    std::string name(1, port == 0 ? 'A' : 'B');
    if (comNumber != 0) name += ": COM" + std::to_string(comNumber);
    if (events) name += " events";
    return name;
}
