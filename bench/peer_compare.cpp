// Runs Zelvik and CuteCom side by side under a real X server (Xvfb) on the
// same received stream, each on a fresh pseudo-terminal pair, with the hex
// display and a log file on in both; bench/peer-compare builds and runs it.
//
//   peer_compare --zelvik PATH --shim PATH [--reference PATH] [--reps N]
//                [--mib A,B,...] [--latency COUNT] [--idle SECONDS]
//                [--out FILE] [--only Zelvik|CuteCom] [--wrap "COMMAND ARGS"]
//
// For profiling, --only runs one program, and --wrap starts the programs
// under a command that runs them in the same process (valgrind); a size of
// 0 MiB and --idle 0 leave those runs out.
//
// Per program and repetition (the order alternates): for each size, a fresh
// instance receives that many MiB of the pattern as fast as it drains them,
// timed until the last byte is in its log file; then another instance takes
// single bytes one at a time (write to the master -> the log file grows,
// seen through inotify) and sits idle with the port open. Both logs are
// checked byte for byte: Zelvik's records decoded against the pattern,
// CuteCom's raw bytes compared with it. Each repetition also runs the C log
// writer of the window benchmarks (log_reference, beside this program) on
// each size, the floor of the log work with no window, so that Zelvik's rate
// is read against it in the same run and on the same load.

#include "window_checks.h"

#include "common/ChildProcess.h"
#include "common/PtyPair.h"
#include "common/TempFolder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testcommon::TPtyOptions;
using testcommon::TPtyPair;

constexpr double kMB = 1e6;
// Time-outs stretch by this under a wrapping tool (valgrind runs ~50x slower).
double gSlow = 1;

// Children still running; a fatal error stops them by their ids.
std::vector<pid_t>& LiveChildren() {
    static std::vector<pid_t> pids;
    return pids;
}

[[noreturn]] void Die(const std::string& why) {
    std::fprintf(stderr, "peer_compare: %s\n", why.c_str());
    for (const pid_t pid : LiveChildren()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    std::exit(2);
}

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// ---------------------------------------------------------------------------
// Child processes

// A child started with its output in a file, stopped by its process id.
class TChild {
public:
    TChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
           const std::string& dir, const std::string& outFile, int keepFd = -1) {
        FOut = outFile;
        FPid = fork();
        if (FPid < 0) Die("fork failed");
        if (FPid == 0) {
            const int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            const int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0) dup2(null, 0);
            // Nothing of ours leaks into the program but what it is given.
            for (int i = 3; i < 1024; ++i)
                if (i != keepFd) ::close(i);
            for (const auto& [k, v] : env) {
                if (v.empty()) unsetenv(k.c_str());
                else setenv(k.c_str(), v.c_str(), 1);
            }
            if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        LiveChildren().push_back(FPid);
    }
    ~TChild() { Stop(); }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    pid_t Pid() const { return FPid; }
    bool Running() {
        if (FPid <= 0) return false;
        int status;
        if (waitpid(FPid, &status, WNOHANG) == FPid) {
            auto& live = LiveChildren();
            live.erase(std::remove(live.begin(), live.end(), FPid), live.end());
            FPid = -1;
            return false;
        }
        return true;
    }
    void Stop() {
        if (FPid <= 0) return;
        auto& live = LiveChildren();
        live.erase(std::remove(live.begin(), live.end(), FPid), live.end());
        kill(FPid, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (waitpid(FPid, nullptr, WNOHANG) == FPid) {
                FPid = -1;
                return;
            }
            Sleep(0.1);
        }
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
        FPid = -1;
    }
    std::string Output() const { return ReadFile(FOut); }

private:
    pid_t FPid = -1;
    std::string FOut;
};

// Runs a command to its end (a minute at most); its standard output, with
// ok false when it failed.
std::string Run(const std::vector<std::string>& argv, bool& ok) {
    const testcommon::TChildRun run = testcommon::RunChild(argv, {}, std::chrono::seconds(60), true);
    ok = run.Succeeded();
    return run.output;
}

