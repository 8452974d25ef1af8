/*
 * Carries out a sequence's steps on its ports and records them per case into a TSequenceSuite.
 * Every step that waits (Expect, ExpectLine, WaitForRoom, Break, Wait) loops over Serve: it resets
 * FWake, checks the port, then sleeps on FWake, which port activity and Stop set. FStepEnd marks
 * when the previous step ended, and the expectation timeouts count from it. A failure is recorded
 * through Fail and then thrown as ESequenceFailure. BeginCase, EndCase and Finish frame the cases,
 * and Finish adds a "(script)" case for work outside any case.
 */
#include "script/SequenceEngine.h"

#include "script/SequenceText.h"
#include "session/SessionEvent.h"

#include "platform/system/UiThread.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

constexpr int64_t kNsPerMs = 1'000'000;

std::string Ms(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", ms);
    return text;
}

std::string ScriptName(const std::string& file) {
    // The directory and the last extension are stripped, so "tests/boot.lua" gives "boot". A
    // leading dot is kept, so ".hidden" stays as it is, and a name without '/' is taken whole
    // because npos + 1 is 0.
    std::string name = file.substr(file.find_last_of('/') + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

double Seconds(int64_t fromNs, int64_t toNs) { return static_cast<double>(toNs - fromNs) / 1e9; }

}  // namespace

TSequenceEngine::TSequenceEngine(std::string file, TSessionHub& hub, TOpener opener)
    : FFile(std::move(file)), FHub(hub), FOpener(std::move(opener)), FWake(CreateEvent(true, false)) {
    FSuite.Name = ScriptName(FFile);
    FSuite.File = FFile;
    FSuite.StartNs = SessionNow();
    FOutside.Name = "(script)";
    FOutside.File = FFile;
    FOutside.StartNs = FSuite.StartNs;
    // The first step's timing counts from the engine's creation.
    FStepEnd = FSuite.StartNs;
}

TSequenceEngine::~TSequenceEngine() {
    for (size_t i = 0; i < FPorts.size(); ++i) CloseEntry(i);
    CloseHandle(FWake);
}

// ---------------------------------------------------------------------------
// Ports

uint8_t TSequenceEngine::SlotFor(const std::string& name) {
    // A known name keeps its slot. The first two distinct names get slots 0 and 1, and every later
    // name shares slot 2: "COM3", "COM5", "COM7" give 0, 1 and 2.
    for (size_t s = 0; s < FSlotNames.size(); ++s)
        if (FSlotNames[s] == name) return static_cast<uint8_t>(s);
    if (FSlotNames.size() >= 2) return 2;
    FSlotNames.push_back(name);
    return static_cast<uint8_t>(FSlotNames.size() - 1);
}

int TSequenceEngine::Open(const std::string& name, const std::string& settings, const TScriptPlace& where) {
    const uint8_t slot = SlotFor(name);
    std::unique_ptr<TSequencePort> port;
    try {
        port = FOpener(name, settings, slot);
    } catch (const ESequenceFailure& e) {
        Failure(e.what(), where);
    }
    // Port activity sets the wake event, so a waiting step rechecks at once instead of sleeping
    // out its slice.
    port->SetOnActivity([wake = FWake] { SetEvent(wake); });
    const std::string text = "port " + port->Name() + " opened" + (settings.empty() ? "" : ", " + settings);
    Step(where, text);
    if (slot > 1)
        Step(where, port->Name() + " is not in the capture: it holds two ports, and " + FSlotNames[0] + " and " +
                        FSlotNames[1] + " came first");
    else
        Publish(slot, text);
    // The handle is the index, and since closed entries stay as empty slots, indices are never
    // reused. InCase lets EndCase close ports opened inside the case.
    FPorts.push_back(TOpenPort{std::move(port), slot, FInCase});
    FStepEnd = SessionNow();
    return static_cast<int>(FPorts.size() - 1);
}

TSequenceEngine::TOpenPort& TSequenceEngine::Entry(int port) {
    // This throws for a negative index, one past the end, or a closed port.
    if (port < 0 || static_cast<size_t>(port) >= FPorts.size() || !FPorts[static_cast<size_t>(port)])
        throw std::logic_error("the port is closed");
    return *FPorts[static_cast<size_t>(port)];
}

bool TSequenceEngine::IsOpen(int port) const {
    return port >= 0 && static_cast<size_t>(port) < FPorts.size() && FPorts[static_cast<size_t>(port)];
}

std::string TSequenceEngine::PortName(int port) const {
    return IsOpen(port) ? FPorts[static_cast<size_t>(port)]->Port->Name() : std::string();
}

void TSequenceEngine::Close(int port) {
    Entry(port);
    CloseEntry(static_cast<size_t>(port));
}

void TSequenceEngine::CloseEntry(size_t index) {
    if (!FPorts[index]) return;
    // Taken out first: a wait inside the close finds it gone.
    const std::unique_ptr<TSequencePort> port = std::move(FPorts[index]->Port);
    // The port object is destroyed when this scope ends, after its activity callback is cleared.
    FPorts[index].reset();
    port->SetOnActivity({});
}

int64_t TSequenceEngine::QueuedSince(uint8_t slot) {
    // The first open port on the slot answers, and 0 is returned when none does.
    for (const std::optional<TOpenPort>& p : FPorts)
        if (p && p->Slot == slot) return p->Port->QueuedSince();
    return 0;
}

// ---------------------------------------------------------------------------
// Waiting

void TSequenceEngine::Stop() {
    // The flag is atomic and the wake event is set, so a wait in progress returns and sees the
    // stop on its next check.
    FStop.store(true, std::memory_order_release);
    SetEvent(FWake);
}

void TSequenceEngine::Stopped(const TScriptPlace& where) { Failure(FStopMessage, where); }

void TSequenceEngine::Serve(int64_t deadlineNs, const TScriptPlace& where) {
    if (StopRequested()) Stopped(where);
    const int64_t left = deadlineNs - SessionNow();
    if (left > 0) {
        // The sleep is rounded up to whole milliseconds and capped at one slice: 2.5 ms left waits
        // 3 ms, and a deadline already passed skips the sleep.
        const auto ms = static_cast<uint32_t>(std::min<int64_t>((left + kNsPerMs - 1) / kNsPerMs, kServeSliceMs));
        TUiThread::Instance().WaitServing(FWake, ms);
    }
    // The toolkit's events, when there is a toolkit.
    TUiThread::Instance().ServeOnce();
    if (FOnServe) FOnServe();
    // A stop is checked again after the events are served, since serving them may have asked for
    // it.
    if (StopRequested()) Stopped(where);
}

void TSequenceEngine::WaitForRoom(TOpenPort& entry, int32_t bytes, const TScriptPlace& where) {
    const int64_t deadline = SessionNow() + kOutputWaitMs * kNsPerMs;
    for (;;) {
        // The event is reset before the checks, so activity that comes after them still ends the
        // sleep in Serve.
        ResetEvent(FWake);
        const std::string lost = entry.Port->Lost();
        if (!lost.empty()) Failure(entry.Port->Name() + ": " + lost, where);
        if (entry.Port->OutputRoom() >= bytes) return;
        if (SessionNow() >= deadline)
            Failure(entry.Port->Name() + " took no output for " + std::to_string(kOutputWaitMs / 1000) +
                        " s (is a flow control holding the line?)",
                    where);
        Serve(deadline, where);
    }
}

// ---------------------------------------------------------------------------
// Steps

void TSequenceEngine::Send(int port, const std::string& bytes, const TScriptPlace& where) {
    TOpenPort& entry = Entry(port);
    // The bytes are written in chunks no larger than the port's output size, and at least one byte
    // each. For example, 10 bytes with an output size of 4 go as 4, 4 and 2, each after room for
    // it.
    const auto chunk = static_cast<size_t>(std::max<int32_t>(entry.Port->OutputSize(), 1));
    int64_t handedOver = SessionNow();
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        const std::string piece = bytes.substr(at, chunk);
        WaitForRoom(entry, static_cast<int32_t>(piece.size()), where);
        try {
            handedOver = entry.Port->Write(piece);
        } catch (const ESequenceFailure& e) {
            Failure(e.what(), where);
        }
    }
    Step(where, "send " + QuoteBytes(bytes) + " to " + entry.Port->Name());
    // The next expectation counts its time from when the last chunk was handed over, or from now
    // when there was nothing to send.
    FStepEnd = handedOver;
}

