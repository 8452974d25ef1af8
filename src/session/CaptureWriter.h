#pragma once
// Writes session events into a capture file: pcapng, one section per file,
// four interfaces (data of A and B, events of A and B); see
// docs/capture-format.md. Each event's blocks go to the kernel with one
// write() as it comes, so a capture cut by a crash of the program reads up
// to its last whole block; nothing is buffered here. The file is synced to
// the disk when it is closed (at the end, and at each rotation).
// With a size or time limit the capture goes on in FILE.1, FILE.2, ...,
// each a whole capture of its own.
// One thread at a time (the user-interface thread in the program).

#include "session/SessionEvent.h"

#include <cstdint>
#include <string>
#include <vector>

struct TCaptureLimits {
    // A file is closed and the next begun before a packet would take it past
    // this many bytes; 0: no limit. A file holds at least one packet.
    uint64_t MaxBytes = 0;
    // ... or when an event comes this many seconds or more after the file's
    // first one; 0: no limit.
    int64_t MaxSeconds = 0;
};

class TCaptureWriter {
public:
    // application: shb_userappl ("Zelvik 1.4.0").
    TCaptureWriter(std::string path, std::string application, TCaptureLimits limits = {});
    ~TCaptureWriter();
    TCaptureWriter(const TCaptureWriter&) = delete;
    TCaptureWriter& operator=(const TCaptureWriter&) = delete;

    // What a port's interfaces say before its first Opened event in the
    // capture: its COM number and, for an open port, the device and its
    // settings (empty: not open). Call before Open.
    void DescribePort(uint8_t port, uint16_t comNumber, std::string device);

    // Creates (or empties) the first file and writes its header. False with
    // Error() when it cannot.
    bool Open();
    // False with Error() when the file could not take it (disk full, ...);
    // the capture is then closed, and what was written before stays readable.
    bool Write(const TSessionEvent& event);
    // Syncs and closes the file; again does nothing.
    void Close();

    bool IsOpen() const { return FFd >= 0; }
    // Empty when fine; otherwise the file and the system's reason
    // ("/tmp/x.pcapng: No space left on device").
    const std::string& Error() const { return FError; }
    // The files begun so far, in order: the path, then path.1, path.2, ...
    const std::vector<std::string>& Files() const { return FFiles; }

    // The name of the index'th file of a capture at path (0: path itself).
    static std::string FileName(const std::string& path, size_t index);

private:
    struct TPort {
        uint16_t ComNumber = 0;
        std::string Device;  // empty: not open
    };

    bool Begin();
    bool Rotate();
    void AppendHeader();
    void AppendPacket(uint32_t interface, int64_t timeNs, const char* data, size_t size, uint32_t flags,
                      const std::string& comment);
    void AppendEvent(const TSessionEvent& event);
    bool Flush();
    void Fail(const std::string& file, int error);
    void Track(const TSessionEvent& event);

    std::string FPath;
    std::string FApplication;
    TCaptureLimits FLimits;
    TPort FPorts[2];
    int FFd = -1;
    uint64_t FFileBytes = 0;
    bool FHasPackets = false;
    int64_t FFileStartNs = 0;
    std::string FBuffer;  // the blocks of the event under way
    std::string FError;
    std::vector<std::string> FFiles;
};
