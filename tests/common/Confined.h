#pragma once
// A test that needs what a test program cannot have in the suite's own
// process runs again as a child of its own, confined: in a session whose
// controlling terminal is a pseudo-terminal the test holds, or in network
// and mount namespaces of its own where the name server never answers.
// Neither touches the machine: the namespaces' /etc/resolv.conf and
// /etc/nsswitch.conf are bind mounts that only the child sees.
//
//   if (testcommon::RunConfined(testcommon::TConfinement::SilentNameServer)) return;
//   ... the test, now in the child ...
//
// The child is this program filtered to the current test; its result is
// reported as the test's, with its output when it fails, and the lines the
// test itself printed (figures) are printed again.

#include "common/PtyPair.h"

namespace testcommon {

enum class TConfinement {
    // A new session; the slave of ConfinedTerminal() is its controlling
    // terminal, so /dev/tty is that pseudo-terminal.
    OwnTerminal,
    // Only a loopback interface, and a name server on 127.0.0.1 that takes
    // every question and never answers; every name is looked up there.
    SilentNameServer,
};

// A name that only the silent name server is asked about.
inline constexpr const char* kSilentHostName = "serial-server.invalid";

// False in the child (the test goes on, confined). True in the test
// program, once the child has run the test: the test then returns. Skips
// the test where the system allows no such child (no user namespaces).
bool RunConfined(TConfinement kind);

// The child's controlling terminal (OwnTerminal only).
TPtyPair& ConfinedTerminal();

}  // namespace testcommon