TExpectResult TSequenceEngine::Expect(int port, const TMatcher& matcher, const std::string& what, int timeoutMs,
                                      const TScriptPlace& where) {
    TOpenPort& entry = Entry(port);
    TSequencePort& p = *entry.Port;
    const std::string step = "expect " + what + " on " + p.Name();
    const int64_t from = FStepEnd;
    // A negative timeout counts as 0.
    const int64_t deadline = from + static_cast<int64_t>(std::max(timeoutMs, 0)) * kNsPerMs;
    for (;;) {
        ResetEvent(FWake);
        p.TakeInput();
        TReceivedBytes& received = p.Received();
        if (const std::optional<TMatchSpan> m = matcher(received.Bytes())) {
            // The latency is the arrival of the last matched byte, and an empty match counts as
            // arriving at the start.
            const int64_t arrival = m->End > m->Begin ? received.ArrivalOf(m->End - 1) : from;
            const double ms = static_cast<double>(std::max<int64_t>(arrival - from, 0)) / kNsPerMs;
            TExpectResult result{received.Bytes().substr(m->Begin, m->End - m->Begin), ms};
            // The matched bytes and everything before them are consumed, and the latency is logged
            // even when the match came too late. For example, a 100 ms timeout with the last byte
            // at 120 ms records 120.000 ms and then fails.
            received.Consume(m->End);
            FStepEnd = std::max(arrival, from);
            Latency(where, step, ms);
            if (arrival > deadline)
                Failure(step + ": " + QuoteBytes(result.Text) + " came after " + Ms(ms) + ", later than the " +
                            std::to_string(timeoutMs) + " ms allowed",
                        where);
            Step(where, step + ": " + QuoteBytes(result.Text) + " after " + Ms(ms));
            Publish(entry.Slot, step + ": " + Ms(ms));
            return result;
        }
        const std::string lost = p.Lost();
        if (!lost.empty())
            Failure(step + ": the port went away (" + lost + "); arrived: " + QuoteBytes(received.Bytes()), where);
        if (SessionNow() >= deadline) {
            // What the device had read by the deadline counts, though the
            // loop had not been handed it yet.
            p.TakeInput();
            // If the final read now matches, the loop returns that match, judged as always by its
            // arrival time.
            if (matcher(received.Bytes())) continue;
            Failure(step + ": nothing matched within " + std::to_string(timeoutMs) +
                        " ms; arrived: " + QuoteBytes(received.Bytes()),
                    where);
        }
        Serve(deadline, where);
    }
}

