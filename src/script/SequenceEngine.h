#pragma once
// The engine of a test sequence, without its language: the ports, the
// steps on them (send, expect, lines, break, wait), the test cases and
// their results, and each step told to the session as a Note (so a capture
// or the time line shows it beside the bytes). The Lua binding
// (LuaSequence.h) calls it; so could another front.
//
// Waits serve the user-interface thread while they wait (the components'
// events arrive there), in slices of kServeSliceMs with the toolkit's pump
// between (TUiThread::ServeOnce), so a window stays live too. Nothing polls
// faster: a wait wakes when a port reports activity.
//
// Timing: every expect measures from the end of the step before it (a
// send's hand-over, the arrival of the previous match, the end of a wait or
// a break, a line set, the port's opening, the case's beginning) to the
// arrival of the last byte of its match, as the device stamped it, so a
// slow loop does not lengthen it. The match must arrive within the time-out
// of that moment.
//
// Threads: one thread, the ports' (the user-interface thread on the
// command line, the sequence thread in the window); Stop from any thread.

#include "script/SequencePort.h"
#include "script/SequenceResult.h"

#include "platform/system/Sync.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TSessionHub;

// Where a step is in the script.
struct TScriptPlace {
    std::string File;
    int Line = 0;
    std::string Text() const { return File + ":" + std::to_string(Line); }
};

// A match in received bytes: [Begin, End).
struct TMatchSpan {
    size_t Begin = 0;
    size_t End = 0;
};
// Finds the match in what has arrived; may throw (a bad pattern), which
// ends the expect with that exception.
using TMatcher = std::function<std::optional<TMatchSpan>(const std::string& received)>;

struct TExpectResult {
    std::string Text;  // what matched
    double Ms = 0;     // from the step before to its arrival
};

class TSequenceEngine {
public:
    static constexpr uint32_t kServeSliceMs = 20;
    // How long a send waits for room in a port's output (a flow control
    // holding the line) before it fails.
    static constexpr int kOutputWaitMs = 10'000;

    // Opens a port by name ("COM3", "/dev/ttyUSB0", "rfc2217://host:2217")
    // with settings ("115200 8N1"; empty: the port's own) for capture slot
    // `slot` (0 A, 1 B; higher: not recorded). Throws ESequenceFailure with
    // the reason when it does not open.
    using TOpener =
        std::function<std::unique_ptr<TSequencePort>(const std::string& name, const std::string& settings, uint8_t slot)>;

    // file: the script as named (for the report); hub: where the steps go.
    TSequenceEngine(std::string file, TSessionHub& hub, TOpener opener);
    ~TSequenceEngine();
    TSequenceEngine(const TSequenceEngine&) = delete;
    TSequenceEngine& operator=(const TSequenceEngine&) = delete;

    // Ports, by the id Open returns. A port opened inside a test case is
    // closed when the case ends; one opened outside stays open to the end.
    int Open(const std::string& name, const std::string& settings, const TScriptPlace& where);
    void Close(int port);
    bool IsOpen(int port) const;
    std::string PortName(int port) const;

    // The steps. Each throws ESequenceFailure (with its place) when it fails.
    void Send(int port, const std::string& bytes, const TScriptPlace& where);
    // `what` names the expected for messages: "\"PING\"" or "pattern \"OK%d\"".
    TExpectResult Expect(int port, const TMatcher& matcher, const std::string& what, int timeoutMs,
                         const TScriptPlace& where);
    // line: MS_CTS_ON, MS_DSR_ON, MS_RING_ON or MS_RLSD_ON; `name` for messages.
    double ExpectLine(int port, uint32_t line, const std::string& name, bool on, int timeoutMs,
                      const TScriptPlace& where);
    void SetRts(int port, bool on, const TScriptPlace& where);
    void SetDtr(int port, bool on, const TScriptPlace& where);
    void Break(int port, int ms, const TScriptPlace& where);
    void Wait(int ms, const TScriptPlace& where);
    // Drops what the port has received and no expect took.
    void Clear(int port, const TScriptPlace& where);
    void Note(const std::string& text, const TScriptPlace& where);
    // Fails with the message unless `ok`.
    void Check(bool ok, const std::string& message, const TScriptPlace& where);

    // Test cases. BeginCase inside a case throws std::logic_error.
    void BeginCase(const std::string& name, const TScriptPlace& where);
    bool InCase() const { return FInCase; }
    // The case under way (or the script's own steps outside any case)
    // fails with the message, said at `where`; the first failure is the
    // case's message, later ones are steps.
    void Fail(const std::string& message, const TScriptPlace& where);
    // A script error in the case under way or outside any case.
    void ScriptError(const std::string& message);
    void EndCase();

    // Ends the run: closes every port and gives the result. The steps
    // outside any case are a case of their own, named "(script)", when
    // they failed, checked something, or when there was no case at all.
    TSequenceSuite Finish();

    // Ends the run soon, from any thread: the wait under way and every
    // later one fail the case with the stop's message, and StopRequested
    // tells the front to start no more cases.
    void Stop();
    bool StopRequested() const { return FStop.load(std::memory_order_acquire); }
    // The failure a stop gives ("stopped"); set before the run.
    void SetStopMessage(std::string message) { FStopMessage = std::move(message); }
    // Records the stop as the failure of the case under way (or of the
    // steps outside any case) and throws it, as a step that failed.
    [[noreturn]] void Stopped(const TScriptPlace& where);

    // Per capture slot, the arrival of the oldest byte its port's device
    // holds and nobody has taken (0: none), for a capture's packets.
    int64_t QueuedSince(uint8_t slot);
    // Called in every slice of a wait, for work that goes with the loop (a
    // capture ending its packets).
    void SetOnServe(std::function<void()> serve) { FOnServe = std::move(serve); }

private:
    struct TOpenPort {
        std::unique_ptr<TSequencePort> Port;
        uint8_t Slot = 2;
        bool InCase = false;
    };
    TOpenPort& Entry(int port);
    TSequenceCase& Current() { return FInCase ? FCase : FOutside; }
    void Step(const TScriptPlace& where, const std::string& text);
    void Latency(const TScriptPlace& where, const std::string& what, double ms);
    [[noreturn]] void Failure(const std::string& message, const TScriptPlace& where);
    void Publish(uint8_t slot, const std::string& text);
    uint8_t SlotFor(const std::string& name);
    // One slice of a wait: returns when a port reported activity, `deadlineNs`
    // (SessionNow's clock) has passed, or the slice is over; a stop fails
    // the step at `where`.
    void Serve(int64_t deadlineNs, const TScriptPlace& where);
    void WaitForRoom(TOpenPort& entry, int32_t bytes, const TScriptPlace& where);
    void CloseEntry(size_t index);

    std::string FFile;
    TSessionHub& FHub;
    TOpener FOpener;
    THandle FWake;
    std::atomic<bool> FStop{false};
    std::string FStopMessage = "stopped";
    std::function<void()> FOnServe;
    std::vector<std::optional<TOpenPort>> FPorts;
    std::vector<std::string> FSlotNames;  // the names that got slots 0 and 1
    // The end of the last step, for the next expect.
    int64_t FStepEnd = 0;
    TSequenceSuite FSuite;
    bool FInCase = false;
    TSequenceCase FCase;
    TSequenceCase FOutside;
    bool FOutsideChecked = false;
};
