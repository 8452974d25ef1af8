// Drives the real main window under Qt's offscreen platform for the window
// benchmarks; bench/window-throughput, bench/window-latency and bench/idle
// build and run it.
//
//   window_driver throughput [MiB] [--reference PATH] [--only RUN]
//   window_driver latency [COUNT] [--busy]
//   window_driver idle [SECONDS] [--cable]
//   window_driver remote [MiB]
//
// Panel A's port is the slave of a pseudo-terminal pair (COM1 mapped to it);
// the far end is the master. Every figure is measured in the same run, and
// the throughput run fails on any lost, extra or changed byte.

#include "window_checks.h"

#include "common/ErrorBoxes.h"
#include "common/ListLines.h"
#include "common/PtyPair.h"
#include "common/TempFolder.h"
#include "common/Ser2net.h"

#include "app/PortList.h"
#include "app/QtPlatform.h"
#include "app/Unit1.h"
#include "platform/system/Application.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QMenu>
#include <QPushButton>
#include <QStyleFactory>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testcommon::TPtyOptions;
using testcommon::TPtyPair;

constexpr double kMB = 1e6;

[[noreturn]] void Die(const std::string& why) {
    std::fprintf(stderr, "window_driver: %s\n", why.c_str());
    std::exit(2);
}

// The Qt side that the program's entry sets up, minus the modal error box:
// errors are recorded and printed instead, so a run never blocks on one.
class TQt {
public:
    TQt() {
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "zelvik";
        static char* argv[] = {name, nullptr};
        FApp = std::make_unique<QApplication>(argc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        Application().SetTitle("Zelvik v.1.4.");
        FBridge = std::make_unique<TQtUiBridge>();
    }
    ~TQt() {
        FBridge.reset();
        FApp.reset();
    }

private:
    std::unique_ptr<QApplication> FApp;
    std::unique_ptr<TQtUiBridge> FBridge;
};

std::string ErrorsShown() {
    std::string all;
    for (const auto& e : testcommon::ShownErrors()) all += (all.empty() ? "" : "; ") + e.Text;
    return all;
}

// The window with panel A opened on COM1 through its own "Otwórz" handler.
std::unique_ptr<TForm1> OpenWindow() {
    testcommon::ClearShownErrors();
    LineBytes1 = LineBytes2 = 0;
    auto form = std::make_unique<TForm1>();
    form->show();
    form->PanelA().Open->click();
    if (!form->Port1->GetActive()) Die("panel A did not open: " + ErrorsShown());
    return form;
}

// The window with both panels open, on COM1 and COM2.
std::unique_ptr<TForm1> OpenBothPanels() {
    std::unique_ptr<TForm1> form = OpenWindow();
    form->PanelB().Open->click();
    if (!form->Port2->GetActive()) Die("panel B did not open: " + ErrorsShown());
    return form;
}

void CloseWindow(std::unique_ptr<TForm1>& form) {
    form->PanelA().Close->click();
    form.reset();
}

// Runs the event loop until done() or timeoutMs; true when done() holds.
bool RunLoopUntil(QEventLoop& loop, const std::function<bool()>& done, int timeoutMs) {
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    timer.start(timeoutMs);
    if (!done()) loop.exec();
    return !timedOut && done();
}

// ---------------------------------------------------------------------------
// Throughput

struct TResult {
    explicit TResult(std::string name) : Name(std::move(name)) {}
    std::string Name;
    double Seconds = 0;
    double Cpu = 0;
    uint64_t Bytes = 0;
    TCheck Check;
    std::string Note;
    double Rate() const { return Seconds > 0 ? Bytes / Seconds / kMB : 0; }
};

TResult ReadLoop(TPtyPair& pty, TPatternWriter& writer, uint64_t n) {
    TResult r("read() loop");
    r.Bytes = n;
    tcflush(pty.Slave(), TCIFLUSH);
    std::vector<uint8_t> buf(65536);
    uint64_t got = 0;
    const double cpu0 = ThreadCpuSeconds();
    const double t0 = NowSeconds();
    writer.Start(n);
    while (got < n) {
        const ssize_t k = ::read(pty.Slave(), buf.data(), buf.size());
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) Die("read from the pty failed");
        for (ssize_t i = 0; i < k && r.Check.empty(); ++i)
            if (buf[i] != PatternByte(got + i)) r.Check = "wrong byte at " + std::to_string(got + i);
        got += static_cast<uint64_t>(k);
    }
    r.Seconds = NowSeconds() - t0;
    r.Cpu = ThreadCpuSeconds() - cpu0;
    if (!writer.WaitWritten(10000)) r.Check = "the writer did not finish";
    return r;
}

