/*
 * Starts test children with posix_spawnp, each in a process group of its own, with input from
 * /dev/null and output sent to files in a temporary folder. Each child's environment is this
 * process's environment with the caller's changes applied. RunChild polls the child until it exits
 * or a deadline passes, kills the group if the deadline passes, then reads the files into a
 * TChildRun. TBackgroundChild keeps the process id and folder between calls: Ended collects the
 * child without blocking, and Stop (also run by the destructor) sends SIGTERM and then SIGKILL.
 * RunPipeline joins two children with a pipe and reaps both against one shared deadline.
 */
#include "common/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testcommon {

namespace {

// This process's environment with the changes applied, as "NAME=value".
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
    // A map lets a change replace an inherited value of the same name, and the result comes out
    // sorted by name; an inherited entry without '=' is dropped.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const std::string& change : changes) {
        // For example, "HOME=/x" sets HOME, while a bare "DBUS_SESSION_BUS_ADDRESS" erases that
        // name; erasing a name that is not there does nothing.
        const size_t eq = change.find('=');
        if (eq == std::string::npos)
            vars.erase(change);
        else
            vars[change.substr(0, eq)] = change.substr(eq + 1);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
    return out;
}

std::string ReadWhole(const std::string& path) {
    // A file that cannot be opened, such as one the child never got to create, yields an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The pointers point into the strings' own buffers, so `strings` must outlive the result and must
// not change; the trailing null ends the list as exec requires.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Starts argv in a process group of its own (so that a stop reaches its
// children too), its output to `outPath` (standard error too, unless
// `errPath` is given), no input. The process id, or -1 with `failure` set.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& outPath, const std::string& errPath, std::string& failure) {
    // An empty argv would leave argp[0] null, so it is refused before spawning.
    if (argv.empty()) {
        failure = "could not prepare the child";
        return -1;
    }
    // The copy is needed because Pointers needs mutable strings.
    std::vector<std::string> args = argv;
    std::vector<std::string> vars = ChildEnvironment(env);
    std::vector<char*> argp = Pointers(args);
    std::vector<char*> envp = Pointers(vars);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in order in the child, so standard output is opened before the dup2 below
    // makes standard error share that same open file, which gives interleaved output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (!errPath.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    else
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // With input from /dev/null, a child that reads input gets end of file instead of the test's
    // own input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Process group 0 means a new group whose id is the child's pid, which is why kill(-pid)
    // reaches the child's descendants.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0] and returns an error number rather than setting
    // errno, hence strerror(rc).
    const int rc = posix_spawnp(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc == 0) return pid;
    failure = "could not start " + argv[0] + ": " + std::strerror(rc);
    return -1;
}

// Fills in how a collected child ended.
void NoteEnd(int status, TChildRun& run) {
    // A child ended by a signal keeps exitCode -1, so Succeeded() is false.
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    else
        run.failure = "killed by signal " + std::to_string(WTERMSIG(status));
}

}  // namespace

std::string TChildRun::Tail(size_t lines) const {
    // Back from the end to the start of the lines-th last line.
    size_t start = output.size();
    size_t seen = 0;
    for (; start > 0; --start)
        if (output[start - 1] == '\n' && start != output.size() && ++seen == lines) break;
    return (failure.empty() ? "exit status " + std::to_string(exitCode) : failure) +
           "; the child's last lines:\n" + output.substr(start) +
           (errors.empty() ? "" : "\nits standard error:\n" + errors);
}

TChildRun RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   std::chrono::seconds timeout, bool separateErrors) {
    TChildRun run;
    std::unique_ptr<TTempFolder> folder;
    try {
        // If the temporary folder cannot be made, run comes back with exitCode -1 and no child is
        // started.
        folder = std::make_unique<TTempFolder>("zelvik-child");
    } catch (const std::runtime_error& e) {
        run.failure = std::string("could not prepare the child: ") + e.what();
        return run;
    }
    const std::string outPath = folder->File("output");
    const std::string errPath = folder->File("errors");
    // An empty error path makes Spawn send standard error into the output file.
    const pid_t pid = Spawn(argv, env, outPath, separateErrors ? errPath : std::string(), run.failure);
    if (pid > 0) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        pid_t done = 0;
        // waitpid with WNOHANG returns 0 while the child runs; with any result other than the pid,
        // such as an error, exitCode stays -1.
        while ((done = waitpid(pid, &status, WNOHANG)) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                // After the kill, done is still 0, so NoteEnd is skipped and the time-out message
                // stands.
                kill(-pid, SIGKILL);
                waitpid(pid, &status, 0);
                run.failure = "timed out after " + std::to_string(timeout.count()) + " s and was killed";
                break;
            }
            // Polling every 20 ms means a time-out can overshoot by about that much.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (done == pid) NoteEnd(status, run);
    }
    // The files are read even when the spawn failed; then they are normally empty.
    run.output = ReadWhole(outPath);
    if (separateErrors) run.errors = ReadWhole(errPath);
    return run;
}

TBackgroundChild::TBackgroundChild(const std::vector<std::string>& argv, const std::vector<std::string>& env)
    : FFolder("zelvik-child") {
    FPid = Spawn(argv, env, FFolder.File("output"), {}, FRun.failure);
    FStarted = FPid > 0;
}

// Stopping in the destructor body collects the group before members are destroyed, FFolder
// included.
TBackgroundChild::~TBackgroundChild() { Stop(); }

// The file is reread on every call, so the output may still be growing.
std::string TBackgroundChild::Output() const { return ReadWhole(FFolder.File("output")); }

bool TBackgroundChild::Ended() {
    // A pid of 0 or less means the child never started or was already collected.
    if (FPid <= 0) return true;
    int status = 0;
    if (waitpid(FPid, &status, WNOHANG) != FPid) return false;
    NoteEnd(status, FRun);
    // Clearing FPid stops any later Stop from signalling a pid that may have been reused.
    FPid = -1;
    return true;
}