void XDo(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    bool ok = false;
    Run(argv, ok);
    if (!ok) {
        std::string all;
        for (const auto& a : argv) all += a + " ";
        Die("failed: " + all);
    }
}

// The X server: a display number of its own, chosen by the server.
class TXServer {
public:
    explicit TXServer(const std::string& dir) {
        int fds[2];
        if (pipe(fds) != 0) Die("pipe failed");
        FServer = std::make_unique<TChild>(
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                     "1280x1024x24", "-nolisten", "tcp", "-noreset"},
            std::map<std::string, std::string>{}, dir, dir + "/xvfb.log", fds[1]);
        ::close(fds[1]);
        pollfd p{fds[0], POLLIN, 0};
        std::string number;
        char c;
        while (poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) Die("Xvfb did not start: " + FServer->Output());
        Display = ":" + number;
    }
    pid_t Pid() const { return FServer->Pid(); }
    std::string Display;

private:
    std::unique_ptr<TChild> FServer;
};

// ---------------------------------------------------------------------------
// What /proc tells about a process

// User + system CPU of the whole process, dead threads included (10 ms steps).
double StatCpuSeconds(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Time on a CPU of the threads alive now, to the nanosecond; for spans in
// which no thread starts or ends.
double LiveThreadCpuSeconds(pid_t pid) {
    double ns = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::istringstream in(ReadFile(e.path().string() + "/schedstat"));
        double v = 0;
        if (in >> v) ns += v;
    }
    return ns / 1e9;
}

// Voluntary context switches of the threads alive now: each is a thread
// going to sleep to be woken again (those forced by other load are left out).
long LiveThreadSwitches(pid_t pid) {
    long total = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::istringstream in(ReadFile(e.path().string() + "/status"));
        std::string line;
        while (std::getline(in, line)) {
            long v = 0;
            if (std::sscanf(line.c_str(), "voluntary_ctxt_switches: %ld", &v) == 1) total += v;
        }
    }
    return total;
}

// Peak resident memory in MB (10^6 bytes).
double PeakRssMB(pid_t pid) {
    std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) * 1024 / kMB;
    return 0;
}

bool HasOpen(pid_t pid, const std::string& path) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code ec2;
        if (std::filesystem::read_symlink(e.path(), ec2).string() == path) return true;
    }
    return false;
}

std::string LoadAverage() { return Trim(ReadFile("/proc/loadavg")); }

// ---------------------------------------------------------------------------
// The log file, read as it grows

// Follows a log file through inotify on its folder and checks its content
// against the pattern as it arrives: Zelvik's dump records, or raw bytes.
class TLogFollower {
public:
    TLogFollower(const std::string& dir, const std::string& name, bool records)
        : FPath(dir + "/" + name), FName(name), FRecords(records) {
        FInotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (FInotify < 0) Die("inotify_init1 failed");
        if (inotify_add_watch(FInotify, dir.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE) < 0)
            Die("cannot watch " + dir);
    }
    ~TLogFollower() {
        if (FFd >= 0) ::close(FFd);
        ::close(FInotify);
    }

    // Waits up to timeoutS for a change to the log, then takes in what is
    // new. False when nothing changed in time.
    bool Wait(double timeoutS) {
        pollfd p{FInotify, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeoutS * 1000)) <= 0) return false;
        alignas(inotify_event) char buf[4096];
        while (::read(FInotify, buf, sizeof buf) > 0) {
        }
        Take();
        return true;
    }
    // Takes in what the file holds beyond what was read so far.
    void Take() {
        if (FFd < 0) FFd = ::open(FPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (FFd < 0) return;
        char buf[65536];
        ssize_t k;
        while ((k = ::read(FFd, buf, sizeof buf)) > 0) {
            FFileBytes += static_cast<uint64_t>(k);
            if (FRecords) FPending.append(buf, static_cast<size_t>(k));
            else Check(reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(k));
        }
        if (!FRecords) return;
        size_t pos = 0;
        std::vector<uint8_t> bytes;
        while (FError.empty() && pos < FPending.size()) {
            std::string why;
            const size_t len = DecodeRecord(FPending.data() + pos, FPending.size() - pos, bytes, why);
            if (len == 0) {
                if (!why.empty()) FError = why + " in the log at file offset " + std::to_string(FRecordOffset + pos);
                break;
            }
            pos += len;
        }
        FRecordOffset += pos;
        FPending.erase(0, pos);
        Check(bytes.data(), bytes.size());
    }

    uint64_t Bytes() const { return FBytes; }          // data bytes in the log
    uint64_t FileBytes() const { return FFileBytes; }  // the file's length
    const std::string& Error() const { return FError; }
    const std::string& Path() const { return FPath; }

private:
    void Check(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n && FError.empty(); ++i)
            if (p[i] != PatternByte(FBytes + i)) FError = "wrong byte at " + std::to_string(FBytes + i);
        FBytes += n;
    }

    std::string FPath, FName;
    bool FRecords;
    int FInotify = -1;
    int FFd = -1;
    uint64_t FBytes = 0, FFileBytes = 0, FRecordOffset = 0;
    std::string FPending;
    std::string FError;
};

