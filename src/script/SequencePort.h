#pragma once
// A port as a test sequence drives it. The engine (SequenceEngine.h) knows
// ports only through this interface, so that the command line can give it
// ports it opens itself (ComSequencePort.h) and the window the ports of its
// panels (src/app/PanelSequencePort.h). Called on the engine's thread: the
// user-interface thread on the command line, a sequence thread of its own
// in the window (whose ports marshal to the user-interface thread). Only
// the activity hook may be reached from another thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A check that did not hold: fails the test case, not the script.
class ESequenceFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a port has received and no expect has taken yet, with the time each
// piece arrived (the device's arrival stamp, SessionNow's clock).
class TReceivedBytes {
public:
    // Beyond this the oldest bytes are dropped: a sequence that never
    // expects anything of a chatty device keeps the last of it.
    static constexpr size_t kMaxBytes = 1 << 20;

    void Add(std::string_view bytes, int64_t arrivalNs);
    const std::string& Bytes() const { return FBytes; }
    // When the byte at `index` arrived.
    int64_t ArrivalOf(size_t index) const;
    // Drops the first `count` bytes: a match and what came before it.
    void Consume(size_t count);
    void Clear() { Consume(FBytes.size()); }

private:
    std::string FBytes;
    // (the offset of a piece's first byte, when it arrived), ascending.
    std::vector<std::pair<size_t, int64_t>> FMarks;
};

class TSequencePort {
public:
    virtual ~TSequencePort() = default;

    // For messages: "COM41 (/dev/pts/4)".
    virtual std::string Name() const = 0;
    virtual uint16_t ComNumber() const = 0;

    // Hands the bytes to the port and returns the moment it did (SessionNow);
    // the port's output takes them whole. Throws ESequenceFailure when it
    // cannot take them now (OutputRoom tells when it can).
    virtual int64_t Write(const std::string& bytes) = 0;
    // How many bytes Write takes now; the output's whole size when empty.
    virtual int32_t OutputRoom() = 0;
    virtual int32_t OutputSize() const = 0;
    virtual void SetRts(bool on) = 0;
    virtual void SetDtr(bool on) = 0;
    virtual void SetBreak(bool on) = 0;
    // MS_CTS_ON, MS_DSR_ON, MS_RING_ON, MS_RLSD_ON as the device has them now.
    virtual uint32_t ModemStatus() = 0;
    // Moves what the device has read into Received(), each byte stamped
    // with its arrival.
    virtual void TakeInput() = 0;
    // The arrival of the oldest byte the device has read and TakeInput not
    // yet taken; 0 when none.
    virtual int64_t QueuedSince() = 0;
    // Why the port can no longer be used (its device went away); empty
    // while it can.
    virtual std::string Lost() const = 0;

    TReceivedBytes& Received() { return FReceived; }
    // Called when bytes, a line change or a loss came in, so that a wait
    // of the engine looks again. Any thread: a window's port hears its
    // panel's bytes on the user-interface thread while the engine runs on
    // its own.
    void SetOnActivity(std::function<void()> activity) {
        const std::lock_guard<std::mutex> lock(FActivityLock);
        FOnActivity = std::move(activity);
    }

protected:
    void Activity() {
        const std::lock_guard<std::mutex> lock(FActivityLock);
        if (FOnActivity) FOnActivity();
    }

private:
    TReceivedBytes FReceived;
    // A leaf: the hook only sets the engine's wake event.
    std::mutex FActivityLock;
    std::function<void()> FOnActivity;
};
