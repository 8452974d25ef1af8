#pragma once
// `zelvik --run FILE.lua [--junit REPORT.xml] [--capture FILE]`: a test
// sequence (docs/sequences.md) run with no window, from the program's
// start to its exit. `main` asks it first, before any application object
// exists.

#include <optional>

// Nothing when the arguments ask for no sequence (no --run): the window's
// command line takes them. Otherwise the exit status once the run is over:
// 0 every check passed, 1 a case failed, 2 a script error (said with its
// file:line on standard error) or arguments, a report or a capture that
// could not be used. Each case's outcome goes to standard output (standard
// error when the capture goes there, "--capture -").
std::optional<int> RunSequenceCommand(int argc, const char* const* argv);
