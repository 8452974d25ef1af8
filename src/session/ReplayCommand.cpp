/*
 * Runs a replay request through TReplayJob on the caller's thread, then turns the job's outcome
 * into messages and an exit status. It marks "-" as standard input and adds a long-wait hook that
 * reports gaps through say. After the run it reports a capture-writing failure first, then a
 * message chosen by how the replay ended. Sent returns 0 unless the capture failed; every other
 * ending returns 1.
 */
#include "session/ReplayCommand.h"

#include <cstdint>
#include <utility>

namespace {

// "received", "sent" or "received and sent", for what the chosen panels' ports did.
const char* Verb(TReplayStreams streams) {
    switch (streams) {
        case TReplayStreams::Sent: return "sent";
        case TReplayStreams::Both: return "received and sent";
        case TReplayStreams::Received: break;
    }
    // Received, and any value the switch does not name, reads "received".
    return "received";
}

// A wait as a person reads it: "2 min 5 s", "3 h 20 min", "12 days", "31 years".
std::string ReadableWait(int64_t ns) {
    // The sub-second part is dropped: 125.7e9 ns gives 125 s, which reads "2 min 5 s".
    const int64_t s = ns / 1'000'000'000;
    // The smaller unit is left out when it is zero, so 3600 s reads "1 h".
    const auto two = [](int64_t big, const char* bigUnit, int64_t small, const char* smallUnit) {
        std::string text = std::to_string(big) + bigUnit;
        if (small != 0) text += " " + std::to_string(small) + smallUnit;
        return text;
    };
    if (s < 60) return std::to_string(s) + " s";
    if (s < 3600) return two(s / 60, " min", s % 60, " s");
    if (s < 86400) return two(s / 3600, " h", s % 3600 / 60, " min");
    // 31'557'600 s is a 365.25-day year; waits under two years count whole days, so 400 days reads
    // "400 days".
    if (s < 2 * 31'557'600) return std::to_string(s / 86400) + " days";
    return std::to_string(s / 31'557'600) + " years";
}

}  // namespace

int RunReplayCommand(const TReplayRequest& given, const std::function<void(const std::string&)>& say) {
    using TEnd = TReplayOutcome::TEnd;
    const bool standardInput = given.File == "-";
    const std::string file = "zelvik: " + (standardInput ? std::string("standard input") : given.File) + ": ";
    TReplayRequest request = given;
    request.StandardInput = standardInput;
    // The hook captures file and say by reference; this is sound because the job runs and ends
    // within this call.
    request.OnLongWait = [&](int64_t waitNs) {
        say(file + "waiting " + ReadableWait(waitNs) +
            " for the next event, a gap in the capture (--max-gap SECONDS shortens such gaps)");
    };
    TReplayJob job(std::move(request));
    const TReplayOutcome outcome = job.Run();

    // A capture that failed is said after the replay, which went on.
    if (!outcome.CaptureError.empty()) say("zelvik: cannot write the capture: " + outcome.CaptureError);
    switch (outcome.End) {
        case TEnd::Sent:
            if (outcome.Truncated) say(file + "the capture is cut short; replayed up to its last whole block");
            // A replay that went to its end still exits 1 if its capture could not be written.
            return outcome.CaptureError.empty() ? 0 : 1;
        case TEnd::Nothing: {
            const std::string verb = Verb(given.Streams);
            say(file + (outcome.Truncated ? "the capture is cut short before anything the chosen panels' ports " +
                                                verb + "; nothing was sent"
                                          : "the chosen panels' ports " + verb + " nothing in it; nothing was sent"));
            return 1;
        }
        case TEnd::Unreadable: say(file + outcome.Error); return 1;
        case TEnd::Damaged: say(file + outcome.Error + "; the replay stopped there"); return 1;
        case TEnd::CaptureFailed: say("zelvik: cannot write the capture: " + outcome.Error); return 1;
        case TEnd::OpenFailed:
        case TEnd::PortFailed: say("zelvik: " + outcome.Error); return 1;
        case TEnd::Stopped: break;
    }
    // Stopped ends here with status 1 and no message.
    return 1;
}
