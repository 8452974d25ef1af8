#include "session/CaptureWriter.h"

#include "session/CaptureFormat.h"

#include "platform/system/ByteOrder.h"
#include "platform/system/WriteAll.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace pcapng;

namespace {

void Pad(std::string& b) {
    while (b.size() % 4 != 0) b += '\0';
}

void PutOption(std::string& b, uint16_t code, const char* value, size_t size) {
    // An option's length is 16 bits; a longer text is cut.
    if (size > 0xFFFC) size = 0xFFFC;
    AppendLe16(b, code);
    AppendLe16(b, static_cast<uint16_t>(size));
    b.append(value, size);
    Pad(b);
}

void PutOption(std::string& b, uint16_t code, const std::string& value) {
    PutOption(b, code, value.data(), value.size());
}

// Opens a block at the end of b; CloseBlock fills in its length and trailer.
size_t OpenBlock(std::string& b, uint32_t type) {
    const size_t start = b.size();
    AppendLe32(b, type);
    AppendLe32(b, 0);
    return start;
}

void CloseBlock(std::string& b, size_t start) {
    AppendLe16(b, kOptEnd);
    AppendLe16(b, 0);
    const uint32_t length = static_cast<uint32_t>(b.size() - start + 4);
    AppendLe32(b, length);
    StoreLe32(&b[start + 4], length);
}

// Standard output as a descriptor of our own. For a pipe or a FIFO it is a
// fresh open of the same pipe, so that its O_NONBLOCK is ours and not the
// shell's, which shares the inherited one.
int OpenStandardOutput() {
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) != 0) return -1;
    if (S_ISFIFO(st.st_mode)) {
        const int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) return fd;
    }
    return ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
}

bool AwaitForever(int fd) {
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0)
        if (errno != EINTR) return false;
    return true;
}

// A write into a pipe whose reader has gone raises SIGPIPE, which the
// writer thread blocks: take it back, so it is not left pending for ever.
void TakeBrokenPipeSignal() {
    sigset_t pending;
    if (::sigpending(&pending) != 0 || sigismember(&pending, SIGPIPE) != 1) return;
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    const timespec now{};
    ::sigtimedwait(&pipe, nullptr, &now);
}

std::string Description(uint16_t comNumber, const std::string& device) {
    std::string text = comNumber != 0 ? "COM" + std::to_string(comNumber) + ": " : "";
    return text + (device.empty() ? "zamknięty" : device);
}

}  // namespace

TCaptureWriter::TCaptureWriter(std::string path, std::string application, TCaptureLimits limits)
    : FPath(std::move(path)), FApplication(std::move(application)), FLimits(limits) {}

TCaptureWriter::~TCaptureWriter() { Close(); }

std::string TCaptureWriter::FileName(const std::string& path, size_t index) {
    if (index == 0) return path;
    // The number goes before the extension, so that the later files keep
    // it for file managers and the analyser, and at five digits at least,
    // so that they sort in order by name: rot.pcapng, rot_00001.pcapng, ...
    std::string number = std::to_string(index);
    if (number.size() < 5) number.insert(0, 5 - number.size(), '0');
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    // A name that begins with its only dot (".pcapng") has no extension.
    if (dot == std::string::npos || dot <= nameStart) dot = path.size();
    return path.substr(0, dot) + "_" + number + path.substr(dot);
}

void TCaptureWriter::DescribePort(uint8_t port, uint16_t comNumber, std::string device) {
    if (port > 1) return;
    FPorts[port].ComNumber = comNumber;
    FPorts[port].Device = std::move(device);
}

bool TCaptureWriter::Open() {
    if (IsOpen() || FWaiting) return true;
    FError.clear();
    FFiles.clear();
    return Begin(0);
}

bool TCaptureWriter::TryOpen() { return !FWaiting || Begin(FWaitIndex); }

