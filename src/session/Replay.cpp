#include "session/Replay.h"

#include "platform/ports/DeviceNames.h"
#include "platform/ports/PortOpen.h"
#include "platform/serial/OpenFailure.h"
#include "platform/serial/SerialDevice.h"
#include "platform/system/Format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

namespace {

// A plain decimal with a point or a comma: no sign, exponent, "inf" or "nan".
std::optional<double> PlainDecimal(std::string t) {
    std::replace(t.begin(), t.end(), ',', '.');
    if (t.empty() || t.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return value;
}

int64_t Clamp(__int128 v) {
    if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

}  // namespace

std::optional<double> ParseReplaySpeed(const std::string& text) {
    std::string t = text;
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    if (t == "max") return 0.0;
    const std::optional<double> value = PlainDecimal(t);
    if (!value) return std::nullopt;
    if (*value == 0) return 0.0;
    if (*value < kMinReplaySpeed || *value > kMaxReplaySpeed) return std::nullopt;
    return value;
}

std::optional<int64_t> ParseReplayGap(const std::string& text) {
    const std::optional<double> seconds = PlainDecimal(text);
    if (!seconds || *seconds < kMinReplayGap || *seconds > kMaxReplayGap) return std::nullopt;
    return std::llround(*seconds * 1e9);
}

bool ReplayRouteTakes(const TReplayRoute& route, const TSessionEvent& e, bool lines) {
    if (route.Port != e.Port) return false;
    return route.Kind == e.Kind ||
           (lines && e.Kind == TSessionKind::Lines && route.Kind == TSessionKind::Received);
}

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
        if (number <= 0 || number > kMaxComNumber) return std::nullopt;
        any = true;
    }
    if (!any) return std::nullopt;
    // Two panels, one port: the same device cannot be opened twice.
    if (names.size() == 2 && ComNumber(names[0]) == ComNumber(names[1])) return std::nullopt;
    return names;
}

std::vector<TReplayRoute> ReceivedRoutes(const std::vector<std::string>& targets) {
    std::vector<TReplayRoute> routes;
    for (size_t panel = 0; panel < targets.size(); ++panel)
        if (!targets[panel].empty())
            routes.push_back({static_cast<uint8_t>(panel), TSessionKind::Received, routes.size()});
    return routes;
}