const TChildRun& TBackgroundChild::Stop() {
    if (FPid > 0) {
        kill(-FPid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Ended is polled every 10 ms for up to 5 s.
        while (!Ended() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (FPid > 0) {
            kill(-FPid, SIGKILL);
            int status = 0;
            waitpid(FPid, &status, 0);
            NoteEnd(status, FRun);
            // This replaces the "killed by signal" text that NoteEnd just set.
            FRun.failure = "did not end on SIGTERM and was killed";
            FPid = -1;
        }
    }
    // A second Stop sends no signal and only rereads the output.
    return Result();
}

// While the child still runs, exitCode is -1 and failure is empty.
const TChildRun& TBackgroundChild::Result() {
    FRun.output = Output();
    return FRun;
}

bool HaveProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    // An unset PATH gives no directories, so the result is false.
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

TPrivateHome::TPrivateHome() : FFolder("zelvik-home") {
    for (const char* sub : {"config", "cache", "data", "run"}) FFolder.Sub(sub);
    // The XDG Base Directory specification expects the runtime folder to be private to its user,
    // mode 0700.
    chmod(FFolder.File("run").c_str(), 0700);
}

std::vector<std::string> TPrivateHome::Environment() const {
    return {"HOME=" + FFolder.Path(),
            "XDG_CONFIG_HOME=" + FFolder.File("config"),
            "XDG_CACHE_HOME=" + FFolder.File("cache"),
            "XDG_DATA_HOME=" + FFolder.File("data"),
            "XDG_RUNTIME_DIR=" + FFolder.File("run"),
            // A bus of the child's own comes with dbus-run-session; never
            // the caller's.
            "DBUS_SESSION_BUS_ADDRESS"};
}

namespace {

// One child of a pipeline: started in a group of its own, its output kept.
struct TStage {
    // Pid is -1 until the stage is spawned, and again if spawning fails; Reap then only reads the
    // files.
    pid_t Pid = -1;
    std::string OutPath;
    std::string ErrPath;
    TChildRun Run;
};

void Spawn(TStage& stage, const std::vector<std::string>& argv, const std::vector<std::string>& env,
           int pipeEnd, int pipeTarget) {
    std::vector<std::string> args = argv;
    std::vector<std::string> vars = ChildEnvironment(env);
    std::vector<char*> argp = Pointers(args);
    std::vector<char*> envp = Pointers(vars);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stage.OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stage.ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // The dup2 comes after the opens, so the pipe end overrides the output file (producer) or
    // /dev/null (consumer) on the target descriptor.
    posix_spawn_file_actions_adddup2(&actions, pipeEnd, pipeTarget);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const int rc = posix_spawnp(&stage.Pid, argp[0], &actions, &attr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        stage.Pid = -1;
        stage.Run.failure = "could not start " + argv[0] + ": " + std::strerror(rc);
    }
}

void Reap(TStage& stage, std::chrono::steady_clock::time_point deadline, std::chrono::seconds timeout) {
    if (stage.Pid > 0) {
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(stage.Pid, &status, WNOHANG)) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(-stage.Pid, SIGKILL);
                waitpid(stage.Pid, &status, 0);
                stage.Run.failure = "timed out after " + std::to_string(timeout.count()) + " s and was killed";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (done == stage.Pid) {
            if (WIFEXITED(status))
                stage.Run.exitCode = WEXITSTATUS(status);
            else
                stage.Run.failure = "killed by signal " + std::to_string(WTERMSIG(status));
        }
    }
    stage.Run.output = ReadWhole(stage.OutPath);
    stage.Run.errors = ReadWhole(stage.ErrPath);
}

}  // namespace

TPipelineRun RunPipeline(const std::vector<std::string>& producer, const std::vector<std::string>& consumer,
                         const std::vector<std::string>& env, std::chrono::seconds timeout, int producerFd,
                         const std::function<void(int pid)>& meanwhile) {
    TPipelineRun run;
    if (producer.empty() || consumer.empty()) {
        run.Producer.failure = run.Consumer.failure = "could not prepare the children";
        return run;
    }
    TTempFolder folder("zelvik-pipeline");
    TStage stages[2];
    const char* names[2] = {"producer", "consumer"};
    for (int i = 0; i < 2; ++i) {
        stages[i].OutPath = folder.File(std::string(names[i]) + ".out");
        stages[i].ErrPath = folder.File(std::string(names[i]) + ".err");
    }
    int pipe[2];
    // O_CLOEXEC closes the original pipe descriptors at exec, so each child keeps only its dup2'd
    // end; a consumer that kept the write end would never see end of file.
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        run.Producer.failure = run.Consumer.failure = std::string("no pipe: ") + std::strerror(errno);
        return run;
    }
    // The consumer is still started if the producer fails; the consumer then sees end of file once
    // the pipe ends close.
    Spawn(stages[0], producer, env, pipe[1], producerFd);
    Spawn(stages[1], consumer, env, pipe[0], STDIN_FILENO);
    ::close(pipe[0]);
    ::close(pipe[1]);
    // meanwhile runs only when both children started.
    if (meanwhile && stages[0].Pid > 0 && stages[1].Pid > 0) meanwhile(stages[0].Pid);
    // The deadline starts after meanwhile returns, so time spent in meanwhile does not count.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Both reaps share one deadline, so the total wait stays near `timeout` rather than twice
    // that.
    Reap(stages[0], deadline, timeout);
    Reap(stages[1], deadline, timeout);
    run.Producer = std::move(stages[0].Run);
    run.Consumer = std::move(stages[1].Run);
    return run;
}

}  // namespace testcommon
