#pragma once
// What the window benchmarks share: the test pattern, the checks of a port
// log file and of a received-data list against it, a far-end writer in a
// process of its own, and clocks. The pseudo-terminal pair is the tests'
// (common/PtyPair.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

// Byte i of the pattern: every value occurs, and a lost, repeated or moved
// byte breaks the sequence. The pattern repeats every 65536 bytes.
inline uint8_t PatternByte(uint64_t i) { return static_cast<uint8_t>(i + i / 256); }

// The outcome of a check: empty when the data is exactly what was expected,
// otherwise what is wrong and where.
using TCheck = std::string;

// A port log file: a stream of records (k hex groups "XX ", blanks to 48
// characters, "| ", k characters, 1 <= k <= 16) whose bytes, decoded from
// the hex columns, must be exactly the first n bytes of the pattern; each
// record's characters must match its hex column.
TCheck CheckLogFile(const std::string& path, uint64_t n);

// The lines of a received-data list (time stamp, hex column, "| ",
// characters): their bytes, in order, must be the last bytes of the first n
// of the pattern. `checked` receives how many bytes the lines held.
TCheck CheckListTail(const std::vector<std::string>& lines, uint64_t n, uint64_t& checked);

// Decodes the dump record at p, of which maxLen bytes are there: appends its
// bytes to out and returns its length; 0 when it is malformed (why says how)
// or cut short by maxLen (why left empty).
size_t DecodeRecord(const char* p, size_t maxLen, std::vector<uint8_t>& out, std::string& why);

// The character a dump shows for a byte: "." for 00h, 07h, 08h, 09h, 0Ah,
// 0Dh and 7Fh, the byte itself otherwise.
char DumpChar(uint8_t b);

// The far end: a child process that writes the pattern into a master as fast
// as the other side drains it, so that its work is not counted as the
// program's. Start it before any thread exists (it forks).
class TPatternWriter {
public:
    explicit TPatternWriter(int masterFd);
    ~TPatternWriter();
    TPatternWriter(const TPatternWriter&) = delete;
    TPatternWriter& operator=(const TPatternWriter&) = delete;

    // Starts writing the first n bytes of the pattern; returns at once.
    void Start(uint64_t n);
    // Waits until the child has written them all; false after timeoutMs.
    bool WaitWritten(int timeoutMs);

private:
    pid_t FPid = -1;
    int FCommand = -1;
    int FDone = -1;
};

// Monotonic seconds.
double NowSeconds();
// CPU seconds (user + system) of this process, of the calling thread.
double ProcessCpuSeconds();
double ThreadCpuSeconds();

// Starts the C log writer (bench/log_reference.c) on the port's side of a
// pair, logging n bytes into port1.txt in dir (the window's log name), and
// returns once it has opened the port and said so; -1 when it cannot run.
pid_t StartLogReference(const std::string& program, const std::string& slavePath, uint64_t n,
                        const std::string& dir);