// ---------------------------------------------------------------------------
// The two programs

struct TSetup {
    std::string Zelvik, Shim, Reference, Display;
    std::vector<std::string> Wrap;
};

class TProgram {
public:
    virtual ~TProgram() = default;
    virtual std::string Name() const = 0;
    // Starts the program on the port and has it show hex and log to a file
    // in dir; returns once it holds the port open.
    void Start(const TSetup& s, const std::string& slave, const std::string& dir) {
        FDir = dir;
        FChild = Launch(s, slave, dir);
        const std::string window = WaitForWindow();
        Arm(window);
        for (int i = 0; i < 200 * gSlow && !HasOpen(FChild->Pid(), slave); ++i) Sleep(0.05);
        if (!HasOpen(FChild->Pid(), slave)) Fail("did not open " + slave);
        // Let it finish setting the port up before anything arrives.
        Sleep(1.0 * gSlow);
    }
    void Stop() {
        if (FChild) FChild->Stop();
        FChild.reset();
    }
    pid_t Pid() const { return FChild->Pid(); }
    bool Alive() { return FChild && FChild->Running(); }
    virtual std::string LogName() const = 0;
    virtual bool LogHoldsRecords() const = 0;
    [[noreturn]] void Fail(const std::string& why) {
        const std::string out = FChild ? FChild->Output() : std::string();
        Stop();
        Die(Name() + ": " + why + "\n--- its output:\n" + out);
    }

protected:
    virtual std::unique_ptr<TChild> Launch(const TSetup& s, const std::string& slave, const std::string& dir) = 0;
    virtual std::string WindowTitle() const = 0;
    virtual void Arm(const std::string& window) = 0;

    // The environment both share: the display, a home of their own, no
    // session bus (nothing may start one on the user's behalf).
    std::map<std::string, std::string> BaseEnv(const TSetup& s, const std::string& dir) const {
        return {{"DISPLAY", s.Display},
                {"HOME", dir},
                {"XDG_CONFIG_HOME", dir + "/.config"},
                {"XDG_RUNTIME_DIR", ""},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir + "/no-bus"},
                {"QT_QPA_PLATFORM", "xcb"},
                {"WAYLAND_DISPLAY", ""},
                {"LD_PRELOAD", ""}};
    }

    std::string WaitForWindow() {
        for (int i = 0; i < 300 * gSlow; ++i) {
            if (!FChild->Running()) Fail("ended before its window showed");
            bool ok = false;
            const std::string ids = Run({"xdotool", "search", "--onlyvisible", "--name", WindowTitle()}, ok);
            if (ok && !Trim(ids).empty()) return Trim(ids.substr(0, ids.find('\n')));
            Sleep(0.1);
        }
        Fail("its window did not show");
    }

    std::string FDir;
    std::unique_ptr<TChild> FChild;
};

