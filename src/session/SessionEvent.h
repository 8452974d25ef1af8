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
    Note,         // Text: anything else worth a line (a dropped range, a bridge stop)
};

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
