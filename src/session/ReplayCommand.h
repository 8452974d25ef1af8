#pragma once
// `zelvik --replay FILE --to COMa[,COMb] [--speed X] [--max-gap S]`: a
// capture replayed into ports with no window, from the program's start to
// its exit.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TReplayRequest {
    // "-": standard input.
    std::string File;
    // One name per panel (ParseReplayTargets); empty: that panel's received
    // stream is not replayed.
    std::vector<std::string> Targets;
    double Speed = 1.0;     // 0: as fast as the ports take it
    int64_t MaxGapNs = 0;   // the longest wait between two events; 0: no limit
};

// Reads the capture once, as a stream (a pipe or FIFO does as well as a
// file), up to the first event it replays, before any port is opened: a
// file that is no capture, or has nothing for the chosen panels, opens no
// port. Then opens the ports and replays what each panel's port received
// into its target while reading on. Each message is one line for standard
// error, without its line end, handed to `say` as soon as it is known;
// among them a wait of over a minute, before it starts. Returns the exit
// status: 0 when the file was sent to its end (also when it was cut short,
// said in a message: what came before the cut goes out); 1 when the file
// cannot be read, is no capture, holds nothing for the chosen panels, or
// has a damaged block (what came before it has gone out), or a port does
// not open or fails during the replay.
int RunReplayCommand(const TReplayRequest& request, const std::function<void(const std::string&)>& say);
