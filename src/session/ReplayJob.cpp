#include "session/ReplayJob.h"

#include "session/CaptureReader.h"
#include "session/CaptureThread.h"

#include "platform/ports/DeviceNames.h"
#include "platform/serial/SerialDevice.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

std::unique_ptr<TCaptureReader> OpenCapture(const TReplayRequest& request, THandle stop) {
    if (!request.StandardInput) return std::make_unique<TCaptureReader>(request.File, stop);
    // A descriptor of its own, so that closing the reader leaves fd 0 alone.
    const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    return std::make_unique<TCaptureReader>(fd < 0 ? nullptr : ::fdopen(fd, "rb"));
}

// An Opened, Reconnected or Settings event whose text ends with a rate and
// frame the replay can set.
bool GivesSettings(const TSessionEvent& e) {
    return (e.Kind == TSessionKind::Opened || e.Kind == TSessionKind::Reconnected ||
            e.Kind == TSessionKind::Settings) &&
           ParseLineFormat(WithoutFlow(e.Bytes));
}

}  // namespace

TReplayJob::TReplayJob(TReplayRequest request)
    : FRequest(std::move(request)),
      FRoutes(ReplayRoutes(FRequest.Targets, FRequest.Streams)),
      FStop(CreateEvent(true, false)) {}

TReplayJob::~TReplayJob() {
    Stop();
    if (FThread.joinable()) FThread.join();
    ClosePorts();
    CloseHandle(FStop);
}

bool TReplayJob::Routed(const TSessionEvent& e) const {
    return std::any_of(FRoutes.begin(), FRoutes.end(),
                       [&](const TReplayRoute& r) { return ReplayRouteTakes(r, e, FRequest.Lines); });
}

bool TReplayJob::OpenPorts(std::string& error) {
    for (const std::string& name : FRequest.Targets) {
        if (name.empty()) continue;
        const THandle h = OpenReplayPort(name, error, FRequest.Language);
        if (h == INVALID_HANDLE_VALUE) {
            ClosePorts();
            return false;
        }
        FOutputs.push_back({name, h});
    }
    FPortsOpen = true;
    return true;
}

void TReplayJob::ClosePorts() {
    for (TReplayOutput& o : FOutputs) CloseHandle(o.Handle);
    FOutputs.clear();
}

void TReplayJob::Start() {
    FThread = std::thread([this] {
        FOutcome = Run();
        FFinished.store(true);
    });
}

TReplayOutcome TReplayJob::Wait() {
    if (FThread.joinable()) FThread.join();
    return FOutcome;
}

void TReplayJob::Stop() {
    std::lock_guard lock(FLock);
    FStopRequested = true;
    SetEvent(FStop);
    if (FReplay) FReplay->Stop();
}

TReplayOutcome TReplayJob::Run() {
    using TEnd = TReplayOutcome::TEnd;
    // Opening may wait (a FIFO): the stop event ends that wait too.
    const std::unique_ptr<TCaptureReader> reader = OpenCapture(FRequest, FStop);
    FSize = reader->Size();
    const auto next = [&] {
        std::optional<TSessionEvent> e = reader->Next();
        FRead = reader->Position();
        return e;
    };

    // Up to the first event that goes out: what comes before it is skipped
    // by the replay anyway, but for each panel's last settings, which hold
    // from the replay's start.
    std::vector<TSessionEvent> ahead;
    std::optional<TSessionEvent> first;
    while ((first = next()) && !Routed(*first)) {
        if (!GivesSettings(*first)) continue;
        std::erase_if(ahead, [&](const TSessionEvent& e) { return e.Port == first->Port; });
        ahead.push_back(std::move(*first));
    }
    const bool began = first.has_value();
    if (!FPortsOpen) {
        if (!reader->Error().empty()) return {TEnd::Unreadable, reader->Error()};
        if (!began) return {reader->Stopped() ? TEnd::Stopped : TEnd::Nothing, {}, reader->Truncated()};
        std::string error;
        if (!OpenPorts(error)) return {TEnd::OpenFailed, error};
    }

    // Written on a thread of its own, so that a slow disk or reader never
    // delays the replay.
    std::unique_ptr<TCaptureThread> capture;
    if (!FRequest.CaptureFile.empty()) {
        auto writer = std::make_unique<TCaptureWriter>(FRequest.CaptureFile, FRequest.Application,
                                                       FRequest.CaptureLimits);
        // Each interface names the port and says how it was opened.
        size_t output = 0;
        for (size_t panel = 0; panel < FRequest.Targets.size() && output < FOutputs.size(); ++panel) {
            if (FRequest.Targets[panel].empty()) continue;
            const TReplayOutput& o = FOutputs[output++];
            DCB dcb{};
            const int number = ComNumber(o.Name);
            writer->DescribePort(static_cast<uint8_t>(panel), number > 0 && number <= kMaxComNumber ? number : 0,
                                 o.Name + (GetCommState(o.Handle, dcb) ? " " + LineFormatText(LineFormatOf(dcb)) : ""));
        }
        capture = std::make_unique<TCaptureThread>(std::move(writer), [] {});
        if (!capture->Start()) {
            ClosePorts();
            return {TEnd::CaptureFailed, capture->Error()};
        }
    }
    // The writes become packets by the silence between them, as the
    // window's capture makes them; a packet goes to the thread with the
    // next event or at the end, which only a FIFO's reader could notice.
    TPacketBuilder packets(FRequest.CaptureGap);
    std::vector<TSessionEvent> ready;
    const auto queue = [&] {
        for (const TSessionEvent& e : ready) capture->Write(e);
        ready.clear();
    };

    TReplayOptions options;
    options.Routes = FRoutes;
    options.Speed = FRequest.Speed;
    options.MaxGapNs = FRequest.MaxGapNs;
    options.Lines = FRequest.Lines;
    options.OnLongWait = FRequest.OnLongWait;
    options.Settings = FRequest.Settings;
    options.Described = [&](uint8_t panel) { return reader->Described(panel); };
    options.Language = FRequest.Language;
    if (capture || FRequest.OnEvent)
        options.OnEvent = [&](const TSessionEvent& e) {
            if (capture) {
                if (e.Kind == TSessionKind::Opened) packets.SetSettings(e.Port, e.Bytes);
                packets.Due(SessionNow(), ready);
                packets.Add(e, ready);
                queue();
            }
            if (FRequest.OnEvent) FRequest.OnEvent(e);
        };
    TReplay replay(FOutputs, options);
    {
        std::lock_guard lock(FLock);
        FReplay = &replay;
        if (FStopRequested) replay.Stop();
    }
    size_t taken = 0;
    const bool done = replay.Run([&]() -> std::optional<TSessionEvent> {
        if (taken < ahead.size()) return std::move(ahead[taken++]);
        if (first) return std::exchange(first, std::nullopt);
        return next();
    });
    {
        std::lock_guard lock(FLock);
        FReplay = nullptr;
    }
    ClosePorts();

    TReplayOutcome outcome;
    if (capture) {
        packets.Flush(ready);
        queue();
        if (!capture->Stop()) outcome.CaptureError = capture->Error();
    }
    outcome.Truncated = reader->Truncated();
    if (!reader->Error().empty()) {
        outcome.End = began ? TEnd::Damaged : TEnd::Unreadable;
        outcome.Error = reader->Error();
    } else if (!done) {
        outcome.End = replay.Stopped() ? TEnd::Stopped : TEnd::PortFailed;
        outcome.Error = replay.Error();
    } else {
        outcome.End = replay.Progress().Events == 0 ? TEnd::Nothing : TEnd::Sent;
    }
    return outcome;
}
