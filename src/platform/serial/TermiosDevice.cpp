#include "platform/serial/TermiosDevice.h"

#include "platform/serial/SerialPortBase.h"
#include "platform/serial/TermiosKernel.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Interrupts a thread blocked in TIOCMIWAIT, which returns only on a line
// change or a signal.
int WakeSignal() {
    static const int sig = [] {
        const int s = SIGRTMIN + 3;
        struct sigaction sa{};
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: the ioctl must return EINTR
        sigaction(s, &sa, nullptr);
        return s;
    }();
    return sig;
}

bool DeviceGone(int err) { return err == EIO || err == ENODEV || err == ENXIO; }

// Unix98 pseudo-terminal slaves have majors 136-143; the node alone tells
// them from a port with a line behind it.
TDeviceKind KindOfNode(dev_t rdev) {
    const unsigned major = ::major(rdev);
    return major >= 136 && major <= 143 ? TDeviceKind::PseudoTerminal : TDeviceKind::Uart;
}


TLineSettings FromDcb(const DCB& d) {
    TLineSettings s;
    s.baud = d.BaudRate;
    s.dataBits = d.ByteSize;
    s.parity = d.Parity;
    s.twoStopBits = d.StopBits != ONESTOPBIT;
    s.parityCheck = (d.Flags & DCB_FPARITY) != 0;
    s.outX = (d.Flags & DCB_FOUTX) != 0;
    s.inX = (d.Flags & DCB_FINX) != 0;
    s.xonChar = static_cast<uint8_t>(d.XonChar);
    s.xoffChar = static_cast<uint8_t>(d.XoffChar);
    s.rtsCts = (d.Flags & DCB_FOUTXCTSFLOW) || RtsControlOf(d.Flags) == RTS_CONTROL_HANDSHAKE;
    return s;
}

// A UART's clock rarely divides to the exact rate; drivers may report the
// rate they really make. Within 2% a receiver still samples correctly.
bool SameSettings(const TLineSettings& want, const TLineSettings& got) {
    TLineSettings a = want, b = got;
    a.baud = b.baud = 0;
    if (!(a == b)) return false;
    return std::fabs(double(got.baud) - double(want.baud)) <= 0.02 * double(want.baud);
}

uint32_t ModemBits(int tiocm) {
    uint32_t s = 0;
    if (tiocm & TIOCM_CTS) s |= MS_CTS_ON;
    if (tiocm & TIOCM_DSR) s |= MS_DSR_ON;
    if (tiocm & TIOCM_RNG) s |= MS_RING_ON;
    if (tiocm & TIOCM_CD) s |= MS_RLSD_ON;
    return s;
}

uint32_t OpenError(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR: return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS: return ERROR_ACCESS_DENIED;
        case EBUSY: return ERROR_SHARING_VIOLATION;
        default: return ERROR_GEN_FAILURE;
    }
}

class TTermiosDevice final : public TSerialPortBase {
public:
    TTermiosDevice(int fd, int wakeFd, bool hasLines, TDeviceKind kind)
        : TSerialPortBase(std::make_shared<std::mutex>(), DefaultDcb()),
          FFd(fd),
          FWakeFd(wakeFd),
          FHasLines(hasLines),
          FKind(kind) {
        FHasCounts = KernelGetCounts(FFd, FCounts) == 0;
        int tiocm = 0;
        if (FHasLines && ioctl(FFd, TIOCMGET, &tiocm) == 0) FLines = ModemBits(tiocm);
        FIo = std::thread([this] { IoLoop(); });
        // Pseudo-terminals have no lines to watch.
        if (FHasLines) {
            WakeSignal();
            FLine = std::thread([this] { LineLoop(); });
        }
    }

