#pragma once
// Debian's ser2net serving one end of a pseudo-terminal pair over telnet
// with the com-port control option, on 127.0.0.1 at a free port, for tests
// and benchmarks of remote ports. The test holds both ends of the pair and
// plays the far end on the master; ser2net runs in the foreground with its
// own configuration in a fresh folder and is stopped by its process id.

#include "common/PtyPair.h"
#include "common/TempFolder.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace testcommon {

class TSer2net {
public:
    TSer2net() = default;
    // With `raw`, the port is served as plain TCP (ser2net's raw accepter,
    // no telnet layer) and mapped as tcp://.
    explicit TSer2net(bool raw) : FRaw(raw) {}
    ~TSer2net();
    TSer2net(const TSer2net&) = delete;
    TSer2net& operator=(const TSer2net&) = delete;

    // Makes the pair and starts ser2net; false with `error` saying why.
    bool Start(std::string& error);
    // Stops ser2net (the pair stays); waits for it to end.
    void Stop();
    // After Stop: starts ser2net again on the same TCP port and pair, as a
    // server restarted; false with `error` saying why.
    bool Restart(std::string& error);

    // The far end of the port: its master is non-blocking. Only after a
    // successful Start.
    TPtyPair& Far() { return *FPty; }
    int Master() const { return FPty ? FPty->Master() : -1; }
    uint16_t Port() const { return FPort; }
    // The value that maps a COM number to the served port.
    std::string Mapping() const;
    // What ser2net has written so far, with its command line and
    // configuration, for a failing test to show.
    std::string Output() const;

private:
    bool Listening() const;
    // Starts ser2net on FPort; false when it ended or did not listen, with
    // `error` set only when it could not be started at all.
    bool Launch(std::string& error);

    std::unique_ptr<TPtyPair> FPty;
    std::unique_ptr<TTempFolder> FFolder;
    uint16_t FPort = 0;
    pid_t FPid = -1;
    bool FRaw = false;
};

}  // namespace testcommon