TResult CReference(TPtyPair& pty, TPatternWriter& writer, uint64_t n, const std::string& program,
                   const std::string& dir) {
    TResult r("C log writer");
    r.Bytes = n;
    tcflush(pty.Slave(), TCIFLUSH);
    const std::string log = dir + "/port1.txt";
    const pid_t pid = StartLogReference(program, pty.SlavePath(), n, dir);
    if (pid < 0) Die("cannot run " + program);
    const double t0 = NowSeconds();
    writer.Start(n);
    int status = 0;
    rusage u{};
    if (wait4(pid, &status, 0, &u) != pid) Die("wait failed");
    r.Seconds = NowSeconds() - t0;
    r.Cpu = u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) r.Check = "the C reference failed";
    else r.Check = CheckLogFile(log, n);
    if (!writer.WaitWritten(10000) && r.Check.empty()) r.Check = "the writer did not finish";
    return r;
}

// `slave`: the port's side of the pair, emptied first; -1 when a server
// holds it.
// `timeLine`: with the time line open, through its menu action.
TResult WindowMode(int slave, TPatternWriter& writer, uint64_t n, bool list, bool log,
                   const std::string& dir, bool timeLine = false) {
    TResult r(timeLine ? "time line" : list && log ? "list and log" : list ? "list only" : "log only");
    r.Bytes = n;
    if (chdir(dir.c_str()) != 0) Die("cannot enter " + dir);
    if (slave >= 0) tcflush(slave, TCIFLUSH);
    std::unique_ptr<TForm1> form = OpenWindow();
    if (timeLine) {
        QAction* open = nullptr;
        for (QAction* a : form->SessionMenu()->actions())
            if (a->text().remove(u'&') == QStringLiteral("Oś czasu")) open = a;
        if (!open) Die("no \"Oś czasu\" in the menu");
        open->trigger();
        if (!form->Session().Active()) Die("the time line does not listen");
    }
    form->PanelA().TOLOG->setChecked(log);
    form->PanelA().NOSCR->setChecked(!list);

    // The handler stays the window's own; this only counts what it was given.
    uint64_t processed = 0;
    QEventLoop loop;
    TForm1* f = form.get();
    form->Port1->OnDataReceived = [&, f](TObject* s, int32_t count) {
        f->Port1DataReceived(s, count);
        processed += static_cast<uint64_t>(std::max<int32_t>(count, 0));
        if (processed >= n) loop.quit();
    };

    const double cpu0 = ProcessCpuSeconds();
    const double t0 = NowSeconds();
    writer.Start(n);
    // At least 20 kB/s, or something is badly wrong.
    const int timeoutMs = 60000 + static_cast<int>(n / 20);
    const bool done = RunLoopUntil(loop, [&] { return processed >= n; }, timeoutMs);
    r.Seconds = NowSeconds() - t0;
    r.Cpu = ProcessCpuSeconds() - cpu0;

    if (!done) r.Check = "only " + std::to_string(processed) + " bytes processed before the time-out";
    else if (processed != n) r.Check = "processed " + std::to_string(processed) + " bytes";
    if (r.Check.empty() && list) {
        uint64_t checked = 0;
        r.Check = CheckListTail(testcommon::SplitListLines(form->PanelA().LOG->Text()), n, checked);
        r.Note = "list tail " + std::to_string(checked) + " bytes";
    }
    if (r.Check.empty() && log) r.Check = CheckLogFile(dir + "/port1.txt", n);
    if (r.Check.empty() && !log && std::filesystem::exists(dir + "/port1.txt"))
        r.Check = "a log file was written with \"Zapisuj\" off";
    if (r.Check.empty() && !testcommon::ShownErrors().empty()) r.Check = "error: " + ErrorsShown();
    if (!writer.WaitWritten(done ? 10000 : 1) && r.Check.empty()) r.Check = "the writer did not finish";
    CloseWindow(form);
    return r;
}

std::string SelfDir() {
    char buf[4096];
    const ssize_t k = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (k <= 0) return ".";
    buf[k] = 0;
    return std::filesystem::path(buf).parent_path().string();
}

