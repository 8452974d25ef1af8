#pragma once
// `zelvik --replay FILE --to A[,B] [--speed X] [--max-gap S] [--streams
// received|sent|both] [--settings RATE,FRAME] [--capture OUT]`: a capture
// replayed into ports with no window, from the program's start to its exit.

#include "session/CaptureWriter.h"
#include "session/PacketBuilder.h"
#include "session/Replay.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct TReplayRequest {
    // "-": standard input.
    std::string File;
    // One name per panel (ParseReplayTargets); empty: that panel's streams
    // are not replayed.
    std::vector<std::string> Targets;
    double Speed = 1.0;     // 0: as fast as the ports take it
    int64_t MaxGapNs = 0;   // the longest wait between two events; 0: no limit
    TReplayStreams Streams = TReplayStreams::Received;
    // Instead of the recorded settings.
    std::optional<TLineFormat> Settings = {};
    // Not empty: what the replay does to the ports is recorded there, as
    // the window records a session.
    std::string CaptureFile = {};
    TCaptureLimits CaptureLimits = {};
    // The silence that ends one of its packets, as in the window's capture.
    TPacketGap CaptureGap = {};
    // The capture's shb_userappl ("Zelvik 1.4.0").
    std::string Application = "Zelvik";
};

// Reads the capture once, as a stream (a pipe or FIFO does as well as a
// file), up to the first event it replays, before any port is opened: a
// file that is no capture, or has nothing for the chosen panels, opens no
// port. Then opens the ports and replays each panel's chosen streams into
// its target, with the recorded settings or the chosen ones, while reading
// on. Each message is one line for standard
// error, without its line end, handed to `say` as soon as it is known;
// among them a wait of over a minute, before it starts. Returns the exit
// status: 0 when the file was sent to its end (also when it was cut short,
// said in a message: what came before the cut goes out); 1 when the file
// cannot be read, is no capture, holds nothing for the chosen panels, or
// has a damaged block (what came before it has gone out), or a port does
// not open or fails during the replay, or the capture of the replay could
// not be written (the replay goes on; said at its end).
int RunReplayCommand(const TReplayRequest& request, const std::function<void(const std::string&)>& say);
