#pragma once
// One replay of a capture into ports, as both `zelvik --replay`
// (ReplayCommand.h) and the window's "Odtwórz zapis…" (app/ReplayDialog.h)
// run it: the file read once, as a stream (a pipe or FIFO does as well as a
// file), up to the first event it replays; each panel's chosen streams
// routed to its target, with the recorded settings or the chosen ones; the
// replay itself (TReplay); and, when asked, a capture of what it did. The
// callers only gather the inputs and show the outcome, each in its own
// language.
//
// Ports are opened either by the owner before the run (OpenPorts: the
// window refuses a port at once) or by the run once the file has something
// for them, so that a file that is no capture, or holds nothing for the
// chosen panels, opens none (the command line).
//
// Threads: the owner's thread makes the job, opens its ports, and runs it
// there (Run) or on a thread of the job's own (Start, then Finished and
// Wait); Stop, BytesRead and FileSize from any thread. The request's hooks
// are called on the running thread. FLock, a leaf, guards FReplay and
// FStopRequested; everything else is the running thread's until Run has
// returned (Wait joins it).

#include "session/CaptureWriter.h"
#include "session/PacketBuilder.h"
#include "session/Replay.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct TReplayRequest {
    // The capture; with StandardInput only its name for messages.
    std::string File;
    // One name per panel (ParseReplayTargets); empty: that panel's streams
    // are not replayed.
    std::vector<std::string> Targets;
    double Speed = 1.0;    // 0: as fast as the ports take it
    int64_t MaxGapNs = 0;  // the longest wait between two events; 0: no limit
    TReplayStreams Streams = TReplayStreams::Received;
    // Instead of the recorded settings.
    std::optional<TLineFormat> Settings = {};
    // Not empty: what the replay does to the ports is recorded there, as
    // the window records a session, in packets by CaptureGap.
    std::string CaptureFile = {};
    TCaptureLimits CaptureLimits = {};
    TPacketGap CaptureGap = {};
    // The capture's shb_userappl ("Zelvik 1.4.0").
    std::string Application = "Zelvik";
    // Reads standard input instead of File.
    bool StandardInput = false;
    // Replays the received streams' line changes (TReplayOptions::Lines).
    bool Lines = true;
    // Of the ports' errors (OpenReplayPort, TReplay::Error).
    TLanguage Language = TLanguage::English;
    // TReplayOptions::OnLongWait and OnEvent, on the running thread.
    std::function<void(int64_t waitNs)> OnLongWait = {};
    std::function<void(const TSessionEvent&)> OnEvent = {};
};

struct TReplayOutcome {
    enum class TEnd : uint8_t {
        Sent,           // the file went out to its end (Truncated: to its last whole block)
        Nothing,        // the chosen panels' streams hold nothing (Truncated: the file is cut before any)
        Unreadable,     // the file cannot be read or is no capture, before anything went out
        Damaged,        // a damaged block after the replay began; what came before it went out
        OpenFailed,     // a port did not open; none stays open
        CaptureFailed,  // the capture of the replay could not be begun; nothing was sent
        PortFailed,     // a port failed during the replay
        Stopped,
    };
    TEnd End = TEnd::Stopped;
    // One line for all but Sent, Nothing and Stopped: the reader's, the
    // port's (in the request's language) or the capture's.
    std::string Error = {};
    bool Truncated = false;
    // Not empty: the capture failed after it had begun; the replay went on.
    std::string CaptureError = {};
};

class TReplayJob {
public:
    explicit TReplayJob(TReplayRequest request);
    // Stops the run, waits for its thread, closes the ports.
    ~TReplayJob();
    TReplayJob(const TReplayJob&) = delete;
    TReplayJob& operator=(const TReplayJob&) = delete;

    // Opens the targets in panel order, before Run or Start. False with
    // `error` (OpenReplayPort's line) when one does not open; then none
    // stays open.
    bool OpenPorts(std::string& error);

    // Reads, opens what is not open yet, replays, and closes the ports, on
    // the caller's thread.
    TReplayOutcome Run();
    // Run on the job's own thread.
    void Start();
    // The started run has returned.
    bool Finished() const { return FFinished.load(); }
    // Waits for the started run and gives its outcome.
    TReplayOutcome Wait();
    // Ends the run at its next wait, read or write, also a FIFO's wait for
    // its writer.
    void Stop();

    // The file's bytes read so far, of its size (0: not known, a pipe).
    uint64_t BytesRead() const { return FRead.load(); }
    uint64_t FileSize() const { return FSize.load(); }

private:
    bool Routed(const TSessionEvent& event) const;
    void ClosePorts();

    TReplayRequest FRequest;
    std::vector<TReplayRoute> FRoutes;
    THandle FStop;
    std::vector<TReplayOutput> FOutputs;
    bool FPortsOpen = false;
    std::mutex FLock;
    TReplay* FReplay = nullptr;
    bool FStopRequested = false;
    std::thread FThread;
    TReplayOutcome FOutcome;  // written before FFinished is set
    std::atomic<bool> FFinished{false};
    std::atomic<uint64_t> FRead{0};
    std::atomic<uint64_t> FSize{0};
};
