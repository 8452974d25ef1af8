#pragma once
// `--capture FILE` of a sequence run: the session's events (the ports'
// bytes and lines, the steps as notes) into a capture file as the window's
// "Zapis sesji" writes it: the same packets (session/PacketBuilder.h) and
// writer thread (session/CaptureThread.h). With no timer of its own, the
// packets whose gap has passed are let go whenever an event comes and in
// every slice of the engine's waits (Serve).
// The user-interface thread only.

#include "session/CaptureThread.h"
#include "session/PacketBuilder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TSessionHub;

class TSequenceCapture {
public:
    // queuedSince: per capture slot, the arrival of the oldest byte its
    // port's device holds and nobody has taken (0: none).
    TSequenceCapture(TSessionHub& hub, std::string path, std::function<int64_t(uint8_t)> queuedSince);
    ~TSequenceCapture();
    TSequenceCapture(const TSequenceCapture&) = delete;
    TSequenceCapture& operator=(const TSequenceCapture&) = delete;

    // False with `error` when the file cannot be made.
    bool Start(std::string& error);
    void Serve();
    // Writes out the rest and closes the file; false with `error` when the
    // capture failed on the way or at the end.
    bool Stop(std::string& error);

private:
    void Take(const TSessionEvent& event);
    void Queue();

    TSessionHub& FHub;
    std::string FPath;
    std::function<int64_t(uint8_t)> FQueuedSince;
    std::unique_ptr<TCaptureThread> FCapture;
    TPacketBuilder FPackets;
    std::vector<TSessionEvent> FReady;
    int FListener = 0;
};