double TSequenceEngine::ExpectLine(int port, uint32_t line, const std::string& name, bool on, int timeoutMs,
                                   const TScriptPlace& where) {
    TOpenPort& entry = Entry(port);
    TSequencePort& p = *entry.Port;
    const std::string step = "expect " + name + "=" + (on ? "1" : "0") + " on " + p.Name();
    const int64_t from = FStepEnd;
    const int64_t deadline = from + static_cast<int64_t>(std::max(timeoutMs, 0)) * kNsPerMs;
    for (;;) {
        ResetEvent(FWake);
        // Seen when asked: a line change carries no stamp of the device's.
        const int64_t now = SessionNow();
        // `line` is a mask over ModemStatus, and the step passes when the masked state equals
        // `on`.
        if (((p.ModemStatus() & line) != 0) == on) {
            const double ms = static_cast<double>(std::max<int64_t>(now - from, 0)) / kNsPerMs;
            FStepEnd = std::max(now, from);
            Latency(where, step, ms);
            Step(where, step + ": after " + Ms(ms));
            Publish(entry.Slot, step + ": " + Ms(ms));
            return ms;
        }
        const std::string lost = p.Lost();
        if (!lost.empty()) Failure(step + ": the port went away (" + lost + ")", where);
        if (now >= deadline)
            Failure(step + ": " + name + " stayed " + (on ? "0" : "1") + " for " + std::to_string(timeoutMs) + " ms",
                    where);
        Serve(deadline, where);
    }
}

