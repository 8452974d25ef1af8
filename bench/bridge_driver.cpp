// The bridge in the real window under Qt's offscreen platform, for
// bench/window-bridge: both panels open on pseudo-terminals (COM1 and COM2
// mapped to the slaves), "Most A ↔ B" turned on through its action, the far
// ends played on the masters.
//
//   bridge_driver [COUNT] [MiB]
//
// Latency: COUNT single bytes written into A's master 2 to 5 ms apart, each
// timed from the write to its arrival at B's master. Throughput: MiB of the
// pattern written into one master as fast as the bridge takes it, timed to
// its last byte at the other master, A to B, B to A, and both at once. The
// lists show everything, as the window starts. Any lost, extra or changed
// byte, or an error box, fails the run.

#include "window_checks.h"
#include "window_loop.h"

#include "common/ErrorBoxes.h"
#include "common/PtyPair.h"
#include "common/TempFolder.h"

#include "app/BridgeControl.h"
#include "app/QtPlatform.h"
#include "app/Unit1.h"
#include "platform/system/Application.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QPushButton>
#include <QStyleFactory>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

using testcommon::TPtyPair;

[[noreturn]] void Die(const std::string& why) {
    std::fprintf(stderr, "bridge_driver: %s\n", why.c_str());
    std::exit(2);
}


struct TWindow {
    std::unique_ptr<TForm1> Form;
    TBridgeControl* Control = nullptr;
};

// Both panels open, the bridge on.
void OpenBridge(TWindow& w) {
    testcommon::ClearShownErrors();
    LineBytes1 = LineBytes2 = 0;
    w.Form = std::make_unique<TForm1>();
    w.Form->show();
    w.Control = w.Form->findChild<TBridgeControl*>();
    w.Form->PanelA().Open->click();
    w.Form->PanelB().Open->click();
    if (!w.Form->Port1->GetActive() || !w.Form->Port2->GetActive()) Die("a panel did not open: " + ErrorsShown());
    w.Form->PortsMenu()->actions().front()->trigger();
    if (!w.Control->BridgeOn()) Die("the bridge did not start: " + ErrorsShown());
}

void CloseBridge(TWindow& w) {
    w.Form->PanelA().Close->click();
    w.Form->PanelB().Close->click();
    w.Form.reset();
}

double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * (sorted.size() - 1) + 0.5))];
}

bool Latency(TPtyPair& a, TPtyPair& b, int count) {
    constexpr int kWarmUp = 20;
    const int total = kWarmUp + count;
    TWindow w;
    OpenBridge(w);
    std::vector<double> written(total), arrived(total);
    std::atomic<bool> failed{false};
    std::atomic<int> sent{0};
    {
        TPatternReader reader(b.Master(), total, &arrived);
        std::thread far([&] {
            for (int i = 0; i < total && !failed; ++i) {
                // Spaced apart, 2 to 5 ms, so each byte makes an event of its
                // own and the period does not lock onto anything.
                std::this_thread::sleep_for(std::chrono::microseconds(2000 + (i * 617) % 3000));
                const uint8_t byte = PatternByte(static_cast<uint64_t>(i));
                written[i] = NowSeconds();
                if (!a.Send(&byte, 1)) failed = true;
                const double deadline = NowSeconds() + 5;
                while (reader.Got() <= static_cast<uint64_t>(i) && NowSeconds() < deadline)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                if (reader.Got() <= static_cast<uint64_t>(i)) failed = true;
                sent = i + 1;
            }
        });
        RunUntil([&] { return failed || sent == total; }, total * 5000 + 10000);
        far.join();
        if (!failed && !reader.Check().empty()) Die(reader.Check());
    }
    const std::string errors = ErrorsShown();
    CloseBridge(w);
    std::vector<double> us;
    for (int i = kWarmUp; i < total && !failed; ++i) us.push_back((arrived[i] - written[i]) * 1e6);
    std::sort(us.begin(), us.end());
    std::printf("latency: %d single bytes (after %d warm-up), A's far end to B's far end through the bridge\n",
                count, kWarmUp);
    std::printf("min %.0f us  median %.0f us  p90 %.0f us  p99 %.0f us  max %.0f us\n", Percentile(us, 0),
                Percentile(us, 0.5), Percentile(us, 0.9), Percentile(us, 0.99), Percentile(us, 1));
    std::printf("target p99 <= 2 ms: %s\n", Percentile(us, 0.99) <= 2000 ? "met" : "MISSED");
    if (failed) std::printf("FAILED: a byte did not arrive within 5 s\n");
    if (!errors.empty()) std::printf("FAILED: error: %s\n", errors.c_str());
    std::fflush(stdout);
    return !failed && errors.empty();
}

