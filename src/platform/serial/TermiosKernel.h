#pragma once
// Line settings through the kernel's termios2 interface, which takes any
// baud rate (BOTHER). Only TermiosKernel.cpp includes the kernel's headers,
// which clash with the C library's <termios.h>.

#include <cstdint>

struct TLineSettings {
    uint32_t baud = 9600;
    uint8_t dataBits = 8;       // 5..8
    uint8_t parity = 0;         // NOPARITY..SPACEPARITY
    bool twoStopBits = false;   // CSTOPB: 2 stop bits, 1.5 with 5 data bits
    bool parityCheck = false;   // INPCK
    bool outX = false;          // IXON: output obeys XON/XOFF
    bool inX = false;           // IXOFF: input sends XON/XOFF
    uint8_t xonChar = 0x11;
    uint8_t xoffChar = 0x13;
    bool rtsCts = false;        // CRTSCTS

    bool operator==(const TLineSettings&) const = default;
};

// The driver's counters of line events (frame, parity, overrun errors,
// breaks, and bytes lost because the tty's own buffer was full).
struct TLineCounts {
    uint32_t frame = 0;
    uint32_t parity = 0;
    uint32_t overrun = 0;
    uint32_t brk = 0;
    uint32_t bufOverrun = 0;
};

// Each returns 0 or the errno of the failure.
// Raw mode: no echo, no line editing or signals, no character translation,
// receiver on, modem control lines ignored for opening.
int KernelMakeRaw(int fd);
int KernelGetSettings(int fd, TLineSettings& s);
int KernelSetSettings(int fd, const TLineSettings& s);
int KernelGetCounts(int fd, TLineCounts& c);