void TSequenceEngine::SetRts(int port, bool on, const TScriptPlace& where) {
    TOpenPort& entry = Entry(port);
    entry.Port->SetRts(on);
    Step(where, std::string("RTS=") + (on ? "1" : "0") + " on " + entry.Port->Name());
    FStepEnd = SessionNow();
}

void TSequenceEngine::SetDtr(int port, bool on, const TScriptPlace& where) {
    TOpenPort& entry = Entry(port);
    entry.Port->SetDtr(on);
    Step(where, std::string("DTR=") + (on ? "1" : "0") + " on " + entry.Port->Name());
    FStepEnd = SessionNow();
}

void TSequenceEngine::Break(int port, int ms, const TScriptPlace& where) {
    TOpenPort& entry = Entry(port);
    // After what was sent before it, as far as the port's output goes.
    WaitForRoom(entry, entry.Port->OutputSize(), where);
    entry.Port->SetBreak(true);
    const int64_t deadline = SessionNow() + static_cast<int64_t>(std::max(ms, 0)) * kNsPerMs;
    try {
        while (SessionNow() < deadline) Serve(deadline, where);
    } catch (const ESequenceFailure&) {
        // A stop leaves no break on the line.
        entry.Port->SetBreak(false);
        throw;
    }
    entry.Port->SetBreak(false);
    Step(where, "break of " + std::to_string(ms) + " ms on " + entry.Port->Name());
    FStepEnd = SessionNow();
}

void TSequenceEngine::Wait(int ms, const TScriptPlace& where) {
    const int64_t deadline = SessionNow() + static_cast<int64_t>(std::max(ms, 0)) * kNsPerMs;
    // The step ends when the deadline has passed, even if no event woke the loop.
    while (SessionNow() < deadline) {
        ResetEvent(FWake);
        Serve(deadline, where);
    }
    Step(where, "wait " + std::to_string(ms) + " ms");
    FStepEnd = SessionNow();
}

void TSequenceEngine::Clear(int port, const TScriptPlace& where) {
    TOpenPort& entry = Entry(port);
    // Input the device has already read is taken in first, so it is dropped too. FStepEnd is left
    // unchanged.
    entry.Port->TakeInput();
    const size_t dropped = entry.Port->Received().Bytes().size();
    entry.Port->Received().Clear();
    Step(where, "clear " + entry.Port->Name() + " (" + std::to_string(dropped) + " bytes dropped)");
}

void TSequenceEngine::Note(const std::string& text, const TScriptPlace& where) {
    Step(where, "note: " + text);
    Publish(0, text);
}

void TSequenceEngine::Check(bool ok, const std::string& message, const TScriptPlace& where) {
    // A check outside any case marks the script-level case for the report.
    if (!FInCase) FOutsideChecked = true;
    if (!ok) Failure(message.empty() ? "check failed" : message, where);
}

// ---------------------------------------------------------------------------
// Cases and results

void TSequenceEngine::Step(const TScriptPlace& where, const std::string& text) {
    // Each step is prefixed with its script line.
    Current().Steps.push_back(std::to_string(where.Line) + ": " + text);
}

void TSequenceEngine::Latency(const TScriptPlace& where, const std::string& what, double ms) {
    if (!FInCase) FOutsideChecked = true;
    Current().Latencies.push_back({where.Line, what, ms});
}

