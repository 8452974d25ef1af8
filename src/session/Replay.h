#pragma once
// Replaying a recorded session into ports: the bytes a panel's port received
// (or sent) go out through another port with the gaps they had, so that a
// device under test gets what the recorded device sent. No toolkit: the
// command line runs it without a display, the window's dialog on a thread of
// its own.
//
// Timing: event i goes out at start + (T_i - T_0) / speed on a monotonic
// clock, T being the recorded times and start the moment the first routed
// event went out, so a slow write or a late wake-up never shifts the events
// after it. Speed 0 sends everything as fast as the ports take it. With a
// longest gap G, a scaled gap between two events longer than G (a device's
// clock set forward while it recorded) counts as G, and every later event
// moves up by what was cut. Any time stamps, however far apart, give a
// deadline without overflow.
//
// Settings: each output takes the rate and frame recorded for the panel
// whose stream it replays, from that panel's Opened and Reconnected events
// (or, with none before its first replayed event, from what the source
// says the port was set to when the recording began), before its first
// byte; a later change goes at its recorded time. Settings given by the
// user instead hold for the whole replay.
//
// Modem lines: a recorded line change on panel P's port is what the device
// at P's far end did with its RTS and DTR, seen there as CTS and DSR. A port
// can only drive its own RTS and DTR, and a device on its far end sees those
// as CTS and DSR, so CTS is replayed as RTS and DSR as DTR on the port that
// P's received bytes go to. RING and RLSD have no line a port drives; they
// are not replayed.
//
// Threads: Run on one thread (the replaying thread); Stop and Progress from
// any thread.

#include "session/SessionEvent.h"

#include "platform/serial/LineSettings.h"
#include "platform/serial/OpenFailure.h"
#include "platform/system/Sync.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Where a recorded stream goes: the bytes of kind `Kind` (Received or Sent)
// of panel `Port` (0 = A, 1 = B) are written to output `Output`.
struct TReplayRoute {
    uint8_t Port = 0;
    TSessionKind Kind = TSessionKind::Received;
    size_t Output = 0;
};

// Which of each replayed panel's streams go to its port: what its port
// received (the recorded device's side), what it sent (the panel's own
// requests), or both in their recorded order.
enum class TReplayStreams : uint8_t { Received, Sent, Both };

// A port the replay writes to, opened by the caller (OpenReplayPort); Name
// is for messages.
struct TReplayOutput {
    std::string Name;
    THandle Handle = INVALID_HANDLE_VALUE;
};

struct TReplayOptions {
    std::vector<TReplayRoute> Routes;
    // 1 plays the recorded gaps as they were, 2 halves them; 0 sends without
    // waiting.
    double Speed = 1.0;
    // Replays the line changes of the received streams (see above).
    bool Lines = true;
    // The longest wait between two events after scaling, in nanoseconds;
    // 0: no limit.
    int64_t MaxGapNs = 0;
    // Told, on the replaying thread, of a wait longer than kLongReplayWaitNs
    // before it starts, with its length.
    std::function<void(int64_t waitNs)> OnLongWait;
    // The rate and frame for every output, instead of the recorded ones.
    std::optional<TLineFormat> Settings;
    // What a panel's port was set to when the recording began, as an Opened
    // event's text ("/dev/ttyUSB0 115200 8N1"; empty: not known), for a
    // panel with no Opened event before its first replayed one. Asked on
    // the replaying thread; may be empty.
    std::function<std::string(uint8_t panel)> Described;
    // Told, on the replaying thread, of what the replay did to the ports as
    // session events of the panel whose stream each output replays, with
    // the output's COM number (0 for a device named by its value): Sent
    // with the bytes of each write once it completed, and Opened with the
    // output's name and settings ("COM5 115200 8E1") each time they are set.
    std::function<void(const TSessionEvent&)> OnEvent;
    // The language of Error(): English on the command line, Polish in the
    // window.
    TLanguage Language = TLanguage::English;
};

constexpr int64_t kLongReplayWaitNs = 60'000'000'000;

// The speeds the user may ask for, as a factor of the recorded pace.
constexpr double kMinReplaySpeed = 0.1;
constexpr double kMaxReplaySpeed = 100.0;

// "max" or "0" (as fast as the line takes them: 0), else a decimal number
// (point or comma) from kMinReplaySpeed to kMaxReplaySpeed. Nothing for any
// other text.
std::optional<double> ParseReplaySpeed(const std::string& text);

// The longest gap the user may ask for, in seconds.
constexpr double kMinReplayGap = 0.001;
constexpr double kMaxReplayGap = 1'000'000;

// A number of seconds written as ParseReplaySpeed takes a factor, from
// kMinReplayGap to kMaxReplayGap, as nanoseconds. Nothing for any other text.
std::optional<int64_t> ParseReplayGap(const std::string& text);

// "A", "A,B", ",B" (only panel B's stream), each name "COMn" or a device
// given directly ("/dev/ttyUSB0", "rfc2217://HOST:PORT"; DeviceNames.h,
// IsDeviceValue): one name per panel, empty where that panel's stream is not
// replayed. Nothing when a name is neither, no panel gets a port, or both
// name the same port.
std::optional<std::vector<std::string>> ParseReplayTargets(const std::string& text);

