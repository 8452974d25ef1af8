/*
 * Stamps session events on the devices' clock, dispatches them to listeners through the hub, and
 * turns line settings and program events into the texts the time line and captures show. The hub
 * keeps id and listener pairs in a vector. Unsubscribe only clears a listener, and Publish counts
 * its nesting in FDepth, so cleared entries are erased only when no Publish is running. The
 * settings helpers share one flow separator: SettingsText appends it, WithoutFlow cuts at its last
 * occurrence, and WithSettings then strips the rate and frame words before it attaches new
 * settings.
 */
#include "session/SessionEvent.h"

#include "platform/serial/ArrivalMarks.h"
#include "platform/serial/LineSettings.h"

#include <algorithm>
#include <string_view>

// The devices' clock, so that a received packet's arrival and the other
// events' times compare.
int64_t SessionNow() { return ArrivalNow(); }

// Ids start at 1 and only grow, so no id is handed out twice; FLive counts the entries that still
// hold a listener, which is what Active tests.
int TSessionHub::Subscribe(TListener listener) {
    const int id = FNextId++;
    FEntries.push_back({id, std::move(listener)});
    ++FLive;
    return id;
}

void TSessionHub::Unsubscribe(int id) {
    // Every matching entry that still holds a listener is cleared and counted down once; an
    // unknown or already removed id changes nothing.
    for (auto& e : FEntries)
        if (e.Id == id && e.Listener) {
            // Cleared, not erased, while Publish walks the list.
            e.Listener = nullptr;
            --FLive;
        }
    // Outside any Publish the cleared entries go at once; inside one, the outermost Publish erases
    // them when it returns.
    if (FDepth == 0) std::erase_if(FEntries, [](const TEntry& e) { return !e.Listener; });
}

void TSessionHub::Publish(const TSessionEvent& event) {
    // FDepth counts nested calls, since a listener may publish again from inside its own call.
    ++FDepth;
    // By index: a listener may subscribe another one meanwhile.
    for (size_t i = 0; i < FEntries.size(); ++i) {
        // A listener unsubscribed earlier in this pass is skipped.
        if (!FEntries[i].Listener) continue;
        // A copy, so a listener that unsubscribes itself is not destroyed while it runs.
        const TListener listener = FEntries[i].Listener;
        listener(event);
    }
    // Only the outermost call compacts the list, so the indices an enclosing loop walks stay
    // valid.
    if (--FDepth == 0) std::erase_if(FEntries, [](const TEntry& e) { return !e.Listener; });
}

TSessionEvent MakeSessionEvent(uint8_t port, uint16_t comNumber, TSessionKind kind, uint32_t value, std::string text) {
    TSessionEvent e;
    // Stamped when built, so for kinds other than Received and Sent the time is the publish time.
    e.TimeNs = SessionNow();
    e.Port = port;
    e.ComNumber = comNumber;
    e.Kind = kind;
    e.Value = value;
    e.Bytes = std::move(text);
    return e;
}

namespace {

constexpr std::string_view kFlowPart = ", przepływ: ";

const char* FlowName(const DCB& dcb) {
    switch (FlowModeOf(dcb.Flags)) {
        case kFlowXOnXOff: return "XON/XOFF";
        case kFlowRtsCts: return "RTS/CTS";
        case kFlowDtrDsr: return "DTR/DSR";
        case kFlowNone: break;
    }
    return "brak";
}

const char* OnOff(uint32_t value, const char* on, const char* off) { return value != 0 ? on : off; }

}  // namespace

std::string SettingsText(const DCB& dcb, bool sayNoFlow) {
    std::string text = LineFormatText(LineFormatOf(dcb));
    // The flow part is added when the caller asks for it or when flow control is on.
    if (sayNoFlow || FlowModeOf(dcb.Flags) != kFlowNone) text.append(kFlowPart).append(FlowName(dcb));
    return text;
}

// Compares only the fields SettingsText reads, so true means both give the same text.
bool SameSettings(const DCB& a, const DCB& b) {
    return a.BaudRate == b.BaudRate && a.ByteSize == b.ByteSize && a.Parity == b.Parity &&
           a.StopBits == b.StopBits && FlowModeOf(a.Flags) == FlowModeOf(b.Flags);
}

std::string WithoutFlow(const std::string& text) {
    // Cut at the last separator; a text without one comes back whole.
    const size_t at = text.rfind(kFlowPart);
    return at == std::string::npos ? text : text.substr(0, at);
}

std::string WithSettings(const std::string& deviceAndSettings, const std::string& settings) {
    // Example: "/dev/ttyUSB0 9600 8N1, przepływ: RTS/CTS" with "19200 8E1" loses its flow part,
    // then two cuts at the last space leave "/dev/ttyUSB0", giving "/dev/ttyUSB0 19200 8E1"; for
    // "9600 8N1" the second cut finds no space, the device is empty and the settings alone come
    // back.
    std::string device = WithoutFlow(deviceAndSettings);
    // The rate and "8N1" end what is left; the device may hold spaces.
    for (int i = 0; i < 2 && !device.empty(); ++i) {
        const size_t space = device.rfind(' ');
        device.resize(space == std::string::npos ? 0 : space);
    }
    return device.empty() ? settings : device + " " + settings;
}

std::string ProgramEventText(TSessionKind kind, uint32_t value, const std::string& text) {
    // Appended only when there is a text, so an empty one leaves no dangling colon.
    const std::string colonText = text.empty() ? std::string() : ": " + text;
    switch (kind) {
        case TSessionKind::Settings: return "ustawienia: " + text;
        case TSessionKind::OutputLines:
            return std::string("linie wyjściowe: RTS=") + OnOff(value & kOutRts, "1", "0") +
                   " DTR=" + OnOff(value & kOutDtr, "1", "0");
        case TSessionKind::Break: return OnOff(value, "przerwa: włączona", "przerwa: wyłączona");
        case TSessionKind::Bridge:
            if (value & kBridgeOn)
                return OnOff(value & kBridgeLines, "most A ↔ B: włączony (z liniami modemowymi)",
                             "most A ↔ B: włączony (bez linii modemowych)");
            return text.empty() ? "most A ↔ B: wyłączony" : "most A ↔ B: zatrzymany, " + text;
        case TSessionKind::Reconnect: return OnOff(value, "ponowne łączenie: włączone", "ponowne łączenie: wyłączone");
        case TSessionKind::ReconnectWait:
            // Zero tries means the wait has only begun, so no failed attempt is reported.
            if (value == 0) return "ponowne łączenie: czeka" + colonText;
            return "ponowne łączenie: próba " + std::to_string(value) + " nieudana, czeka dalej" + colonText;
        default: break;
    }
    // Kinds before Settings, and any later code, give an empty line.
    return {};
}