void TSequenceEngine::Publish(uint8_t slot, const std::string& text) {
    // Only slots 0 and 1 are published, and only while the hub is active. The COM number comes
    // from the last open port found on the slot.
    if (slot > 1 || !FHub.Active()) return;
    uint16_t com = 0;
    for (const std::optional<TOpenPort>& p : FPorts)
        if (p && p->Slot == slot) com = p->Port->ComNumber();
    FHub.Publish(MakeSessionEvent(slot, com, TSessionKind::Note, 0, "sequence: " + text));
}

void TSequenceEngine::Failure(const std::string& message, const TScriptPlace& where) {
    Fail(message, where);
    throw ESequenceFailure(where.Text() + ": " + message);
}

void TSequenceEngine::Fail(const std::string& message, const TScriptPlace& where) {
    TSequenceCase& c = Current();
    const std::string text = where.Text() + ": " + message;
    Step(where, "FAILED: " + message);
    Publish(0, "failed: " + text);
    // Steps are recorded for every failure, but only the first one, on a case still passing, sets
    // the outcome and message. A script error is never replaced.
    if (c.Outcome != TSequenceCase::TOutcome::Passed) return;
    c.Outcome = TSequenceCase::TOutcome::Failed;
    c.Message = text;
}

void TSequenceEngine::ScriptError(const std::string& message) {
    TSequenceCase& c = Current();
    c.Steps.push_back("SCRIPT ERROR: " + message);
    Publish(0, "script error: " + message);
    // A script error replaces the outcome and message even after a failure.
    c.Outcome = TSequenceCase::TOutcome::Error;
    c.Message = message;
}

void TSequenceEngine::BeginCase(const std::string& name, const TScriptPlace& where) {
    // Nesting a test inside another raises a logic_error, which the script receives as an error.
    if (FInCase) throw std::logic_error("test() inside the test \"" + FCase.Name + "\"");
    FCase = TSequenceCase{};
    FCase.Name = name;
    FCase.File = where.File;
    FCase.Line = where.Line;
    FCase.StartNs = SessionNow();
    FInCase = true;
    // Each case's first timeout counts from the case's start.
    FStepEnd = FCase.StartNs;
    Publish(0, "test \"" + name + "\" begins");
}

void TSequenceEngine::EndCase() {
    if (!FInCase) return;
    // Ports opened inside the case are closed, while ports opened outside stay open for later
    // cases.
    for (size_t i = 0; i < FPorts.size(); ++i)
        if (FPorts[i] && FPorts[i]->InCase) CloseEntry(i);
    FInCase = false;
    FCase.Seconds = Seconds(FCase.StartNs, SessionNow());
    static constexpr const char* kOutcome[] = {"passed", "failed", "script error"};
    char took[32];
    std::snprintf(took, sizeof took, "%.3f s", FCase.Seconds);
    // The wording is chosen by the outcome's integer value.
    Publish(0, "test \"" + FCase.Name + "\" " + kOutcome[static_cast<int>(FCase.Outcome)] + " in " + took);
    FSuite.Cases.push_back(std::move(FCase));
    FCase = TSequenceCase{};
}

TSequenceSuite TSequenceEngine::Finish() {
    EndCase();
    for (size_t i = 0; i < FPorts.size(); ++i) CloseEntry(i);
    const int64_t now = SessionNow();
    FSuite.Seconds = Seconds(FSuite.StartNs, now);
    // The "(script)" case goes first, and only when it failed or erred, made a check or latency
    // outside any case, or when no case was run at all.
    if (FOutside.Outcome != TSequenceCase::TOutcome::Passed || FOutsideChecked || FSuite.Cases.empty()) {
        FOutside.Seconds = FSuite.Seconds;
        FSuite.Cases.insert(FSuite.Cases.begin(), std::move(FOutside));
        FOutside = TSequenceCase{};
    }
    return FSuite;
}