class TZelvik : public TProgram {
public:
    std::string Name() const override { return "Zelvik"; }
    std::string LogName() const override { return "port1.txt"; }
    bool LogHoldsRecords() const override { return true; }

protected:
    std::unique_ptr<TChild> Launch(const TSetup& s, const std::string& slave, const std::string& dir) override {
        auto env = BaseEnv(s, dir);
        env["ZELVIK_COM1"] = slave;
        std::vector<std::string> argv = s.Wrap;
        argv.push_back(s.Zelvik);
        return std::make_unique<TChild>(argv, env, dir, dir + "/zelvik.out");
    }
    std::string WindowTitle() const override { return "^Zelvik v\\.1\\.4$"; }
    void Arm(const std::string& w) override {
        // Panel A's "Zapisuj" box, then its "Otwórz" button, at their places
        // in the client area (the panel's group box starts at its corner),
        // which sits below the menu bar: the window is 529 pixels taller
        // than the bar.
        const int top = WindowHeight(w) - 529;
        if (top < 0) Die("the window is lower than its client area");
        XDo({"mousemove", "--window", w, "628", std::to_string(43 + top), "click", "1"});
        XDo({"mousemove", "--window", w, "541", std::to_string(23 + top), "click", "1"});
    }

private:
    static int WindowHeight(const std::string& w) {
        bool ok = false;
        const std::string out = Run({"xdotool", "getwindowgeometry", w}, ok);
        const size_t at = out.find("Geometry: ");
        int width = 0, height = -1;
        if (!ok || at == std::string::npos ||
            std::sscanf(out.c_str() + at, "Geometry: %dx%d", &width, &height) != 2)
            Die("no geometry for window " + w + ": " + out);
        return height;
    }
};

class TCuteCom : public TProgram {
public:
    std::string Name() const override { return "CuteCom"; }
    std::string LogName() const override { return "cutecom.log"; }
    bool LogHoldsRecords() const override { return false; }

protected:
    std::unique_ptr<TChild> Launch(const TSetup& s, const std::string& slave, const std::string& dir) override {
        // The session it starts with: the pseudo-terminal, 115200 8N1, no
        // flow control, read and write.
        std::filesystem::create_directories(dir + "/.config/CuteCom");
        std::ofstream conf(dir + "/.config/CuteCom/CuteCom5.conf");
        conf << "[sessions]\n1\\BaudRate=115200\n1\\DataBits=8\n1\\Device=" << slave
             << "\n1\\FlowControl=0\n1\\OpenMode=3\n1\\Parity=0\n1\\StopBits=1\n1\\name=Default\n"
                "1\\showCtrlCharacters=false\n1\\showTimestamp=false\nsize=1\n";
        conf.close();
        auto env = BaseEnv(s, dir);
        env["LD_PRELOAD"] = s.Shim;
        std::vector<std::string> argv = s.Wrap;
        argv.push_back("cutecom");
        return std::make_unique<TChild>(argv, env, dir, dir + "/cutecom.out");
    }
    std::string WindowTitle() const override { return "^CuteCom - Default$"; }
    void Arm(const std::string& w) override {
        // Alt+X checks "Hex output"; Tab moves on to "Logging to:", which
        // Space checks (the log goes to $HOME/cutecom.log); Alt+O opens.
        XDo({"windowfocus", "--sync", w});
        XDo({"key", "--delay", "100", "alt+x", "Tab", "space", "alt+o"});
    }
};

// ---------------------------------------------------------------------------
// Measurements

struct TFigures {
    std::map<std::string, double> Value;  // by measure
    std::vector<std::string> Faults;
};

