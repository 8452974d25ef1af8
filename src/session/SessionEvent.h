#pragma once
// One thing a panel's port did, as the time line, a capture and the bridge
// see it. The panels publish these on the user-interface thread through the
// window's hub; with nobody listening, publishing costs one test.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class TSessionKind : uint8_t {
    Received,     // Bytes: what the data handler read in one event
    Sent,         // Bytes: what the program wrote (transmit box, cyclic sender, bridge, replay)
    Lines,        // Value: the modem status after a change (MS_CTS_ON, MS_DSR_ON, MS_RING_ON, MS_RLSD_ON)
    LineError,    // Value: the error flags (CE_FRAME, CE_OVERRUN, CE_RXPARITY, CE_BREAK, ...)
    Opened,       // Text: the device and its settings
    Closed,       // by the user or the program
    Unplugged,    // the device went away ("not connected")
    Reconnected,  // the device came back and was opened again; Text as for Opened
    Note,         // Text: anything else worth a line (a dropped range, ...)
    // What the program itself did to a port or between them, beside what
    // the ports did; record codes 9 to 14 (docs/capture-format.md).
    Settings,       // Text: the new settings set with "Ustawienia" (SettingsText, flow always said)
    OutputLines,    // Value: RTS and DTR after the program set one (kOutRts, kOutDtr)
    Break,          // Value: 1 the break state set, 0 cleared
    Bridge,         // Value: kBridgeOn, kBridgeLines; Text: why it stopped, when it did on its own
    Reconnect,      // Value: 1 the panel's reconnect turned on, 0 off
    ReconnectWait,  // Value: the tries so far (0: the wait begins); Text: what it waits for, or why a try failed
};

// The last kind: a capture's record of a higher code is a later version's.
constexpr TSessionKind kLastSessionKind = TSessionKind::ReconnectWait;

// Value bits of OutputLines (as a replay's line state counts them too).
constexpr uint32_t kOutRts = 1;
constexpr uint32_t kOutDtr = 2;
// Value bits of Bridge: on, and the modem lines following through it.
constexpr uint32_t kBridgeOn = 1;
constexpr uint32_t kBridgeLines = 2;

struct TSessionEvent {
    // Wall-clock time, nanoseconds since 1970 (CLOCK_REALTIME): for
    // Received when its first byte arrived (the device read it), for Sent
    // when the bytes were handed to the port, for the others when published.
    // So a Received event may be earlier than events published before it.
    int64_t TimeNs = 0;
    // 0 for panel A, 1 for panel B.
    uint8_t Port = 0;
    uint16_t ComNumber = 0;
    TSessionKind Kind = TSessionKind::Note;
    uint32_t Value = 0;
    // The bytes for Received and Sent, the text for the others.
    std::string Bytes;
};

// Now, as TSessionEvent::TimeNs counts it.
int64_t SessionNow();

// An event of port `port` (0 A, 1 B) stamped now: what every publisher
// builds, once it has seen that somebody listens.
TSessionEvent MakeSessionEvent(uint8_t port, uint16_t comNumber, TSessionKind kind, uint32_t value = 0,
                               std::string text = {});

struct DCB;
// A port's line settings as the session tells them: "9600 8N1", then the
// flow control (", przepływ: RTS/CTS"); with no flow control that part is
// ", przepływ: brak" when `sayNoFlow`, else left out (as Opened does).
std::string SettingsText(const DCB& dcb, bool sayNoFlow);
// Whether two settings would read differently in SettingsText.
bool SameSettings(const DCB& a, const DCB& b);
// The text without its flow part: "/dev/ttyUSB0 9600 8N1" of
// "/dev/ttyUSB0 9600 8N1, przepływ: RTS/CTS", "19200 8E1" of a Settings
// event's "19200 8E1, przepływ: brak"; so it ends with the rate and frame
// (ParseLineFormat, platform/serial/LineSettings.h).
std::string WithoutFlow(const std::string& text);
// `deviceAndSettings` ("/dev/ttyUSB0 9600 8N1", as Opened says it) with its
// settings replaced by `settings` (as Settings says them).
std::string WithSettings(const std::string& deviceAndSettings, const std::string& settings);

// The readable line of the kinds from Settings on, shared by the time line
// and a capture's comments ("ustawienia: 19200 8E1, przepływ: RTS/CTS",
// "linie wyjściowe: RTS=1 DTR=0"); empty for the others.
std::string ProgramEventText(TSessionKind kind, uint32_t value, const std::string& text);

// The window's one dispatcher of session events. User-interface thread only:
// listeners run inside Publish, in the order they subscribed, and may
// unsubscribe (themselves or others) while it runs.
class TSessionHub {
public:
    using TListener = std::function<void(const TSessionEvent&)>;

    // Returns the id that Unsubscribe takes.
    int Subscribe(TListener listener);
    void Unsubscribe(int id);
    // Whether anybody listens: publishers skip building an event otherwise.
    bool Active() const { return FLive > 0; }
    void Publish(const TSessionEvent& event);

private:
    struct TEntry {
        int Id;
        TListener Listener;
    };
    std::vector<TEntry> FEntries;
    int FNextId = 1;
    int FLive = 0;
    int FDepth = 0;
};