int Throughput(int argc, char** argv) {
    double mib = 10;
    std::string reference = SelfDir() + "/log_reference";
    // --only runs one of them, for profiling: read, c, list+log, list, log,
    // timeline (list and log with the time line open).
    std::string only;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reference") == 0 && i + 1 < argc) reference = argv[++i];
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
        else mib = std::atof(argv[i]);
    }
    auto wanted = [&](const char* run) { return only.empty() || only == run; };
    if (!(mib > 0)) Die("the size must be a positive number of MiB");
    const uint64_t n = static_cast<uint64_t>(mib * 1048576);

    TPtyPair pty({.Raw = true});
    TPatternWriter writer(pty.Master());  // forks: before any thread exists
    testcommon::TTempFolder scratch("zelvik-bench");
    char cwd[4096];
    const std::string home = getcwd(cwd, sizeof cwd) ? cwd : "/";

    std::printf("window throughput: %llu bytes (%.3g MiB) of the pattern per run over %s\n",
                static_cast<unsigned long long>(n), mib, pty.SlavePath().c_str());
    std::fflush(stdout);
    std::vector<TResult> results;
    TResult none("");
    const TResult* pipeRun = &none;
    const TResult* floorRun = &none;
    const TResult* listLogRun = &none;
    const TResult* logOnlyRun = &none;
    const TResult* timeLineRun = &none;
    results.reserve(6);
    if (wanted("read")) pipeRun = &results.emplace_back(ReadLoop(pty, writer, n));
    if (wanted("c")) floorRun = &results.emplace_back(CReference(pty, writer, n, reference, scratch.Sub("reference")));
    if (wanted("list+log") || wanted("list") || wanted("log") || wanted("timeline")) {
        TQt qt;
        setenv("ZELVIK_COM1", pty.SlavePath().c_str(), 1);
        if (wanted("list+log"))
            listLogRun = &results.emplace_back(WindowMode(pty.Slave(), writer, n, true, true, scratch.Sub("list-and-log")));
        if (wanted("list")) results.push_back(WindowMode(pty.Slave(), writer, n, true, false, scratch.Sub("list-only")));
        if (wanted("log"))
            logOnlyRun = &results.emplace_back(WindowMode(pty.Slave(), writer, n, false, true, scratch.Sub("log-only")));
        if (wanted("timeline"))
            timeLineRun = &results.emplace_back(
                WindowMode(pty.Slave(), writer, n, true, true, scratch.Sub("time-line"), true));
        if (chdir(home.c_str()) != 0) Die("cannot return to " + home);
    }

    const double pipe = pipeRun->Rate(), floor = floorRun->Rate();
    std::printf("\n%-14s %9s %10s %10s %9s  %s\n", "run", "MB/s", "/ read()", "/ C ref", "CPU s", "check");
    bool allGood = true;
    for (const TResult& r : results) {
        allGood = allGood && r.Check.empty();
        std::printf("%-14s %9.3f %10.4f %10.4f %9.2f  %s%s%s\n", r.Name.c_str(), r.Rate(),
                    pipe > 0 ? r.Rate() / pipe : 0, floor > 0 ? r.Rate() / floor : 0, r.Cpu,
                    r.Check.empty() ? "ok" : ("FAILED: " + r.Check).c_str(),
                    r.Note.empty() ? "" : ", ", r.Note.c_str());
    }
    const double listLog = listLogRun->Rate(), logOnly = logOnlyRun->Rate();
    std::printf("\n(MB = 10^6 bytes; CPU s: the window runs count the whole program, the C\n"
                "reference its own process, the read() loop its thread.)\n");
    std::printf("target list and log >= 1.2 MB/s: %s (%.3f MB/s)\n", listLog >= 1.2 ? "met" : "MISSED",
                listLog);
    std::printf("target log only >= 0.5 x C reference: %s (%.3f x)\n",
                floor > 0 && logOnly / floor >= 0.5 ? "met" : "MISSED", floor > 0 ? logOnly / floor : 0);
    const double timeLine = timeLineRun->Rate();
    if (timeLine > 0 && listLog > 0)
        std::printf("target list and log with the time line open >= 0.9 x without: %s (%.3f / %.3f MB/s = %.3f x)\n",
                    timeLine / listLog >= 0.9 ? "met" : "MISSED", timeLine, listLog, timeLine / listLog);
    std::printf("target nothing lost, extra or changed: %s\n", allGood ? "met" : "MISSED");
    return allGood ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Remote port against a local one

