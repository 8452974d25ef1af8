#pragma once
// The far end of a FIFO that a capture writes into: a reader that comes
// (opens it), reads what comes on a thread of its own into a string until
// the writer closes it, and may stall (take nothing) or go away meanwhile.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace testcommon {

class TFifoReader {
public:
    // Makes a FIFO at path; throws std::runtime_error with the reason.
    static void Make(const std::string& path);

    // Opens the FIFO at once (so a writer's open no longer finds it without
    // a reader) and reads unless stalled.
    TFifoReader(const std::string& path, bool stalled);
    ~TFifoReader();
    TFifoReader(const TFifoReader&) = delete;
    TFifoReader& operator=(const TFifoReader&) = delete;

    // Starts reading (after a stall).
    void Resume() { FStalled = false; }
    // The reader goes away: its end is closed (when this returns), what
    // was not read is lost.
    void Leave();
    // The writer has closed its end after writing: Bytes() is all of it.
    bool Ended() const { return FEnded; }
    std::string Bytes() const;

private:
    void Run();

    int FFd = -1;
    std::atomic<bool> FStalled;
    std::atomic<bool> FLeave{false};
    std::atomic<bool> FEnded{false};
    std::atomic<bool> FStop{false};
    mutable std::mutex FLock;
    std::string FBytes;
    std::thread FThread;
};

}  // namespace testcommon
