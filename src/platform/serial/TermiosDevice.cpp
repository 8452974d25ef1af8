#include "platform/serial/TermiosDevice.h"

#include "platform/serial/OpenFailure.h"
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

// /dev/tty (5:0) is whichever terminal the opener runs in, and /dev/ptmx
// (5:2) makes a new pseudo-terminal pair at each open whose other end
// nobody holds: neither is a port. 0, or the open error that says so.
uint32_t NotAPort(dev_t rdev) {
    if (::major(rdev) != 5) return 0;
    if (::minor(rdev) == 0) return ERROR_BAD_DEVICE;
    if (::minor(rdev) == 2) return ERROR_BAD_UNIT;
    return 0;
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

// The device has no thread that reads or writes: as a driver completes the
// overlapped operations itself, the bytes move on the threads that use the
// device. A thread that waits for a pending operation's event polls the tty
// too (the tty is attached to the event as its wait source) and moves the
// bytes when the tty is ready; status queries and reads take what the
// kernel holds; writes go out from the writer's own call as far as the
// kernel takes them.
class TTermiosDevice final : public TSerialPortBase {
public:
    TTermiosDevice(int fd, int wakeFd, bool hasLines, TDeviceKind kind)
        : TSerialPortBase(std::make_shared<std::mutex>(), DefaultDcb()),
          FFd(fd),
          FWakeFd(wakeFd),
          FHasLines(hasLines),
          FKind(kind),
          FSource(fd, *this) {
        FHasCounts = KernelGetCounts(FFd, FCounts) == 0;
        int tiocm = 0;
        if (FHasLines && ioctl(FFd, TIOCMGET, &tiocm) == 0) FLines = ModemBits(tiocm);
        FSource.Enable(POLLIN | POLLOUT);
        // Pseudo-terminals have no lines to watch.
        if (FHasLines) {
            WakeSignal();
            FLine = std::thread([this] { LineLoop(); });
        }
    }

    ~TTermiosDevice() override {
        // No thread runs the device's code from a wait once this returns.
        RetireWaitSource(FSource);
        ShutdownBase();
        FStop = true;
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
                if (r == 0 && func == SETXON) PumpOutput();
                break;
            default: error = ERROR_INVALID_PARAMETER; return false;
        }
        if (r == 0) return true;
        error = ERROR_GEN_FAILURE;
        return Refused(errno, error);
    }

    void OnOutputQueued() override { PumpOutput(); }
    void OnInputWanted() override {
        if (FGone) DisconnectWhenDrained();
        else if (!FInputPaused) PumpInput(0);
    }
    void OnPending(THandle event, bool input) override {
        AttachWaitSource(event, FSource, input ? POLLIN : POLLOUT);
    }
    void OnCompleted(THandle event) override { DetachWaitSource(event); }
    // Reading paused on a full queue resumes once a read's worth of room is
    // free (half the queue when that is smaller), as a driver releases its
    // flow control at a threshold: resuming for every byte taken would cost
    // the consumer a system call per byte. The thread that made the room
    // reads what the kernel holds.
    void OnInputRoom() override {
        if (FGone) {
            DisconnectWhenDrained();
        } else if (FInputPaused && InputRoom() >= ResumeRoom()) {
            FInputPaused = false;
            PumpInput(0);
            Refresh();
        }
    }
    size_t ResumeRoom() const { return std::clamp<size_t>(InputCapacity() / 2, 1, kReadChunk); }
    void OnPurge(uint32_t flags) override {
        if (flags & PURGE_TXCLEAR) tcflush(FFd, TCOFLUSH);
        if (flags & PURGE_RXCLEAR) tcflush(FFd, TCIFLUSH);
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

    // Mutex held. The device has gone (hung up, unplugged), however that
    // showed. What it read stays readable, as a driver hands out received
    // bytes before the removal: the tty is no longer polled or read, output
    // fails at once, and the loss is reported once the queue has been read.
    void Lost() {
        if (!FGone) {
            FGone = true;
            FSource.Enable(0);
            FailWrites(ERROR_DEVICE_NOT_CONNECTED);
        }
        DisconnectWhenDrained();
    }
    uint32_t CheckCall(TCall call) override {
        return FGone && call == TCall::Write ? ERROR_DEVICE_NOT_CONNECTED : 0;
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

    static bool Trouble(short revents) { return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0; }

    // Mutex held. Reads what the kernel holds while the queue has room; a
    // full queue pauses reading, and the kernel's buffer and flow control
    // hold the rest. revents: what a poll reported, 0 when none was made.
    void PumpInput(short revents) {
        while (!FGone) {
            const size_t room = std::min(InputRoom(), kReadChunk);
            if (room == 0) {
                // A device in trouble with nowhere to put its bytes: polling
                // it again would only spin.
                if (Trouble(revents)) Lost();
                else FInputPaused = true;
                break;
            }
            const ssize_t n = ::read(FFd, FBuffer, room);
            const int err = errno;
            if (n > 0) {
                // The room was taken under the same lock: everything fits.
                // Their time is this read's, one clock read per kernel read.
                DeliverInput(FBuffer, static_cast<size_t>(n), ArrivalNow());
                CheckCounts();
                // Less than asked for: the kernel has no more.
                if (static_cast<size_t>(n) < room) break;
                continue;
            }
            if (n < 0 && err == EINTR) continue;
            // Nothing to read while the device reports trouble: hung up.
            if (n < 0 && err == EAGAIN && !Trouble(revents)) break;
            Lost();
            break;
        }
        Refresh();
    }

    // Mutex held. Hands queued output to the kernel until it takes no more;
    // a write the kernel cannot take now stays pending, and the thread that
    // waits for it polls the tty for room.
    void PumpOutput() {
        while (HasOutput() && !FGone) {
            uint64_t id = 0;
            uint32_t sent = 0;
            const size_t n = PeekOutput(FBuffer, kReadChunk, id, sent);
            const ssize_t w = ::write(FFd, FBuffer, n);
            const int err = errno;
            if (w > 0) {
                FKernelOutEmpty = false;
                AdvanceOutput(id, static_cast<size_t>(w));
                continue;
            }
            if (w < 0 && err == EINTR) continue;
            if (w < 0 && err == EAGAIN) return;
            Lost();
        }
    }

    // A wait found the tty ready (or in trouble); no lock held.
    void Ready(short revents) {
        std::lock_guard lock(Mutex());
        if (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) PumpInput(revents);
        if (revents & (POLLOUT | POLLHUP | POLLERR | POLLNVAL)) PumpOutput();
    }

    // Mutex held: what the waits poll the tty for follows the input pause;
    // waits that now want input are woken to poll for it. A tty that has
    // gone is not polled at all: it would report its hang-up for ever.
    void Refresh() {
        if (FGone) return;
        const short mask = static_cast<short>((FInputPaused ? 0 : POLLIN) | POLLOUT);
        const bool resumed = (mask & POLLIN) && !(FSource.Enabled() & POLLIN);
        FSource.Enable(mask);
        if (resumed) NotifyDone();
    }

    // A caller waiting in the device (GetOverlappedResult with wait, calls
    // without a record) polls the tty itself, and the device's wake
    // descriptor, which completions write. Once the device has gone it
    // wakes now and then, so that the loss is reported when nobody reads.
    void AwaitDone(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done) override {
        while (!done()) {
            const bool draining = FGone && !DisconnectWhenDrained();
            if (done()) break;
            short events = 0;
            if (!FGone) {
                if (InputPending() && !FInputPaused) events |= POLLIN;
                if (HasOutput()) events |= POLLOUT;
            }
            ++FPollers;
            lock.unlock();
            // A hung-up tty reports POLLHUP whatever is asked, so a device
            // that is not wanted is left out of the poll altogether.
            pollfd p[2] = {{events ? FFd : -1, events, 0}, {FWakeFd, POLLIN, 0}};
            const int r = ::poll(p, 2, draining ? kGonePollMs : -1);
            if (r > 0 && (p[1].revents & POLLIN)) {
                uint64_t v;
                [[maybe_unused]] ssize_t k = ::read(FWakeFd, &v, sizeof v);
            }
            lock.lock();
            --FPollers;
            if (r > 0 && p[0].revents) {
                if (p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) PumpInput(p[0].revents);
                if (p[0].revents & (POLLOUT | POLLHUP | POLLERR | POLLNVAL)) PumpOutput();
            }
        }
    }

    // Mutex held. The wake descriptor counts as a semaphore: each waiting
    // caller takes one wake-up, so none takes another's.
    void NotifyDone() override {
        if (FPollers == 0) return;
        const uint64_t n = FPollers;
        [[maybe_unused]] ssize_t r = ::write(FWakeFd, &n, sizeof n);
    }

    class TTtySource final : public TWaitSource {
    public:
        TTtySource(int fd, TTermiosDevice& device) : TWaitSource(fd), FDevice(device) {}
        void Ready(short revents) override { FDevice.Ready(revents); }

    private:
        TTermiosDevice& FDevice;
    };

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
    static constexpr int kGonePollMs = 100;
    const int FFd;
    const int FWakeFd;
    const bool FHasLines;
    const TDeviceKind FKind;
    bool FHasCounts = false;
    TLineCounts FCounts;
    uint32_t FLines = 0;
    // Mutex held: reading stopped on a full queue.
    bool FInputPaused = false;
    // Mutex held: the device has gone; what it read is being handed out.
    bool FGone = false;
    // Mutex held: callers waiting in AwaitDone.
    unsigned FPollers = 0;
    uint8_t FBuffer[kReadChunk];
    // Mutex held: the kernel's output queue was found empty and nothing has
    // been written since.
    bool FKernelOutEmpty = false;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FLineDone{false};
    std::mutex FLineMutex;
    std::condition_variable FLineWake;
    std::thread FLine;
    TTtySource FSource;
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
    // Checked before the terminal is touched: taken raw, the user's own
    // terminal would be left without echo and written into.
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    if (const uint32_t error = known ? NotAPort(st.st_rdev) : 0) return fail(error);
    if (tcgetsid(fd) == getsid(0)) return fail(ERROR_BAD_DEVICE);
    // flock holds against every other open, this process's included;
    // TIOCEXCL also holds against programs that do not use flock (root
    // passes it).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail(errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : ERROR_GEN_FAILURE);
    ioctl(fd, TIOCEXCL);
    if (KernelMakeRaw(fd) != 0) return fail(ERROR_GEN_FAILURE);
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    if (wakeFd < 0) return fail(ERROR_GEN_FAILURE);
    // Pseudo-terminals answer ENOTTY: they have no modem lines.
    int tiocm = 0;
    const bool hasLines = ioctl(fd, TIOCMGET, &tiocm) == 0;
    const TDeviceKind kind = known ? KindOfNode(st.st_rdev) : TDeviceKind::Uart;
    return new TTermiosDevice(fd, wakeFd, hasLines, kind);
}

bool FindTtyDevice(const std::string& path, TDeviceKind& kind) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || NotAPort(st.st_rdev)) return false;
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
