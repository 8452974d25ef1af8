#pragma once
// Child programs started by tests: run to their end (or stopped by their
// process id after a time-out) with their output kept, so that a failing
// test can show what the child said, not just its exit status.

#include "common/TempFolder.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testcommon {

struct TChildRun {
    // The exit status; -1 when the child could not start, was killed by a
    // signal or timed out (then `failure` says which).
    int exitCode = -1;
    std::string failure;
    std::string output;  // standard output and error, interleaved
    std::string errors;  // standard error instead, when asked to keep it apart

    bool Succeeded() const { return exitCode == 0; }
    // The last lines of the output with the failure, for an assertion message.
    std::string Tail(size_t lines = 40) const;
};

// Runs argv (argv[0] looked up in PATH) with this process's environment
// changed by `env`: "NAME=value" sets a variable, a bare "NAME" removes it.
// A child still running after `timeout` is killed, with its process group.
// With `separateErrors` the standard error goes to `errors`, for checks of
// which stream a child writes to.
TChildRun RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                   std::chrono::seconds timeout = std::chrono::seconds(120), bool separateErrors = false);

// A child that runs beside the test (a service it needs, a client it
// serves) until it ends or is stopped by its process id; its output is kept
// in a file of its own. Started as RunChild starts one, in a process group
// of its own. One thread uses it.
class TBackgroundChild {
public:
    TBackgroundChild(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    // Stops it.
    ~TBackgroundChild();
    TBackgroundChild(const TBackgroundChild&) = delete;
    TBackgroundChild& operator=(const TBackgroundChild&) = delete;

    // False when it could not start (Result() says why).
    bool Started() const { return FStarted; }
    pid_t Pid() const { return FPid; }
    // What it has written so far.
    std::string Output() const;
    // Whether it has ended; collects it when it has.
    bool Ended();
    // Sends SIGTERM to its group, waits up to 5 s for it to end, then kills
    // the group; how it ended, with its output.
    const TChildRun& Stop();
    // How it ended (once Ended()), with its output so far.
    const TChildRun& Result();

private:
    TTempFolder FFolder;
    pid_t FPid = -1;
    bool FStarted = false;
    TChildRun FRun;
};

// Whether a program of that name is on PATH.
bool HaveProgram(const std::string& name);

// A home of its own for a child that starts desktop services (the session
// bus, the accessibility bus, the toolkit's caches): HOME and the XDG
// folders point into a fresh temporary folder, the runtime folder with mode
// 0700; all of it is removed at destruction.
class TPrivateHome {
public:
    // Throws std::runtime_error when no folder can be made.
    TPrivateHome();

    const std::string& Path() const { return FFolder.Path(); }
    // The settings for RunChild's `env`.
    std::vector<std::string> Environment() const;

private:
    TTempFolder FFolder;
};

}  // namespace testcommon

namespace testcommon {

// producer | consumer: the producer's descriptor `producerFd` (1: its
// standard output) is the pipe into the consumer's standard input; each
// keeps its own output (standard output, and error apart) in its run. Both
// get this process's environment changed by `env`. `meanwhile` runs once
// both have started, with the producer's process id (to signal it, say).
// A child still running after `timeout` is killed, with its process group.
struct TPipelineRun {
    TChildRun Producer;
    TChildRun Consumer;
};
TPipelineRun RunPipeline(const std::vector<std::string>& producer, const std::vector<std::string>& consumer,
                         const std::vector<std::string>& env, std::chrono::seconds timeout, int producerFd = 1,
                         const std::function<void(int pid)>& meanwhile = {});

}  // namespace testcommon
