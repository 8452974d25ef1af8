/*
 * Checks received data against the test pattern, runs the pattern's far-end writer in a child
 * process, reads clocks and starts the C log writer. CheckLogFile and CheckListTail both decode
 * dump records through DecodeRecord into one byte vector and compare it with the pattern through
 * CompareWithPattern: the log from offset 0, the list as the tail of the first n bytes.
 * TPatternWriter talks to its child over two pipes: Start sends a count on one, and the child
 * answers on the other once it has written that many bytes, which WaitWritten reads.
 */
#include "window_checks.h"

#include "platform/system/WriteAll.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// Sixteen "XX " groups make 48 columns, so a full record is 48 + 2 + 16 = 66 bytes.
constexpr size_t kHexWidth = 48;

// Only upper-case digits count; a lower-case one gives -1 and ends the hex column.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ok stays false when the file cannot be opened or a read fails; an empty file gives ok true and
// an empty string.
std::string ReadWhole(const std::string& path, bool& ok) {
    ok = false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ok = !std::ferror(f);
    std::fclose(f);
    return out;
}

std::string At(const char* what, uint64_t offset) {
    return std::string(what) + " at byte " + std::to_string(offset);
}

// The first position where bytes differ from the pattern starting at first.
TCheck CompareWithPattern(const std::vector<uint8_t>& bytes, uint64_t first) {
    // Only the first difference is reported, at its pattern offset: with first = 10 and bytes[0]
    // wrong, "wrong byte at byte 10".
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] != PatternByte(first + i)) return At("wrong byte", first + i);
    return {};
}

// Short reads are continued and EINTR retried; end of file gives false, which ends the child's
// command loop once the parent closes its end.
bool ReadAll(int fd, void* data, size_t n) {
    auto* p = static_cast<uint8_t*>(data);
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

double Seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

}  // namespace

// Bytes 80h and up are shown as they are, like every printable byte.
char DumpChar(uint8_t b) {
    switch (b) {
        case 0x00: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0D: case 0x7F: return '.';
        default: return static_cast<char>(b);
    }
}

size_t DecodeRecord(const char* p, size_t maxLen, std::vector<uint8_t>& out, std::string& why) {
    // With at least 51 bytes present, the group scan below reads at most index 47 and the "| "
    // check indexes 48 and 49.
    if (maxLen < kHexWidth + 3) return 0;
    size_t k = 0;
    uint8_t bytes[16];
    while (k < 16) {
        const char* g = p + 3 * k;
        const int hi = HexDigit(g[0]), lo = HexDigit(g[1]);
        if (hi < 0 || lo < 0 || g[2] != ' ') break;
        bytes[k++] = static_cast<uint8_t>(hi * 16 + lo);
    }
    if (k == 0) {
        why = "record without bytes";
        return 0;
    }
    // With k = 3 the groups fill columns 0 to 8, and columns 9 to 47 must all be blanks.
    for (size_t i = 3 * k; i < kHexWidth; ++i)
        if (p[i] != ' ') {
            why = "bad hex column padding";
            return 0;
        }
    if (p[kHexWidth] != '|' || p[kHexWidth + 1] != ' ') {
        why = "no \"| \" after the hex column";
        return 0;
    }
    // A record cut short leaves why empty; a full 16-byte record needs 66 bytes.
    if (maxLen < kHexWidth + 2 + k) return 0;
    for (size_t i = 0; i < k; ++i)
        if (p[kHexWidth + 2 + i] != DumpChar(bytes[i])) {
            why = "character column does not match the hex column";
            return 0;
        }
    out.insert(out.end(), bytes, bytes + k);
    // Records carry no line end, so the next one starts right after this one's last character.
    return kHexWidth + 2 + k;
}

TCheck CheckLogFile(const std::string& path, uint64_t n) {
    bool ok = false;
    const std::string data = ReadWhole(path, ok);
    if (!ok) return "cannot read " + path;
    std::vector<uint8_t> bytes;
    bytes.reserve(n);
    size_t pos = 0;
    while (pos < data.size()) {
        std::string why;
        const size_t len = DecodeRecord(data.data() + pos, data.size() - pos, bytes, why);
        if (len == 0)
            return (why.empty() ? std::string("record cut short") : why) + " in the log at file offset " +
                   std::to_string(pos);
        pos += len;
    }
    // A changed byte inside what was decoded is reported before a wrong length.
    if (TCheck c = CompareWithPattern(bytes, 0); !c.empty()) return c;
    if (bytes.size() < n) return At("log ends early: lost bytes", bytes.size());
    if (bytes.size() > n) return At("log too long: extra bytes", n);
    return {};
}