    ~TTermiosDevice() override {
        ShutdownBase();
        FStop = true;
        Wake();
        if (FLine.joinable()) {
            {
                std::lock_guard lock(FLineMutex);
                FLineWake.notify_all();
            }
            // The signal may arrive just before the thread enters the ioctl,
            // so it is repeated until the thread is out.
            while (!FLineDone) {
                pthread_kill(FLine.native_handle(), WakeSignal());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            FLine.join();
        }
        FIo.join();
        ioctl(FFd, TIOCNXCL);
        ::close(FFd);
        ::close(FWakeFd);
    }

private:
    TDeviceKind Kind() const override { return FKind; }

    bool ApplyState(const DCB& dcb, uint32_t& error) override {
        // Linux has no general RTS-while-sending mode.
        if (RtsControlOf(dcb.Flags) == RTS_CONTROL_TOGGLE) return false;
        const TLineSettings want = FromDcb(dcb);
        TLineSettings old;
        if (int e = KernelGetSettings(FFd, old)) return Refused(e, error);
        if (int e = KernelSetSettings(FFd, want)) {
            KernelSetSettings(FFd, old);
            return Refused(e, error);
        }
        TLineSettings got;
        if (KernelGetSettings(FFd, got) != 0 || !SameSettings(want, got)) {
            KernelSetSettings(FFd, old);
            return false;
        }
        // The lines move only once the device took the settings: a refused
        // block, the opening one included, leaves DTR and RTS as they were.
        if (FHasLines) {
            // DTR handshake has no kernel support: DTR is simply raised.
            int dtr = TIOCM_DTR, rts = TIOCM_RTS;
            ioctl(FFd, DtrControlOf(dcb.Flags) == DTR_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, &dtr);
            if (RtsControlOf(dcb.Flags) != RTS_CONTROL_HANDSHAKE)
                ioctl(FFd, RtsControlOf(dcb.Flags) == RTS_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, &rts);
        }
        return true;
    }

    bool Refused(int err, uint32_t& error) {
        if (DeviceGone(err)) {
            Lost();
            error = ERROR_DEVICE_NOT_CONNECTED;
        }
        return false;
    }

    void ReadState(DCB& d) override {
        TLineSettings s;
        if (KernelGetSettings(FFd, s) != 0) return;
        d.BaudRate = s.baud;
        d.ByteSize = s.dataBits;
        d.Parity = s.parity;
        d.StopBits = !s.twoStopBits ? ONESTOPBIT : s.dataBits == 5 ? ONE5STOPBITS : TWOSTOPBITS;
        auto flag = [&d](uint32_t mask, bool on) { d.Flags = on ? d.Flags | mask : d.Flags & ~mask; };
        flag(DCB_FPARITY, s.parityCheck);
        flag(DCB_FOUTX, s.outX);
        flag(DCB_FINX, s.inX);
        d.XonChar = static_cast<char>(s.xonChar);
        d.XoffChar = static_cast<char>(s.xoffChar);
        flag(DCB_FOUTXCTSFLOW, s.rtsCts);
        if (s.rtsCts)
            d.Flags = WithRtsControl(d.Flags, RTS_CONTROL_HANDSHAKE);
        else if (RtsControlOf(d.Flags) == RTS_CONTROL_HANDSHAKE)
            d.Flags = WithRtsControl(d.Flags, RTS_CONTROL_ENABLE);
    }

    bool ModemStatus(uint32_t& status, uint32_t& error) override {
        if (!FHasLines) return true;
        int tiocm = 0;
        if (ioctl(FFd, TIOCMGET, &tiocm) != 0) return Refused(errno, error);
        status = ModemBits(tiocm);
        return true;
    }

    bool Escape(uint32_t func, uint32_t& error) override {
        int r = 0;
        int bits = 0;
        switch (func) {
            case SETRTS:
            case CLRRTS:
            case SETDTR:
            case CLRDTR:
                if (!FHasLines) return true;
                bits = (func == SETRTS || func == CLRRTS) ? TIOCM_RTS : TIOCM_DTR;
                r = ioctl(FFd, (func == SETRTS || func == SETDTR) ? TIOCMBIS : TIOCMBIC, &bits);
                break;
            case SETBREAK:
            case CLRBREAK:
                r = ioctl(FFd, func == SETBREAK ? TIOCSBRK : TIOCCBRK);
                if (!FHasLines) return true;
                break;
            case SETXOFF:
            case SETXON:
                r = tcflow(FFd, func == SETXOFF ? TCOOFF : TCOON);
                Wake();
                break;
            default: error = ERROR_INVALID_PARAMETER; return false;
        }
        if (r == 0) return true;
        error = ERROR_GEN_FAILURE;
        return Refused(errno, error);
    }

    void OnOutputQueued() override { Wake(); }
    // A paused reader resumes once a read's worth of room is free (half the
    // queue when that is smaller), as a driver releases its flow control at
    // a threshold. Waking it for every byte taken cost the consumer a system
    // call per byte and the reader a poll and a one-byte read each.
    void OnInputRoom() override {
        if (FReaderPaused && InputRoom() >= ResumeRoom()) {
            // Once is enough: the reader works its room out again when it
            // runs, and the reads taken before it gets there need not wake it.
            FReaderPaused = false;
            Wake();
        }
    }
    size_t ResumeRoom() const { return std::clamp<size_t>(InputCapacity() / 2, 1, kReadChunk); }
    void OnPurge(uint32_t flags) override {
        if (flags & PURGE_TXCLEAR) tcflush(FFd, TCOFLUSH);
        if (flags & PURGE_RXCLEAR) {
            FCarry.clear();
            tcflush(FFd, TCIFLUSH);
        }
    }
    // Only this device writes to the tty (it is held exclusively), so once
    // the kernel has reported its output queue empty it stays empty until
    // the next write: the idle poll's status query then needs no ioctl.
    uint32_t DeviceOutQueue() override {
        if (FKernelOutEmpty) return 0;
        int n = 0;
        const uint32_t queued = ioctl(FFd, TIOCOUTQ, &n) == 0 && n > 0 ? static_cast<uint32_t>(n) : 0;
        FKernelOutEmpty = queued == 0;
        return queued;
    }

    void Wake() {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(FWakeFd, &one, sizeof one);
    }

    // Mutex held.
    void Lost() {
        Disconnect(ERROR_DEVICE_NOT_CONNECTED);
        Wake();
    }

    // Mutex held.
    void CheckCounts() {
        TLineCounts c;
        if (!FHasCounts || KernelGetCounts(FFd, c) != 0) return;
        uint32_t errors = 0;
        if (c.frame != FCounts.frame) errors |= CE_FRAME;
        if (c.parity != FCounts.parity) errors |= CE_RXPARITY;
        if (c.overrun != FCounts.overrun) errors |= CE_OVERRUN;
        if (c.brk != FCounts.brk) errors |= CE_BREAK;
        if (c.bufOverrun != FCounts.bufOverrun) errors |= CE_RXOVER;
        FCounts = c;
        if (errors) AddErrors(errors);
    }

    // The reader and writer: fills the input queue while it has room and
    // hands queued output to the kernel. It sleeps in poll; a full queue
    // stops reading, so the kernel's buffer and flow control hold the rest.
    void IoLoop() {
        std::vector<uint8_t> buf(kReadChunk);
        bool outBlocked = false;
        while (!FStop) {
            size_t room = 0;
            bool wantOut = false;
            {
                std::lock_guard lock(Mutex());
                if (!DisconnectError()) {
                    if (!FCarry.empty()) {
                        const size_t k = DeliverInput(FCarry.data(), FCarry.size());
                        FCarry.erase(FCarry.begin(), FCarry.begin() + static_cast<std::ptrdiff_t>(k));
                    }
                    room = FCarry.empty() ? InputRoom() : 0;
                    wantOut = HasOutput();
                }
                FReaderPaused = room == 0;
            }
            if (wantOut && !outBlocked) {
                uint64_t id = 0;
                uint32_t sent = 0;
                size_t n;
                {
                    std::lock_guard lock(Mutex());
                    n = PeekOutput(buf.data(), buf.size(), id, sent);
                }
                if (n > 0) {
                    ssize_t w = ::write(FFd, buf.data(), n);
                    const int err = errno;
                    if (w > 0) {
                        std::lock_guard lock(Mutex());
                        FKernelOutEmpty = false;
                        AdvanceOutput(id, static_cast<size_t>(w));
                        continue;
                    }
                    if (w < 0 && (err == EAGAIN || err == EINTR)) {
                        outBlocked = err == EAGAIN;
                    } else {
                        std::lock_guard lock(Mutex());
                        Lost();
                        continue;
                    }
                }
            }
            const short events =
                static_cast<short>((room > 0 ? POLLIN : 0) | (wantOut && outBlocked ? POLLOUT : 0));
            // A hung-up tty reports POLLHUP whatever is asked, so a device
            // that is not wanted is left out of the poll altogether.
            pollfd p[2] = {{events ? FFd : -1, events, 0}, {FWakeFd, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) continue;
            if (p[1].revents & POLLIN) {
                uint64_t v;
                [[maybe_unused]] ssize_t r = ::read(FWakeFd, &v, sizeof v);
            }
            if (p[0].revents & POLLOUT) outBlocked = false;
            if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
            if (room == 0) {
                std::lock_guard lock(Mutex());
                Lost();
                continue;
            }
            ssize_t n = ::read(FFd, buf.data(), std::min(room, buf.size()));
            const int err = errno;
            std::lock_guard lock(Mutex());
            if (n > 0) {
                // A SetupComm may have shrunk the queue since the room was
                // taken; what does not fit waits for room, nothing is lost.
                const size_t k = DeliverInput(buf.data(), static_cast<size_t>(n));
                FCarry.assign(buf.begin() + static_cast<std::ptrdiff_t>(k), buf.begin() + n);
                CheckCounts();
            } else if (n == 0 || (err != EAGAIN && err != EINTR) ||
                       (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
                // Nothing to read while the device reports trouble: polling
                // again would only spin.
                Lost();
            }
        }
    }

    // Watches the modem lines: TIOCMIWAIT where the driver has it, else a
    // TIOCMGET every 10 ms.
    void LineLoop() {
        bool polling = false;
        while (!FStop) {
            if (!polling) {
                const int r = ioctl(FFd, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CD);
                const int err = errno;
                if (FStop) break;
                if (r == 0 || err == EINTR) {
                    if (!CheckLines()) break;
                } else if (DeviceGone(err)) {
                    std::lock_guard lock(Mutex());
                    Lost();
                    break;
                } else {
                    polling = true;
                }
                continue;
            }
            {
                std::unique_lock lock(FLineMutex);
                if (FLineWake.wait_for(lock, std::chrono::milliseconds(10),
                                       [this] { return FStop.load(); }))
                    break;
            }
            if (!CheckLines()) break;
        }
        FLineDone = true;
    }

    bool CheckLines() {
        int tiocm = 0;
        const int r = ioctl(FFd, TIOCMGET, &tiocm);
        const int err = errno;
        std::lock_guard lock(Mutex());
        if (r != 0) {
            if (!DeviceGone(err)) return true;
            Lost();
            return false;
        }
        const uint32_t now = ModemBits(tiocm);
        RaiseEvents(LineEvents(std::exchange(FLines, now), now));
        CheckCounts();
        return true;
    }

    static constexpr size_t kReadChunk = 4096;
    const int FFd;
    const int FWakeFd;
    const bool FHasLines;
    const TDeviceKind FKind;
    bool FHasCounts = false;
    TLineCounts FCounts;
    uint32_t FLines = 0;
    bool FReaderPaused = false;
    // Mutex held: the kernel's output queue was found empty and nothing has
    // been written since.
    bool FKernelOutEmpty = false;
    // Bytes read from the kernel that the queue had no room for.
    std::vector<uint8_t> FCarry;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FLineDone{false};
    std::mutex FLineMutex;
    std::condition_variable FLineWake;
    std::thread FIo;
    std::thread FLine;
};

}  // namespace

THandle OpenTermiosDevice(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        SetLastError(OpenError(errno));
        return INVALID_HANDLE_VALUE;
    }
    auto fail = [fd](uint32_t error) {
        ::close(fd);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    };
    if (!isatty(fd)) return fail(ERROR_GEN_FAILURE);
    // flock holds against every other open, this process's included;
    // TIOCEXCL also holds against programs that do not use flock (root
    // passes it).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail(errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : ERROR_GEN_FAILURE);
    ioctl(fd, TIOCEXCL);
    if (KernelMakeRaw(fd) != 0) return fail(ERROR_GEN_FAILURE);
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) return fail(ERROR_GEN_FAILURE);
    // Pseudo-terminals answer ENOTTY: they have no modem lines.
    int tiocm = 0;
    const bool hasLines = ioctl(fd, TIOCMGET, &tiocm) == 0;
    struct stat st;
    const TDeviceKind kind = fstat(fd, &st) == 0 ? KindOfNode(st.st_rdev) : TDeviceKind::Uart;
    return new TTermiosDevice(fd, wakeFd, hasLines, kind);
}

bool FindTtyDevice(const std::string& path, TDeviceKind& kind) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    kind = KindOfNode(st.st_rdev);
    // Pseudo-terminals have no sysfs entry.
    if (kind == TDeviceKind::PseudoTerminal) return true;
    struct stat sys;
    if (::stat("/sys/class/tty", &sys) == 0) {
        char* real = ::realpath(path.c_str(), nullptr);
        if (!real) return false;
        std::string name = real;
        std::free(real);
        name = name.substr(name.rfind('/') + 1);
        const std::string entry = "/sys/class/tty/" + name;
        if (::stat(entry.c_str(), &sys) != 0) return false;
        // A serial port with no UART found behind it has type 0.
        std::ifstream type(entry + "/type");
        int t = -1;
        if (type >> t && t == 0) return false;
        return true;
    }
    // No sysfs: ask the device itself, without taking it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno == EBUSY;
    const bool tty = isatty(fd);
    ::close(fd);
    return tty;
}