// The window path (list and log) on the same stream twice in one run: panel
// A on a pseudo-terminal, then on a remote port that ser2net serves from a
// pseudo-terminal of its own on 127.0.0.1.
int Remote(int argc, char** argv) {
    const double mib = argc > 0 ? std::atof(argv[0]) : 10;
    if (!(mib > 0)) Die("the size must be a positive number of MiB");
    const uint64_t n = static_cast<uint64_t>(mib * 1048576);

    // Both writers fork, and ser2net is spawned, before any thread exists.
    TPtyPair pty({.Raw = true});
    TPatternWriter localWriter(pty.Master());
    testcommon::TSer2net server;
    std::string error;
    if (!server.Start(error)) Die(error);
    // The writer blocks while the far side is full, as a device would.
    fcntl(server.Master(), F_SETFL, fcntl(server.Master(), F_GETFL) & ~O_NONBLOCK);
    TPatternWriter remoteWriter(server.Master());
    testcommon::TTempFolder scratch("zelvik-bench");
    char cwd[4096];
    const std::string home = getcwd(cwd, sizeof cwd) ? cwd : "/";

    std::printf("remote port: %llu bytes (%.3g MiB) of the pattern per run, list and log;\n"
                "local: %s; remote: %s (ser2net)\n",
                static_cast<unsigned long long>(n), mib, pty.SlavePath().c_str(), server.Mapping().c_str());
    std::fflush(stdout);
    std::vector<TResult> results;
    results.reserve(2);
    {
        TQt qt;
        setenv("ZELVIK_COM1", pty.SlavePath().c_str(), 1);
        results.push_back(WindowMode(pty.Slave(), localWriter, n, true, true, scratch.Sub("local")));
        results.back().Name = "pseudo-terminal";
        setenv("ZELVIK_COM1", server.Mapping().c_str(), 1);
        results.push_back(WindowMode(-1, remoteWriter, n, true, true, scratch.Sub("remote")));
        results.back().Name = "ser2net";
        if (chdir(home.c_str()) != 0) Die("cannot return to " + home);
    }
    const double local = results[0].Rate();
    std::printf("\n%-16s %9s %9s %9s  %s\n", "run", "MB/s", "/ local", "CPU s", "check");
    bool allGood = true;
    for (const TResult& r : results) {
        allGood = allGood && r.Check.empty();
        std::printf("%-16s %9.3f %9.3f %9.2f  %s\n", r.Name.c_str(), r.Rate(), local > 0 ? r.Rate() / local : 0,
                    r.Cpu, r.Check.empty() ? "ok" : ("FAILED: " + r.Check).c_str());
    }
    std::printf("(CPU s: the whole program, not ser2net.)\n");
    if (!allGood) std::fputs(server.Output().c_str(), stdout);
    return allGood ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Latency

// Voluntary context switches (sleeps) of this process's threads but one.
long VoluntarySwitches(pid_t except) {
    long total = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        if (e.path().filename().string() == std::to_string(except)) continue;
        if (FILE* f = std::fopen((e.path().string() + "/status").c_str(), "r")) {
            char line[256];
            long v;
            while (std::fgets(line, sizeof line, f))
                if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &v) == 1) total += v;
            std::fclose(f);
        }
    }
    return total;
}