// Opens the index'th file, without waiting for a FIFO's reader.
bool TCaptureWriter::Begin(size_t index) {
    FWaiting = false;
    const std::string name = FPath == kStandardOutput ? FPath : FileName(FPath, index);
    const int fd = FPath == kStandardOutput
                       ? OpenStandardOutput()
                       : ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (error == ENXIO && ::stat(name.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
            FWaiting = true;
            FWaitIndex = index;
            return true;
        }
        FError = name + ": " + std::strerror(error);
        return false;
    }
    struct stat st {};
    ::fstat(fd, &st);
    // Standard output is one stream whatever it leads to: its name is no file's.
    FStream = FPath == kStandardOutput || !S_ISREG(st.st_mode);
    FDevice = st.st_dev;
    FInode = st.st_ino;
    FFd = fd;
    if (index == FFiles.size()) FFiles.push_back(name);
    FFileBytes = 0;
    FHasPackets = false;
    FBuffer.clear();
    AppendHeader();
    return Flush();
}

void TCaptureWriter::AppendHeader() {
    std::string& b = FBuffer;
    size_t start = OpenBlock(b, kSectionHeaderBlock);
    AppendLe32(b, kByteOrderMagic);
    AppendLe16(b, 1);
    AppendLe16(b, 0);
    // Section length unknown: -1.
    AppendLe32(b, 0xFFFFFFFF);
    AppendLe32(b, 0xFFFFFFFF);
    PutOption(b, kShbUserAppl, FApplication);
    CloseBlock(b, start);

    for (const bool events : {false, true})
        for (uint8_t port = 0; port < 2; ++port) {
            start = OpenBlock(b, kInterfaceBlock);
            AppendLe16(b, events ? kLinkEvents : kLinkData);
            AppendLe16(b, 0);
            AppendLe32(b, 0);  // snaplen: none
            PutOption(b, kIfName, CaptureInterfaceName(port, FPorts[port].ComNumber, events));
            PutOption(b, kIfDescription, Description(FPorts[port].ComNumber, FPorts[port].Device));
            const char nanoseconds = 9;
            PutOption(b, kIfTsResol, &nanoseconds, 1);
            CloseBlock(b, start);
        }
}

void TCaptureWriter::AppendPacket(uint32_t interface, int64_t timeNs, const char* data, size_t size,
                                  uint32_t flags, const std::string& comment) {
    std::string& b = FBuffer;
    const size_t start = OpenBlock(b, kEnhancedPacketBlock);
    AppendLe32(b, interface);
    const uint64_t stamp = static_cast<uint64_t>(timeNs < 0 ? 0 : timeNs);
    AppendLe32(b, static_cast<uint32_t>(stamp >> 32));
    AppendLe32(b, static_cast<uint32_t>(stamp));
    AppendLe32(b, static_cast<uint32_t>(size));
    AppendLe32(b, static_cast<uint32_t>(size));
    b.append(data, size);
    Pad(b);
    if (!comment.empty()) PutOption(b, kOptComment, comment);
    if (flags != 0) {
        AppendLe16(b, kEpbFlags);
        AppendLe16(b, 4);
        AppendLe32(b, flags);
    }
    CloseBlock(b, start);
}

void TCaptureWriter::AppendEvent(const TSessionEvent& event) {
    const uint8_t port = event.Port > 1 ? 1 : event.Port;
    if (event.Kind == TSessionKind::Received || event.Kind == TSessionKind::Sent) {
        const uint32_t flags = event.Kind == TSessionKind::Received ? kInbound : kOutbound;
        // At least one packet, also for no bytes.
        size_t at = 0;
        do {
            const size_t n = std::min(kMaxPayload, event.Bytes.size() - at);
            AppendPacket(CaptureDataInterface(port), event.TimeNs, event.Bytes.data() + at, n, flags, {});
            at += n;
        } while (at < event.Bytes.size());
        return;
    }
    std::string record = EncodeEventRecord(event);
    if (record.size() > kMaxPayload) record.resize(kMaxPayload);
    AppendPacket(CaptureEventInterface(port), event.TimeNs, record.data(), record.size(), 0, EventComment(event));
}

