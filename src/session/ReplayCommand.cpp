#include "session/ReplayCommand.h"

#include "session/CaptureReader.h"
#include "session/CaptureThread.h"

#include "platform/ports/DeviceNames.h"
#include "platform/serial/SerialDevice.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace {

std::unique_ptr<TCaptureReader> OpenCapture(const std::string& file) {
    if (file != "-") return std::make_unique<TCaptureReader>(file);
    // A descriptor of its own, so that closing the reader leaves fd 0 alone.
    const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    return std::make_unique<TCaptureReader>(fd < 0 ? nullptr : ::fdopen(fd, "rb"));
}

// "received", "sent" or "received and sent", for what the chosen panels' ports did.
const char* Verb(TReplayStreams streams) {
    switch (streams) {
        case TReplayStreams::Sent: return "sent";
        case TReplayStreams::Both: return "received and sent";
        case TReplayStreams::Received: break;
    }
    return "received";
}

bool Routed(const std::vector<TReplayRoute>& routes, const TSessionEvent& e) {
    return std::any_of(routes.begin(), routes.end(),
                       [&](const TReplayRoute& r) { return ReplayRouteTakes(r, e, true); });
}

// A wait as a person reads it: "2 min 5 s", "3 h 20 min", "12 days", "31 years".
std::string ReadableWait(int64_t ns) {
    const int64_t s = ns / 1'000'000'000;
    const auto two = [](int64_t big, const char* bigUnit, int64_t small, const char* smallUnit) {
        std::string text = std::to_string(big) + bigUnit;
        if (small != 0) text += " " + std::to_string(small) + smallUnit;
        return text;
    };
    if (s < 60) return std::to_string(s) + " s";
    if (s < 3600) return two(s / 60, " min", s % 60, " s");
    if (s < 86400) return two(s / 3600, " h", s % 3600 / 60, " min");
    if (s < 2 * 31'557'600) return std::to_string(s / 86400) + " days";
    return std::to_string(s / 31'557'600) + " years";
}

}  // namespace

int RunReplayCommand(const TReplayRequest& request, const std::function<void(const std::string&)>& say) {
    const std::string file = "zelvik: " + (request.File == "-" ? std::string("standard input") : request.File) + ": ";
    const std::vector<TReplayRoute> routes = ReplayRoutes(request.Targets, request.Streams);

    // Up to the first event that goes out: what comes before it is skipped
    // by the replay anyway.
    const std::unique_ptr<TCaptureReader> reader = OpenCapture(request.File);
    // The settings recorded before it are kept for the replay: each
    // panel's last.
    std::vector<TSessionEvent> ahead;
    std::optional<TSessionEvent> first;
    while ((first = reader->Next()) && !Routed(routes, *first)) {
        if (first->Kind != TSessionKind::Opened && first->Kind != TSessionKind::Reconnected &&
            first->Kind != TSessionKind::Settings)
            continue;
        const auto same = std::find_if(ahead.begin(), ahead.end(),
                                       [&](const TSessionEvent& e) { return e.Port == first->Port; });
        if (same != ahead.end()) ahead.erase(same);
        ahead.push_back(std::move(*first));
    }
    if (!reader->Error().empty()) {
        say(file + reader->Error());
        return 1;
    }
    if (!first) {
        const std::string verb = Verb(request.Streams);
        say(file + (reader->Truncated() ? "the capture is cut short before anything the chosen panels' ports " +
                                              verb + "; nothing was sent"
                                        : "the chosen panels' ports " + verb + " nothing in it; nothing was sent"));
        return 1;
    }

    std::vector<TReplayOutput> outputs;
    const auto closeAll = [&] {
        for (TReplayOutput& o : outputs) CloseHandle(o.Handle);
    };
    // Written on a thread of its own, so that a slow disk or reader never
    // delays the replay.
    std::unique_ptr<TCaptureWriter> writer;
    if (!request.CaptureFile.empty())
        writer = std::make_unique<TCaptureWriter>(request.CaptureFile, request.Application, request.CaptureLimits);
    for (size_t panel = 0; panel < request.Targets.size(); ++panel) {
        const std::string& name = request.Targets[panel];
        if (name.empty()) continue;
        std::string error;
        const THandle h = OpenReplayPort(name, error);
        if (h == INVALID_HANDLE_VALUE) {
            say("zelvik: " + error);
            closeAll();
            return 1;
        }
        outputs.push_back({name, h});
        // The capture's interface names the port and says how it was opened.
        if (writer) {
            DCB dcb{};
            const int number = ComNumber(name);
            writer->DescribePort(static_cast<uint8_t>(panel), number > 0 && number <= kMaxComNumber ? number : 0,
                                  name + (GetCommState(h, dcb) ? " " + LineFormatText(LineFormatOf(dcb)) : ""));
        }
    }
    std::unique_ptr<TCaptureThread> capture;
    if (writer) {
        capture = std::make_unique<TCaptureThread>(std::move(writer), [] {});
        if (!capture->Start()) {
            say("zelvik: cannot write the capture: " + capture->Error());
            closeAll();
            return 1;
        }
    }

    TReplayOptions options;
    options.Routes = routes;
    options.Speed = request.Speed;
    options.MaxGapNs = request.MaxGapNs;
    options.OnLongWait = [&](int64_t waitNs) {
        say(file + "waiting " + ReadableWait(waitNs) +
            " for the next event, a gap in the capture (--max-gap SECONDS shortens such gaps)");
    };
    // The writes become packets by the silence between them, as the
    // window's capture makes them; a packet goes to the thread with the
    // next event or at the end, which only a FIFO's reader could notice.
    TPacketBuilder packets(request.CaptureGap);
    std::vector<TSessionEvent> ready;
    const auto queue = [&] {
        for (const TSessionEvent& e : ready) capture->Write(e);
        ready.clear();
    };
    if (capture)
        options.OnEvent = [&](const TSessionEvent& e) {
            if (e.Kind == TSessionKind::Opened) packets.SetSettings(e.Port, e.Bytes);
            packets.Due(SessionNow(), ready);
            packets.Add(e, ready);
            queue();
        };
    options.Settings = request.Settings;
    options.Described = [&](uint8_t panel) { return reader->Described(panel); };
    const auto replay = std::make_unique<TReplay>(outputs, options);
    size_t taken = 0;
    const bool done = replay->Run([&]() -> std::optional<TSessionEvent> {
        if (taken < ahead.size()) return std::move(ahead[taken++]);
        if (first) return std::exchange(first, std::nullopt);
        return reader->Next();
    });
    closeAll();
    if (capture) {
        packets.Flush(ready);
        queue();
    }
    // A capture that failed is said after the replay, which went on.
    const bool recorded = !capture || capture->Stop();
    if (!recorded) say("zelvik: cannot write the capture: " + capture->Error());
    if (!done) {
        say("zelvik: " + replay->Error());
        return 1;
    }
    if (!reader->Error().empty()) {
        say(file + reader->Error() + "; the replay stopped there");
        return 1;
    }
    if (reader->Truncated()) say(file + "the capture is cut short; replayed up to its last whole block");
    return recorded ? 0 : 1;
}