// With --busy a timer holds the user-interface thread 15 ms of every 20 ms,
// as a window busy with other work would: the handler runs late, and the
// Received event's stamp, the byte's arrival, should not.
int Latency(int argc, char** argv) {
    int count = 1000;
    bool busy = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--busy") == 0) busy = true;
        else count = std::max(1, std::atoi(argv[i]));
    }
    constexpr int kWarmUp = 20;
    const int total = kWarmUp + count;

    TPtyPair pty({.Raw = true});
    TQt qt;
    testcommon::TTempFolder scratch("zelvik-bench");
    if (chdir(scratch.Sub("latency").c_str()) != 0) Die("cannot enter the scratch folder");
    setenv("ZELVIK_COM1", pty.SlavePath().c_str(), 1);
    std::unique_ptr<TForm1> form = OpenWindow();

    // The time each byte's dump line was in the list: taken when the
    // window's handler, which adds it, returns.
    std::mutex m;
    std::condition_variable cv;
    std::vector<double> written(total), handled(total), shown(total);
    // The session's time of each byte written and of the Received event it
    // began (what the time line and a capture record): wall-clock ns.
    std::vector<int64_t> writtenNs(total), stampNs(total);
    int seen = 0;
    int multiByteEvents = 0;
    TForm1* f = form.get();
    form->Port1->OnDataReceived = [&, f](TObject* s, int32_t c) {
        const double start = NowSeconds();
        f->Port1DataReceived(s, c);
        const double now = NowSeconds();
        std::lock_guard<std::mutex> lk(m);
        if (c > 1) ++multiByteEvents;
        for (int32_t i = 0; i < c && seen < total; ++i) {
            handled[seen] = start;
            shown[seen++] = now;
        }
        cv.notify_all();
    };
    // Published inside the handler, before the bytes are counted: the
    // event's first byte is byte `seen`. Only this thread writes `seen`.
    const int tap = form->Session().Subscribe([&](const TSessionEvent& e) {
        if (e.Kind == TSessionKind::Received && e.Port == 0 && seen < total) stampNs[seen] = e.TimeNs;
    });
    QTimer hold;
    QObject::connect(&hold, &QTimer::timeout, [] {
        const double end = NowSeconds() + 0.015;
        while (NowSeconds() < end) {
        }
    });
    hold.setTimerType(Qt::PreciseTimer);
    if (busy) hold.start(20);

    std::atomic<bool> failed{false};
    // Sleeps of the program's threads (the far end's left out) over the
    // measured bytes.
    long sleepsBefore = 0, sleepsAfter = 0;
    QEventLoop loop;
    std::thread far([&] {
        const pid_t self = gettid();
        for (int i = 0; i < total && !failed; ++i) {
            if (i == kWarmUp) sleepsBefore = VoluntarySwitches(self);
            // Spaced apart, 2 to 5 ms, so each byte makes an event of its own
            // and the period does not lock onto anything.
            std::this_thread::sleep_for(std::chrono::microseconds(2000 + (i * 617) % 3000));
            const uint8_t b = PatternByte(static_cast<uint64_t>(i));
            written[i] = NowSeconds();
            writtenNs[i] = SessionNow();
            if (!pty.Send(&b, 1)) failed = true;
            std::unique_lock<std::mutex> lk(m);
            if (!cv.wait_for(lk, std::chrono::seconds(5), [&] { return seen > i; })) failed = true;
        }
        sleepsAfter = VoluntarySwitches(self);
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    far.join();
    hold.stop();
    form->Session().Unsubscribe(tap);

    uint64_t checked = 0;
    TCheck check = failed ? "a byte did not reach the list within 5 s"
                          : CheckListTail(testcommon::SplitListLines(form->PanelA().LOG->Text()), total, checked);
    if (check.empty() && !testcommon::ShownErrors().empty()) check = "error: " + ErrorsShown();
    CloseWindow(form);

    // Microseconds from a to b for the measured bytes, sorted.
    auto span = [&](const std::vector<double>& a, const std::vector<double>& b) {
        std::vector<double> us;
        for (int i = kWarmUp; i < total && !failed; ++i) us.push_back((b[i] - a[i]) * 1e6);
        std::sort(us.begin(), us.end());
        return us;
    };
    auto pct = [](const std::vector<double>& us, double p) {
        return us.empty() ? 0.0 : us[std::min(us.size() - 1, static_cast<size_t>(p * (us.size() - 1) + 0.5))];
    };
    const std::vector<double> us = span(written, shown);
    const std::vector<double> toHandler = span(written, handled);
    const std::vector<double> inHandler = span(handled, shown);
    // Bytes that came second in an event have no stamp of their own.
    std::vector<double> toStamp;
    for (int i = kWarmUp; i < total && !failed; ++i)
        if (stampNs[i] != 0) toStamp.push_back(static_cast<double>(stampNs[i] - writtenNs[i]) / 1e3);
    std::sort(toStamp.begin(), toStamp.end());
    const double mean = us.empty() ? 0 : std::accumulate(us.begin(), us.end(), 0.0) / us.size();
    std::printf("window latency: %d single bytes (after %d warm-up), far end to dump line in the list, %s\n",
                count, kWarmUp, busy ? "busy window (held 15 ms of every 20 ms)" : "idle window");
    std::printf("min %.0f us  median %.0f us  p90 %.0f us  p99 %.0f us  max %.0f us  mean %.0f us\n",
                pct(us, 0), pct(us, 0.5), pct(us, 0.9), pct(us, 0.99), pct(us, 1), mean);
    std::printf("  far end to the window's handler: median %.0f us  p99 %.0f us\n", pct(toHandler, 0.5),
                pct(toHandler, 0.99));
    std::printf("  in the handler:                  median %.0f us  p99 %.0f us\n", pct(inHandler, 0.5),
                pct(inHandler, 0.99));
    std::printf("  far end to the Received stamp:   median %.0f us  p99 %.0f us  (the time line's and a "
                "capture's time, %zu events)\n",
                pct(toStamp, 0.5), pct(toStamp, 0.99), toStamp.size());
    if (multiByteEvents) std::printf("(%d events carried more than one byte)\n", multiByteEvents);
    std::printf("  sleeps of the program per byte:  %.2f (voluntary context switches)\n",
                static_cast<double>(sleepsAfter - sleepsBefore) / count);
    // The targets are the idle window's; a busy one is late on purpose.
    if (!busy) {
        std::printf("target median < 1 ms: %s\n", pct(us, 0.5) < 1000 ? "met" : "MISSED");
        std::printf("target p99 < 5 ms: %s\n", pct(us, 0.99) < 5000 ? "met" : "MISSED");
    }
    std::printf("check: %s\n", check.empty() ? "ok" : ("FAILED: " + check).c_str());
    return check.empty() ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Idle

// Per thread of this process: nanoseconds on a CPU and context switches.
struct TThreadUse {
    double CpuNs = 0;
    long Switches = 0;
};

std::map<std::string, TThreadUse> ThreadUse() {
    std::map<std::string, TThreadUse> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        const std::string dir = e.path().string();
        TThreadUse u;
        if (FILE* f = std::fopen((dir + "/schedstat").c_str(), "r")) {
            if (std::fscanf(f, "%lf", &u.CpuNs) != 1) u.CpuNs = 0;
            std::fclose(f);
        }
        if (FILE* f = std::fopen((dir + "/status").c_str(), "r")) {
            char line[256];
            long v;
            while (std::fgets(line, sizeof line, f))
                if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &v) == 1 ||
                    std::sscanf(line, "nonvoluntary_ctxt_switches: %ld", &v) == 1)
                    u.Switches += v;
            std::fclose(f);
        }
        out[e.path().filename().string()] = u;
    }
    return out;
}

