/*
 * Parses the user's replay choices, opens ports at their default settings, and plays recorded
 * events into them. Run pulls each event from the source and routes it with RouteOf, or with
 * SettingsRoute for recorded settings. It holds settings back until an output's first routed
 * event, then waits until TSchedule makes each event due before writing bytes, driving modem lines
 * or applying settings. SurveyReplay applies the same route test to total a source beforehand.
 * Stop and the progress counters are atomics or events that other threads may touch, and every
 * port failure goes through Fail, which fills Error().
 */
#include "session/Replay.h"

#include "platform/ports/DeviceNames.h"
#include "platform/ports/PortOpen.h"
#include "platform/serial/OpenFailure.h"
#include "platform/serial/SerialDevice.h"
#include "platform/system/Format.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

// A plain decimal with a point or a comma: no sign, exponent, "inf" or "nan".
std::optional<double> PlainDecimal(std::string t) {
    // Commas become points. The character check refuses signs, exponents and letters, and
    // from_chars must consume the whole text, so "1.2.3" and "." give nothing.
    std::replace(t.begin(), t.end(), ',', '.');
    if (t.empty() || t.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return value;
}

std::string Lower(std::string t) {
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    return t;
}

// Saturates instead of wrapping; the schedule and survey compute in __int128 and come back through
// here.
int64_t Clamp(__int128 v) {
    if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

}  // namespace

// Only the speed text is lowered, so "MAX" works. Any text that reads as zero, such as "0" or
// "0,0", means no waiting, and "0.05" is refused as below the minimum.
std::optional<double> ParseReplaySpeed(const std::string& text) {
    const std::string t = Lower(text);
    if (t == "max") return 0.0;
    const std::optional<double> value = PlainDecimal(t);
    if (!value) return std::nullopt;
    if (*value == 0) return 0.0;
    if (*value < kMinReplaySpeed || *value > kMaxReplaySpeed) return std::nullopt;
    return value;
}

// Rounded to nanoseconds: "0,5" gives 500000000, and a million seconds stays far inside int64.
std::optional<int64_t> ParseReplayGap(const std::string& text) {
    const std::optional<double> seconds = PlainDecimal(text);
    if (!seconds || *seconds < kMinReplayGap || *seconds > kMaxReplayGap) return std::nullopt;
    return std::llround(*seconds * 1e9);
}

// A route takes its own panel's events of its own kind; with lines, a Received route also takes
// that panel's line changes.
bool ReplayRouteTakes(const TReplayRoute& route, const TSessionEvent& e, bool lines) {
    if (route.Port != e.Port) return false;
    return route.Kind == e.Kind ||
           (lines && e.Kind == TSessionKind::Lines && route.Kind == TSessionKind::Received);
}

namespace {

// One port by two names: the same COM number, or the same device value.
bool SamePort(const std::string& a, const std::string& b) {
    // A name with a COM number compares by number, any other by its text.
    const int n = ComNumber(a);
    return n != 0 ? n == ComNumber(b) : a == b;
}

}  // namespace

// Every comma splits and empty pieces are kept, so ",COM2" gives an empty name for panel A, and
// three names are refused.
std::optional<std::vector<std::string>> ParseReplayTargets(const std::string& text) {
    std::vector<std::string> names;
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        names.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    if (names.size() > 2) return std::nullopt;
    bool any = false;
    for (const std::string& n : names) {
        if (n.empty()) continue;
        const int number = ComNumber(n);
        // An empty name is skipped, but at least one name must be a COM number in range or a
        // device value.
        if ((number <= 0 || number > kMaxComNumber) && !IsDeviceValue(n)) return std::nullopt;
        any = true;
    }
    if (!any) return std::nullopt;
    // Two panels, one port: the same device cannot be opened twice.
    if (names.size() == 2 && SamePort(names[0], names[1])) return std::nullopt;
    return names;
}

std::optional<TReplayStreams> ParseReplayStreams(const std::string& text) {
    const std::string t = Lower(text);
    if (t == "received") return TReplayStreams::Received;
    if (t == "sent") return TReplayStreams::Sent;
    if (t == "both") return TReplayStreams::Both;
    return std::nullopt;
}

// Outputs count only non-empty targets: {"", "COM3"} with Both gives {1, Received, 0} and {1,
// Sent, 0}, so output 0 is panel B's port.
std::vector<TReplayRoute> ReplayRoutes(const std::vector<std::string>& targets, TReplayStreams streams) {
    std::vector<TReplayRoute> routes;
    size_t output = 0;
    for (size_t panel = 0; panel < targets.size(); ++panel) {
        if (targets[panel].empty()) continue;
        const auto port = static_cast<uint8_t>(panel);
        if (streams != TReplayStreams::Sent) routes.push_back({port, TSessionKind::Received, output});
        if (streams != TReplayStreams::Received) routes.push_back({port, TSessionKind::Sent, output});
        ++output;
    }
    return routes;
}

THandle OpenReplayPort(const std::string& name, std::string& error, TLanguage language) {
    const bool polish = language == TLanguage::Polish;
    const THandle h = CreateFileA(name);
    if (h == INVALID_HANDLE_VALUE) {
        error = name + ": " + OpenFailureText(GetLastError(), language);
        return INVALID_HANDLE_VALUE;
    }
    // A tty keeps whatever rate it was left at; the port's default
    // configuration makes the replay's line settings known.
    COMMCONFIG config{};
    uint32_t size = sizeof config;
    // Both steps report from the same last error: a vanished device gets its own text, anything
    // else the refused defaults. The handle is closed, so a failure leaves nothing open.
    if (!GetDefaultCommConfigA(name, &config, &size) || !SetCommState(h, config.dcb)) {
        error = name + (GetLastError() == ERROR_DEVICE_NOT_CONNECTED
                            ? (polish ? ": port zniknął w czasie ustawiania" : ": the port went away while it was set up")
                            : (polish ? ": port nie przyjmuje swoich ustawień domyślnych"
                                      : ": the port refuses its default settings"));
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    error.clear();
    return h;
}

namespace {

class TSteadyClock final : public TReplayClock {
public:
    int64_t Now() override {
        timespec t{};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }
    // The stop event's waits count whole milliseconds: they take the wait
    // up to the last one or two, and a sleep to the very nanosecond ends it,
    // so that gaps under a millisecond are kept. A stop during that last
    // stretch is seen at its end.
    bool WaitUntil(int64_t deadline, THandle stop) override {
        constexpr int64_t kMs = 1'000'000;
        for (;;) {
            const int64_t left = deadline - Now();
            if (left <= 0) return true;
            if (left <= 2 * kMs) break;
            // Waits one millisecond short of what is left, and at most a minute. With 10.4 ms left
            // it waits 9 ms, then measures again; above 2 ms this is always at least 1 ms.
            const int64_t ms = std::min<int64_t>(left / kMs - 1, 60'000);
            if (WaitForSingleObject(stop, static_cast<uint32_t>(ms)) == WAIT_OBJECT_0) return false;
        }
        const timespec until{static_cast<time_t>(deadline / 1'000'000'000), static_cast<long>(deadline % 1'000'000'000)};
        // clock_nanosleep returns its error number rather than setting errno, and an absolute
        // deadline lets an interrupted sleep restart unchanged.
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
        // A stop set during the final sleep still counts as stopped.
        return WaitForSingleObject(stop, 0) != WAIT_OBJECT_0;
    }
};

bool IsLines(const TSessionEvent& e) { return e.Kind == TSessionKind::Lines; }

// The events whose text ends with the port's rate and frame (and its flow
// control, which the replay leaves off).
bool IsSettings(const TSessionEvent& e) {
    return e.Kind == TSessionKind::Opened || e.Kind == TSessionKind::Reconnected || e.Kind == TSessionKind::Settings;
}

std::optional<TLineFormat> RecordedFormat(const std::string& text) { return ParseLineFormat(WithoutFlow(text)); }

uint16_t ComNumberOf(const std::string& name) {
    const int n = ComNumber(name);
    return n > 0 && n <= kMaxComNumber ? static_cast<uint16_t>(n) : 0;
}

// When each event is due, from the first one's going out: its recorded
// offset from the first, scaled, less what longer gaps than the longest
// allowed have been cut by. Offsets of any two int64 stamps fit __int128,
// and so do they scaled by 1/kMinReplaySpeed.
class TSchedule {
public:
    TSchedule(double speed, int64_t maxGapNs) : FSpeed(speed), FMaxGap(maxGapNs) {}

    // Gaps are measured between successive scaled offsets. At speed 2 with a 1 s longest gap,
    // offsets 0, 10 s and 11 s scale to 0, 5 s and 5.5 s; the 5 s gap cuts 4 s, so the events are
    // due at 0, 1 s and 1.5 s.
    int64_t Due(__int128 offsetNs) {
        // long double holds any such offset exactly.
        const auto scaled = static_cast<__int128>(std::roundl(static_cast<long double>(offsetNs) / FSpeed));
        const __int128 gap = scaled - FLastScaled;
        FLastScaled = scaled;
        // Cuts only grow, so every event after a long gap stays moved up; an FMaxGap of 0 means no
        // limit.
        if (FMaxGap > 0 && gap > FMaxGap) FCut += gap - FMaxGap;
        return Clamp(std::max<__int128>(0, scaled - FCut));
    }

private:
    const double FSpeed;
    const int64_t FMaxGap;
    __int128 FLastScaled = 0;
    __int128 FCut = 0;
};

}  // namespace

TReplayClock& SteadyReplayClock() {
    static TSteadyClock clock;
    return clock;
}

// Consumes the source to its end and counts only routed events. Unrouted settings events are
// therefore left out, and line changes add to Events but not to Bytes.
TReplaySurvey SurveyReplay(const TReplaySource& source, const std::vector<TReplayRoute>& routes, bool lines) {
    TReplaySurvey survey;
    std::optional<int64_t> first;
    while (std::optional<TSessionEvent> e = source()) {
        const bool routed = std::any_of(routes.begin(), routes.end(),
                                        [&](const TReplayRoute& r) { return ReplayRouteTakes(r, *e, lines); });
        if (!routed) continue;
        if (!first) first = e->TimeNs;
        ++survey.Events;
        if (!IsLines(*e)) survey.Bytes += e->Bytes.size();
        // Takes the largest offset from the first routed event, so stamps that go backwards never
        // shorten the duration.
        survey.DurationNs = std::max(survey.DurationNs, Clamp(static_cast<__int128>(e->TimeNs) - *first));
    }
    return survey;
}

TReplay::TReplay(std::vector<TReplayOutput> outputs, TReplayOptions options, TReplayClock& clock)
    : FOutputs(std::move(outputs)),
      FOptions(std::move(options)),
      FClock(clock),
      FStop(CreateEvent(true, false)),
      FWriteDone(CreateEvent(true, false)),
      FLineState(FOutputs.size(), -1),
      FSettled(FOutputs.size(), false) {}

TReplay::~TReplay() {
    CloseHandle(FWriteDone);
    CloseHandle(FStop);
}

// Run checks the flag between events, while the clock and Write wait on the event, so whichever is
// in progress ends.
void TReplay::Stop() {
    FStopped.store(true);
    SetEvent(FStop);
}

TReplay::TProgress TReplay::Progress() const {
    // Reads one counter at a time, so the three may come from slightly different moments.
    return {FBytes.load(), FEvents.load(), FPosition.load()};
}

const TReplayRoute* TReplay::RouteOf(const TSessionEvent& e) const {
    for (const TReplayRoute& r : FOptions.Routes)
        if (r.Output < FOutputs.size() && ReplayRouteTakes(r, e, FOptions.Lines)) return &r;
    return nullptr;
}

bool TReplay::Fail(const TReplayOutput& output, TFailedStep step, const std::string& settings) {
    struct TWords {
        const char* English;
        const char* Polish;
    };
    // Indexed by TFailedStep, so the rows keep its order; the last row ends in a space because the
    // settings text follows it.
    static constexpr TWords kSteps[] = {
        {"writing", "zapis do portu"}, {"setting RTS", "ustawienie RTS"}, {"setting DTR", "ustawienie DTR"},
        {"setting ", "ustawienie "},
    };
    const bool polish = FOptions.Language == TLanguage::Polish;
    const std::string what = (polish ? kSteps[step].Polish : kSteps[step].English) + settings;
    // Read first, so the message carries the error of the call that failed.
    const uint32_t code = GetLastError();
    if (code == ERROR_DEVICE_NOT_CONNECTED)
        FError = output.Name + (polish ? ": port zniknął; nie udało się: " + what
                                       : ": the port has gone; " + what + " failed");
    else if (step == kSettingsStep && code == ERROR_INVALID_PARAMETER)
        FError = output.Name + (polish ? ": port nie przyjmuje ustawień " : ": the port refuses the settings ") + settings;
    else
        FError = output.Name + (polish ? Format(": nie udało się: %s (błąd %u)", what.c_str(), code)
                                       : Format(": %s failed (error %u)", what.c_str(), code));
    // Always false, so callers can return Fail(...) directly.
    return false;
}

void TReplay::Tell(TSessionKind kind, size_t output, uint8_t panel, std::string bytes) {
    if (!FOptions.OnEvent) return;
    FOptions.OnEvent(MakeSessionEvent(panel, ComNumberOf(FOutputs[output].Name), kind, 0, std::move(bytes)));
}

bool TReplay::SetFormat(size_t index, uint8_t panel, const TLineFormat& format) {
    const TReplayOutput& output = FOutputs[index];
    // Only the rate and frame are changed on the port's current state; its other settings are
    // kept.
    DCB dcb{};
    const std::string text = LineFormatText(format);
    if (!GetCommState(output.Handle, dcb)) return Fail(output, kSettingsStep, text);
    SetLineFormat(dcb, format);
    if (!SetCommState(output.Handle, dcb)) return Fail(output, kSettingsStep, text);
    FSettled[index] = true;
    Tell(TSessionKind::Opened, index, panel, output.Name + " " + text);
    return true;
}

const TReplayRoute* TReplay::SettingsRoute(const TSessionEvent& e) const {
    // User-chosen settings replace the recorded ones, so in that case no recorded settings event
    // is routed.
    if (FOptions.Settings || !IsSettings(e)) return nullptr;
    for (const TReplayRoute& r : FOptions.Routes)
        if (r.Port == e.Port && r.Output < FOutputs.size()) return &r;
    return nullptr;
}

bool TReplay::TakeSettings(const TSessionEvent& e) {
    const std::optional<TLineFormat> format = RecordedFormat(e.Bytes);
    if (!format) return true;
    // A panel's Received and Sent routes may share one output, and done makes sure each output is
    // set only once.
    std::vector<bool> done(FOutputs.size(), false);
    for (const TReplayRoute& r : FOptions.Routes)
        if (r.Port == e.Port && r.Output < FOutputs.size() && !done[r.Output]) {
            done[r.Output] = true;
            if (!SetFormat(r.Output, e.Port, *format)) return false;
        }
    return true;
}

bool TReplay::Write(const TReplayRoute& route, const std::string& bytes) {
    const TReplayOutput& output = FOutputs[route.Output];
    size_t sent = 0;
    // What went out is told as one event, also when the write ends early.
    struct TTold {
        TReplay& Replay;
        const TReplayRoute& Route;
        const std::string& Bytes;
        const size_t& Sent;
        // Declared after sent, so it is destroyed before it. Every return below, including a stop
        // or a failure, reports exactly the bytes already written.
        ~TTold() {
            if (Sent > 0) Replay.Tell(TSessionKind::Sent, Route.Output, Route.Port, Bytes.substr(0, Sent));
        }
    } told{*this, route, bytes, sent};
    while (sent < bytes.size()) {
        OVERLAPPED record{};
        record.hEvent = FWriteDone;
        // At most 1 MiB per call, so a longer event goes out in pieces.
        const auto count = static_cast<uint32_t>(std::min<size_t>(bytes.size() - sent, 1u << 20));
        uint32_t done = 0;
        if (!WriteFile(output.Handle, bytes.data() + sent, count, &done, &record)) {
            if (GetLastError() != ERROR_IO_PENDING) return Fail(output, kWriteStep);
            const THandle waits[] = {FStop, FWriteDone};
            // The stop event is listed first, so it wins when both events are set.
            if (WaitForMultipleObjects(2, waits, false, INFINITE) == WAIT_OBJECT_0) {
                // The device must not complete into the record after it is
                // gone: abort the write and collect it.
                PurgeComm(output.Handle, PURGE_TXABORT);
                GetOverlappedResult(output.Handle, &record, &done, true);
                // A stop returns false with Error() left empty, which the caller reads as stopped.
                return false;
            }
            if (!GetOverlappedResult(output.Handle, &record, &done, true)) return Fail(output, kWriteStep);
        }
        // Without this check, a write that completes with nothing would repeat forever; it is
        // reported as a general failure instead.
        if (done == 0) {
            SetLastError(ERROR_GEN_FAILURE);
            return Fail(output, kWriteStep);
        }
        sent += done;
        FBytes.fetch_add(done);
    }
    return true;
}

bool TReplay::SetLines(size_t index, uint32_t modemStatus) {
    // The far device's CTS becomes this port's RTS (bit 0) and its DSR becomes DTR (bit 1); RING
    // and RLSD are dropped.
    const int state = ((modemStatus & MS_CTS_ON) ? 1 : 0) | ((modemStatus & MS_DSR_ON) ? 2 : 0);
    const int before = FLineState[index];
    const TReplayOutput& output = FOutputs[index];
    // Only changed lines are driven, and both are driven on the first call. With RTS set before
    // (1) and only DSR now (2), the xor gives 3, so RTS is cleared and DTR is set.
    if (before < 0 || ((before ^ state) & 1))
        if (!EscapeCommFunction(output.Handle, (state & 1) ? SETRTS : CLRRTS)) return Fail(output, kRtsStep);
    if (before < 0 || ((before ^ state) & 2))
        if (!EscapeCommFunction(output.Handle, (state & 2) ? SETDTR : CLRDTR)) return Fail(output, kDtrStep);
    FLineState[index] = state;
    return true;
}

bool TReplay::Run(const TReplaySource& source) {
    std::optional<int64_t> firstTime;
    int64_t start = 0;
    TSchedule schedule(FOptions.Speed, FOptions.MaxGapNs);
    std::vector<std::optional<TLineFormat>> pending(FOutputs.size());
    // Chosen settings go on every routed output before any event, skipping outputs that are
    // already settled.
    if (FOptions.Settings)
        for (const TReplayRoute& r : FOptions.Routes)
            if (r.Output < FOutputs.size() && !FSettled[r.Output] && !SetFormat(r.Output, r.Port, *FOptions.Settings))
                return false;
    while (!FStopped.load()) {
        std::optional<TSessionEvent> e = source();
        // The source's end counts as success unless a stop came meanwhile, such as one that ended
        // a source waiting on StopEvent.
        if (!e) return !FStopped.load();
        const TReplayRoute* route = RouteOf(*e);
        const TReplayRoute* fed = route ? route : SettingsRoute(*e);
        if (!fed) continue;
        // Before a port's first event its settings only wait to be set: the
        // last recorded before its replayed range holds from its start.
        if (!FSettled[fed->Output]) {
            std::optional<TLineFormat>& format = pending[fed->Output];
            // Before the output is settled, settings are only remembered, with the last readable
            // one winning; they neither wait nor start the clock.
            if (!route) {
                if (const std::optional<TLineFormat> recorded = RecordedFormat(e->Bytes)) format = recorded;
                continue;
            }
            // With nothing recorded, the source's description of the port is tried. The output is
            // settled even when neither gives settings, and then keeps its present settings.
            if (!format && FOptions.Described) format = RecordedFormat(FOptions.Described(e->Port));
            FSettled[fed->Output] = true;
            if (format && !SetFormat(fed->Output, e->Port, *format)) return false;
        }
        // The clock starts at the first event that gets this far, so leading settings or unrouted
        // events add no wait.
        if (!firstTime) {
            firstTime = e->TimeNs;
            start = FClock.Now();
        }
        const __int128 offset = static_cast<__int128>(e->TimeNs) - *firstTime;
        // Speed 0 skips timing, which also keeps TSchedule from dividing by zero.
        if (FOptions.Speed > 0) {
            // A wall clock stepped back during the recording gives an
            // earlier time: that event goes at once.
            const int64_t deadline = Clamp(static_cast<__int128>(start) + schedule.Due(offset));
            // The notice reports what remains once the deadline is computed, before the wait
            // starts.
            const __int128 wait = static_cast<__int128>(deadline) - FClock.Now();
            if (wait > kLongReplayWaitNs && FOptions.OnLongWait) FOptions.OnLongWait(Clamp(wait));
            if (!FClock.WaitUntil(deadline, FStop)) return false;
        }
        // A later settings event waits for its recorded time like any other event, then
        // reconfigures the outputs its panel feeds; it does not count toward progress.
        if (!route) {
            if (!TakeSettings(*e)) return false;
            continue;
        }
        const bool ok = IsLines(*e) ? SetLines(route->Output, e->Value) : Write(*route, e->Bytes);
        if (!ok) return false;
        // Stores this event's recorded offset, never negative, once the event has been sent.
        FPosition.store(Clamp(std::max<__int128>(0, offset)));
        FEvents.fetch_add(1);
    }
    return false;
}
