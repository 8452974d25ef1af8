/*
 * Parses the command line for a windowless sequence run, runs the Lua script on a TSequenceEngine,
 * and reports the outcome. The run path is: parse the options, attach the calling thread as the
 * user-interface thread, build the engine and an optional TSequenceCapture over one TSessionHub,
 * run the script, and collect the suite from Finish. The summary and the JUnit report are written
 * only after the engine and the capture are destroyed. Any usage, capture or report problem turns
 * the exit status into 2.
 */
#include "script/RunCommand.h"

#include "script/ComSequencePort.h"
#include "script/JUnitReport.h"
#include "script/LuaSequence.h"
#include "script/SequenceCapture.h"
#include "script/SequenceEngine.h"
#include "session/SessionEvent.h"

#include "platform/system/UiThread.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each field holds one option's file name, and an empty string means the option was not given.
struct TRunRequest {
    std::string Script;
    std::string Report;   // --junit; empty: none
    std::string Capture;  // --capture; empty: none
};

// The request, or an error message for standard error.
std::optional<TRunRequest> ParseRunArguments(const std::vector<std::string>& args, std::string& error) {
    TRunRequest request;
    // The option table maps each name to its field through a member pointer, so one loop handles
    // all three. For example, {"--run","a.lua","--junit=r.xml"} gives Script "a.lua" and Report
    // "r.xml".
    const struct {
        const char* Name;
        std::string TRunRequest::*Field;
    } kOptions[] = {{"--run", &TRunRequest::Script},
                    {"--junit", &TRunRequest::Report},
                    {"--capture", &TRunRequest::Capture}};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool known = false;
        for (const auto& option : kOptions) {
            const std::string name = option.Name;
            std::string value;
            if (arg == name) {
                // The space-separated form takes the next argument as the value, whatever it is,
                // so "--run --junit" names a script called "--junit".
                if (i + 1 >= args.size()) {
                    error = name + " needs a file name";
                    return std::nullopt;
                }
                value = args[++i];
            } else if (arg.rfind(name + "=", 0) == 0) {
                value = arg.substr(name.size() + 1);
            } else {
                continue;
            }
            known = true;
            // A second occurrence of any option is an error, including "--run" given twice, which
            // AsksForRun alone would accept.
            if (!(request.*option.Field).empty()) {
                error = name + " is given twice";
                return std::nullopt;
            }
            if (value.empty()) {
                error = name + " needs a file name";
                return std::nullopt;
            }
            request.*option.Field = value;
        }
        if (!known) {
            // Every argument must belong to one of the three options; a bare word is rejected.
            error = "--run takes --junit REPORT.xml and --capture FILE, not '" + arg + "'";
            return std::nullopt;
        }
    }
    return request;
}

// This is only a scan for "--run" in either form, so any other command line is left to the window
// without being parsed.
bool AsksForRun(const std::vector<std::string>& args) {
    for (const std::string& a : args)
        if (a == "--run" || a.rfind("--run=", 0) == 0) return true;
    return false;
}