THandle OpenReplayPort(const std::string& name, std::string& error) {
    const THandle h = CreateFileA(name);
    if (h == INVALID_HANDLE_VALUE) {
        error = name + ": " + OpenFailureText(GetLastError(), TLanguage::English);
        return INVALID_HANDLE_VALUE;
    }
    // A tty keeps whatever rate it was left at; the port's default
    // configuration makes the replay's line settings known.
    COMMCONFIG config{};
    uint32_t size = sizeof config;
    if (!GetDefaultCommConfigA(name, &config, &size) || !SetCommState(h, config.dcb)) {
        error = name + (GetLastError() == ERROR_DEVICE_NOT_CONNECTED ? ": the port went away while it was set up"
                                                                     : ": the port refuses its default settings");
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
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    bool WaitUntil(int64_t deadline, THandle stop) override {
        for (;;) {
            const int64_t left = deadline - Now();
            if (left <= 0) return true;
            // Rounded up, so that the wait never ends before the deadline.
            const int64_t ms = std::min<int64_t>((left + 999'999) / 1'000'000, 60'000);
            if (WaitForSingleObject(stop, static_cast<uint32_t>(ms)) == WAIT_OBJECT_0) return false;
        }
    }
};

bool IsLines(const TSessionEvent& e) { return e.Kind == TSessionKind::Lines; }

// When each event is due, from the first one's going out: its recorded
// offset from the first, scaled, less what longer gaps than the longest
// allowed have been cut by. Offsets of any two int64 stamps fit __int128,
// and so do they scaled by 1/kMinReplaySpeed.
class TSchedule {
public:
    TSchedule(double speed, int64_t maxGapNs) : FSpeed(speed), FMaxGap(maxGapNs) {}

    int64_t Due(__int128 offsetNs) {
        // long double holds any such offset exactly.
        const auto scaled = static_cast<__int128>(std::roundl(static_cast<long double>(offsetNs) / FSpeed));
        const __int128 gap = scaled - FLastScaled;
        FLastScaled = scaled;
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
      FLineState(FOutputs.size(), -1) {}

TReplay::~TReplay() {
    CloseHandle(FWriteDone);
    CloseHandle(FStop);
}

void TReplay::Stop() {
    FStopped.store(true);
    SetEvent(FStop);
}

TReplay::TProgress TReplay::Progress() const {
    return {FBytes.load(), FEvents.load(), FPosition.load()};
}

const TReplayRoute* TReplay::RouteOf(const TSessionEvent& e) const {
    for (const TReplayRoute& r : FOptions.Routes)
        if (r.Output < FOutputs.size() && ReplayRouteTakes(r, e, FOptions.Lines)) return &r;
    return nullptr;
}

bool TReplay::Fail(const TReplayOutput& output, const char* what) {
    const uint32_t code = GetLastError();
    if (code == ERROR_DEVICE_NOT_CONNECTED)
        FError = output.Name + ": the port has gone; " + what + " failed";
    else
        FError = Format("%s: %s failed (error %u)", output.Name.c_str(), what, code);
    return false;
}

bool TReplay::Write(const TReplayOutput& output, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        OVERLAPPED record{};
        record.hEvent = FWriteDone;
        const auto count = static_cast<uint32_t>(std::min<size_t>(bytes.size() - sent, 1u << 20));
        uint32_t done = 0;
        if (!WriteFile(output.Handle, bytes.data() + sent, count, &done, &record)) {
            if (GetLastError() != ERROR_IO_PENDING) return Fail(output, "writing");
            const THandle waits[] = {FStop, FWriteDone};
            if (WaitForMultipleObjects(2, waits, false, INFINITE) == WAIT_OBJECT_0) {
                // The device must not complete into the record after it is
                // gone: abort the write and collect it.
                PurgeComm(output.Handle, PURGE_TXABORT);
                GetOverlappedResult(output.Handle, &record, &done, true);
                return false;
            }
            if (!GetOverlappedResult(output.Handle, &record, &done, true)) return Fail(output, "writing");
        }
        if (done == 0) {
            SetLastError(ERROR_GEN_FAILURE);
            return Fail(output, "writing");
        }
        sent += done;
        FBytes.fetch_add(done);
    }
    return true;
}

bool TReplay::SetLines(size_t index, uint32_t modemStatus) {
    const int state = ((modemStatus & MS_CTS_ON) ? 1 : 0) | ((modemStatus & MS_DSR_ON) ? 2 : 0);
    const int before = FLineState[index];
    const TReplayOutput& output = FOutputs[index];
    if (before < 0 || ((before ^ state) & 1))
        if (!EscapeCommFunction(output.Handle, (state & 1) ? SETRTS : CLRRTS)) return Fail(output, "setting RTS");
    if (before < 0 || ((before ^ state) & 2))
        if (!EscapeCommFunction(output.Handle, (state & 2) ? SETDTR : CLRDTR)) return Fail(output, "setting DTR");
    FLineState[index] = state;
    return true;
}

bool TReplay::Run(const TReplaySource& source) {
    std::optional<int64_t> firstTime;
    int64_t start = 0;
    TSchedule schedule(FOptions.Speed, FOptions.MaxGapNs);
    while (!FStopped.load()) {
        std::optional<TSessionEvent> e = source();
        if (!e) return !FStopped.load();
        const TReplayRoute* route = RouteOf(*e);
        if (!route) continue;
        if (!firstTime) {
            firstTime = e->TimeNs;
            start = FClock.Now();
        }
        const __int128 offset = static_cast<__int128>(e->TimeNs) - *firstTime;
        if (FOptions.Speed > 0) {
            // A wall clock stepped back during the recording gives an
            // earlier time: that event goes at once.
            const int64_t deadline = Clamp(static_cast<__int128>(start) + schedule.Due(offset));
            const __int128 wait = static_cast<__int128>(deadline) - FClock.Now();
            if (wait > kLongReplayWaitNs && FOptions.OnLongWait) FOptions.OnLongWait(Clamp(wait));
            if (!FClock.WaitUntil(deadline, FStop)) return false;
        }
        const bool ok = IsLines(*e) ? SetLines(route->Output, e->Value) : Write(FOutputs[route->Output], e->Bytes);
        if (!ok) return false;
        FPosition.store(Clamp(std::max<__int128>(0, offset)));
        FEvents.fetch_add(1);
    }
    return false;
}
