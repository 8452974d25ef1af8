/*
 * Translates between the device's line settings and the kernel's termios2 and serial counters, one
 * ioctl round per call, each function returning 0 or the errno of the call that failed. Settings
 * are changed read-modify-write: the current termios2 is fetched and only the fields this layer
 * owns are rewritten, so the rest keep what KernelMakeRaw set.
 */
#include "platform/serial/TermiosKernel.h"

#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace {
// Parity codes as TLineSettings carries them, the numbers FromDcb copies unchanged from the DCB's
// Parity field.
constexpr uint8_t kNoParity = 0, kOdd = 1, kEven = 2, kMark = 3, kSpace = 4;

int Get(int fd, termios2& t) { return ioctl(fd, TCGETS2, &t) == 0 ? 0 : errno; }

// The rate of a classic Bnnn code, for settings someone made without BOTHER.
uint32_t ClassicRate(tcflag_t code) {
    static const struct { tcflag_t code; uint32_t rate; } kRates[] = {
        {B50, 50}, {B75, 75}, {B110, 110}, {B134, 134}, {B150, 150}, {B200, 200},
        {B300, 300}, {B600, 600}, {B1200, 1200}, {B1800, 1800}, {B2400, 2400},
        {B4800, 4800}, {B9600, 9600}, {B19200, 19200}, {B38400, 38400},
        {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
        {B500000, 500000}, {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000},
        {B1152000, 1152000}, {B1500000, 1500000}, {B2000000, 2000000},
        {B2500000, 2500000}, {B3000000, 3000000}, {B3500000, 3500000},
        {B4000000, 4000000}};
    // A code not in the table, such as B0, gives a rate of 0.
    for (const auto& r : kRates)
        if (r.code == code) return r.rate;
    return 0;
}
}  // namespace

int KernelMakeRaw(int fd) {
    termios2 t{};
    if (int e = Get(fd, t)) return e;
    // Turns off all input translation, software flow control and parity checking;
    // KernelSetSettings later switches IXON, IXOFF and INPCK back on as the settings ask.
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXANY |
                   IMAXBEL | IXON | IXOFF | INPCK | IGNPAR);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CREAD | CLOCAL;
    // With O_NONBLOCK an empty read then fails with EAGAIN instead of
    // returning 0, so 0 means the far end has gone.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return ioctl(fd, TCSETS2, &t) == 0 ? 0 : errno;
}

int KernelGetSettings(int fd, TLineSettings& s) {
    termios2 t{};
    if (int e = Get(fd, t)) return e;
    // BOTHER means c_ospeed holds the exact rate; any other code is a classic one, so B9600 gives
    // 9600.
    const tcflag_t code = t.c_cflag & CBAUD;
    s.baud = code == BOTHER ? t.c_ospeed : ClassicRate(code);
    switch (t.c_cflag & CSIZE) {
        case CS5: s.dataBits = 5; break;
        case CS6: s.dataBits = 6; break;
        case CS7: s.dataBits = 7; break;
        default: s.dataBits = 8; break;
    }
    // CMSPAR makes the parity bit fixed, and PARODD then picks mark (1) over space (0).
    if (!(t.c_cflag & PARENB))
        s.parity = kNoParity;
    else if (t.c_cflag & CMSPAR)
        s.parity = (t.c_cflag & PARODD) ? kMark : kSpace;
    else
        s.parity = (t.c_cflag & PARODD) ? kOdd : kEven;
    s.twoStopBits = (t.c_cflag & CSTOPB) != 0;
    s.parityCheck = (t.c_iflag & INPCK) != 0;
    s.outX = (t.c_iflag & IXON) != 0;
    s.inX = (t.c_iflag & IXOFF) != 0;
    s.xonChar = t.c_cc[VSTART];
    s.xoffChar = t.c_cc[VSTOP];
    s.rtsCts = (t.c_cflag & CRTSCTS) != 0;
    return 0;
}

int KernelSetSettings(int fd, const TLineSettings& s) {
    termios2 t{};
    if (int e = Get(fd, t)) return e;
    // Both speed fields are cleared, the input one sitting IBSHIFT bits up, so BOTHER and the
    // exact rate apply to both directions.
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB |
                   CRTSCTS);
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = t.c_ospeed = s.baud;
    static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // dataBits 5 to 8 index the table: 7 gives index 2, CS7.
    t.c_cflag |= kSizes[s.dataBits - 5];
    switch (s.parity) {
        case kOdd: t.c_cflag |= PARENB | PARODD; break;
        case kEven: t.c_cflag |= PARENB; break;
        case kMark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case kSpace: t.c_cflag |= PARENB | CMSPAR; break;
        default: break;
    }
    if (s.twoStopBits) t.c_cflag |= CSTOPB;
    if (s.rtsCts) t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~(INPCK | IXON | IXOFF);
    if (s.parityCheck) t.c_iflag |= INPCK;
    if (s.outX) t.c_iflag |= IXON;
    if (s.inX) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = s.xonChar;
    t.c_cc[VSTOP] = s.xoffChar;
    return ioctl(fd, TCSETS2, &t) == 0 ? 0 : errno;
}

// The kernel's counts only grow; CheckCounts compares each new snapshot with the last one to tell
// which errors occurred in between.
int KernelGetCounts(int fd, TLineCounts& c) {
    serial_icounter_struct ic{};
    if (ioctl(fd, TIOCGICOUNT, &ic) != 0) return errno;
    c.frame = static_cast<uint32_t>(ic.frame);
    c.parity = static_cast<uint32_t>(ic.parity);
    c.overrun = static_cast<uint32_t>(ic.overrun);
    c.brk = static_cast<uint32_t>(ic.brk);
    c.bufOverrun = static_cast<uint32_t>(ic.buf_overrun);
    return 0;
}