void Bulk(TProgram& prog, const TSetup& s, const std::string& dir, double mib, pid_t xserver, TFigures& fig) {
    const uint64_t n = static_cast<uint64_t>(mib * 1048576);
    TPtyPair pty({.Raw = true});
    TPatternWriter writer(pty.Master());
    TLogFollower log(dir, prog.LogName(), prog.LogHoldsRecords());
    prog.Start(s, pty.SlavePath(), dir);
    log.Take();
    if (log.FileBytes() != 0) prog.Fail("its log is not empty before the stream");

    const double cpu0 = StatCpuSeconds(prog.Pid()), x0 = StatCpuSeconds(xserver);
    const double t0 = NowSeconds();
    writer.Start(n);
    double last = t0;
    while (log.Bytes() < n && log.Error().empty()) {
        if (log.Wait(1.0)) {
            last = NowSeconds();
            continue;
        }
        if (!prog.Alive()) break;
        if (NowSeconds() - last > 30 * gSlow) break;  // no progress: the rest is lost
    }
    const double seconds = NowSeconds() - t0;
    const std::string tag = std::to_string(static_cast<int>(mib)) + " MiB ";
    if (prog.Alive()) {
        fig.Value[tag + "MB/s"] = n / seconds / kMB;
        fig.Value[tag + "CPU s"] = StatCpuSeconds(prog.Pid()) - cpu0;
        fig.Value[tag + "X server CPU s"] = StatCpuSeconds(xserver) - x0;
        fig.Value[tag + "peak MB"] = PeakRssMB(prog.Pid());
    }
    // A moment for anything extra to show up.
    log.Wait(0.5);
    if (!log.Error().empty()) fig.Faults.push_back(tag + log.Error());
    else if (log.Bytes() < n) fig.Faults.push_back(tag + "lost: " + std::to_string(n - log.Bytes()) + " bytes");
    else if (log.Bytes() > n) fig.Faults.push_back(tag + "extra bytes in the log");
    if (!prog.Alive()) fig.Faults.push_back(tag + "the program ended");
    if (!writer.WaitWritten(5000)) fig.Faults.push_back(tag + "the writer did not finish");
    prog.Stop();
}

// The C log writer on a stream of `mib`: from the first byte written until
// it exits with the last one in its log, then the log checked.
void CWriter(const TSetup& s, const std::string& dir, double mib, TFigures& fig) {
    const uint64_t n = static_cast<uint64_t>(mib * 1048576);
    const std::string tag = std::to_string(static_cast<int>(mib)) + " MiB ";
    TPtyPair pty({.Raw = true});
    TPatternWriter writer(pty.Master());
    const pid_t pid = StartLogReference(s.Reference, pty.SlavePath(), n, dir);
    if (pid < 0) Die("cannot run " + s.Reference);
    LiveChildren().push_back(pid);
    const double t0 = NowSeconds();
    writer.Start(n);
    // At least 20 kB/s, or bytes went missing and it would wait for ever.
    const double deadline = t0 + (60 + n / 20000.0) * gSlow;
    int status = 0;
    rusage u{};
    pid_t done;
    while ((done = wait4(pid, &status, WNOHANG, &u)) == 0 && NowSeconds() < deadline) Sleep(0.001);
    const double seconds = NowSeconds() - t0;
    if (done == 0) {
        kill(pid, SIGKILL);
        wait4(pid, &status, 0, &u);
    } else if (done != pid) {
        Die("wait failed");
    }
    auto& live = LiveChildren();
    live.erase(std::remove(live.begin(), live.end(), pid), live.end());
    TCheck check;
    if (done == 0) check = "the C log writer did not get every byte in time";
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) check = "the C log writer failed";
    else check = CheckLogFile(dir + "/port1.txt", n);
    if (!writer.WaitWritten(5000) && check.empty()) check = "the writer did not finish";
    if (!check.empty()) {
        fig.Faults.push_back(tag + check);
        return;
    }
    fig.Value[tag + "MB/s"] = n / seconds / kMB;
    fig.Value[tag + "CPU s"] = u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