TCheck CheckListTail(const std::vector<std::string>& lines, uint64_t n, uint64_t& checked) {
    // Each list line is a 12-character stamp followed by " | " (columns 12 to 14), then a record.
    constexpr size_t kStamp = 15;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        std::string why;
        if (line.size() < kStamp + kHexWidth + 3 || line.compare(12, 3, " | ") != 0)
            return "line " + std::to_string(i) + " of the list is not a dump line";
        const size_t len = DecodeRecord(line.data() + kStamp, line.size() - kStamp, bytes, why);
        // The record must end the line exactly; anything after it is "trailing text".
        if (len == 0 || kStamp + len != line.size())
            return (len == 0 && why.empty() ? std::string("record cut short")
                    : why.empty()             ? std::string("trailing text")
                                              : why) + " in list line " +
                   std::to_string(i);
    }
    checked = bytes.size();
    if (bytes.empty()) return "the list holds no dump line";
    if (bytes.size() > n) return "the list holds more bytes than were sent";
    // The bytes line up with the end of the first n: 16 bytes with n = 1020 are checked against
    // pattern bytes 1004 to 1019.
    return CompareWithPattern(bytes, n - bytes.size());
}

TPatternWriter::TPatternWriter(int masterFd) {
    int cmd[2], done[2];
    if (pipe2(cmd, O_CLOEXEC) != 0 || pipe2(done, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    FPid = fork();
    if (FPid < 0) throw std::runtime_error("fork failed");
    if (FPid == 0) {
        ::close(cmd[1]);
        ::close(done[0]);
        // One period of the pattern, written again and again.
        static uint8_t period[65536];
        // The pattern repeats every 65536 bytes, so one period can be written over and over.
        for (uint64_t i = 0; i < sizeof period; ++i) period[i] = PatternByte(i);
        uint64_t n;
        while (ReadAll(cmd[0], &n, sizeof n)) {
            for (uint64_t sent = 0; sent < n;) {
                // A chunk stops at the period's end: with 65000 sent, the next chunk is 536 bytes,
                // and the one after starts again at offset 0.
                const size_t chunk = static_cast<size_t>(std::min<uint64_t>(n - sent, sizeof period - sent % sizeof period));
                if (WriteAll(masterFd, {reinterpret_cast<const char*>(period) + sent % sizeof period, chunk}) != 0)
                    _exit(3);
                sent += chunk;
            }
            // Echoing n back is what WaitWritten waits for.
            if (WriteAll(done[1], {reinterpret_cast<const char*>(&n), sizeof n}) != 0) _exit(3);
        }
        // A closed command pipe ends the child normally.
        _exit(0);
    }
    ::close(cmd[0]);
    ::close(done[1]);
    FCommand = cmd[1];
    FDone = done[0];
}

TPatternWriter::~TPatternWriter() {
    ::close(FCommand);
    ::close(FDone);
    // Closing FCommand first lets an idle child leave through _exit(0); SIGTERM covers one still
    // writing.
    if (FPid > 0) {
        // A child still blocked in a write to a reader that gave up.
        kill(FPid, SIGTERM);
        waitpid(FPid, nullptr, 0);
    }
}

void TPatternWriter::Start(uint64_t n) {
    if (::write(FCommand, &n, sizeof n) != static_cast<ssize_t>(sizeof n))
        throw std::runtime_error("writer gone");
}

bool TPatternWriter::WaitWritten(int timeoutMs) {
    pollfd p{FDone, POLLIN, 0};
    // A time-out or poll error gives false; otherwise one reported count is consumed.
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    uint64_t n;
    return ReadAll(FDone, &n, sizeof n);
}

double NowSeconds() {
    timespec ts{};
    // The monotonic clock does not jump when the wall clock is set.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

double ThreadCpuSeconds() {
    rusage u{};
    // RUSAGE_THREAD is Linux-specific.
    getrusage(RUSAGE_THREAD, &u);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

pid_t StartLogReference(const std::string& program, const std::string& slavePath, uint64_t n,
                        const std::string& dir) {
    const std::string count = std::to_string(n);
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t pid = fork();
    if (pid < 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return -1;
    }
    if (pid == 0) {
        // The child's stdout becomes the pipe, so the program's first byte of output signals that
        // it is ready.
        dup2(ready[1], 1);
        ::close(ready[0]);
        ::close(ready[1]);
        // The same short name in the working folder as the window's log.
        if (chdir(dir.c_str()) != 0) _exit(126);
        execl(program.c_str(), program.c_str(), slavePath.c_str(), count.c_str(), "port1.txt",
              static_cast<char*>(nullptr));
        // A failed chdir (126) or exec (127) closes the pipe without writing, so the read below
        // returns 0.
        _exit(127);
    }
    ::close(ready[1]);
    char c = 0;
    // The read blocks until the program writes a byte or exits; with no byte, the child is killed
    // and reaped.
    const bool started = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (started) return pid;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}