// The whole program's CPU over `seconds` of the window's event loop, in % of
// one core, printed with the context switches and each busy thread.
double MeasureIdle(QEventLoop& loop, double seconds, const char* what) {
    auto runFor = [&](double s) {
        QTimer::singleShot(static_cast<int>(s * 1000), &loop, [&loop] { loop.quit(); });
        loop.exec();
    };
    rusage u0{}, u1{};
    getrusage(RUSAGE_SELF, &u0);
    const auto threads0 = ThreadUse();
    const double cpu0 = ProcessCpuSeconds();
    const double t0 = NowSeconds();
    runFor(seconds);
    const double wall = NowSeconds() - t0;
    const double cpu = ProcessCpuSeconds() - cpu0;
    const auto threads1 = ThreadUse();
    getrusage(RUSAGE_SELF, &u1);

    const double pct = cpu / wall * 100;
    const long switches = (u1.ru_nvcsw - u0.ru_nvcsw) + (u1.ru_nivcsw - u0.ru_nivcsw);
    std::printf("%s, %.1f s\n", what, wall);
    std::printf("CPU %.4f s = %.4f %% of one core; %.1f context switches/s\n", cpu, pct, switches / wall);
    const pid_t self = getpid();
    for (const auto& [tid, after] : threads1) {
        const auto before = threads0.find(tid);
        if (before == threads0.end()) continue;
        const double ms = (after.CpuNs - before->second.CpuNs) / 1e6;
        const long sw = after.Switches - before->second.Switches;
        if (ms < 0.05 && sw == 0) continue;
        std::printf("  thread %s%s: %.2f ms on a CPU, %.1f wake-ups/s\n", tid.c_str(),
                    tid == std::to_string(self) ? " (user interface)" : "", ms, sw / wall);
    }
    return pct;
}