void SingleBytesAndIdle(TProgram& prog, const TSetup& s, const std::string& dir, int count, double idleS,
                        TFigures& fig) {
    TPtyPair pty({.Raw = true});
    TLogFollower log(dir, prog.LogName(), prog.LogHoldsRecords());
    prog.Start(s, pty.SlavePath(), dir);
    constexpr int kWarmUp = 20;
    std::vector<double> us;
    double cpu0 = 0;
    long switches0 = 0;
    for (int i = 0; i < kWarmUp + count; ++i) {
        if (i == kWarmUp) {
            cpu0 = LiveThreadCpuSeconds(prog.Pid());
            switches0 = LiveThreadSwitches(prog.Pid());
        }
        // Spaced 2 to 5 ms apart, so each byte is an event of its own and
        // the period locks onto nothing.
        Sleep((2000 + (i * 617) % 3000) / 1e6);
        const uint8_t b = PatternByte(static_cast<uint64_t>(i));
        const uint64_t want = static_cast<uint64_t>(i) + 1;
        const double t0 = NowSeconds();
        if (!pty.Send(&b, 1)) Die("write to the master failed");
        while (log.Bytes() < want && log.Error().empty())
            if (!log.Wait(5.0 * gSlow)) break;
        if (log.Bytes() < want || !log.Error().empty()) {
            fig.Faults.push_back("single byte " + std::to_string(i) + ": " +
                                 (log.Error().empty() ? "not in the log within 5 s" : log.Error()));
            prog.Stop();
            return;
        }
        if (i >= kWarmUp) us.push_back((NowSeconds() - t0) * 1e6);
    }
    const double cpu = LiveThreadCpuSeconds(prog.Pid()) - cpu0;
    fig.Value["switches per event"] = static_cast<double>(LiveThreadSwitches(prog.Pid()) - switches0) / count;
    fig.Value["latency median us"] = Percentile(us, 0.5);
    fig.Value["latency p99 us"] = Percentile(us, 0.99);
    fig.Value["CPU per event us"] = cpu / count * 1e6;
    if (log.Bytes() != static_cast<uint64_t>(kWarmUp + count))
        fig.Faults.push_back("single bytes: " + std::to_string(log.Bytes()) + " in the log");

    if (idleS > 0) {
        Sleep(2.0);
        const double c0 = LiveThreadCpuSeconds(prog.Pid()), t0 = NowSeconds();
        Sleep(idleS);
        fig.Value["idle %"] = (LiveThreadCpuSeconds(prog.Pid()) - c0) / (NowSeconds() - t0) * 100;
    }
    if (!prog.Alive()) fig.Faults.push_back("single bytes: the program ended");
    prog.Stop();
}

std::vector<double> ParseSizes(const std::string& text) {
    std::vector<double> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (const double v = std::atof(item.c_str()); v >= 0) out.push_back(v);
    return out;
}