struct TWay {
    const char* Name;
    TPtyPair* From;
    TPatternWriter* Writer;
    TPtyPair* To;
};

// Runs the ways at once; prints one line per way.
bool Throughput(const char* name, const std::vector<TWay>& ways, uint64_t n) {
    TWindow w;
    OpenBridge(w);
    std::vector<std::unique_ptr<TPatternReader>> readers;
    for (const TWay& way : ways) readers.push_back(std::make_unique<TPatternReader>(way.To->Master(), n));
    const double t0 = NowSeconds();
    const double cpu0 = ProcessCpuSeconds();
    for (const TWay& way : ways) way.Writer->Start(n);
    auto all = [&] {
        for (const auto& r : readers)
            if (r->Got() < n) return false;
        return true;
    };
    // At least 20 kB/s, or something is badly wrong.
    const bool done = RunUntil(all, 60000 + static_cast<int>(n / 20));
    const double cpu = ProcessCpuSeconds() - cpu0;
    bool ok = done;
    for (size_t i = 0; i < ways.size(); ++i) {
        const TPatternReader& r = *readers[i];
        const double seconds = (done ? r.Last() : NowSeconds()) - t0;
        std::string check = done ? r.Check() : "only " + std::to_string(r.Got()) + " bytes arrived";
        if (!ways[i].Writer->WaitWritten(done ? 10000 : 1) && check.empty()) check = "the writer did not finish";
        ok = ok && check.empty();
        const double rate = n / seconds / 1e6;
        std::printf("%-9s %s %8.3f MB/s  %s  %s\n", name, ways[i].Name, rate,
                    rate >= 1 ? "(target >= 1 MB/s met)" : "(target >= 1 MB/s MISSED)",
                    check.empty() ? "ok" : ("FAILED: " + check).c_str());
    }
    std::printf("%-9s CPU %.2f s (whole program)\n", "", cpu);
    const std::string errors = ErrorsShown();
    if (!errors.empty()) std::printf("FAILED: error: %s\n", errors.c_str());
    std::fflush(stdout);
    readers.clear();
    CloseBridge(w);
    return ok && errors.empty();
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const double mib = argc > 2 ? std::atof(argv[2]) : 10;
    if (!(mib > 0)) Die("the size must be a positive number of MiB");
    const uint64_t n = static_cast<uint64_t>(mib * 1048576);

    TPtyPair a({.Raw = true}), b({.Raw = true});
    // The writers fork: before any thread exists.
    TPatternWriter writerA(a.Master()), writerB(b.Master());
    testcommon::InstallErrorBoxRecorder();
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int qargc = 1;
    static char qname[] = "zelvik";
    static char* qargv[] = {qname, nullptr};
    QApplication app(qargc, qargv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    Application().SetTitle("Zelvik v.1.4.");
    auto uiBridge = std::make_unique<TQtUiBridge>();
    testcommon::TTempFolder scratch("zelvik-bench");
    if (chdir(scratch.Path().c_str()) != 0) Die("cannot enter the scratch folder");
    setenv("ZELVIK_COM1", a.SlavePath().c_str(), 1);
    setenv("ZELVIK_COM2", b.SlavePath().c_str(), 1);

    std::printf("bridge: panel A on %s, panel B on %s, both lists shown\n\n", a.SlavePath().c_str(),
                b.SlavePath().c_str());
    bool ok = Latency(a, b, count);
    std::printf("\nthroughput: %llu bytes (%.3g MiB) of the pattern per way (MB = 10^6 bytes)\n",
                static_cast<unsigned long long>(n), mib);
    const TWay ab{"A->B", &a, &writerA, &b}, ba{"B->A", &b, &writerB, &a};
    ok = Throughput("alone", {ab}, n) && ok;
    ok = Throughput("alone", {ba}, n) && ok;
    ok = Throughput("together", {ab, ba}, n) && ok;
    return ok ? 0 : 1;
}
