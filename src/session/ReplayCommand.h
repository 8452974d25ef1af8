#pragma once
// `zelvik --replay FILE --to COMa[,COMb] [--speed X]`: a capture replayed
// into ports with no window, from the program's start to its exit.

#include <functional>
#include <string>
#include <vector>

struct TReplayRequest {
    std::string File;
    // One name per panel (ParseReplayTargets); empty: that panel's received
    // stream is not replayed.
    std::vector<std::string> Targets;
    double Speed = 1.0;  // 0: as fast as the ports take it
};

// Reads the whole capture once before anything is sent, so a damaged file
// sends nothing; then opens the ports and replays what each panel's port
// received into its target. Each message is one line for standard error,
// without its line end, handed to `say` as soon as it is known. Returns the
// exit status: 0 when everything went out (also when the capture was cut
// short, said in a message: what came before the cut goes out), 1 when the
// file cannot be read or is no capture, a port does not open, or a port
// fails during the replay.
int RunReplayCommand(const TReplayRequest& request, const std::function<void(const std::string&)>& say);
