#pragma once
// Why opening a port failed, in words: one text per last error that an
// open sets (CreateFileA and the backends below it), in the two languages
// the program speaks, English on the command line and Polish in the
// window. The replay's messages and the window's open-error box read them
// here, so a failure is named the same way wherever it is shown.

#include "platform/system/Sync.h"

#include <cstdint>
#include <string>

// Last errors that only an open sets, beside Sync.h's: each names a reason.
constexpr uint32_t ERROR_BAD_UNIT = 20;              // /dev/ptmx
constexpr uint32_t ERROR_NOT_SUPPORTED = 50;         // the com-port option refused
constexpr uint32_t ERROR_BAD_NET_RESP = 58;          // the com-port option not answered
constexpr uint32_t ERROR_SEM_TIMEOUT = 121;          // the connect not completed in time
constexpr uint32_t ERROR_BAD_DEVICE = 1200;          // the program's own terminal
constexpr uint32_t ERROR_CONNECTION_REFUSED = 1225;
constexpr uint32_t ERROR_HOST_UNREACHABLE = 1232;
constexpr uint32_t WSAHOST_NOT_FOUND = 11001;        // no such name
constexpr uint32_t WSATRY_AGAIN = 11002;             // no answer from the name server

enum class TLanguage : uint8_t { English, Polish };

// A few words without a full stop, to follow "COM5: " or a colon: "no such
// port", "the server refused the connection". A code no open sets is named
// by its number.
std::string OpenFailureText(uint32_t error, TLanguage language);

// Whether the window's open-error box adds the text to "Can't open device
// COMn". A local device's usual failures (no such device, in use, no
// permission, not a tty, a mapping that names nothing) keep the box they
// have always had; a server's failures, and devices that are no ports,
// are named.
bool OpenFailureNamedInWindow(uint32_t error);