int Idle(int argc, char** argv) {
    double seconds = 60;
    bool cable = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cable") == 0) cable = true;
        else seconds = std::atof(argv[i]);
    }
    if (!(seconds > 0)) Die("the duration must be a positive number of seconds");

    std::unique_ptr<TPtyPair> a, b;
    if (cable) {
        const std::string name = "idle" + std::to_string(getpid());
        setenv("ZELVIK_COM1", ("cable:" + name + ":A").c_str(), 1);
        setenv("ZELVIK_COM2", ("cable:" + name + ":B").c_str(), 1);
    } else {
        a = std::make_unique<TPtyPair>(TPtyOptions{.Raw = true});
        b = std::make_unique<TPtyPair>(TPtyOptions{.Raw = true});
        setenv("ZELVIK_COM1", a->SlavePath().c_str(), 1);
        setenv("ZELVIK_COM2", b->SlavePath().c_str(), 1);
    }
    testcommon::TTempFolder scratch("zelvik-bench");
    // A port map of the run's own, edited by hand below: the user's stays
    // as it is.
    setenv("XDG_CONFIG_HOME", scratch.Sub("config").c_str(), 1);
    const std::string map = scratch.File("config/zelvik/ports.conf");
    TQt qt;
    if (chdir(scratch.Sub("idle").c_str()) != 0) Die("cannot enter the scratch folder");
    std::unique_ptr<TForm1> form = OpenBothPanels();
    auto* portList = form->findChild<TPortList*>();
    if (!portList) Die("the window has no port list");
    int readings = 0;
    QObject::connect(portList, &TPortList::Refreshed, portList, [&readings] { ++readings; });

    QEventLoop loop;
    auto runFor = [&](double s) {
        QTimer::singleShot(static_cast<int>(s * 1000), &loop, [&loop] { loop.quit(); });
        loop.exec();
    };
    runFor(2);  // settle: first paint, the ports' threads started

    const char* where = cable ? "the two ends of a virtual cable" : "two pseudo-terminals";
    const double pct =
        MeasureIdle(loop, seconds, (std::string("idle: both ports open on ") + where + ", no traffic").c_str());

    // As `echo '# x' >> ports.conf` does: one reading of the map, then idle.
    if (!std::filesystem::exists(map)) Die("the window made no port map at " + map);
    readings = 0;
    std::ofstream(map, std::ios::app) << "# x\n";
    runFor(1);
    const int editReadings = readings;
    std::printf("\n");
    const double afterEdit = MeasureIdle(
        loop, seconds, (std::string("idle after a hand edit of the port map: both ports open on ") + where).c_str());
    std::printf("readings of the map: %d for the edit, %d while idle after it\n", editReadings,
                readings - editReadings);

    const std::string errors = ErrorsShown();
    form->PanelB().Close->click();
    CloseWindow(form);

    // The reference: what the same wake-ups cost with no work at all, two
    // bare threads each waking every 200 ms, measured right after.
    double bareCpu = 0, bareWall = 0;
    {
        std::mutex bm;
        std::condition_variable bcv;
        bool stop = false;
        auto sleeper = [&] {
            std::unique_lock<std::mutex> lk(bm);
            while (!stop) bcv.wait_until(lk, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
        };
        const double c0 = ProcessCpuSeconds();
        const double w0 = NowSeconds();
        std::thread s1(sleeper), s2(sleeper);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        {
            std::lock_guard<std::mutex> lk(bm);
            stop = true;
        }
        bcv.notify_all();
        s1.join();
        s2.join();
        bareWall = NowSeconds() - w0;
        bareCpu = ProcessCpuSeconds() - c0;
    }

    const double barePct = bareCpu / bareWall * 100;
    std::printf("reference, two bare threads waking every 200 ms: %.4f %% of one core; program / reference %.2f\n",
                barePct, barePct > 0 ? pct / barePct : 0);
    std::printf("target < 0.1 %% of one core: %s\n", pct < 0.1 ? "met" : "MISSED");
    std::printf("target after a hand edit of the map <= 0.5 %% of one core, one reading: %s\n",
                afterEdit <= 0.5 && editReadings == 1 && readings == editReadings ? "met" : "MISSED");
    if (!errors.empty()) std::printf("FAILED: error: %s\n", errors.c_str());
    return errors.empty() ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Soak: two ports at an ordinary line rate

// Both panels open on pseudo-terminals, listing and logging, each receiving
// a 115200-baud stream (11520 bytes/s) in small writes from a child
// process, as a device at that rate delivers it. What it costs the whole
// program, in % of one core, is the figure a user pays all day.
int Soak(int argc, char** argv) {
    double seconds = 20;
    if (argc > 0) seconds = std::atof(argv[0]);
    if (!(seconds > 0)) Die("the duration must be a positive number of seconds");
    constexpr int kRate = 11520;   // bytes/s: 115200 baud, 10 bits a byte
    constexpr int kChunk = 16;     // bytes a write, about every 1.4 ms
    const long chunks = static_cast<long>(seconds * kRate / kChunk);
    const uint64_t total = static_cast<uint64_t>(chunks) * kChunk;

    TPtyPair a(TPtyOptions{.Raw = true}), b(TPtyOptions{.Raw = true});
    setenv("ZELVIK_COM1", a.SlavePath().c_str(), 1);
    setenv("ZELVIK_COM2", b.SlavePath().c_str(), 1);
    TQt qt;
    testcommon::TTempFolder scratch("zelvik-bench");
    if (chdir(scratch.Sub("soak").c_str()) != 0) Die("cannot enter the scratch folder");
    std::unique_ptr<TForm1> form = OpenBothPanels();
    form->PanelA().TOLOG->setChecked(true);
    form->PanelB().TOLOG->setChecked(true);

    uint64_t got1 = 0, got2 = 0;
    QEventLoop loop;
    TForm1* f = form.get();
    form->Port1->OnDataReceived = [&, f](TObject* sender, int32_t count) {
        got1 += static_cast<uint64_t>(count);
        f->Port1DataReceived(sender, count);
        if (got1 >= total && got2 >= total) loop.quit();
    };
    form->Port2->OnDataReceived = [&, f](TObject* sender, int32_t count) {
        got2 += static_cast<uint64_t>(count);
        f->Port2DataReceived(sender, count);
        if (got1 >= total && got2 >= total) loop.quit();
    };
    RunLoopUntil(loop, [] { return false; }, 1000);  // settle: first paint, threads started

    const double cpu0 = ProcessCpuSeconds();
    const double t0 = NowSeconds();
    // The writer is a process of its own, so that its CPU is not counted.
    const pid_t writer = fork();
    if (writer < 0) Die("cannot start the writer");
    if (writer == 0) {
        char chunk[kChunk];
        for (int i = 0; i < kChunk; ++i) chunk[i] = static_cast<char>('A' + i);
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        const long stepNs = 1000000000L / (kRate / kChunk);
        for (long i = 0; i < chunks; ++i) {
            for (int fd : {a.Master(), b.Master()})
                if (write(fd, chunk, kChunk) != kChunk) _exit(1);
            next.tv_nsec += stepNs;
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
        _exit(0);
    }
    const bool all = RunLoopUntil(loop, [&] { return got1 >= total && got2 >= total; },
                                  static_cast<int>(seconds * 1000) + 10000);
    const double wall = NowSeconds() - t0;
    const double cpu = ProcessCpuSeconds() - cpu0;
    int status = 0;
    waitpid(writer, &status, 0);

    const std::string errors = ErrorsShown();
    form->PanelB().Close->click();
    CloseWindow(form);
    const double pct = cpu / wall * 100;
    std::printf("soak: two pseudo-terminals, each 11520 bytes/s (115200 baud) in %d-byte writes, "
                "both panels listing and logging, %.1f s\n", kChunk, wall);
    std::printf("received A %llu / %llu, B %llu / %llu bytes\n", static_cast<unsigned long long>(got1),
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(got2),
                static_cast<unsigned long long>(total));
    std::printf("CPU %.3f s = %.2f %% of one core\n", cpu, pct);
    std::printf("target <= 5 %% of one core: %s\n", pct <= 5 ? "met" : "MISSED");
    bool ok = true;
    if (!all || got1 != total || got2 != total) ok = false, std::printf("FAILED: bytes lost or extra\n");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = false, std::printf("FAILED: the writer failed\n");
    if (!errors.empty()) ok = false, std::printf("FAILED: error: %s\n", errors.c_str());
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    // A check fails on any error the window reports.
    testcommon::InstallErrorBoxRecorder();
    if (what == "throughput") return Throughput(argc - 2, argv + 2);
    if (what == "latency") return Latency(argc - 2, argv + 2);
    if (what == "idle") return Idle(argc - 2, argv + 2);
    if (what == "remote") return Remote(argc - 2, argv + 2);
    if (what == "soak") return Soak(argc - 2, argv + 2);
    std::fprintf(stderr,
                 "usage: %s throughput [MiB] [--reference PATH]\n"
                 "       %s latency [COUNT] [--busy]\n"
                 "       %s idle [SECONDS] [--cable]\n"
                 "       %s remote [MiB]\n"
                 "       %s soak [SECONDS]\n",
                 argv[0], argv[0], argv[0], argv[0], argv[0]);
    return 2;
}