bool TCaptureWriter::Write(const TSessionEvent& event) {
    if (!IsOpen()) return false;
    FBuffer.clear();
    AppendEvent(event);
    if (FHasPackets && !FStream) {
        const bool full = FLimits.MaxBytes != 0 && FFileBytes + FBuffer.size() > FLimits.MaxBytes;
        const bool late = FLimits.MaxSeconds != 0 &&
                          event.TimeNs - FFileStartNs >= FLimits.MaxSeconds * int64_t{1'000'000'000};
        if ((full || late) && !Rotate()) return false;
    }
    if (!FHasPackets) {
        FHasPackets = true;
        FFileStartNs = event.TimeNs;
    }
    Track(event);
    return Flush();
}

bool TCaptureWriter::Rotate() {
    std::string blocks;
    blocks.swap(FBuffer);
    if (::fdatasync(FFd) != 0 && errno != EINVAL) {
        Fail(FFiles.back(), errno);
        return false;
    }
    const int fd = FFd;
    FFd = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        Fail(FFiles.back(), errno);
        return false;
    }
    if (!Begin(FFiles.size())) return false;
    FBuffer = std::move(blocks);
    return true;
}

// Later files of a rotated capture describe the ports as they are then.
void TCaptureWriter::Track(const TSessionEvent& event) {
    TPort& p = FPorts[event.Port > 1 ? 1 : event.Port];
    if (event.Kind == TSessionKind::Received || event.Kind == TSessionKind::Sent) return;
    if (event.ComNumber != 0) p.ComNumber = event.ComNumber;
    if (event.Kind == TSessionKind::Opened || event.Kind == TSessionKind::Reconnected)
        p.Device = event.Bytes.empty() ? "otwarty" : event.Bytes;
    else if (event.Kind == TSessionKind::Closed || event.Kind == TSessionKind::Unplugged)
        p.Device.clear();
    else if (event.Kind == TSessionKind::Settings && !p.Device.empty())
        p.Device = WithSettings(p.Device, event.Bytes);
}

bool TCaptureWriter::Flush() {
    const int error =
        WriteAll(FFd, FBuffer, [this](int fd) { return FAwaitWritable ? FAwaitWritable(fd) : AwaitForever(fd); });
    // A stream given up while it took nothing is closed without a failure.
    if (error == EAGAIN) {
        ::close(FFd);
        FFd = -1;
        return false;
    }
    if (error != 0) {
        if (error == EPIPE) TakeBrokenPipeSignal();
        // Back to the last whole block, so the file reads cleanly to its end.
        if (!FStream && ::ftruncate(FFd, static_cast<off_t>(FFileBytes)) != 0) {
        }
        Fail(FFiles.back(), error);
        return false;
    }
    FFileBytes += FBuffer.size();
    FBuffer.clear();
    return true;
}

void TCaptureWriter::Fail(const std::string& file, int error) {
    FError = file + ": " + std::strerror(error);
    ::close(FFd);
    FFd = -1;
}

TCaptureWriter::TNameCheck TCaptureWriter::KeepName() {
    if (!IsOpen() || FStream) return TNameCheck::Same;
    struct stat st {};
    if (::stat(FFiles.back().c_str(), &st) == 0 && st.st_dev == FDevice && st.st_ino == FInode)
        return TNameCheck::Same;
    // What goes on into this one nobody can reach.
    ::close(FFd);
    FFd = -1;
    return Begin(FFiles.size() - 1) ? TNameCheck::Renewed : TNameCheck::Failed;
}

bool TCaptureWriter::Close() {
    FWaiting = false;
    if (!IsOpen()) return true;
    bool ok = true;
    if (!FStream && ::fdatasync(FFd) != 0 && errno != EINVAL) {
        ok = false;
        FError = FFiles.back() + ": " + std::strerror(errno);
    }
    const int fd = FFd;
    FFd = -1;
    if (::close(fd) != 0 && errno != EINTR && ok) {
        ok = false;
        FError = FFiles.back() + ": " + std::strerror(errno);
    }
    return ok;
}