bool WriteFile(const std::string& path, const std::string& text, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    size_t done = 0;
    while (fd >= 0 && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // errno is saved before close can change it. A failed open or a short write reports that saved
    // error, while a failed close reports close's own errno.
    const int saved = errno;
    if (fd < 0 || done < text.size() || ::close(fd) != 0) {
        error = path + ": " + std::strerror(fd < 0 || done < text.size() ? saved : errno);
        return false;
    }
    return true;
}

std::string Summary(const TSequenceSuite& suite) {
    using TOutcome = TSequenceCase::TOutcome;
    // Each word is five characters wide, so with the space after it every case name starts in
    // column six, where the six-space message indent puts the message, e.g. "PASS  boot (0.412
    // s)". The word is chosen by the outcome's integer value.
    static constexpr const char* kWord[] = {"PASS ", "FAIL ", "ERROR"};
    std::string text;
    for (const TSequenceCase& c : suite.Cases) {
        char took[32];
        std::snprintf(took, sizeof took, "%.3f s", c.Seconds);
        text += std::string(kWord[static_cast<int>(c.Outcome)]) + " " + c.Name + " (" + took + ")\n";
        if (c.Outcome != TOutcome::Passed) text += "      " + c.Message + "\n";
    }
    text += suite.File + ": " + std::to_string(suite.Cases.size()) + " cases, " +
            std::to_string(suite.Count(TOutcome::Passed)) + " passed, " +
            std::to_string(suite.Count(TOutcome::Failed)) + " failed, " +
            std::to_string(suite.Count(TOutcome::Error)) + " with a script error\n";
    return text;
}

// The calling thread serves the components' events while the sequence
// runs, as the window's would.
class TUiThreadAttached {
public:
    // The constructor attaches the current thread. The destructor processes whatever is still
    // queued before detaching, and because the object is declared before the hub and the engine,
    // it is destroyed after them.
    TUiThreadAttached() { TUiThread::Instance().Attach(); }
    ~TUiThreadAttached() {
        TUiThread::Instance().ProcessQueue();
        TUiThread::Instance().Detach();
    }
    TUiThreadAttached(const TUiThreadAttached&) = delete;
    TUiThreadAttached& operator=(const TUiThreadAttached&) = delete;
};

}  // namespace

std::optional<int> RunSequenceCommand(int argc, const char* const* argv) {
    // argv[0] is skipped when present, so argc 0 gives an empty list.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (!AsksForRun(args)) return std::nullopt;
    std::string error;
    const std::optional<TRunRequest> request = ParseRunArguments(args, error);
    if (!request) {
        std::fprintf(stderr, "zelvik: %s\n", error.c_str());
        return 2;
    }
    // With "--capture -" the summary goes to standard error instead of standard output.
    FILE* const out = request->Capture == "-" ? stderr : stdout;

    const TUiThreadAttached ui;
    TSessionHub hub;
    TSequenceSuite suite;
    int status = 0;
    {
        // The inner block ends the engine's and the capture's lives, closing ports and the capture
        // file, before any result is printed. The capture is declared after the engine, whose
        // QueuedSince its callback calls, so it is destroyed first.
        TSequenceEngine engine(request->Script, hub,
                               [&hub](const std::string& name, const std::string& settings, uint8_t slot) {
                                   return std::make_unique<TComSequencePort>(name, settings, slot, hub);
                               });
        TSequenceCapture capture(hub, request->Capture, [&engine](uint8_t slot) { return engine.QueuedSince(slot); });
        if (!request->Capture.empty()) {
            if (!capture.Start(error)) {
                std::fprintf(stderr, "zelvik: cannot write the capture %s\n", error.c_str());
                // This early return still runs the destructors of capture and engine; a capture
                // that never started stops without error.
                return 2;
            }
            // The capture's due packets are let go in every slice of the engine's waits, since the
            // capture has no timer of its own.
            engine.SetOnServe([&capture] { capture.Serve(); });
        }
        RunLuaSequence(engine, request->Script);
        suite = engine.Finish();
        status = suite.ExitStatus();
        if (!capture.Stop(error)) {
            std::fprintf(stderr, "zelvik: the capture failed: %s\n", error.c_str());
            status = 2;
        }
    }
    // Script errors are repeated on standard error after the summary, each with its place.
    std::fputs(Summary(suite).c_str(), out);
    for (const TSequenceCase& c : suite.Cases)
        if (c.Outcome == TSequenceCase::TOutcome::Error) std::fprintf(stderr, "zelvik: %s\n", c.Message.c_str());
    if (!request->Report.empty() && !WriteFile(request->Report, JUnitReport(suite), error)) {
        std::fprintf(stderr, "zelvik: cannot write the report %s\n", error.c_str());
        status = 2;
    }
    return status;
}
