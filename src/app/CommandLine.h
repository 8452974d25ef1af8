#pragma once
// The program's command line, decided before any application object exists,
// so that --help, --version, --list-ports, --replay and a bad option need no
// display.

#include "app/ShareServer.h"
#include "session/Replay.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct TCommandLine {
    // True: start the window. False: print Output and Errors, then exit.
    bool Run = true;
    int ExitStatus = 0;
    std::string Output;  // for standard output
    std::string Errors;  // for standard error
    // --list-ports: the caller puts the known ports into Output.
    bool ListPorts = false;
    // --replay FILE --to ...: the caller replays the capture (ReplayCommand.h)
    // with these and sets ExitStatus; no window.
    bool Replay = false;
    std::string ReplayFile = {};
    std::vector<std::string> ReplayTargets = {};
    double ReplaySpeed = 1.0;
    int64_t ReplayMaxGapNs = 0;  // --max-gap; 0: no limit
    TReplayStreams ReplayStreams = TReplayStreams::Received;  // --streams
    std::optional<TLineFormat> ReplaySettings = {};           // --settings
    // --capture FILE: the window starts recording the session into FILE
    // ("-": standard output; with --replay: what the replay does is
    // recorded there); --capture-size MB (millions of bytes) and
    // --capture-seconds S begin a new file past that size or time (0: no
    // limit; refused with "-").
    std::string CaptureFile;
    uint64_t CaptureMegabytes = 0;
    int64_t CaptureSeconds = 0;
    // --capture-gap MS: the silence that ends a packet; negative: 3.5
    // characters at the port's settings (TPacketGap), 0: one per event.
    int64_t CaptureGapNs = -1;
    // --share A=PORT[,B=raw:PORT] and --share-bind ADDR: the panels' shares,
    // listening from the start (a client of a closed port is told so and
    // closed). Index 0 is panel A; a port of 0 shares nothing.
    TShareAddress Shares[2] = {};
    // The toolkit's -platform and -display options were given.
    bool PlatformGiven = false;
    bool DisplayGiven = false;
};

// arguments: the whole argument list, the program's own name first.
// The toolkit's own options (-platform, -style, ...) pass as valid, since
// the application object takes them out itself.
TCommandLine ParseCommandLine(const QStringList& arguments, const QString& version);

// For a command line that starts the window: with no display to show it on
// (DISPLAY, WAYLAND_DISPLAY or -display) and no platform chosen by the user
// (QT_QPA_PLATFORM or -platform, whose needs are then the user's to meet),
// turns it into exit status 1 with one line saying how to start the program
// under Xvfb, instead of the toolkit's abort. environment(NAME) answers a
// variable's value, empty when unset.
void RequireDisplay(TCommandLine& commandLine, const std::function<QString(const char*)>& environment);

// argv as the parser takes it, without needing an application object.
QStringList ArgumentList(int argc, const char* const* argv);
