#pragma once
// Writes session events into a capture file: pcapng, one section per file,
// four interfaces (data of A and B, events of A and B); see
// docs/capture-format.md. Each event's blocks go to the kernel with one
// write() as it comes, so a capture cut by a crash of the program reads up
// to its last whole block; nothing is buffered here. The file is synced to
// the disk when it is closed (at the end, and at each rotation).
// With a size or time limit the capture goes on in NAME_00001.EXT,
// NAME_00002.EXT, ... (FileName), each a whole capture of its own.
// The target may also be a stream: "-" (standard output), a FIFO, a pipe
// or a device. A stream is one section, never rotated; a FIFO with no
// reader yet is not waited for here (WaitingForReader, TryOpen), and a
// stream that takes nothing for now makes Write wait in SetAwaitWritable's
// function.
// One thread at a time (the capture's writer thread in the program,
// session/CaptureThread.h).

#include "session/SessionEvent.h"

#include <cstdint>
#include <functional>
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
    // Error() when it cannot. Never waits for a FIFO's reader: true with
    // WaitingForReader() set when the FIFO has none yet.
    bool Open();
    // While WaitingForReader(): opens the FIFO if a reader has come, and
    // writes the header. False with Error() when it cannot; true otherwise,
    // also when the reader is still away.
    bool TryOpen();
    bool WaitingForReader() const { return FWaiting; }
    // False with Error() when the file could not take it (disk full, the
    // reader gone, ...); the capture is then closed, and what was written
    // before stays readable. False with no Error() when the wait for a
    // stream was given up (SetAwaitWritable): closed too.
    bool Write(const TSessionEvent& event);
    // Syncs and closes the file; again does nothing. False with Error()
    // when the sync or the close failed (what the disk had not yet taken may
    // be lost).
    bool Close();

    // Called when a stream takes no more for now, with its descriptor: true
    // once it may take more (or has failed), false to give up. By default
    // it waits without limit.
    void SetAwaitWritable(std::function<bool(int fd)> await) { FAwaitWritable = std::move(await); }

    // Whether the target is a stream (standard output, a FIFO, a pipe, a
    // device) rather than a file on a disk.
    bool IsStream() const { return FStream; }

    // For a file on a disk: whether its name still leads to the file being
    // written. Gone (deleted, renamed away, replaced by another file or a
    // folder): Renewed after a new file was begun under the name, with a
    // header of its own; Failed with Error() when none can be (the capture
    // is then closed). One stat(), cheap enough twice a second.
    enum class TNameCheck { Same, Renewed, Failed };
    TNameCheck KeepName();

    bool IsOpen() const { return FFd >= 0; }
    // Empty when fine; otherwise the file and the system's reason
    // ("/tmp/x.pcapng: No space left on device").
    const std::string& Error() const { return FError; }
    // The files begun so far, in order: the path, then FileName(path, 1), ...
    const std::vector<std::string>& Files() const { return FFiles; }

    // The name of the index'th file of a capture at path: 0 the path
    // itself, then the number (five digits at least) before the extension:
    // "rot.pcapng", "rot_00001.pcapng", ...; "rot", "rot_00001".
    static std::string FileName(const std::string& path, size_t index);
    // The path that names standard output.
    static constexpr const char* kStandardOutput = "-";

private:
    struct TPort {
        uint16_t ComNumber = 0;
        std::string Device;  // empty: not open
    };

    bool Begin(size_t index);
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
    bool FWaiting = false;  // a FIFO with no reader yet
    size_t FWaitIndex = 0;  // the file it is
    bool FStream = false;
    // The file's identity when it was begun, for KeepName.
    uint64_t FDevice = 0;
    uint64_t FInode = 0;
    std::function<bool(int)> FAwaitWritable;
    uint64_t FFileBytes = 0;
    bool FHasPackets = false;
    int64_t FFileStartNs = 0;
    std::string FBuffer;  // the blocks of the event under way
    std::string FError;
    std::vector<std::string> FFiles;
};