std::string SelfDir() {
    char buf[4096];
    const ssize_t k = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (k <= 0) return ".";
    buf[k] = 0;
    return std::filesystem::path(buf).parent_path().string();
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    TSetup setup;
    setup.Reference = SelfDir() + "/log_reference";
    int reps = 5, latencyCount = 1000;
    double idleS = 60;
    std::vector<double> sizes = {4, 10};
    std::string outFile, only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) Die(a + " needs a value");
            return argv[++i];
        };
        if (a == "--zelvik") setup.Zelvik = next();
        else if (a == "--shim") setup.Shim = next();
        else if (a == "--reference") setup.Reference = next();
        else if (a == "--reps") reps = std::max(1, std::atoi(next().c_str()));
        else if (a == "--mib") sizes = ParseSizes(next());
        else if (a == "--latency") latencyCount = std::max(1, std::atoi(next().c_str()));
        else if (a == "--idle") idleS = std::atof(next().c_str());
        else if (a == "--out") outFile = next();
        else if (a == "--only") only = next();
        else if (a == "--wrap") {
            std::istringstream words(next());
            std::string w;
            while (words >> w) setup.Wrap.push_back(w);
        }
        else Die("unknown argument " + a);
    }
    if (!setup.Wrap.empty()) gSlow = 20;
    if (setup.Zelvik.empty() || setup.Shim.empty()) Die("--zelvik and --shim are needed");
    if (sizes.empty()) Die("--mib needs at least one size");
    if (!only.empty() && only != "Zelvik" && only != "CuteCom") Die("--only takes Zelvik or CuteCom");
    signal(SIGPIPE, SIG_IGN);

    // Kept at the end only when something failed.
    testcommon::TTempFolder scratch("zelvik-peer");
    TXServer x(scratch.Sub("x"));
    setup.Display = x.Display;
    setenv("DISPLAY", x.Display.c_str(), 1);

    const std::string loadBefore = LoadAverage();
    std::printf("peer compare: %d repetitions, %s MiB streams, %d single bytes, idle %.0f s, Xvfb %s\n", reps,
                [&] {
                    std::string s;
                    for (double v : sizes) s += (s.empty() ? "" : ",") + std::to_string(static_cast<int>(v));
                    return s;
                }()
                    .c_str(),
                latencyCount, idleS, x.Display.c_str());
    std::printf("load average before: %s\n", loadBefore.c_str());
    std::fflush(stdout);

    TZelvik zelvik;
    TCuteCom cutecom;
    TProgram* programs[2] = {&zelvik, &cutecom};
    // Per program: every repetition's figures.
    const std::string cWriter = "C log writer";
    std::map<std::string, std::vector<TFigures>> all;
    std::vector<std::string> raw;
    auto report = [&](int r, const std::string& name, const TFigures& fig) {
        std::printf("rep %d %-8s", r + 1, name.c_str());
        for (const auto& [k2, v] : fig.Value) {
            std::printf(" | %s %.4g", k2.c_str(), v);
            raw.push_back(std::to_string(r + 1) + "\t" + name + "\t" + k2 + "\t" + std::to_string(v));
        }
        for (const auto& f : fig.Faults) {
            std::printf(" | FAULT %s", f.c_str());
            raw.push_back(std::to_string(r + 1) + "\t" + name + "\tfault\t" + f);
        }
        std::printf("\n");
        std::fflush(stdout);
        all[name].push_back(fig);
    };
    for (int r = 0; r < reps; ++r) {
        TFigures cRun;
        for (double mib : sizes) {
            if (mib > 0)
                CWriter(setup, scratch.Sub("r" + std::to_string(r) + "-c-" + std::to_string(static_cast<int>(mib))),
                        mib, cRun);
        }
        report(r, cWriter, cRun);
        for (int k = 0; k < 2; ++k) {
            TProgram& prog = *programs[(r + k) % 2];
            if (!only.empty() && prog.Name() != only) continue;
            TFigures fig;
            for (double mib : sizes) {
                if (mib <= 0) continue;
                Bulk(prog, setup, scratch.Sub("r" + std::to_string(r) + "-" + prog.Name() + "-" + std::to_string(static_cast<int>(mib))),
                     mib, x.Pid(), fig);
            }
            SingleBytesAndIdle(prog, setup, scratch.Sub("r" + std::to_string(r) + "-" + prog.Name() + "-single"),
                               latencyCount, idleS, fig);
            report(r, prog.Name(), fig);
        }
    }
    const std::string loadAfter = LoadAverage();

    auto med = [&](const std::string& prog, const std::string& key) {
        std::vector<double> v;
        for (const auto& f : all[prog])
            if (auto it = f.Value.find(key); it != f.Value.end()) v.push_back(it->second);
        return Median(v);
    };
    auto faults = [&](const std::string& prog) {
        size_t n = 0;
        for (const auto& f : all[prog]) n += f.Faults.size();
        return n;
    };
    struct TRow {
        std::string Label, Key;
        const char* Fmt;
    };
    std::vector<TRow> rows;
    for (double mib : sizes) {
        const std::string tag = std::to_string(static_cast<int>(mib)) + " MiB ";
        rows.push_back({tag + "stream, MB/s (list + log)", tag + "MB/s", "%.3f"});
        rows.push_back({tag + "stream, CPU s", tag + "CPU s", "%.2f"});
        rows.push_back({tag + "stream, X server CPU s", tag + "X server CPU s", "%.2f"});
        rows.push_back({tag + "stream, peak memory MB", tag + "peak MB", "%.0f"});
    }
    rows.push_back({"one byte -> in the log, median us", "latency median us", "%.0f"});
    rows.push_back({"one byte -> in the log, p99 us", "latency p99 us", "%.0f"});
    rows.push_back({"CPU per single-byte event, us", "CPU per event us", "%.0f"});
    rows.push_back({"sleeps per single-byte event (wake-ups)", "switches per event", "%.1f"});
    rows.push_back({"idle, port open, % of a core", "idle %", "%.3f"});

    std::printf("\nmedians of %d (MB = 10^6 bytes)\n", reps);
    std::printf("%-40s %10s %10s %10s\n", "", "Zelvik", "CuteCom", "Z / C");
    for (const TRow& row : rows) {
        const double z = med("Zelvik", row.Key), c = med("CuteCom", row.Key);
        char zs[32], cs[32];
        std::snprintf(zs, sizeof zs, row.Fmt, z);
        std::snprintf(cs, sizeof cs, row.Fmt, c);
        std::printf("%-40s %10s %10s %10.2f\n", row.Label.c_str(), zs, cs, c > 0 ? z / c : 0);
    }
    std::printf("%-40s %10zu %10zu\n", "runs with lost or changed bytes", faults("Zelvik"), faults("CuteCom"));

    // The floor of the log work, in the same run: Zelvik's list and log
    // against a C program that writes the same log records with no window.
    std::printf("\n%-40s %10s %10s\n", "C log writer (no window), same streams", "C writer", "Zelvik / C");
    for (double mib : sizes) {
        if (mib <= 0) continue;
        const std::string tag = std::to_string(static_cast<int>(mib)) + " MiB ";
        const double c = med(cWriter, tag + "MB/s"), z = med("Zelvik", tag + "MB/s");
        std::printf("%-40s %10.3f %10.4f\n", (tag + "stream, MB/s").c_str(), c, c > 0 ? z / c : 0);
        std::printf("%-40s %10.2f\n", (tag + "stream, CPU s").c_str(), med(cWriter, tag + "CPU s"));
    }
    std::printf("%-40s %10zu\n", "runs with lost or changed bytes", faults(cWriter));
    std::printf("load average after: %s\n", loadAfter.c_str());

    const std::string big = std::to_string(static_cast<int>(*std::max_element(sizes.begin(), sizes.end()))) + " MiB ";
    auto target = [](const char* what, bool met, const std::string& how) {
        std::printf("target %-46s %s (%s)\n", what, met ? "met" : "MISSED", how.c_str());
    };
    auto f2 = [](double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%.3g", v);
        return std::string(b);
    };
    const double zEv = med("Zelvik", "CPU per event us"), cEv = med("CuteCom", "CPU per event us");
    const double zMed = med("Zelvik", "latency median us"), cMed = med("CuteCom", "latency median us");
    const double zP99 = med("Zelvik", "latency p99 us");
    const double zRate = med("Zelvik", big + "MB/s"), cRate = med("CuteCom", big + "MB/s");
    const double zMem = med("Zelvik", big + "peak MB");
    const double zIdle = med("Zelvik", "idle %"), cIdle = med("CuteCom", "idle %");
    std::printf("\n");
    target("CPU per single-byte event <= CuteCom's", zEv <= cEv, f2(zEv / cEv) + " x");
    target("latency median <= CuteCom's", zMed <= cMed, f2(zMed / cMed) + " x");
    target("latency p99 <= 2 ms", zP99 <= 2000, f2(zP99) + " us");
    target(("list and log, " + big + ">= 1.5 x CuteCom's").c_str(), zRate >= 1.5 * cRate, f2(zRate / cRate) + " x");
    target(("list and log, " + big + ">= 1.2 MB/s").c_str(), zRate >= 1.2, f2(zRate) + " MB/s");
    target(("peak memory after " + big + "<= 64 MB").c_str(), zMem <= 64, f2(zMem) + " MB");
    if (idleS > 0) target("idle <= half of CuteCom's", zIdle <= cIdle / 2, f2(zIdle / cIdle) + " x");
    target("nothing lost, in any run", faults("Zelvik") == 0, std::to_string(faults("Zelvik")) + " faulty runs");

    if (!outFile.empty()) {
        std::ofstream out(outFile);
        out << "# peer compare, load before: " << loadBefore << ", after: " << loadAfter << "\n";
        out << "rep\tprogram\tmeasure\tvalue\n";
        for (const auto& line : raw) out << line << "\n";
        std::printf("raw figures: %s\n", outFile.c_str());
    }
    if (faults("Zelvik") || faults("CuteCom") || faults(cWriter)) {
        scratch.Keep();
        std::printf("logs kept in %s\n", scratch.Path().c_str());
        return 1;
    }
    return 0;
}
