#pragma once
// `zelvik --replay FILE --to A[,B] [--speed X] [--max-gap S] [--streams
// received|sent|both] [--settings RATE,FRAME] [--capture OUT]`: a capture
// replayed into ports with no window, from the program's start to its exit.

#include "session/ReplayJob.h"

#include <functional>
#include <string>

// Runs the request's replay (TReplayJob) on the caller's thread; File "-"
// reads standard input. No port is opened for a file that is no capture or
// has nothing for the chosen panels. Each message is one line for standard
// error, without its line end, handed to `say` as soon as it is known;
// among them a wait of over a minute, before it starts. Returns the exit
// status: 0 when the file was sent to its end (also when it was cut short,
// said in a message: what came before the cut goes out); 1 when the file
// cannot be read, is no capture, holds nothing for the chosen panels, or
// has a damaged block (what came before it has gone out), or a port does
// not open or fails during the replay, or the capture of the replay could
// not be written (the replay goes on; said at its end).
int RunReplayCommand(const TReplayRequest& request, const std::function<void(const std::string&)>& say);