// "received", "sent" or "both" (any letter case); nothing for any other text.
std::optional<TReplayStreams> ParseReplayStreams(const std::string& text);

// Whether `route` takes `event`: its panel's stream of its kind, and with
// `lines` the line changes of a received stream.
bool ReplayRouteTakes(const TReplayRoute& route, const TSessionEvent& event, bool lines);

// Each panel whose target is not empty gets its chosen streams routed to
// the next output, in panel order: what TReplay takes for the targets above
// once they are opened in that order.
std::vector<TReplayRoute> ReplayRoutes(const std::vector<std::string>& targets, TReplayStreams streams);
inline std::vector<TReplayRoute> ReceivedRoutes(const std::vector<std::string>& targets) {
    return ReplayRoutes(targets, TReplayStreams::Received);
}

// Opens "COMn", or a device given directly, for the replay, with the port's
// default settings (9600 8N1 for a device, what a cable end was last set
// to); the replay then sets the recorded or chosen ones. The invalid handle
// on failure, with `error` saying why in one line ("COM5: no such port",
// "COM5: the server refused the connection", ...;
// platform/serial/OpenFailure.h has the texts), in `language`: English on
// the command line, Polish in the window.
THandle OpenReplayPort(const std::string& name, std::string& error, TLanguage language = TLanguage::English);

// The events in recorded order; nothing at the end.
using TReplaySource = std::function<std::optional<TSessionEvent>()>;

// A monotonic clock in nanoseconds whose waits can be cut short.
class TReplayClock {
public:
    virtual ~TReplayClock() = default;
    virtual int64_t Now() = 0;
    // Returns true once Now() >= deadline, false as soon as `stop` (a
    // manual-reset event) is set.
    virtual bool WaitUntil(int64_t deadline, THandle stop) = 0;
};

// The machine's monotonic clock.
TReplayClock& SteadyReplayClock();

// What a replay of `source` with `routes` will write: the total, for a
// progress bar, and the recorded time from its first to its last event.
struct TReplaySurvey {
    uint64_t Bytes = 0;
    uint64_t Events = 0;
    int64_t DurationNs = 0;
};
TReplaySurvey SurveyReplay(const TReplaySource& source, const std::vector<TReplayRoute>& routes,
                           bool lines = true);

class TReplay {
public:
    // The outputs stay the caller's to close, after Run has returned.
    TReplay(std::vector<TReplayOutput> outputs, TReplayOptions options,
            TReplayClock& clock = SteadyReplayClock());
    ~TReplay();
    TReplay(const TReplay&) = delete;
    TReplay& operator=(const TReplay&) = delete;

    // Sends the routed events of `source` until it ends, Stop is called, or
    // a port fails. True when the source was sent to its end; false when
    // stopped (Stopped()) or failed (Error()).
    bool Run(const TReplaySource& source);
    // Ends a running or coming Run at its next wait or write.
    void Stop();
    // Set by Stop (manual reset): a source that waits (a FIFO) may wait on it
    // too, so that Stop ends its wait as well.
    THandle StopEvent() const { return FStop; }

    bool Stopped() const { return FStopped.load(); }
    // One line when a port failed ("COM5: the port has gone; writing
    // failed", "COM5: the port refuses the settings 115200 8E1"); empty
    // otherwise. Read it after Run.
    const std::string& Error() const { return FError; }

    struct TProgress {
        uint64_t Bytes = 0;      // written so far
        uint64_t Events = 0;     // routed events done
        int64_t PositionNs = 0;  // recorded time of the last one, from the first
    };
    TProgress Progress() const;

private:
    const TReplayRoute* RouteOf(const TSessionEvent& event) const;
    bool Write(const TReplayRoute& route, const std::string& bytes);
    bool SetLines(size_t output, uint32_t modemStatus);
    bool SetFormat(size_t output, uint8_t panel, const TLineFormat& format);
    // A route of the panel whose recorded settings `event` gives, when they
    // are to be set; null otherwise.
    const TReplayRoute* SettingsRoute(const TSessionEvent& event) const;
    // Sets the settings `event` gives on the outputs its panel feeds.
    bool TakeSettings(const TSessionEvent& event);
    // What failed, as Fail names it (in TReplayOptions::Language).
    enum TFailedStep { kWriteStep, kRtsStep, kDtrStep, kSettingsStep };
    bool Fail(const TReplayOutput& output, TFailedStep step, const std::string& settings = {});
    void Tell(TSessionKind kind, size_t output, uint8_t panel, std::string bytes);

    std::vector<TReplayOutput> FOutputs;
    TReplayOptions FOptions;
    TReplayClock& FClock;
    THandle FStop;
    THandle FWriteDone;
    // The lines last set per output: bit 0 RTS, bit 1 DTR; -1 before the first.
    std::vector<int> FLineState;
    // Per output: its settings have been set (recorded, described or chosen).
    std::vector<bool> FSettled;
    std::atomic<bool> FStopped{false};
    std::string FError;
    std::atomic<uint64_t> FBytes{0};
    std::atomic<uint64_t> FEvents{0};
    std::atomic<int64_t> FPosition{0};
};
